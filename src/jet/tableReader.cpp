#include "jet/tableReader.h"

#include "jet/codePage.h"
#include "jet/format/littleEndian.h"
#include "jet/valueText.h"

#include <algorithm>
#include <cstring>

namespace jet {
namespace {

// Page kinds, the first byte of every page.
constexpr unsigned char kDataPage = 0x01;
constexpr unsigned char kDefinitionPage = 0x02;

// Where the two formats keep what the reader needs: on a data page, in a table definition and in a column's
// entry of the definition.
struct Layout {
    std::size_t rowCount;       // data page: the row count, then one 2-byte offset per row
    std::size_t recordedRows;   // definition: the live rows
    std::size_t columnCount;    // definition: the columns
    std::size_t realIndexCount; // definition: the indexes with entries of their own before the columns
    std::size_t usageMap;       // definition: the page-and-row of the map of the table's pages
    std::size_t freeMap;        // definition: the same for its pages with free space
    std::size_t entries;        // definition: where the index entries start, the column entries after them
    std::size_t realIndexEntry;
    std::size_t columnEntry;
    std::size_t columnNumber; // column entry: its number, its bit in the null mask (2 bytes)
    std::size_t columnVarIndex;
    std::size_t columnScale;
    std::size_t columnFlags;
    std::size_t columnFixedOffset;
    std::size_t columnLength;
};

constexpr Layout kJet4{12, 16, 45, 51, 55, 59, 63, 12, 25, 5, 7, 12, 15, 21, 23};
constexpr Layout kJet3{8, 12, 25, 31, 35, 39, 43, 8, 18, 1, 3, 10, 13, 14, 16};

const Layout& layoutOf(const PageFile& file) {
    return file.isJet3() ? kJet3 : kJet4;
}

// A continuation page of a definition repeats the page kind and the next page's number in its first 8 bytes.
constexpr std::size_t kDefinitionPageHeader = 8;
constexpr std::size_t kNextDefinitionPage = 4;
// Far more than the 255 columns and 32 indexes Jet allows need, however long their names.
constexpr int kMaxDefinitionPages = 64;
constexpr unsigned char kFixedColumn = 0x01;

// Memo and OLE values start with a 12-byte header in the row: the length with flags in its top bits, then the
// page and row (page << 8 | row) of the data.
constexpr std::size_t kLongValueHeader = 12;
constexpr std::uint32_t kLongValueInline = 0x80000000;
constexpr std::uint32_t kLongValueOneRow = 0x40000000;
// A row's entry in its page's offset table: its start, a flag for a deleted row, and one for a row that moved
// to another page when it grew, whose place then holds the row number and the 3-byte page of its data. The
// moved data carries the deleted flag, so that a walk over the pages meets it only through its pointer.
constexpr unsigned kRowOffsetMask = 0x1FFF;
constexpr unsigned kDeletedRow = 0x8000;
constexpr unsigned kMovedRow = 0x4000;
constexpr std::size_t kRowPointerSize = 4;
// Jet moves a row again by pointing its first place at the new one; a chain this long only comes of damage.
constexpr int kMaxRowMoves = 16;
constexpr unsigned char kMapInline = 0;
constexpr unsigned char kMapOnPages = 1;
// A Jet table has at most 255 columns and 32 indexes.
constexpr std::uint32_t kMaxColumns = 255;
constexpr std::uint32_t kMaxIndexes = 32;

template <typename T> T readAs(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::size_t fixedSize(int type) {
    switch (type) {
    case kByte:
        return 1;
    case kInteger:
        return 2;
    case kLong:
    case kComplex:
    case kFloat:
        return 4;
    case kMoney:
    case kDouble:
    case kDateTime:
        return 8;
    case kGuid:
        return 16;
    case kDecimal:
        return 17;
    default:
        return 0;
    }
}

// A decimal value: a sign byte, then four 32-bit little-endian words, the most significant first.
unsigned __int128 decimalMagnitude(const unsigned char* p) {
    unsigned __int128 value = 0;
    for (int word = 0; word < 4; ++word)
        value = value << 32 | readU32(p + 1 + 4 * word);
    return value;
}

unsigned __int128 powerOfTen(int exponent) {
    unsigned __int128 value = 1;
    for (int i = 0; i < exponent; ++i)
        value *= 10;
    return value;
}

void appendGuid(const unsigned char* p, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The first three groups are little-endian numbers, the last two plain bytes.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    out += '{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[p[kOrder[i]] >> 4];
        out += kHex[p[kOrder[i]] & 0xF];
    }
    out += '}';
}

// A value of fixed size as text: the numbers, dates and GUIDs. Nothing for a type that is none of them.
void appendFixedValue(int type, int scale, const unsigned char* p, std::string& out) {
    switch (type) {
    case kByte:
        appendInteger(p[0], out);
        break;
    case kInteger:
        appendInteger(readAs<std::int16_t>(p), out);
        break;
    case kLong:
    case kComplex:
        appendInteger(readAs<std::int32_t>(p), out);
        break;
    case kMoney: {
        const auto v = readAs<std::int64_t>(p);
        const auto magnitude = v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v);
        appendScaled(v < 0, static_cast<unsigned __int128>(magnitude), 4, out);
        break;
    }
    case kFloat:
        appendReal(readAs<float>(p), out);
        break;
    case kDouble:
        appendReal(readAs<double>(p), out);
        break;
    case kDateTime:
        appendDate(readAs<double>(p), out);
        break;
    case kDecimal:
        appendScaled((p[0] & 0x80) != 0, decimalMagnitude(p), scale, out);
        break;
    case kGuid:
        appendGuid(p, out);
        break;
    default:
        break;
    }
}

} // namespace

TableReader::TableReader(const PageFile& file, const std::string& name, std::uint32_t definitionPage)
    : m_file(file), m_pageCount(file.pageCount()), m_pageSize(file.pageSize()),
      m_rowCountOffset(layoutOf(file).rowCount), m_name(name), m_definitionPage(definitionPage),
      m_page(file.pageSize()), m_longPage(file.pageSize()) {
    if (definitionPage == 0)
        throw damaged("it names no definition page");
    if (definitionPage >= m_pageCount)
        throw pastEnd("its definition lies outside the file");
    const std::vector<unsigned char> definition = readDefinition(definitionPage);
    readColumns(definition);
    readUsageMap(readU32(definition.data() + layoutOf(file).usageMap));
}

std::vector<unsigned char> TableReader::readDefinition(std::uint32_t definitionPage) {
    const Layout& layout = layoutOf(m_file);
    if (!m_file.read(definitionPage, m_longPage.data()))
        throw damaged("its definition cannot be read");
    if (m_longPage[0] != kDefinitionPage)
        throw damaged("its definition page holds something else");
    for (std::size_t offset : {layout.usageMap, layout.freeMap}) {
        const std::uint32_t mapPage = readU32(m_longPage.data() + offset) >> 8;
        if (mapPage == 0)
            throw damaged("it names no page map");
        if (mapPage >= m_pageCount)
            throw pastEnd("its page map lies outside the file");
    }
    if (readU16(m_longPage.data() + layout.columnCount) > kMaxColumns ||
        readU32(m_longPage.data() + layout.realIndexCount) > kMaxIndexes)
        throw damaged("its definition lists more columns or indexes than Jet allows");

    // A long definition goes on over further pages, each naming the next; a chain that comes back to a page
    // it passed ends there.
    std::vector<unsigned char> definition(m_longPage.begin(), m_longPage.end());
    std::vector<std::uint32_t> seen{definitionPage};
    std::uint32_t next = readU32(m_longPage.data() + kNextDefinitionPage);
    while (next != 0 && seen.size() < std::size_t(kMaxDefinitionPages) &&
           std::find(seen.begin(), seen.end(), next) == seen.end()) {
        if (next >= m_pageCount)
            throw pastEnd("its definition lies outside the file");
        if (!m_file.read(next, m_longPage.data()) || m_longPage[0] != kDefinitionPage)
            throw damaged("its definition cannot be read");
        definition.insert(definition.end(), m_longPage.begin() + kDefinitionPageHeader, m_longPage.end());
        seen.push_back(next);
        next = readU32(m_longPage.data() + kNextDefinitionPage);
    }
    return definition;
}

void TableReader::readColumns(const std::vector<unsigned char>& definition) {
    const Layout& layout = layoutOf(m_file);
    const unsigned char* d = definition.data();
    m_recordedRows = readU32(d + layout.recordedRows);
    const std::size_t columns = readU16(d + layout.columnCount);
    std::size_t at = layout.entries + std::size_t(readU32(d + layout.realIndexCount)) * layout.realIndexEntry;
    if (columns == 0 || at + columns * layout.columnEntry > definition.size())
        throw damaged("its columns cannot be read");
    for (std::size_t i = 0; i < columns; ++i, at += layout.columnEntry) {
        const unsigned char* entry = d + at;
        Column column;
        column.type = entry[0];
        column.place.number = readU16(entry + layout.columnNumber);
        column.place.varIndex = readU16(entry + layout.columnVarIndex);
        column.place.fixed = (entry[layout.columnFlags] & kFixedColumn) != 0;
        column.place.fixedOffset = readU16(entry + layout.columnFixedOffset);
        column.place.length = readU16(entry + layout.columnLength);
        column.place.yesNo = column.type == kBoolean;
        column.scale = entry[layout.columnScale];
        m_columns.push_back(column);
    }
    // The names follow in the same order: Jet 4 gives each a 2-byte length and UTF-16LE (or compressed) text,
    // Jet 3 a 1-byte length and 8-bit text.
    for (Column& column : m_columns) {
        const std::size_t lengthBytes = m_file.isJet3() ? 1 : 2;
        if (at + lengthBytes > definition.size())
            throw damaged("its columns cannot be read");
        const std::size_t length = m_file.isJet3() ? d[at] : readU16(d + at);
        at += lengthBytes;
        if (at + length > definition.size())
            throw damaged("its columns cannot be read");
        appendStoredText(d + at, length, column.name);
        at += length;
    }
    // Rows keep their values in the order of the column numbers; the entries may stand in another.
    std::stable_sort(m_columns.begin(), m_columns.end(),
                     [](const Column& a, const Column& b) { return a.place.number < b.place.number; });
    std::vector<ColumnPlace> places;
    for (const Column& column : m_columns) {
        m_columnNames.push_back(column.name);
        places.push_back(column.place);
    }
    m_layout.emplace(m_file.isJet3(), std::move(places));
}

// The map is a row of a data page: a map of type 0 holds the first page's number and a bitmap of the pages
// from there; one of type 1 lists the pages that hold such bitmaps, each covering the next
// (page size - 4) * 8 pages.
void TableReader::readUsageMap(std::uint32_t pointer) {
    std::size_t start = 0, length = 0;
    unsigned flags = 0;
    if (!m_file.read(pointer >> 8, m_longPage.data()) ||
        !rowPlace(m_longPage.data(), pointer & 0xFF, start, length, flags))
        throw damaged("its definition cannot be read");
    if (length == 0)
        throw damaged("its page map is empty");
    m_usageMap.assign(m_longPage.begin() + std::ptrdiff_t(start),
                      m_longPage.begin() + std::ptrdiff_t(start + length));
}

Error TableReader::damaged(const std::string& reason) const {
    return Error("Table '" + m_name + "' is damaged: " + reason);
}

PastEndOfFile TableReader::pastEnd(const std::string& reason) const {
    return PastEndOfFile(damaged(reason).what());
}

std::uint32_t TableReader::mapPageAfter(std::uint32_t page, bool& unreadable) {
    const unsigned char* map = m_usageMap.data();
    const std::size_t mapSize = m_usageMap.size();
    if (map[0] == kMapInline) {
        if (mapSize < 5)
            return 0;
        const std::uint32_t first = readU32(map + 1);
        const std::uint64_t bits = std::uint64_t(mapSize - 5) * 8;
        for (std::uint64_t i = page >= first ? std::uint64_t(page - first) + 1 : 0; i < bits; ++i)
            if (map[5 + i / 8] & (1u << (i % 8)))
                return first + i <= 0xFFFFFFFFu ? std::uint32_t(first + i) : 0;
        return 0;
    }
    if (map[0] != kMapOnPages)
        // An unknown kind of map: every page is looked at, and only the table's own are read.
        return std::uint64_t(page) + 1 < m_pageCount ? page + 1 : 0;
    const std::uint64_t bitsPerPage = std::uint64_t(m_pageSize - 4) * 8;
    const std::uint64_t entries = (mapSize - 1) / 4;
    std::uint64_t offset = (std::uint64_t(page) + 1) % bitsPerPage;
    for (std::uint64_t entry = (std::uint64_t(page) + 1) / bitsPerPage; entry < entries;
         ++entry, offset = 0) {
        const std::uint32_t bitmapPage = readU32(map + 1 + 4 * entry);
        if (bitmapPage == 0)
            continue;
        if (bitmapPage != m_mapBitsPage) {
            if (!m_file.read(bitmapPage, m_longPage.data())) {
                unreadable = true;
                return 0;
            }
            m_mapBits.assign(m_longPage.begin() + 4, m_longPage.end());
            m_mapBitsPage = bitmapPage;
        }
        for (std::uint64_t i = offset; i < bitsPerPage; ++i)
            if (m_mapBits[i / 8] & (1u << (i % 8))) {
                const std::uint64_t found = entry * bitsPerPage + i;
                return found <= 0xFFFFFFFFu ? std::uint32_t(found) : 0;
            }
    }
    return 0;
}

bool TableReader::loadPage(std::uint32_t page) {
    if (page == m_loadedPage && page != 0)
        return true;
    m_loadedPage = 0;
    if (!m_file.read(page, m_page.data()))
        return false;
    m_loadedPage = page;
    return true;
}

bool TableReader::isOwnDataPage() const {
    return m_page[0] == kDataPage && readU32(m_page.data() + 4) == m_definitionPage;
}

unsigned TableReader::rowsOnPage(const unsigned char* page) const {
    // Only rows with an entry in the offset table, which lies inside the page, can be found.
    const std::size_t room = (m_pageSize - m_rowCountOffset - 2) / 2;
    return unsigned(std::min<std::size_t>(readU16(page + m_rowCountOffset), room));
}

// A row ends where the row before it in the offset table starts (rows fill a page from its end), the first
// row at the end of the page.
bool TableReader::rowPlace(const unsigned char* page, unsigned row, std::size_t& start, std::size_t& length,
                           unsigned& flags) const {
    const std::size_t entry = m_rowCountOffset + 2 + 2 * std::size_t(row);
    if (entry + 2 > m_pageSize)
        return false;
    const unsigned value = readU16(page + entry);
    const std::size_t end = row == 0 ? m_pageSize : readU16(page + entry - 2) & kRowOffsetMask;
    start = value & kRowOffsetMask;
    flags = value & ~kRowOffsetMask;
    if (start >= m_pageSize || end > m_pageSize || start > end)
        return false;
    length = end - start;
    return true;
}

bool TableReader::nextDataPage() {
    for (;;) {
        bool unreadable = false;
        const std::uint32_t page = mapPageAfter(m_dataPage, unreadable);
        // A map or page that cannot be read ends the walk; the row count then tells what is missing.
        if (page == 0 || page <= m_dataPage || !loadPage(page)) {
            m_ended = true;
            return false;
        }
        m_dataPage = page;
        // Maps name pages that have been given to other tables since; those are passed over.
        if (!isOwnDataPage())
            continue;
        m_rowsOnDataPage = rowsOnPage(m_page.data());
        m_nextRow = 0;
        m_rowsOnPage.clear();
        return true;
    }
}

void TableReader::followMovedRow(std::size_t& start, std::size_t& length) {
    for (int move = 0; move < kMaxRowMoves; ++move) {
        if (length < kRowPointerSize)
            throw damaged("a moved row on page " + std::to_string(m_loadedPage) + " names no place");
        const unsigned char* pointer = m_page.data() + start;
        const unsigned row = pointer[0];
        const std::uint32_t page =
            std::uint32_t(pointer[1]) | std::uint32_t(pointer[2]) << 8 | std::uint32_t(pointer[3]) << 16;
        if (page == 0 || page >= m_pageCount)
            throw pastEnd("a moved row lies outside the file");
        if (!loadPage(page) || !isOwnDataPage())
            throw damaged("a moved row points to page " + std::to_string(page) +
                          ", which holds something else");
        unsigned flags = 0;
        if (row >= rowsOnPage(m_page.data()) || !rowPlace(m_page.data(), row, start, length, flags) ||
            length == 0)
            throw damaged("a moved row is not on page " + std::to_string(page) + " where it should be");
        // The data's own deleted flag only hides it from the walk; a further move is followed.
        if (!(flags & kMovedRow))
            return;
    }
    throw damaged("a moved row's pointers go round in a circle");
}

bool TableReader::next() {
    while (!m_ended) {
        if (m_dataPage == 0 || m_nextRow >= m_rowsOnDataPage) {
            nextDataPage();
            continue;
        }
        if (!loadPage(m_dataPage)) {
            m_ended = true;
            break;
        }
        const unsigned row = m_nextRow++;
        std::size_t start = 0, length = 0;
        unsigned flags = 0;
        // A row whose place cannot be found, or that cannot be split, is passed over; the row count then
        // tells that rows are missing.
        if (!rowPlace(m_page.data(), row, start, length, flags) || length == 0 || (flags & kDeletedRow))
            continue;
        m_rowMoved = (flags & kMovedRow) != 0;
        if (m_rowMoved)
            followMovedRow(start, length);
        if (!m_layout->split(m_page.data() + start, length, m_values))
            continue;
        m_rowStart = start;
        checkRowSpace(start, length, !m_rowMoved);
        ++m_rowsRead;
        return true;
    }
    return false;
}

// In a sound file rows never share bytes, and a row's values never add up to more than the row: damaged
// row offsets would otherwise hand the same bytes out as hundreds of rows. (Moved rows are checked for their
// values only: they lie on other pages.)
void TableReader::checkRowSpace(std::size_t start, std::size_t length, bool onWalkedPage) {
    if (onWalkedPage) {
        const std::size_t end = start + length;
        // Kept by start, highest first, as Jet fills a page from its end: a new row normally goes last. Only
        // its neighbours in that order can reach into it.
        const auto next =
            std::lower_bound(m_rowsOnPage.begin(), m_rowsOnPage.end(), start,
                             [](const auto& row, std::size_t rowStart) { return row.first > rowStart; });
        if ((next != m_rowsOnPage.end() && next->second > start) ||
            (next != m_rowsOnPage.begin() && std::prev(next)->first < end))
            throw damaged("rows on page " + std::to_string(m_dataPage) + " overlap");
        m_rowsOnPage.insert(next, {start, end});
    }

    std::size_t values = 0;
    for (const ValuePlace& value : m_values)
        values += value.size;
    if (values > length)
        throw damaged("values of a row on page " + std::to_string(m_loadedPage) + " overlap");
}

std::optional<TableReader::Bytes> TableReader::value(std::size_t index) const {
    const ValuePlace& v = m_values[index];
    if (!v.present || v.size == 0 || v.size < fixedSize(m_columns[index].type))
        return std::nullopt;
    return Bytes{m_page.data() + m_rowStart + v.start, v.size};
}

bool TableReader::isNull(std::size_t index) const {
    return m_columns[index].type != kBoolean && !m_values[index].present;
}

void TableReader::appendStoredText(const unsigned char* data, std::size_t size, std::string& out) const {
    if (m_file.isJet3())
        appendCodePageText(m_file.codePage(), data, size, out);
    else
        appendJet4Text(data, size, out);
}

void TableReader::appendText(std::size_t index, std::string& out) {
    const int type = m_columns[index].type;
    if (type == kBoolean) {
        out += m_values[index].present ? "-1" : "0";
        return;
    }
    const auto f = value(index);
    if (!f)
        return;
    switch (type) {
    case kText:
        appendStoredText(f->data, f->size, out);
        break;
    case kMemo: {
        std::string raw;
        appendLongValue(*f, raw);
        appendStoredText(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), out);
        break;
    }
    case kOle:
        appendLongValue(*f, out);
        break;
    case kBinary:
        out.append(reinterpret_cast<const char*>(f->data), f->size);
        break;
    default:
        appendFixedValue(type, m_columns[index].scale, f->data, out);
        break;
    }
}

TableReader::Bytes TableReader::longValueRow(std::uint32_t pageRow) {
    const std::uint32_t page = pageRow >> 8;
    const unsigned row = pageRow & 0xFF;
    if (page == 0 || page >= m_pageCount)
        throw pastEnd("a memo or OLE value lies outside the file");
    // Long values live on data pages marked as theirs; anything else there is not the value.
    if (!m_file.read(page, m_longPage.data()) || m_longPage[0] != kDataPage ||
        std::memcmp(m_longPage.data() + 4, "LVAL", 4) != 0 || row >= rowsOnPage(m_longPage.data()))
        throw damaged("a memo or OLE value is not where it should be (page " + std::to_string(page) + ")");
    std::size_t start = 0, length = 0;
    unsigned flags = 0;
    if (!rowPlace(m_longPage.data(), row, start, length, flags))
        throw damaged("a memo or OLE value cannot be found");
    // Each long-value row belongs to one value, so a table's values never add up to more than the file. A
    // chain that loops or rows shared between values would otherwise repeat bytes up to the 16 MiB a
    // length can claim, for every row of the table.
    m_longValueBytes += length;
    if (m_longValueBytes > std::uint64_t(m_pageCount) * std::uint64_t(m_pageSize))
        throw damaged("its memo and OLE values add up to more than the file holds");
    return {m_longPage.data() + start, length};
}

void TableReader::appendLongValue(const Bytes& f, std::string& out) {
    if (f.size < kLongValueHeader)
        return;
    const std::uint32_t header = readU32(f.data);
    std::uint32_t pageRow = readU32(f.data + 4);
    if (header & kLongValueInline) {
        out.append(reinterpret_cast<const char*>(f.data) + kLongValueHeader, f.size - kLongValueHeader);
        return;
    }
    std::size_t remaining = header & 0x3FFFFFFF;
    if (header & kLongValueOneRow) {
        const Bytes row = longValueRow(pageRow);
        out.append(reinterpret_cast<const char*>(row.data), std::min(row.size, remaining));
        return;
    }
    if (header & 0xFF000000)
        throw damaged("a memo or OLE value has an unknown form");
    // A chain of rows, each starting with the page and row of the next; every step must add data, so a
    // chain that loops ends when the recorded length is used up.
    while (remaining > 0) {
        if (pageRow == 0)
            throw damaged("a memo or OLE value ends before its length");
        const Bytes row = longValueRow(pageRow);
        if (row.size <= 4)
            throw damaged("a memo or OLE value ends before its length");
        const std::size_t take = std::min(row.size - 4, remaining);
        pageRow = readU32(row.data);
        out.append(reinterpret_cast<const char*>(row.data) + 4, take);
        remaining -= take;
    }
}

bool TableReader::isNumeric(std::size_t index) const {
    switch (m_columns[index].type) {
    case kBoolean:
    case kByte:
    case kInteger:
    case kLong:
    case kComplex:
    case kMoney:
    case kFloat:
    case kDouble:
    case kDateTime:
    case kDecimal:
        return true;
    default:
        return false;
    }
}

std::optional<std::int64_t> TableReader::integer(std::size_t index) const {
    const int type = m_columns[index].type;
    if (type == kBoolean)
        return m_values[index].present ? -1 : 0;
    const auto f = value(index);
    if (!f)
        return std::nullopt;
    switch (type) {
    case kByte:
        return f->data[0];
    case kInteger:
        return readAs<std::int16_t>(f->data);
    case kLong:
    case kComplex:
        return readAs<std::int32_t>(f->data);
    default:
        return std::nullopt;
    }
}

bool TableReader::equals(std::size_t index, std::int64_t value) const {
    const int type = m_columns[index].type;
    if (auto whole = integer(index))
        return *whole == value;
    const auto f = this->value(index);
    if (!f)
        return false;
    const unsigned char* p = f->data;
    switch (type) {
    case kMoney:
        return static_cast<__int128>(readAs<std::int64_t>(p)) == static_cast<__int128>(value) * 10000;
    case kFloat:
        return static_cast<long double>(readAs<float>(p)) == static_cast<long double>(value);
    case kDouble:
    case kDateTime:
        return static_cast<long double>(readAs<double>(p)) == static_cast<long double>(value);
    case kDecimal: {
        const bool negative = (p[0] & 0x80) != 0;
        const unsigned __int128 magnitude = decimalMagnitude(p);
        if (magnitude == 0)
            return value == 0;
        if (negative != (value < 0))
            return false;
        const int scale = m_columns[index].scale;
        if (scale < 0 || scale > 38)
            return false;
        const unsigned __int128 unit = powerOfTen(scale);
        const unsigned __int128 wanted =
            value < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(value))) : value;
        return magnitude % unit == 0 && magnitude / unit == wanted;
    }
    default:
        return false;
    }
}

bool TableReader::pageMapReachesPast(std::uint32_t pageCount) {
    std::uint32_t page = 0;
    for (;;) {
        bool unreadable = false;
        const std::uint32_t next = mapPageAfter(page, unreadable);
        // A map kept on pages of its own fails when one of those pages is gone.
        if (unreadable)
            return true;
        if (next == 0 || next <= page)
            return false;
        if (next >= pageCount)
            return true;
        page = next;
    }
}

} // namespace jet

#include "tableReader.h"

#include "littleEndian.h"
#include "valueText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jet {
namespace {

// Memo and OLE values start with a 12-byte header in the row: the length with flags in its top bits, then the
// page and row (page << 8 | row) of the data.
constexpr std::size_t kLongValueHeader = 12;
constexpr std::uint32_t kLongValueInline = 0x80000000;
constexpr std::uint32_t kLongValueOneRow = 0x40000000;
constexpr std::size_t kTrimEveryRows = 4096;
// A row's entry in its page's offset table: its start, a flag for a deleted row, and one for a row that moved
// to another page when it grew, whose place then holds the row number and the 3-byte page of its data. The
// moved data carries the deleted flag, so that a walk over the pages meets it only through its pointer.
constexpr int kRowOffsetMask = 0x1FFF;
constexpr int kDeletedRow = 0x8000;
constexpr int kMovedRow = 0x4000;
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
    case MDB_BYTE:
        return 1;
    case MDB_INT:
        return 2;
    case MDB_LONGINT:
    case MDB_COMPLEX:
    case MDB_FLOAT:
        return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
        return 8;
    case MDB_REPID:
        return 16;
    case MDB_NUMERIC:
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

} // namespace

TableReader::TableReader(MdbHandle* mdb, std::uint32_t pageCount, const std::string& name,
                         std::uint32_t definitionPage)
    : m_mdb(mdb), m_pageCount(pageCount), m_name(name) {
    if (definitionPage == 0)
        throw damaged("it names no definition page");
    if (definitionPage >= pageCount)
        throw pastEnd("its definition lies outside the file");
    if (!mdb_read_pg(mdb, definitionPage))
        throw damaged("its definition cannot be read");
    if (mdb->pg_buf[0] != MDB_PAGE_TABLE)
        throw damaged("its definition page holds something else");
    // libmdb follows the page maps without looking; a page past the end reads as zeros.
    for (auto offset : {mdb->fmt->tab_usage_map_offset, mdb->fmt->tab_free_map_offset}) {
        const std::uint32_t mapPage = std::uint32_t(mdb_pg_get_int32(mdb, offset)) >> 8;
        if (mapPage == 0)
            throw damaged("it names no page map");
        if (mapPage >= pageCount)
            throw pastEnd("its page map lies outside the file");
    }
    // libmdb walks the definition's page chain over every column and index entry the counts claim, and the
    // chain may lead round two pages: counts past Jet's own limits cost it seconds and hundreds of megabytes
    // before it gives up.
    if (std::uint32_t(mdb_pg_get_int16(mdb, mdb->fmt->tab_num_cols_offset)) > kMaxColumns ||
        std::uint32_t(mdb_pg_get_int32(mdb, mdb->fmt->tab_num_ridxs_offset)) > kMaxIndexes)
        throw damaged("its definition lists more columns or indexes than Jet allows");

    m_entry.mdb = mdb;
    m_entry.object_type = MDB_TABLE;
    m_entry.table_pg = definitionPage;
    std::snprintf(m_entry.object_name, sizeof m_entry.object_name, "%s", name.c_str());
    m_table.reset(mdb_read_table(&m_entry));
    // The definition's pages went through libmdb's page buffer.
    m_loadedPage = 0;
    if (!m_table)
        throw damaged("its definition cannot be read");
    // An empty map comes back as a NULL pointer, which libmdb's row reader dereferences.
    if (!m_table->usage_map || m_table->map_sz == 0)
        throw damaged("its page map is empty");
    if (!mdb_read_columns(m_table.get()) || m_table->num_cols == 0 || !m_table->columns ||
        m_table->columns->len != m_table->num_cols)
        throw damaged("its columns cannot be read");
    for (unsigned i = 0; i < m_table->num_cols; ++i)
        m_columnNames.emplace_back(column(i)->name);
    mdb_rewind_table(m_table.get());
}

std::uint32_t TableReader::recordedRows() const {
    return m_table->num_rows;
}

MdbColumn* TableReader::column(std::size_t index) const {
    return static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, guint(index)));
}

Error TableReader::damaged(const std::string& reason) {
    std::string text = "Table '" + m_name + "' is damaged: " + reason;
    if (const std::string said = m_capture.firstLine(); !said.empty())
        text += " (libmdb: " + said + ")";
    return Error(text);
}

PastEndOfFile TableReader::pastEnd(const std::string& reason) {
    return PastEndOfFile(damaged(reason).what());
}

// A map of type 0 holds the first page's number and a bitmap of the pages from there; one of type 1 lists the
// pages that hold such bitmaps, each covering the next (page size - 4) * 8 pages.
std::uint32_t TableReader::mapPageAfter(std::uint32_t page, bool& unreadable) {
    const unsigned char* map = m_table->usage_map;
    const std::size_t mapSize = m_table->map_sz;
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
    const std::uint64_t bitsPerPage = std::uint64_t(m_mdb->fmt->pg_size - 4) * 8;
    const std::uint64_t entries = (mapSize - 1) / 4;
    std::uint64_t offset = (std::uint64_t(page) + 1) % bitsPerPage;
    // libmdb 1.0 carries the offset over an empty entry, which skips the first page of the next bitmap.
    for (std::uint64_t entry = (std::uint64_t(page) + 1) / bitsPerPage; entry < entries;
         ++entry, offset = 0) {
        const std::uint32_t bitmapPage = readU32(map + 1 + 4 * entry);
        if (bitmapPage == 0)
            continue;
        if (bitmapPage != m_mapBitsPage) {
            if (bitmapPage >= m_pageCount || mdb_read_alt_pg(m_mdb, bitmapPage) != m_mdb->fmt->pg_size) {
                unreadable = true;
                return 0;
            }
            m_mapBits.assign(m_mdb->alt_pg_buf + 4, m_mdb->alt_pg_buf + m_mdb->fmt->pg_size);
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
    if (page >= m_pageCount || mdb_read_pg(m_mdb, page) != m_mdb->fmt->pg_size)
        return false;
    m_loadedPage = page;
    return true;
}

bool TableReader::isOwnDataPage() const {
    return m_mdb->pg_buf[0] == MDB_PAGE_DATA &&
           std::uint32_t(mdb_get_int32(m_mdb->pg_buf, 4)) == std::uint32_t(m_entry.table_pg);
}

unsigned TableReader::rowsOnPage() const {
    // Only rows with an entry in the offset table, which lies inside the page, can be found.
    const int offsets = m_mdb->fmt->row_count_offset + 2;
    const unsigned room = unsigned(std::max(0, int(m_mdb->fmt->pg_size) - offsets) / 2);
    return std::min(unsigned(mdb_get_int16(m_mdb->pg_buf, m_mdb->fmt->row_count_offset)), room);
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
        m_rowsOnDataPage = rowsOnPage();
        m_nextRow = 0;
        m_rowsOnPage.clear();
        return true;
    }
}

void TableReader::followMovedRow(int& start, std::size_t& length) {
    for (int move = 0; move < kMaxRowMoves; ++move) {
        if (length < kRowPointerSize)
            throw damaged("a moved row on page " + std::to_string(m_loadedPage) + " names no place");
        const unsigned char* pointer = m_mdb->pg_buf + (start & kRowOffsetMask);
        const unsigned row = pointer[0];
        const std::uint32_t page =
            std::uint32_t(pointer[1]) | std::uint32_t(pointer[2]) << 8 | std::uint32_t(pointer[3]) << 16;
        if (page == 0 || page >= m_pageCount)
            throw pastEnd("a moved row lies outside the file");
        if (!loadPage(page) || !isOwnDataPage())
            throw damaged("a moved row points to page " + std::to_string(page) +
                          ", which holds something else");
        if (row >= rowsOnPage() || mdb_find_row(m_mdb, int(row), &start, &length) != 0 || length == 0)
            throw damaged("a moved row is not on page " + std::to_string(page) + " where it should be");
        // The data's own deleted flag only hides it from the walk; a further move is followed.
        if (!(start & kMovedRow)) {
            start &= kRowOffsetMask;
            return;
        }
    }
    throw damaged("a moved row's pointers go round in a circle");
}

// libmdb splits the row on the page in its buffer; each column is left where the row has its value, as
// libmdb's own row reader leaves it.
bool TableReader::crackRow(int start, std::size_t length) {
    m_fields.assign(m_table->num_cols, MdbField{});
    if (mdb_crack_row(m_table.get(), start, length, m_fields.data()) < 0)
        return false;
    for (const MdbField& f : m_fields) {
        if (f.colnum < 0 || unsigned(f.colnum) >= m_table->num_cols)
            continue;
        MdbColumn* col = column(std::size_t(f.colnum));
        if (col->col_type == MDB_BOOL) {
            col->cur_value_len = f.is_null;
        } else if (f.is_null || f.siz == 0) {
            col->cur_value_start = 0;
            col->cur_value_len = 0;
        } else {
            col->cur_value_start = f.start;
            col->cur_value_len = f.siz;
        }
    }
    return true;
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
        int start = 0;
        std::size_t length = 0;
        // A row whose place cannot be found, or that cannot be split, is passed over as libmdb does; the row
        // count then tells that rows are missing.
        if (mdb_find_row(m_mdb, int(row), &start, &length) != 0 || length == 0 || (start & kDeletedRow))
            continue;
        const bool moved = (start & kMovedRow) != 0;
        if (moved)
            followMovedRow(start, length);
        else
            start &= kRowOffsetMask;
        if (!crackRow(start, length))
            continue;
        checkRowSpace(std::size_t(start), length, !moved);
        if (++m_rowsRead % kTrimEveryRows == 0)
            m_capture.trim();
        return true;
    }
    return false;
}

// libmdb ends each row where the row before it starts, whether that one was sound or not, so damaged row
// offsets hand the same bytes out as hundreds of rows; and it places each value by the row's own offsets, so
// every column may cover the whole row. In a sound file rows never share bytes, and a row's values never
// add up to more than the row. (Moved rows are checked for their values only: they lie on other pages.)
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
    for (unsigned i = 0; i < m_table->num_cols; ++i)
        if (column(i)->col_type != MDB_BOOL && column(i)->cur_value_len > 0)
            values += std::size_t(column(i)->cur_value_len);
    if (values > length)
        throw damaged("values of a row on page " + std::to_string(m_loadedPage) + " overlap");
}

// libmdb leaves each value's place on the current data page in cur_value_start / cur_value_len, bound or not;
// reading the bytes ourselves keeps its locale-dependent printf formatting out.
std::optional<TableReader::Field> TableReader::field(std::size_t index) const {
    const MdbColumn* col = column(index);
    if (col->cur_value_len <= 0 || col->cur_value_start < 0 ||
        col->cur_value_start + col->cur_value_len > m_mdb->fmt->pg_size)
        return std::nullopt;
    Field f{m_mdb->pg_buf + col->cur_value_start, std::size_t(col->cur_value_len)};
    if (f.size < fixedSize(col->col_type))
        return std::nullopt;
    return f;
}

// A yes/no value lives in the row's null mask; libmdb hands the "null" flag out as the length: 0 means yes.
bool TableReader::boolValue(std::size_t index) const {
    return column(index)->cur_value_len == 0;
}

void TableReader::appendText(std::size_t index, std::string& out) {
    const int type = column(index)->col_type;
    if (type == MDB_BOOL) {
        out += boolValue(index) ? "-1" : "0";
        return;
    }
    const auto f = field(index);
    if (!f)
        return;
    const unsigned char* p = f->data;
    switch (type) {
    case MDB_BYTE:
        appendInteger(p[0], out);
        break;
    case MDB_INT:
        appendInteger(readAs<std::int16_t>(p), out);
        break;
    case MDB_LONGINT:
    case MDB_COMPLEX:
        appendInteger(readAs<std::int32_t>(p), out);
        break;
    case MDB_MONEY: {
        const auto v = readAs<std::int64_t>(p);
        const auto magnitude = v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v);
        appendScaled(v < 0, static_cast<unsigned __int128>(magnitude), 4, out);
        break;
    }
    case MDB_FLOAT:
        appendReal(readAs<float>(p), out);
        break;
    case MDB_DOUBLE:
        appendReal(readAs<double>(p), out);
        break;
    case MDB_DATETIME:
        appendDate(readAs<double>(p), out);
        break;
    case MDB_NUMERIC:
        appendScaled((p[0] & 0x80) != 0, decimalMagnitude(p), decimalScale(index), out);
        break;
    case MDB_REPID:
        appendGuid(p, out);
        break;
    case MDB_TEXT:
        if (IS_JET3(m_mdb))
            appendText8(p, f->size, out);
        else
            appendJet4Text(p, f->size, out);
        break;
    case MDB_MEMO: {
        std::string raw;
        appendLongValue(*f, raw);
        const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
        if (IS_JET3(m_mdb))
            appendText8(bytes, raw.size(), out);
        else
            appendJet4Text(bytes, raw.size(), out);
        break;
    }
    case MDB_OLE:
        appendLongValue(*f, out);
        break;
    case MDB_BINARY:
        out.append(reinterpret_cast<const char*>(p), f->size);
        break;
    default:
        break;
    }
}

// Jet 3 text is 8-bit in the file's code page; libmdb's converter was opened for that code page.
void TableReader::appendText8(const unsigned char* data, std::size_t size, std::string& out) {
    if (size == 0)
        return;
    m_convertBuffer.resize(4 * size + 8);
    const int n = mdb_unicode2ascii(m_mdb, reinterpret_cast<const char*>(data), size, m_convertBuffer.data(),
                                    m_convertBuffer.size());
    if (n > 0)
        out.append(m_convertBuffer.data(), std::size_t(n));
}

TableReader::Field TableReader::longValueRow(std::uint32_t pageRow) {
    const std::uint32_t page = pageRow >> 8;
    if (page == 0 || page >= m_pageCount)
        throw pastEnd("a memo or OLE value lies outside the file");
    void* buffer = nullptr;
    int offset = 0;
    std::size_t length = 0;
    // Reads into libmdb's second page buffer; the current data page stays in place.
    if (mdb_find_pg_row(m_mdb, int(pageRow), &buffer, &offset, &length) != 0)
        throw damaged("a memo or OLE value cannot be found");
    // Long values live on data pages marked as theirs; anything else there is not the value.
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (bytes[0] != MDB_PAGE_DATA || std::memcmp(bytes + 4, "LVAL", 4) != 0 ||
        (pageRow & 0xFF) >= unsigned(mdb_get_int16(buffer, m_mdb->fmt->row_count_offset)))
        throw damaged("a memo or OLE value is not where it should be (page " + std::to_string(page) + ")");
    // Each long-value row belongs to one value, so a table's values never add up to more than the file. A
    // chain that loops or rows shared between values would otherwise repeat bytes up to the 16 MiB a
    // length can claim, for every row of the table.
    m_longValueBytes += length;
    if (m_longValueBytes > std::uint64_t(m_pageCount) * std::uint64_t(m_mdb->fmt->pg_size))
        throw damaged("its memo and OLE values add up to more than the file holds");
    return {static_cast<const unsigned char*>(buffer) + offset, length};
}

void TableReader::appendLongValue(const Field& f, std::string& out) {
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
        const Field row = longValueRow(pageRow);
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
        const Field row = longValueRow(pageRow);
        if (row.size <= 4)
            throw damaged("a memo or OLE value ends before its length");
        const std::size_t take = std::min(row.size - 4, remaining);
        pageRow = readU32(row.data);
        out.append(reinterpret_cast<const char*>(row.data) + 4, take);
        remaining -= take;
    }
}

// A decimal column's definition holds its precision, then its scale; libmdb 1.0 names the two the other way
// round.
int TableReader::decimalScale(std::size_t index) const {
    return column(index)->col_prec;
}

bool TableReader::isNumeric(std::size_t index) const {
    switch (column(index)->col_type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_NUMERIC:
        return true;
    default:
        return false;
    }
}

std::optional<std::int64_t> TableReader::integer(std::size_t index) const {
    const int type = column(index)->col_type;
    if (type == MDB_BOOL)
        return boolValue(index) ? -1 : 0;
    const auto f = field(index);
    if (!f)
        return std::nullopt;
    switch (type) {
    case MDB_BYTE:
        return f->data[0];
    case MDB_INT:
        return readAs<std::int16_t>(f->data);
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return readAs<std::int32_t>(f->data);
    default:
        return std::nullopt;
    }
}

bool TableReader::equals(std::size_t index, std::int64_t value) const {
    const int type = column(index)->col_type;
    if (auto whole = integer(index))
        return *whole == value;
    const auto f = field(index);
    if (!f)
        return false;
    const unsigned char* p = f->data;
    switch (type) {
    case MDB_MONEY:
        return static_cast<__int128>(readAs<std::int64_t>(p)) == static_cast<__int128>(value) * 10000;
    case MDB_FLOAT:
        return static_cast<long double>(readAs<float>(p)) == static_cast<long double>(value);
    case MDB_DOUBLE:
    case MDB_DATETIME:
        return static_cast<long double>(readAs<double>(p)) == static_cast<long double>(value);
    case MDB_NUMERIC: {
        const bool negative = (p[0] & 0x80) != 0;
        const unsigned __int128 magnitude = decimalMagnitude(p);
        if (magnitude == 0)
            return value == 0;
        if (negative != (value < 0))
            return false;
        const int scale = decimalScale(index);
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

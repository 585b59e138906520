/*
 * Turns a list of column specs into one Jet 4 table layout. It validates names and sizes, then
 * places every column either in the fixed area at a byte offset or in the variable column table by
 * index. packRow uses that placement to encode one row of text values, and can hand oversized
 * memos to a caller-supplied store. definitionBytes serializes the same placement as a table
 * definition, which definitionPages splits across a chain of pages. A layout never changes after
 * construction, so definitionPageCount can size the definition from empty facts before any page
 * numbers exist.
 */
#include "tableLayout.h"

#include "text/ascii.h"
#include "dataPage.h"
#include "jetText.h"
#include "longValueWriter.h"
#include "text/utf16.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace jetwrite {
namespace {

// Limits checked by the constructor; its messages spell out 255, 64 and 255, so changing a value
// here also means changing those texts.
constexpr std::size_t kMaxColumns = 255;
constexpr std::size_t kMaxNameLength = 64;
constexpr int kMaxTextSize = 255;

// Table definition layout (Jet 4).
constexpr std::size_t kDefRowCount = 16;
// Byte offsets into the definition header; column entries start right after the 63-byte header.
constexpr std::size_t kDefTableType = 40;
constexpr std::size_t kDefColumnsStart = 63;
constexpr std::size_t kColumnEntrySize = 25;
constexpr std::size_t kContinuationHeader = 8;
// Access writes this value at offset 12 and into every column entry of every Jet 4 file; readers skip it.
constexpr std::uint32_t kDefinitionMarker = 0x0659;
constexpr std::uint8_t kUserTable = 0x4E;
constexpr std::uint8_t kSystemTable = 0x53;
constexpr std::uint8_t kFixedColumnFlags = 0x03;
constexpr std::uint8_t kVariableColumnFlags = 0x02;
constexpr std::uint8_t kCompressedUnicode = 0x01;

constexpr std::size_t kMemoHeader = 12;
constexpr std::uint8_t kMemoInline = 0x80;

// Yes/no counts as fixed even though it takes no bytes in the fixed area; its value is the
// null-mask bit.
bool isFixed(JetType t) {
    return t == JetType::Bool || t == JetType::Byte || t == JetType::Integer || t == JetType::Long ||
           t == JetType::DateTime;
}

std::size_t fixedSize(JetType t) {
    switch (t) {
    case JetType::Byte:
        return 1;
    case JetType::Integer:
        return 2;
    case JetType::Long:
        return 4;
    case JetType::DateTime:
        return 8;
    default:
        return 0; // a yes/no value lives in the null mask
    }
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Accepts only a whole string of optional minus sign and digits that from_chars consumes
// completely, within min..max. "12x" and "" fail, and so does "+5", because from_chars takes no
// plus sign.
std::int64_t parseWhole(const std::string& text, std::int64_t min, std::int64_t max) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < min || v > max)
        throw std::invalid_argument(quoted(text) + " is not a whole number in " + std::to_string(min) + ".." +
                                    std::to_string(max));
    return v;
}

// Comparison is case-insensitive for ASCII only, so "YES" and "True" are accepted.
bool parseYesNo(const std::string& value) {
    const std::string t = text::asciiLower(value);
    if (t == "1" || t == "-1" || t == "yes" || t == "true")
        return true;
    if (t == "0" || t == "no" || t == "false")
        return false;
    throw std::invalid_argument(quoted(value) + " is not a yes/no value (1, -1, yes, true, 0, no, false)");
}

std::u16string textUnits(const std::string& utf8) {
    auto units = text::utf8ToUtf16(utf8);
    if (!units)
        throw std::invalid_argument("the value is not valid UTF-8");
    return std::move(*units);
}

void appendUtf16(Bytes& out, const std::string& utf8) {
    for (char16_t u : textUnits(utf8))
        appendU16(out, u);
}

} // namespace

const char* typeName(JetType type) {
    switch (type) {
    case JetType::Bool:
        return "YESNO";
    case JetType::Byte:
        return "BYTE";
    case JetType::Integer:
        return "INTEGER";
    case JetType::Long:
        return "LONG";
    case JetType::DateTime:
        return "DATETIME";
    case JetType::Binary:
        return "BINARY";
    case JetType::Text:
        return "TEXT";
    case JetType::Ole:
        return "OLE";
    case JetType::Memo:
        return "MEMO";
    }
    return "?";
}

// Lengths are counted in UTF-16 units, so a character outside the Basic Multilingual Plane counts
// as two toward the 64 limit.
std::string nameProblem(const std::string& name) {
    const auto units = text::utf8ToUtf16(name);
    if (!units)
        return "is not valid UTF-8";
    if (units->empty())
        return "is empty";
    if (units->size() > kMaxNameLength)
        return "is longer than 64 characters";
    if (units->front() == u' ')
        return "starts with a space";
    for (char16_t u : *units) {
        if (u < 0x20 || u == 0x7F)
            return "holds a control character";
        if (u == u'.' || u == u'!' || u == u'`' || u == u'[' || u == u']')
            return "holds one of . ! ` [ ]";
    }
    return {};
}

TableLayout::TableLayout(std::string name, std::vector<ColumnSpec> columns, bool systemTable)
    : m_name(std::move(name)), m_columns(std::move(columns)), m_system(systemTable) {
    if (const std::string problem = nameProblem(m_name); !problem.empty())
        throw LayoutError("the table name " + quoted(m_name) + " " + problem);
    if (m_columns.empty())
        throw LayoutError("table " + m_name + " has no columns");
    if (m_columns.size() > kMaxColumns)
        throw LayoutError("table " + m_name + " has more than 255 columns");

    // Duplicates are compared after ASCII lowercasing, so "Name" and "NAME" clash, while names
    // that differ only in non-ASCII case do not.
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const ColumnSpec& c = m_columns[i];
        if (const std::string problem = nameProblem(c.name); !problem.empty())
            throw LayoutError("the column name " + quoted(c.name) + " " + problem, i);
        const std::string key = text::asciiLower(c.name);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            throw LayoutError("table " + m_name + " has two columns named " + quoted(c.name), i);
        seen.push_back(key);
        if (c.type == JetType::Text && (c.textSize < 1 || c.textSize > kMaxTextSize))
            throw LayoutError(
                "column " + c.name + ": a TEXT size is 1..255, not " + std::to_string(c.textSize), i);

        // Placement follows column order. For Long, Text(50), Integer: Long gets fixed offset 0
        // with length 4, Text gets variable index 0 with length 100, and Integer gets fixed offset
        // 4, so m_fixedBytes ends at 6.
        Stored s;
        s.fixed = isFixed(c.type);
        if (s.fixed) {
            s.fixedOffset = std::uint16_t(m_fixedBytes);
            m_fixedBytes += fixedSize(c.type);
            // A yes/no column records length 1 in the definition but adds nothing to m_fixedBytes.
            // Its fixedOffset is just the running total at that point.
            s.length = std::uint16_t(c.type == JetType::Bool ? 1 : fixedSize(c.type));
        } else {
            s.varIndex = std::uint16_t(m_varColumns++);
            // Text length is stored in bytes, two per character. Binary records 255, and memo and
            // OLE record 0.
            s.length = c.type == JetType::Text     ? std::uint16_t(2 * c.textSize)
                       : c.type == JetType::Binary ? 255
                                                   : 0;
        }
        if (c.type == JetType::Memo || c.type == JetType::Ole)
            m_longValueColumns.push_back(i);
        m_stored.push_back(s);
    }
}

Bytes TableLayout::packRow(const std::vector<std::optional<std::string>>& values,
                           const LongValueStore& store) const {
    if (values.size() != m_columns.size())
        throw LayoutError("the row has " + std::to_string(values.size()) + " value(s); table " + m_name +
                          " has " + std::to_string(m_columns.size()) + " column(s)");

    const std::size_t n = m_columns.size();
    // One bit per column, rounded up to whole bytes. A set bit means the value is present, so a
    // row with all values null has an all-zero mask.
    Bytes nullMask((n + 7) / 8, 0);
    Bytes fixedArea(m_fixedBytes, 0);
    std::vector<Bytes> varData(m_varColumns);
    // Lists memo columns whose bytes are still inline; the shrinking loop below picks from this
    // list.
    std::vector<std::size_t> inlineMemos; // columns whose memo bytes are still in the row

    for (std::size_t i = 0; i < n; ++i) {
        const ColumnSpec& c = m_columns[i];
        const Stored& s = m_stored[i];
        const std::optional<std::string>& v = values[i];
        try {
            if (!v) {
                // Yes/no has no separate null state, because its mask bit carries the value
                // itself.
                if (c.type == JetType::Bool)
                    throw std::invalid_argument("a YESNO value cannot be NULL");
                continue;
            }
            // A yes/no value of false clears this, leaving its mask bit at 0.
            bool present = true;
            std::uint8_t* f = fixedArea.data() + s.fixedOffset;
            switch (c.type) {
            case JetType::Bool:
                present = parseYesNo(*v); // the null-mask bit is the value
                break;
            case JetType::Byte:
                *f = std::uint8_t(parseWhole(*v, 0, 255));
                break;
            case JetType::Integer:
                putU16(f, std::uint16_t(parseWhole(*v, -32768, 32767)));
                break;
            case JetType::Long:
                // Negative values are converted to their two's-complement 32-bit pattern before
                // being written.
                putU32(f, std::uint32_t(parseWhole(*v, -2147483648LL, 2147483647LL)));
                break;
            case JetType::DateTime: {
                double d = 0;
                const char* end = v->data() + v->size();
                auto [ptr, ec] = std::from_chars(v->data(), end, d);
                // The value is parsed as a double in the current format, so "45000.5" is accepted
                // and an empty or partly numeric string is rejected.
                if (v->empty() || ec != std::errc() || ptr != end)
                    throw std::invalid_argument(quoted(*v) + " is not a date as days since 1899-12-30");
                std::memcpy(f, &d, sizeof d);
                break;
            }
            case JetType::Text: {
                const std::u16string units = textUnits(*v);
                if (units.size() > std::size_t(c.textSize))
                    throw std::invalid_argument("the text has " + std::to_string(units.size()) +
                                                " characters; the column holds " +
                                                std::to_string(c.textSize));
                varData[s.varIndex] = encodeText(units);
                break;
            }
            case JetType::Memo: {
                Bytes data = encodeText(textUnits(*v));
                if (data.size() > LongValueWriter::kMaxLength)
                    throw std::invalid_argument("the memo is longer than 16 MiB");
                Bytes& out = varData[s.varIndex];
                // The inline memo header is 12 bytes. The data length is written as 32 bits, then
                // byte 3 is overwritten with the inline flag, so only the low three bytes keep the
                // length.
                out.assign(kMemoHeader, 0);
                putU32(out.data(), std::uint32_t(data.size()));
                out[3] = kMemoInline;
                out.insert(out.end(), data.begin(), data.end());
                inlineMemos.push_back(i);
                break;
            }
            case JetType::Binary:
            case JetType::Ole:
                throw std::invalid_argument("binary values are not supported; only NULL");
            }
            if (present)
                nullMask[i / 8] |= std::uint8_t(1u << (i % 8));
        } catch (const std::invalid_argument& e) {
            throw LayoutError("column " + c.name + " (" + typeName(c.type) + "): " + e.what(), i);
        }
    }

    // Row size is the 2-byte column count, the fixed area and the null mask. When there are
    // variable columns, add the 2-byte end offset, 2 bytes per variable offset, the 2-byte
    // variable count and the variable data. Example: Long and an empty Text gives 2+4+1+2+2+2 = 13
    // bytes.
    auto rowSize = [&] {
        std::size_t size = 2 + m_fixedBytes + nullMask.size();
        if (m_varColumns > 0) {
            size += 2 + 2 * m_varColumns + 2;
            for (const Bytes& b : varData)
                size += b.size();
        }
        return size;
    };
    // Too big for a page: the longest memos go to LVAL pages, leaving their 12-byte reference.
    while (rowSize() > DataPage::kMaxRowSize && !inlineMemos.empty()) {
        // Each pass moves the single largest inline memo, so the fewest memos leave the row. On
        // ties, max_element keeps the first one found.
        auto longest =
            std::max_element(inlineMemos.begin(), inlineMemos.end(), [&](std::size_t a, std::size_t b) {
                return varData[m_stored[a].varIndex].size() < varData[m_stored[b].varIndex].size();
            });
        Bytes& memo = varData[m_stored[*longest].varIndex];
        // Once the largest memo is just its header, every remaining one is empty too.
        if (memo.size() == kMemoHeader)
            break; // only empty memos left: moving them would not make the row any smaller
        // The store receives the data without the inline header, and its return value replaces the
        // memo's bytes in the row.
        memo = store(*longest, Bytes(memo.begin() + kMemoHeader, memo.end()));
        inlineMemos.erase(longest);
    }
    // Still too large after every non-empty memo has been moved (fixed and text columns alone can
    // exceed it), so the row is rejected.
    if (rowSize() > DataPage::kMaxRowSize)
        throw LayoutError("the row takes " + std::to_string(rowSize()) + " bytes; a row holds at most " +
                          std::to_string(DataPage::kMaxRowSize));

    Bytes row;
    row.reserve(rowSize());
    // Row order is the column count, the fixed area, each variable value in index order, the end
    // offset, the offsets in reverse index order, the variable count, and finally the null mask.
    // The offsets are measured from the start of the row.
    appendU16(row, std::uint32_t(n));
    row.insert(row.end(), fixedArea.begin(), fixedArea.end());
    if (m_varColumns > 0) {
        std::vector<std::size_t> offsets(m_varColumns);
        for (std::size_t k = 0; k < m_varColumns; ++k) {
            offsets[k] = row.size();
            row.insert(row.end(), varData[k].begin(), varData[k].end());
        }
        appendU16(row, std::uint32_t(row.size())); // end of the variable data
        // The offsets are written from the last variable column down to the first, so the offset
        // of variable column 0 sits just before the count.
        for (std::size_t k = m_varColumns; k-- > 0;)
            appendU16(row, std::uint32_t(offsets[k]));
        appendU16(row, std::uint32_t(m_varColumns));
    }
    row.insert(row.end(), nullMask.begin(), nullMask.end());
    return row;
}

Bytes TableLayout::definitionBytes(const DefinitionFacts& facts) const {
    // The header starts zeroed. Bytes 8–11 (total definition length) are filled in only at the
    // end, once every entry is appended.
    Bytes d(kDefColumnsStart, 0);
    d[0] = kPageTypeTableDefinition;
    d[1] = 0x01;
    putU32(&d[12], kDefinitionMarker);
    putU32(&d[kDefRowCount], facts.rowCount);
    d[24] = 0x01; // Access sets this on every table; it keeps autonumbering working there
    d[kDefTableType] = m_system ? kSystemTable : kUserTable;
    // The total column count is written both here and at offset 45. The variable column count sits
    // between them.
    putU16(&d[41], std::uint32_t(m_columns.size())); // columns a row may have
    putU16(&d[43], std::uint32_t(m_varColumns));
    putU16(&d[45], std::uint32_t(m_columns.size()));
    putU32(&d[47], 0); // logical indexes
    putU32(&d[51], 0); // physical indexes
    putU32(&d[55], facts.usedMap);
    putU32(&d[59], facts.freeMap);

    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const ColumnSpec& c = m_columns[i];
        const Stored& s = m_stored[i];
        // Each entry is 25 bytes. It holds the type, the marker, the column number, the variable
        // index, the column number again, the sort order, the flags at 15 and 16, the fixed offset
        // at 21 and the length at 23. All other bytes stay zero.
        std::uint8_t e[kColumnEntrySize] = {};
        e[0] = std::uint8_t(c.type);
        putU32(&e[1], kDefinitionMarker);
        putU16(&e[5], std::uint32_t(i));
        putU16(&e[7], s.varIndex);
        putU16(&e[9], std::uint32_t(i));
        putU16(&e[11], kGeneralSortOrder);
        e[15] = s.fixed ? kFixedColumnFlags : kVariableColumnFlags;
        e[16] = c.type == JetType::Text ? kCompressedUnicode : 0;
        putU16(&e[21], s.fixedOffset);
        putU16(&e[23], s.length);
        d.insert(d.end(), e, e + kColumnEntrySize);
    }
    // Names follow all the entries, in the same column order. Each is a 2-byte byte count followed
    // by the name's UTF-16 units.
    for (const ColumnSpec& c : m_columns) {
        Bytes name;
        appendUtf16(name, c.name);
        appendU16(d, std::uint32_t(name.size()));
        d.insert(d.end(), name.begin(), name.end());
    }
    // Each long-value column's own usage maps, then the list's end marker.
    for (std::size_t k = 0; k < m_longValueColumns.size(); ++k) {
        // Missing entries in facts default to zero maps. This keeps the definition size
        // independent of facts, which definitionPageCount relies on.
        const LongValueMaps maps = k < facts.longValueMaps.size() ? facts.longValueMaps[k] : LongValueMaps{};
        appendU16(d, std::uint32_t(m_longValueColumns[k]));
        appendU32(d, maps.usedMap);
        appendU32(d, maps.freeMap);
    }
    appendU16(d, 0xFFFF);
    putU32(&d[8], std::uint32_t(d.size()));
    return d;
}

// Sizes the definition with empty facts, which gives the same length because the long-value list
// follows m_longValueColumns. With 4096-byte pages and 5000 bytes: perPage is 4088, and 1 + (904 +
// 4087) / 4088 gives 2 pages.
std::size_t TableLayout::definitionPageCount() const {
    const std::size_t size = definitionBytes({}).size();
    if (size <= kPageSize)
        return 1;
    const std::size_t perPage = kPageSize - kContinuationHeader;
    return 1 + (size - kPageSize + perPage - 1) / perPage;
}

std::vector<Page> TableLayout::definitionPages(const DefinitionFacts& facts,
                                               const std::vector<std::uint32_t>& pages) const {
    const Bytes d = definitionBytes(facts);
    if (pages.size() != definitionPageCount())
        throw std::logic_error("jetwrite: wrong number of table definition pages");
    std::vector<Page> out(pages.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Page& p = out[i];
        // The first page copies the header bytes straight from d. Bytes 0–7 are then overwritten
        // below with the page type, free space and next page number.
        p.fill(0);
        // The first page carries the whole header; the others continue the bytes after an 8-byte header.
        const std::size_t start = i == 0 ? 0 : kContinuationHeader;
        const std::size_t take = std::min(d.size() - done, kPageSize - start);
        std::memcpy(p.data() + start, d.data() + done, take);
        done += take;
        p[0] = kPageTypeTableDefinition;
        p[1] = 0x01;
        const std::size_t used = start + take;
        // Free space is the room left after the used bytes, minus 8, or 0 when fewer than 8 bytes
        // remain.
        putU16(&p[2], std::uint32_t(used + 8 <= kPageSize ? kPageSize - used - 8 : 0));
        // Links to the next page in the given order; the last page links to 0.
        putU32(&p[4], i + 1 < pages.size() ? pages[i + 1] : 0);
    }
    return out;
}

} // namespace jetwrite

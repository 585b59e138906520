// Rows split into their values, in both layouts: fixed and variable values, NULLs and yes/no in the null
// mask, a row written before a column was added, Jet 3 rows past 256 bytes whose single-byte offsets need the
// jump table (with the padding jump a row's own table can add), and rows whose counts or offsets do not fit.
// Then Jet 3 text in its code page.
#include "jet/rowLayout.h"
#include "jet/codePage.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A row as Jet writes it. fixed: the fixed area after the column count; values: the variable values, one
// per variable column (std::string::npos-free text); bits: the null mask's set bits.
struct RowShape {
    unsigned columns = 0;
    std::string fixed;
    std::vector<std::string> values;
    std::vector<unsigned> bits;
};

void putU16(Bytes& b, std::size_t value) {
    b.push_back(std::uint8_t(value));
    b.push_back(std::uint8_t(value >> 8));
}

Bytes mask(const RowShape& shape) {
    Bytes m((shape.columns + 7) / 8, 0);
    for (unsigned bit : shape.bits)
        m[bit / 8] |= std::uint8_t(1u << (bit % 8));
    return m;
}

Bytes jet4Row(const RowShape& shape, bool withVariableTable = true) {
    Bytes row;
    row.reserve(1024);
    putU16(row, shape.columns);
    row.insert(row.end(), shape.fixed.begin(), shape.fixed.end());
    std::vector<std::size_t> offsets;
    for (const std::string& value : shape.values) {
        offsets.push_back(row.size());
        row.insert(row.end(), value.begin(), value.end());
    }
    if (withVariableTable) {
        putU16(row, row.size());
        for (std::size_t k = offsets.size(); k-- > 0;)
            putU16(row, offsets[k]);
        putU16(row, offsets.size());
    }
    const Bytes m = mask(shape);
    row.insert(row.end(), m.begin(), m.end());
    return row;
}

// Jet 3: single-byte offsets, and one jump byte per further 256 bytes of the whole row, naming the first
// offset at or past that boundary; a boundary that falls inside the row's own table gets the end offset's
// index, a padding byte the reader must pass over.
Bytes jet3Row(const RowShape& shape) {
    Bytes data;
    data.reserve(1024);
    data.push_back(std::uint8_t(shape.columns));
    data.insert(data.end(), shape.fixed.begin(), shape.fixed.end());
    std::vector<std::size_t> offsets;
    for (const std::string& value : shape.values) {
        offsets.push_back(data.size());
        data.insert(data.end(), value.begin(), value.end());
    }
    offsets.push_back(data.size()); // where the values end
    const Bytes m = mask(shape);
    const std::size_t fixedPart = data.size() + offsets.size() + 1 + m.size();
    std::size_t jumps = 0;
    while ((fixedPart + jumps - 1) / 256 != jumps)
        ++jumps;
    Bytes row = data;
    for (std::size_t k = offsets.size(); k-- > 0;)
        row.push_back(std::uint8_t(offsets[k]));
    Bytes jumpTable;
    for (std::size_t j = 1; j <= jumps; ++j) {
        std::size_t first = 0;
        while (first < offsets.size() && offsets[first] < 256 * j)
            ++first;
        jumpTable.push_back(std::uint8_t(std::min(first, offsets.size() - 1)));
    }
    row.insert(row.end(), jumpTable.rbegin(), jumpTable.rend());
    row.push_back(std::uint8_t(shape.values.size()));
    row.insert(row.end(), m.begin(), m.end());
    return row;
}

jet::ColumnPlace fixedColumn(unsigned number, unsigned offset, unsigned length) {
    jet::ColumnPlace c;
    c.number = number;
    c.fixed = true;
    c.fixedOffset = offset;
    c.length = length;
    return c;
}

jet::ColumnPlace variableColumn(unsigned number, unsigned varIndex) {
    jet::ColumnPlace c;
    c.number = number;
    c.varIndex = varIndex;
    return c;
}

jet::ColumnPlace yesNoColumn(unsigned number) {
    jet::ColumnPlace c;
    c.number = number;
    c.fixed = true;
    c.yesNo = true;
    return c;
}

// What split() found, as text: "NULL", "yes"/"no", or the value's bytes; "refused" when it returned false.
std::vector<std::string> split(bool jet3, const std::vector<jet::ColumnPlace>& columns, const Bytes& row) {
    jet::RowLayout layout(jet3, columns);
    std::vector<jet::ValuePlace> values;
    if (!layout.split(row.data(), row.size(), values))
        return {"refused"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].yesNo)
            out.push_back(values[i].present ? "yes" : "no");
        else if (!values[i].present)
            out.push_back("NULL");
        else
            out.emplace_back(row.begin() + std::ptrdiff_t(values[i].start),
                             row.begin() + std::ptrdiff_t(values[i].start + values[i].size));
    }
    return out;
}

std::string shown(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values)
        out += (out.empty() ? "" : " | ") +
               (v.size() > 20 ? v.substr(0, 20) + "...(" + std::to_string(v.size()) + ")" : v);
    return out;
}

// The tool's tables: a fixed 4-byte id, a yes/no flag, two texts.
const std::vector<jet::ColumnPlace> kPhotoColumns = {fixedColumn(0, 0, 4), yesNoColumn(1),
                                                     variableColumn(2, 0), variableColumn(3, 1)};

} // namespace

TEST_CASE("rows split into their values") {
    struct Row {
        const char* label;
        bool jet3;
        Bytes row;
        std::vector<std::string> expected;
    };
    const std::string a300(300, 'a'), b200(200, 'b'), c250(250, 'c');
    const Row rows[] = {
        {"Jet 4: every value there",
         false,
         jet4Row({4, "ID01", {"car12", "note"}, {0, 1, 2, 3}}),
         {"ID01", "yes", "car12", "note"}},
        {"Jet 4: a NULL text, yes/no no",
         false,
         jet4Row({4, "ID02", {"", "note"}, {0, 3}}),
         {"ID02", "no", "NULL", "note"}},
        {"Jet 4: an empty text is not NULL",
         false,
         jet4Row({4, "ID03", {"", "x"}, {0, 2, 3}}),
         {"ID03", "no", "", "x"}},
        {"Jet 4: written before the last text column was added",
         false,
         jet4Row({3, "ID04", {"car"}, {0, 1, 2}}),
         {"ID04", "yes", "car", "NULL"}},
        {"Jet 4: a column count past the row's bytes",
         false,
         [] {
             Bytes r = jet4Row({4, "ID05", {"car", "x"}, {0, 2, 3}});
             r[0] = r[1] = 0xFF;
             return r;
         }(),
         {"refused"}},
        {"Jet 4: the end of the values past the variable table",
         false,
         [] {
             Bytes r = jet4Row({4, "ID06", {"car", "x"}, {0, 2, 3}});
             // Before the mask and the count of variable values: the two offsets, then where the values end.
             r[r.size() - 1 - 2 - 2 * 3] = 0x7F;
             return r;
         }(),
         {"refused"}},
        {"Jet 4: offsets that go backwards give an empty value",
         false,
         [] {
             Bytes r = jet4Row({4, "ID07", {"car", "x"}, {0, 2, 3}});
             // The first value's offset moved past the second's.
             r[r.size() - 1 - 2 - 2] = 10;
             return r;
         }(),
         {"ID07", "no", "", "x"}},
        {"Jet 3: a short row",
         true,
         jet3Row({4, "ID08", {"car12", "note"}, {0, 2, 3}}),
         {"ID08", "no", "car12", "note"}},
        {"Jet 3: offsets past 256 and 512 bytes",
         true,
         jet3Row({4, "ID09", {a300, b200}, {0, 1, 2, 3}}),
         {"ID09", "yes", a300, b200}},
        {"Jet 3: the first text ends exactly at 256",
         true,
         jet3Row({4, "ID10", {std::string(251, 'd'), c250}, {0, 2, 3}}),
         {"ID10", "no", std::string(251, 'd'), c250}},
        {"Jet 3: a padding jump inside the row's own table",
         true,
         jet3Row({4, "ID11", {std::string(248, 'e'), ""}, {0, 2, 3}}),
         {"ID11", "no", std::string(248, 'e'), ""}},
        {"Jet 3: a column count past the row's bytes",
         true,
         [] {
             Bytes r = jet3Row({4, "ID12", {"car", "x"}, {0, 2, 3}});
             r[0] = 0xFF;
             return r;
         }(),
         {"refused"}},
    };
    for (const Row& row : rows) {
        INFO(row.label);
        CHECK(shown(split(row.jet3, kPhotoColumns, row.row)) == shown(row.expected));
    }
}

TEST_CASE("a table without variable columns writes no variable-offset table") {
    const std::vector<jet::ColumnPlace> columns = {fixedColumn(0, 0, 4), fixedColumn(1, 4, 2),
                                                   yesNoColumn(2)};
    for (bool jet3 : {false, true}) {
        CAPTURE(jet3);
        Bytes row = jet4Row({3, "ABCDEF", {}, {0, 1, 2}}, false);
        if (jet3)
            row.erase(row.begin() + 1); // a 1-byte column count
        CHECK(shown(split(jet3, columns, row)) == "ABCD | EF | yes");
    }
}

TEST_CASE("Jet 3 text in its code page") {
    struct Row {
        const char* label;
        std::uint16_t codePage;
        std::string bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"Central European", 1250, "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2", "Žluťoučký kůň"},
        {"Cyrillic", 1251, "\xCC\xE8\xF0", "Мир"},
        {"Western, with the euro sign", 1252, "Ums\xE4tze \x80", "Umsätze €"},
        {"Greek", 1253, "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", "Ελληνικά"},
        {"a byte the code page leaves undefined keeps its value", 1252, "\x81", "\xC2\x81"},
        {"an unknown code page reads as 1252", 0, "Ums\xE4tze", "Umsätze"},
        {"ASCII alone", 1250, "pic12B", "pic12B"},
    };
    for (const Row& row : rows) {
        INFO(row.label);
        std::string out;
        jet::appendCodePageText(row.codePage, reinterpret_cast<const unsigned char*>(row.bytes.data()),
                                row.bytes.size(), out);
        CHECK(out == row.expected);
    }
    CHECK(jet::knownCodePage(1250));
    CHECK(!jet::knownCodePage(0));
}

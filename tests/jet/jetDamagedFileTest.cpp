// Damaged files that made the picture query hang, run out of memory, repeat records or read past a buffer:
// small jetwrite files with a few bytes patched. Each must end in one of the layer's errors or, where the
// value can still be shown, open with sane text.
#include "fixture.h"
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>

using jetwrite::ColumnType;

namespace {

constexpr std::size_t kPage = jetfixture::kPageSize;
// A data page: the owner's definition page at 4, the row count at 12, then each row's start (low 13 bits).
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kRowCountOffset = 12;
constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
constexpr std::uint8_t kDataPage = 0x01;
constexpr std::uint8_t kDefinitionPage = 0x02;
// A memo reference: length (24 bits) and kind in 4 bytes, then the page and row of the first long-value row.
constexpr std::uint8_t kChain = 0x00;
constexpr std::uint32_t kLongestMemo = 0xFFFFFF;

std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::uint16_t u16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

void putU32(std::string& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// The definition page of the table that has the column: Jet 4 keeps column names in UTF-16LE there.
std::size_t definitionPageWith(const std::string& bytes, const std::string& column) {
    std::string utf16;
    for (char c : column)
        utf16 += std::string{c, '\0'};
    for (std::size_t page = 3; page < bytes.size() / kPage; ++page)
        if (bytes[page * kPage] == char(kDefinitionPage) &&
            bytes.substr(page * kPage, kPage).find(utf16) != std::string::npos)
            return page;
    throw std::runtime_error("no definition page names " + column);
}

// Where each row of the table starts, in file order: (file offset of the row).
std::vector<std::size_t> rowsOf(const std::string& bytes, std::size_t definitionPage) {
    std::vector<std::size_t> rows;
    for (std::size_t page = 3; page < bytes.size() / kPage; ++page) {
        const std::size_t base = page * kPage;
        if (bytes[base] != char(kDataPage) || u32(bytes, base + kOwnerOffset) != definitionPage)
            continue;
        for (std::size_t row = 0; row < u16(bytes, base + kRowCountOffset); ++row)
            rows.push_back(base + (u16(bytes, base + kRowCountOffset + 2 + 2 * row) & kRowOffsetMask));
    }
    return rows;
}

// The file offset of a long-value row named by its page-and-row pointer.
std::size_t longValueRow(const std::string& bytes, std::uint32_t pageRow) {
    const std::size_t base = (pageRow >> 8) * kPage;
    return base + (u16(bytes, base + kRowCountOffset + 2 + 2 * (pageRow & 0xFF)) & kRowOffsetMask);
}

// tFoto (fId LONG, fNote MEMO): in a row the 2-byte column count, fId, then the memo reference.
constexpr std::size_t kMemoInRow = 2 + 4;

jetwrite::Table memoPhotos(const std::vector<std::string>& memos) {
    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", ColumnType::Long}, {"fNote", ColumnType::Memo}};
    for (std::size_t i = 0; i < memos.size(); ++i)
        table.rows.push_back({std::to_string(i + 1), memos[i]});
    return table;
}

// Memo chains: a chain whose last row leads back to its first, claiming the longest length a reference
// holds; and many records whose short memos are turned into references to one long chain.
void chainLoops(std::string& bytes) {
    const std::size_t row = rowsOf(bytes, definitionPageWith(bytes, "fNote")).front();
    const std::uint32_t first = u32(bytes, row + kMemoInRow + 4);
    std::size_t last = longValueRow(bytes, first);
    while (u32(bytes, last) != 0)
        last = longValueRow(bytes, u32(bytes, last));
    putU32(bytes, last, first);
    putU32(bytes, row + kMemoInRow, kLongestMemo | std::uint32_t(kChain) << 24);
}

// A long memo's first long-value page wiped, as a disk error leaves it; and a chain whose second row is
// named as its last.
void memoPageZeroed(std::string& bytes) {
    const std::size_t row = rowsOf(bytes, definitionPageWith(bytes, "fNote")).front();
    const std::size_t page = std::size_t(u32(bytes, row + kMemoInRow + 4) >> 8) * kPage;
    bytes.replace(page, kPage, std::string(kPage, '\0'));
}

void chainCutShort(std::string& bytes) {
    const std::size_t row = rowsOf(bytes, definitionPageWith(bytes, "fNote")).front();
    putU32(bytes, longValueRow(bytes, u32(bytes, row + kMemoInRow + 4)), 0);
}

void chainShared(std::string& bytes) {
    const auto rows = rowsOf(bytes, definitionPageWith(bytes, "fNote"));
    const std::string reference = bytes.substr(rows.front() + kMemoInRow, 12);
    for (std::size_t row : rows)
        bytes.replace(row + kMemoInRow, 12, reference);
}

// Table definitions: the next page of the definition at 4, the column count at 45, the index count at 51.
constexpr std::size_t kNextPageOffset = 4;
constexpr std::size_t kColumnCountOffset = 45;
constexpr std::size_t kIndexCountOffset = 51;
// Then from 63 an entry of 12 bytes per index and one of 25 per column: its type first, a decimal's precision
// at 11 and its scale at 12.
constexpr std::size_t kColumnsOffset = 63;
constexpr std::size_t kIndexEntrySize = 12;
constexpr std::size_t kColumnEntrySize = 25;
constexpr std::size_t kColumnPrecisionOffset = 11;
constexpr std::size_t kColumnScaleOffset = 12;
constexpr std::uint8_t kDecimalType = 0x10;

jetwrite::Table users() {
    jetwrite::Table table;
    table.name = "tUser";
    table.columns = {{"uId", ColumnType::Long}, {"uLogo", ColumnType::Text, 100}};
    table.rows = {{"1", "logo.png"}};
    return table;
}

// tFoto's and tUser's definitions made each other's next page, so a count too large for tFoto's page walks
// round the two without end; tUser's page filled with 0xFF reads as the longest column names.
void definitionsInACircle(std::string& bytes) {
    const std::size_t photos = definitionPageWith(bytes, "fFoto");
    const std::size_t users = definitionPageWith(bytes, "uLogo");
    putU32(bytes, photos * kPage + kNextPageOffset, std::uint32_t(users));
    putU32(bytes, users * kPage + kNextPageOffset, std::uint32_t(photos));
    bytes.replace(users * kPage + 64, kPage - 64, kPage - 64, char(0xFF));
}

void tooManyColumns(std::string& bytes) {
    definitionsInACircle(bytes);
    const std::size_t photos = definitionPageWith(bytes, "fFoto") * kPage;
    bytes[photos + kColumnCountOffset] = bytes[photos + kColumnCountOffset + 1] = char(0xFF);
}

// tFoto's fFoto, a text column, made a decimal one: whose scale claims 200 places, its text reads as the
// digits; of precision 18 and scale 0 (what Access gives a new decimal column), as a whole number.
void makeDecimal(std::string& bytes, int precision, int scale) {
    const std::size_t photos = definitionPageWith(bytes, "fFoto") * kPage;
    const std::size_t columns = kColumnsOffset + u32(bytes, photos + kIndexCountOffset) * kIndexEntrySize;
    const std::size_t fFoto = photos + columns + 1 * kColumnEntrySize;
    bytes[fFoto] = char(kDecimalType);
    bytes[fFoto + kColumnPrecisionOffset] = char(precision);
    bytes[fFoto + kColumnScaleOffset] = char(scale);
}

void decimalScale(std::string& bytes) {
    makeDecimal(bytes, 28, 200);
}

void decimalWhole(std::string& bytes) {
    makeDecimal(bytes, 18, 0);
}

// Row offsets that swing between two rows' starts: libmdb ends each row where the previous entry starts, so
// every other row is the same bytes again.
void rowsOverlap(std::string& bytes) {
    const std::size_t page = rowsOf(bytes, definitionPageWith(bytes, "fFoto")).front() / kPage * kPage;
    const std::uint16_t first = u16(bytes, page + kRowCountOffset + 2);
    const std::uint16_t second = u16(bytes, page + kRowCountOffset + 4);
    const std::uint16_t rows = 40;
    bytes[page + kRowCountOffset] = char(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint16_t start = row % 2 == 0 ? first : second;
        bytes[page + kRowCountOffset + 2 + 2 * row] = char(start & 0xFF);
        bytes[page + kRowCountOffset + 3 + 2 * row] = char(start >> 8);
    }
}

// A row of three text columns whose variable offsets (kept backwards before the variable count and the
// null mask at the row's end) read a, e, a, e: the first and the third column both cover all three texts.
void valuesOverlap(std::string& bytes) {
    const auto rows = rowsOf(bytes, definitionPageWith(bytes, "fThird"));
    const std::size_t page = rows.front() / kPage * kPage;
    // The only row ends where the page does: its last byte is the null mask, the two before it the count.
    const std::size_t count = page + kPage - 1 - 2;
    const auto offset = [&](int i) { return count - 2 - 2 * std::size_t(i); };
    const std::uint16_t a = u16(bytes, offset(0));
    const std::uint16_t e = u16(bytes, offset(3));
    for (auto [i, value] : {std::pair{1, e}, std::pair{2, a}}) {
        bytes[offset(i)] = char(value & 0xFF);
        bytes[offset(i) + 1] = char(value >> 8);
    }
}

void tooManyIndexes(std::string& bytes) {
    definitionsInACircle(bytes);
    putU32(bytes, definitionPageWith(bytes, "fFoto") * kPage + kIndexCountOffset, 0x0A000000);
}

std::string makeFile(const fixture::TempDir& dir, const std::string& kind) {
    const std::string file = dir / (kind + ".mdb");
    const std::string longMemo(10000, 'x');
    std::vector<jetwrite::Table> tables;
    std::function<void(std::string&)> patch;
    if (kind == "chainLoops" || kind == "memoPageZeroed" || kind == "chainCutShort") {
        tables = {memoPhotos({longMemo})};
        patch = kind == "chainLoops" ? chainLoops : kind == "memoPageZeroed" ? memoPageZeroed : chainCutShort;
    } else if (kind == "chainShared") {
        std::vector<std::string> memos(200, "short");
        memos.front() = longMemo;
        tables = {memoPhotos(memos)};
        patch = chainShared;
    } else if (kind == "tooManyColumns" || kind == "tooManyIndexes") {
        tables = {jetfixture::photoTable(3), users()};
        patch = kind == "tooManyColumns" ? tooManyColumns : tooManyIndexes;
    } else if (kind == "rowsOverlap") {
        tables = {jetfixture::photoTable(5)};
        patch = rowsOverlap;
    } else if (kind == "valuesOverlap") {
        jetwrite::Table photos;
        photos.name = "tFoto";
        photos.columns = {{"fId", ColumnType::Long},
                          {"fFoto", ColumnType::Text, 100},
                          {"fSecond", ColumnType::Text, 100},
                          {"fThird", ColumnType::Text, 100}};
        photos.rows = {{"1", std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')}};
        tables = {photos};
        patch = valuesOverlap;
    } else if (kind == "decimalScale" || kind == "decimalWhole") {
        jetwrite::Table photos;
        photos.name = "tFoto";
        photos.columns = {{"fId", ColumnType::Long}, {"fFoto", ColumnType::Text, 100}};
        photos.rows = {{"1", "picture-1-of-the-main-gallery"}};
        tables = {photos};
        patch = kind == "decimalScale" ? decimalScale : decimalWhole;
    } else {
        throw std::invalid_argument("no such fixture: " + kind);
    }
    jetfixture::write(file, tables);
    std::string bytes = jetfixture::readBytes(file);
    patch(bytes);
    jetfixture::writeBytes(file, bytes);
    return file;
}

} // namespace

TEST_CASE("a damaged file ends in one of the layer's errors, or opens with sane text") {
    const std::string tooMuchMemo =
        "Table 'tFoto' is damaged: its memo and OLE values add up to more than the file holds";
    const std::string countsTooLarge =
        "Table 'tFoto' is damaged: its definition lists more columns or indexes than Jet allows";
    const struct {
        const char* name;
        const char* kind;
        std::string error; // how opening the query starts; empty: it opens
        const char* value; // when it opens: a pattern fFoto's first value matches
    } cases[] = {
        {"65535 columns, definition pages in a circle", "tooManyColumns", countsTooLarge, ""},
        {"167 million indexes, definition pages in a circle", "tooManyIndexes", countsTooLarge, ""},
        {"rows of a data page overlap", "rowsOverlap", "Table 'tFoto' is damaged: rows on page ", ""},
        {"values of a row overlap", "valuesOverlap", "Table 'tFoto' is damaged: values of a row on page ",
         ""},
        {"decimal column with a scale of 200", "decimalScale", "", "^-?0\\.[0-9]{1,200}$"},
        {"decimal column of precision 18 and scale 0", "decimalWhole", "", "^-?[0-9]+$"},
        {"memo chain leads back to its start", "chainLoops", tooMuchMemo, ""},
        {"memo's long-value page wiped", "memoPageZeroed",
         "Table 'tFoto' is damaged: a memo or OLE value is not where it should be", ""},
        {"memo chain ends before its length", "chainCutShort",
         "Table 'tFoto' is damaged: a memo or OLE value ends before its length", ""},
        {"records share one memo chain", "chainShared", tooMuchMemo, ""},
    };
    fixture::TempDir dir;
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            jet::Connection connection;
            connection.setConnectionString(jet::buildConnectionString(makeFile(dir, c.kind), ""));
            jet::Query query("tFoto", connection);
            query.setSql("SELECT * FROM tFoto");
            std::string actual;
            try {
                query.open();
            } catch (const jet::Error& e) {
                actual = e.what();
            }
            if (!c.error.empty()) {
                CHECK_MESSAGE(actual.rfind(c.error, 0) == 0, actual);
                CHECK(!query.active());
                continue;
            }
            REQUIRE_MESSAGE(actual.empty(), actual);
            const std::string first = query.fieldAsString("fFoto");
            CHECK_MESSAGE(std::regex_match(first, std::regex(c.value)), first);
        }
    }
}

/*
 * Builds the seed corpus: for each base in a fixed list it writes a Jet file with jetwrite, reads
 * the bytes back and writes damaged copies beside it. writeVariants cuts the file at and just past
 * page boundaries, and flips bits in random pages of each page type and in page 0's header range.
 * writeRetyped, run only for bases marked retype, rewrites each column's type byte in each table
 * definition with every type in kTypes. One generator is shared by all bases in list order, so
 * adding or reordering a base changes the flips of every base after it.
 */
#include "fuzzSeeds.h"

#include "jetWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Every offset below is page * kPageSize, so the files jetwrite writes here are taken to be in 4
// KiB pages.
constexpr std::size_t kPageSize = 4096;

// One seed file: name is both its file name and the prefix of each damaged copy's name.
struct Base {
    std::string name;
    std::vector<jetwrite::Table> tables;
    jetwrite::Options options;
    bool retype = false; // also write copies with column types changed
};

// text.size() counts bytes, so the loop stops once the byte length reaches the target,
// overshooting by at most one phrase.
std::string memoText(std::size_t characters) {
    std::string text;
    for (int i = 0; text.size() < characters; ++i)
        text += "Žluťoučký kůň " + std::to_string(i) + "; ";
    return text;
}

jetwrite::Table photos(std::size_t rows, bool memos) {
    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", jetwrite::ColumnType::Long}, {"fFoto", jetwrite::ColumnType::Text, 50}};
    // The memo cycle on i % 4 gives short, NULL, about 3000 and about 20000 characters, so
    // photos(8, true) has each kind twice and photos(3, true) has only the first three.
    if (memos)
        table.columns.push_back({"fNote", jetwrite::ColumnType::Memo});
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string id = std::to_string(i + 1);
        // Some names long enough to fill any fixed-size type when a column's type byte is changed.
        jetwrite::Row row{id, i % 3 == 2 ? "picture-" + id + "-of-the-main-gallery" : "pic" + id};
        if (memos) {
            switch (i % 4) {
            case 0:
                row.push_back("short memo " + id);
                break;
            case 1:
                row.push_back(std::nullopt);
                break;
            case 2:
                row.push_back(memoText(3000));
                break;
            default:
                row.push_back(memoText(20000));
                break;
            }
        }
        table.rows.push_back(std::move(row));
    }
    // Row index 1 is marked deleted only with more than two rows, so photos(2, ...) and photos(0,
    // ...) keep every row.
    if (rows > 2)
        table.deletedRows = {1};
    return table;
}

// sMain is yes/no in the tool's database; as a number, "sMain=1" finds a row.
jetwrite::Table users(bool mainAsNumber = false) {
    jetwrite::Table table;
    table.name = "tUser";
    table.columns = {{"uId", jetwrite::ColumnType::Long},
                     {"sMain", mainAsNumber ? jetwrite::ColumnType::Integer : jetwrite::ColumnType::YesNo},
                     {"uLogo", jetwrite::ColumnType::Text, 100},
                     {"uArea1", jetwrite::ColumnType::Text, 100},
                     {"uRank", jetwrite::ColumnType::Byte},
                     {"uOrder", jetwrite::ColumnType::Integer}};
    const std::string yes = mainAsNumber ? "1" : "yes";
    const std::string no = mainAsNumber ? "0" : "no";
    // The rows hold the byte's top value 255, the integer minimum -32768, and NULLs in text and
    // number columns.
    table.rows = {{"1", yes, "logo1.png", "area1.jpg", "1", "10"},
                  {"2", no, "logo2.png", std::nullopt, "255", "-32768"},
                  {"3", yes, std::nullopt, "Ελληνικά.jpg", std::nullopt, std::nullopt}};
    return table;
}

jetwrite::Options options(const std::string& password, std::uint32_t pageKey) {
    jetwrite::Options o;
    o.password = password;
    o.pageKey = pageKey;
    return o;
}

// Rows as Access leaves them before a compaction: some deleted with the delete flag alone, some moved to
// another page with a pointer in their place; and a deleted table of the same name before the live one.
std::vector<jetwrite::Table> leftBehind() {
    jetwrite::Table old = photos(4, false);
    old.dropped = true;
    jetwrite::Table live = photos(60, true);
    // Rows 0, 5, ..., 55 are moved and rows 2, 9, ..., 58 erased, so row 30 is in both lists.
    for (std::size_t i = 0; i < 60; i += 5)
        live.movedRows.push_back(i);
    for (std::size_t i = 2; i < 60; i += 7)
        live.erasedRows.push_back(i);
    return {old, live, users()};
}

// Keeps tUser's columns with no rows at all.
jetwrite::Table emptyUsers() {
    jetwrite::Table table = users();
    table.rows.clear();
    return table;
}

// The fourth initializer is the retype flag; only plain and memos set it, and {} leaves the
// options at their defaults.
std::vector<Base> bases() {
    return {
        {"plain", {photos(5, false), users()}, {}, true},
        {"password", {photos(5, false), users()}, options("1234567890", 0)},
        {"otherPassword", {photos(3, true), users()}, options("Tajné heslo", 0)},
        {"encrypted", {photos(5, true), users()}, options("", 0x5EC0DE42)},
        {"encryptedPassword", {photos(3, false), users()}, options("1234567890", 0x0BADF00D)},
        {"memos", {photos(8, true), users()}, options("1234567890", 0), true},
        {"dataPages", {photos(600, false), users()}, {}},
        {"mainAsNumber", {photos(5, true), users(true)}, {}},
        {"quotedPassword", {photos(2, false), users()}, options("a;b\"c' d=", 0)},
        {"emptyTables", {photos(0, false), emptyUsers()}, {}},
        {"leftBehind", leftBehind(), options("1234567890", 0)},
    };
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is checked after the write, so a file that cannot be opened or written throws
// std::runtime_error.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Pages of each type byte (data, table definition, usage map, ...), page 0 excluded.
std::vector<std::vector<std::size_t>> pagesByType(const std::string& bytes) {
    // One slot per possible type byte; empty slots are erased, so each remaining entry is
    // non-empty and random() % ofType.size() never divides by zero.
    std::vector<std::vector<std::size_t>> byType(256);
    for (std::size_t page = 1; page < bytes.size() / kPageSize; ++page)
        byType[std::uint8_t(bytes[page * kPageSize])].push_back(page);
    std::erase_if(byType, [](const auto& pages) { return pages.empty(); });
    return byType;
}

void writeVariants(const std::filesystem::path& dir, const std::string& name, const std::string& bytes,
                   std::mt19937& random) {
    const std::size_t pages = bytes.size() / kPageSize;
    // Cuts at 3 pages, half the file and all but the last page, skipping any below 3 or not
    // shorter than the file: a 10-page file gives cuts at 3, 5 and 9; a 4-page file gives 3 twice,
    // the second overwriting the first; a 3-page file gives none.
    for (std::size_t keep : {std::size_t(3), pages / 2, pages - 1}) {
        if (keep < 3 || keep >= pages)
            continue;
        writeFile(dir / (name + "-cut" + std::to_string(keep)), bytes.substr(0, keep * kPageSize));
        // The cutInside copy keeps 100 bytes of the next page, so its length is not whole pages.
        writeFile(dir / (name + "-cutInside" + std::to_string(keep)),
                  bytes.substr(0, keep * kPageSize + 100));
    }

    // Flips in every kind of page, and in the masked header fields of page 0.
    const auto byType = pagesByType(bytes);
    int variant = 0;
    for (const auto& ofType : byType) {
        // Six rounds per page type: even rounds flip within a page's first 256 bytes, odd ones
        // anywhere in it, 1 to 4 flips each; variant keeps names unique across types.
        for (int round = 0; round < 6; ++round) {
            std::string flipped = bytes;
            const std::size_t page = ofType[random() % ofType.size()];
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f) {
                // Most structure sits at the page's start: headers, row offsets, column entries.
                const std::size_t offset = round % 2 == 0 ? random() % 256 : random() % kPageSize;
                flipped[page * kPageSize + offset] ^= char(1u << (random() % 8));
            }
            writeFile(dir / (name + "-flip" + std::to_string(variant++)), flipped);
        }
    }
    for (int round = 0; round < 4; ++round) {
        std::string flipped = bytes;
        // Flips one bit among bytes 0x18 to 0x97 of page 0.
        flipped[0x18 + random() % 0x80] ^= char(1u << (random() % 8));
        writeFile(dir / (name + "-header" + std::to_string(round)), flipped);
    }
}

// Jet 4 table definition: column count at 45, index count at 51, then 12 bytes per index and 25 per column,
// the type byte first.
constexpr std::size_t kColumnCountOffset = 45;
constexpr std::size_t kIndexCountOffset = 51;
// The column entries follow the index entries, so the first one is at 63 + index count * 12.
constexpr std::size_t kColumnsOffset = 63;
constexpr std::size_t kIndexEntrySize = 12;
constexpr std::size_t kColumnEntrySize = 25;
// Scanning for table definitions starts on the page after this one.
constexpr std::uint8_t kCatalogPage = 2;
// Every type a Jet table can have: yes/no, byte, integer, long, currency, single, double, date, binary, text,
// OLE, memo, GUID, decimal, complex.
constexpr std::uint8_t kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 18};

// Assembles a little-endian value of size bytes, at most 4, from its last byte back to its first.
std::uint32_t readLe(const std::string& bytes, std::size_t offset, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | std::uint8_t(bytes[offset + std::size_t(i)]);
    return v;
}

// Takes each page whose first byte is 0x02 and skips a definition with no columns or whose column
// entries would run past the page; each column gets one copy per entry of kTypes, so a table of 3
// columns yields 45 copies, numbered on across pages.
void writeRetyped(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    int variant = 0;
    for (std::size_t page = kCatalogPage + 1; page < bytes.size() / kPageSize; ++page) {
        const std::size_t base = page * kPageSize;
        if (bytes[base] != 0x02)
            continue;
        const std::size_t columns = readLe(bytes, base + kColumnCountOffset, 2);
        const std::size_t first =
            kColumnsOffset + readLe(bytes, base + kIndexCountOffset, 4) * kIndexEntrySize;
        if (columns == 0 || first + columns * kColumnEntrySize > kPageSize)
            continue;
        for (std::size_t column = 0; column < columns; ++column) {
            for (const std::uint8_t type : kTypes) {
                std::string retyped = bytes;
                retyped[base + first + column * kColumnEntrySize] = char(type);
                writeFile(dir / (name + "-type" + std::to_string(variant++)), retyped);
            }
        }
    }
}

} // namespace

// create_directories leaves an existing directory as it is; files already there with the same
// names are overwritten.
void writeFuzzSeeds(const std::string& directory) {
    const std::filesystem::path dir = directory;
    std::filesystem::create_directories(dir);
    std::mt19937 random(20240501);
    for (const Base& base : bases()) {
        const auto path = dir / base.name;
        jetwrite::writeDatabase(path.string(), base.tables, base.options);
        const std::string bytes = readFile(path);
        writeVariants(dir, base.name, bytes, random);
        // Retyping works on the undamaged bytes, so no retyped copy carries a cut or a flip.
        if (base.retype)
            writeRetyped(dir, base.name, bytes);
    }
}

// libFuzzer target over the database layer: every input is written to a file and opened the way the tool
// opens Vardun.dll, once with a fixed password and once with the password its own header holds, then both of
// the tool's queries run and every row's picture, logo and area names are read. Since Jet keeps yes as -1,
// the main-user query finds a row only in damaged files; the main user is also read with -1, and every user
// table in full, so every value reader sees the damage. What the layer promises is checked too: it fails
// only with jet::Error, a file's own password is never refused, and a result walks as many rows as it
// counts.
//
// Mutations mostly keep the file whole pages (2 KiB in Jet 3, 4 KiB in Jet 4) and change one page at a time,
// plant page numbers and page-and-row pointers that name pages of the file, set the counts, offsets and
// column entries the reader reads to edge values, move whole pages or cut the file at a page: a file that is
// not whole pages is refused before any table is read, and that is checked with the rest of the mutations.
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/format/jetHeader.h"
#include "jet/jetQuery.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>

// libFuzzer's own mutator, for the custom one to build on.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr const char* kFixedPassword = "1234567890";

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "jetFuzz: %s\n", what.c_str());
    std::abort();
}

class InputFile {
public:
    InputFile() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jetFuzz.XXXXXX";
        if (!mkdtemp(pattern.data()))
            broken("mkdtemp " + pattern + ": " + std::strerror(errno));
        m_dir = pattern;
        m_path = m_dir + "/Vardun.dll";
    }
    ~InputFile() {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return m_path; }

    void write(const std::uint8_t* data, std::size_t size) {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            broken("open " + m_path + ": " + std::strerror(errno));
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                broken("write " + m_path + ": " + std::strerror(errno));
            done += std::size_t(n);
        }
        ::close(fd);
    }

private:
    std::string m_dir;
    std::string m_path;
};

// Walks the result as the clean-up run does, reading the named columns of every record.
void walk(jet::Query& query, std::initializer_list<const char*> columns) {
    const int count = query.recordCount();
    int seen = 0;
    for (query.first(); !query.eof(); query.next()) {
        ++seen;
        if (query.recNo() != seen)
            broken("recNo " + std::to_string(query.recNo()) + " at record " + std::to_string(seen));
        for (const char* column : columns) {
            try {
                const std::string value = query.fieldAsString(column);
                (void)value;
            } catch (const jet::Error&) {
                // A table without that column: the tool reports it.
            }
        }
    }
    if (seen != count)
        broken("walked " + std::to_string(seen) + " of " + std::to_string(count) + " records");
}

void runQuery(jet::Connection& connection, const char* name, const char* sql,
              std::initializer_list<const char*> columns) {
    jet::Query query(name, connection);
    query.setSql(sql);
    try {
        query.open();
    } catch (const jet::Error&) {
        return;
    }
    walk(query, columns);
}

void openAndRead(const std::string& path, const std::string& password, bool ownPassword) {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(path, password));
    try {
        connection.open();
    } catch (const jet::Error& e) {
        if (ownPassword && std::string(e.what()) == "Not a valid password")
            broken("the header's own password was refused");
        return;
    }
    runQuery(connection, "tFoto", "SELECT * FROM tFoto", {"fFoto"});
    runQuery(connection, "tUser", "SELECT * FROM tUser WHERE sMain=1", {"uLogo", "uArea1"});
    runQuery(connection, "tUser", "SELECT * FROM tUser WHERE sMain=-1", {"uLogo", "uArea1"});
    // Opening a query reads every value of every row.
    for (const std::string& table : connection.tableNames())
        runQuery(connection, "table", ("SELECT * FROM [" + table + "]").c_str(), {});
}

constexpr std::size_t kJet4PageSize = 4096;
constexpr std::size_t kJet3PageSize = 2048;
constexpr std::size_t kVersionOffset = 0x14;

// Where the fields the reader reads live in the two formats' data pages and table definitions.
struct Layout {
    std::size_t rowCount, rowOffsets;
    std::size_t columnCount, indexCount, columnsStart, indexEntry, columnEntry;
    std::size_t definitionFields[7]; // row count, variable columns, columns, indexes, real indexes, maps
    std::size_t entryFields[9][2];   // offset and width in a column entry
};
constexpr Layout kJet4Layout{12,
                             14,
                             45,
                             51,
                             63,
                             12,
                             25,
                             {16, 43, 45, 47, 51, 55, 59},
                             {{0, 1}, {5, 1}, {7, 2}, {9, 2}, {11, 1}, {12, 1}, {15, 1}, {21, 2}, {23, 2}}};
constexpr Layout kJet3Layout{8,
                             10,
                             25,
                             31,
                             43,
                             8,
                             18,
                             {12, 23, 25, 27, 31, 35, 39},
                             {{0, 1}, {1, 1}, {3, 2}, {5, 2}, {9, 1}, {10, 1}, {13, 1}, {14, 2}, {16, 2}}};

std::uint32_t readLe(const std::uint8_t* p, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = width; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

// A value that sits on an edge: zero, one, the top of a byte or a word, the page size, near the old value.
std::uint32_t edgeValue(std::minstd_rand& random, std::uint32_t old, std::size_t pageSize) {
    static constexpr std::uint32_t kEdges[] = {
        0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    switch (random() % 5) {
    case 0:
        return kEdges[random() % std::size(kEdges)];
    case 1:
        return std::uint32_t(pageSize) - 1 + std::uint32_t(random() % 3);
    case 2:
        return old + 1 - std::uint32_t(random() % 3);
    case 3:
        return std::uint32_t(random() % 64);
    default:
        return std::uint32_t(random()) << 1 ^ std::uint32_t(random());
    }
}

// A field of the page that the reader reads: row offsets and row edges on a data page, counts, maps and
// column entries on a table definition. Width 0 when the page is of another kind.
std::pair<std::size_t, std::size_t> pickField(std::minstd_rand& random, const std::uint8_t* page,
                                              std::size_t pageSize, const Layout& layout) {
    if (page[0] == 0x01) {
        const std::size_t rows = std::min<std::size_t>(readLe(page + layout.rowCount, 2), 64);
        if (rows == 0 || random() % 8 == 0)
            return {layout.rowCount, 2};
        const std::size_t row = random() % rows;
        const std::size_t entry = layout.rowOffsets + 2 * row;
        const std::size_t start = readLe(page + entry, 2) & 0x1FFF;
        const std::size_t end = row == 0 ? pageSize : readLe(page + entry - 2, 2) & 0x1FFF;
        if (random() % 3 == 0 || start + 4 >= end || end > pageSize)
            return {entry, 2};
        // The column count at the row's start, the null mask and variable offsets at its end, or anything.
        switch (random() % 3) {
        case 0:
            return {start, 2};
        case 1:
            return {end - 2 - random() % std::min<std::size_t>(end - start - 2, 24), 2};
        default:
            return {start + random() % (end - start - 3), 4};
        }
    }
    if (page[0] == 0x02) {
        if (random() % 3 == 0)
            return {layout.definitionFields[random() % 7], random() % 2 ? 2 : 4};
        const std::size_t columns = std::min<std::size_t>(readLe(page + layout.columnCount, 2), 64);
        const std::size_t first =
            layout.columnsStart + readLe(page + layout.indexCount, 4) * layout.indexEntry;
        if (columns == 0 || first + columns * layout.columnEntry > pageSize)
            return {layout.columnCount, 2};
        const auto& field = layout.entryFields[random() % 9];
        return {first + (random() % columns) * layout.columnEntry + field[0], field[1]};
    }
    return {0, 0};
}

std::size_t mutatePages(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    std::minstd_rand random(seed);
    const std::size_t pageSize =
        size > kVersionOffset && data[kVersionOffset] == 0 ? kJet3PageSize : kJet4PageSize;
    const std::size_t pages = size / pageSize;
    if (size % pageSize != 0 || pages < 3 || random() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    // Page 0 is the header: worth mutating, but far less often than the pages the tables live on.
    const auto anyPage = [&] { return random() % 16 == 0 ? 0 : 1 + random() % (pages - 1); };
    const std::size_t page = anyPage();
    std::uint8_t* p = data + page * pageSize;
    switch (random() % 10) {
    case 8:
    case 9: { // a field the reader reads set to an edge value
        const Layout& layout = pageSize == kJet3PageSize ? kJet3Layout : kJet4Layout;
        const auto [offset, width] = pickField(random, p, pageSize, layout);
        if (width == 0 || offset + width > pageSize)
            return LLVMFuzzerMutate(data, size, maxSize);
        const std::uint32_t value = edgeValue(random, readLe(p + offset, width), pageSize);
        for (std::size_t i = 0; i < width; ++i)
            p[offset + i] = std::uint8_t(value >> (8 * i));
        return size;
    }
    case 0: { // a page number, or a page-and-row pointer, somewhere near the start of a page
        const std::uint32_t target = std::uint32_t(random() % (pages + 2));
        const std::uint32_t value = random() % 2 ? target : target << 8 | std::uint32_t(random() % 4);
        const std::size_t offset = random() % (random() % 2 ? 128 : pageSize - 3);
        std::memcpy(p + offset, &value, 4);
        return size;
    }
    case 1: // one page copied over another
        std::memcpy(p, data + anyPage() * pageSize, pageSize);
        return size;
    case 2: // cut at a page
        return std::max<std::size_t>(3, random() % pages) * pageSize;
    case 3: // a copy of a page added at the end
        if (size + pageSize <= maxSize) {
            std::memcpy(data + size, p, pageSize);
            return size + pageSize;
        }
        [[fallthrough]];
    default: { // the page mutated in place; what it loses at its end keeps the old bytes
        std::uint8_t copy[kJet4PageSize];
        std::memcpy(copy, p, pageSize);
        const std::size_t n = LLVMFuzzerMutate(copy, pageSize, pageSize);
        std::memcpy(p, copy, n);
        return size;
    }
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return mutatePages(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static InputFile file;
    file.write(data, size);

    openAndRead(file.path(), kFixedPassword, false);
    const auto header = jet::decodeHeader(data, size);
    if (header && header->format != jet::FileFormat::Ace && !header->password.empty() &&
        header->password != kFixedPassword)
        openAndRead(file.path(), header->password, true);
    return 0;
}

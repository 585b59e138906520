// libFuzzer target over the database layer: every input is written to a file and opened the way the tool
// opens Vardun.dll, once with a fixed password and once with the password its own header holds, then both of
// the tool's queries run and every row's picture, logo and area names are read. Since Jet keeps yes as -1,
// the main-user query finds a row only in damaged files; the main user is also read with -1, and every user
// table in full, so every value reader sees the damage. What the layer promises is checked too: it fails
// only with jet::Error, a file's own password is never refused, and a result walks as many rows as it
// counts.
//
// Mutations mostly keep the file whole pages (2 KiB in Jet 3, 4 KiB in Jet 4) and change one page at a time,
// plant page numbers and page-and-row pointers that name pages of the file, move whole pages or cut the file
// at a page: a file that is not whole pages is refused before libmdb sees it, and that is checked with the
// rest of the mutations.
#include "connectionString.h"
#include "jetConnection.h"
#include "jetDatabase.h"
#include "jetError.h"
#include "jetHeader.h"
#include "jetQuery.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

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
    for (const jet::Database::Table& table : connection.database()->tables())
        runQuery(connection, "table", ("SELECT * FROM [" + table.name + "]").c_str(), {});
}

constexpr std::size_t kJet4PageSize = 4096;
constexpr std::size_t kJet3PageSize = 2048;
constexpr std::size_t kVersionOffset = 0x14;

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
    switch (random() % 8) {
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

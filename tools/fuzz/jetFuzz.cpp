// libFuzzer target over the database layer: every input is written to a file and opened the way the tool
// opens Vardun.dll, once with a fixed password and once with the password its own header holds, then both of
// the tool's queries run and every row's picture, logo and area names are read. Since Jet keeps yes as -1,
// the main-user query finds a row only in damaged files; the main user is also read with -1, and every user
// table in full, so every value reader sees the damage. What the layer promises is checked too: it fails
// only with jet::Error, a file's own password is never refused, and a result walks as many rows as it
// counts.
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
#include <string>
#include <unistd.h>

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

} // namespace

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

#include "jetDatabase.h"

#include "caseFold.h"
#include "jetError.h"
#include "jetHeader.h"
#include "outputCapture.h"
#include "tableReader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {
namespace {

// The system catalog's definition is always on page 2.
constexpr std::uint32_t kCatalogPage = 2;
constexpr std::size_t kJet3PageSize = 2048;
constexpr std::size_t kJet4PageSize = 4096;
// Catalog rows with this type are tables; these flags mark Jet's own.
constexpr std::int64_t kTableType = 1;
constexpr std::int64_t kSystemFlags = 0x80000002;

// libmdb reads these from the environment: a search path for relative names (which can loop forever or find
// another file), text encodings (read at every open) and debug switches (read once, at its first call). The
// tool's answer must not depend on them.
void neutraliseLibmdbEnvironment() {
    for (const char* name : {"MDBPATH", "MDBICONV", "MDB_JET3_CHARSET", "MDBOPTS"})
        unsetenv(name);
}

Error notFound(const std::string& path) {
    return Error("Could not find file '" + path + "'");
}

Error unrecognized(const std::string& path) {
    return Error("Unrecognized database format '" + path + "'");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::size_t readUpTo(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, const std::string& password) {
    neutraliseLibmdbEnvironment();

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw notFound(path);
        throw unrecognized(path);
    }
    if (!S_ISREG(info.st_mode))
        throw unrecognized(path);

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw unrecognized(path);
    std::uint8_t page0[kJet4PageSize];
    const std::size_t got = readUpTo(file.get(), page0, sizeof page0);
    if (::fstat(file.get(), &info) != 0)
        throw unrecognized(path);
    const auto header = decodeHeader(page0, got);
    if (!header || header->format == FileFormat::Ace)
        throw unrecognized(path);

    // A Jet file is whole pages; page 2 holds the catalog's definition. Anything shorter was cut off.
    const std::size_t pageSize = header->format == FileFormat::Jet3 ? kJet3PageSize : kJet4PageSize;
    const auto size = std::uintmax_t(info.st_size);
    if (size % pageSize != 0 || size / pageSize <= kCatalogPage || size / pageSize > 0xFFFFFFFFu)
        throw unrecognized(path);

    // Jet compares exactly, and a database without a password opens whatever the caller gives.
    if (!header->password.empty() && header->password != password)
        throw Error("Not a valid password");

    std::string absolute;
    try {
        absolute = std::filesystem::absolute(path).string();
    } catch (const std::filesystem::filesystem_error&) {
        throw unrecognized(path);
    }

    std::unique_ptr<Database> db(new Database);
    db->m_pageCount = std::uint32_t(size / pageSize);
    OutputCapture capture;
    db->m_mdb.reset(mdb_open(absolute.c_str(), MDB_NOFLAGS));
    if (!db->m_mdb || db->m_mdb->f->jet_version != std::uint32_t(header->version) ||
        std::size_t(db->m_mdb->fmt->pg_size) != pageSize)
        throw unrecognized(path);

    MdbHandle* mdb = db->m_mdb.get();
    try {
        // The catalog is read without libmdb's catalog functions, whose property parser loops or crashes on
        // damaged bytes: only the four columns needed are looked at.
        TableReader catalog(mdb, db->m_pageCount, "MSysObjects", kCatalogPage);
        int id = -1, name = -1, type = -1, flags = -1;
        for (std::size_t c = 0; c < catalog.columnNames().size(); ++c) {
            const std::string& column = catalog.columnNames()[c];
            if (text::equalFolded(column, "Id"))
                id = int(c);
            else if (text::equalFolded(column, "Name"))
                name = int(c);
            else if (text::equalFolded(column, "Type"))
                type = int(c);
            else if (text::equalFolded(column, "Flags"))
                flags = int(c);
        }
        if (id < 0 || name < 0 || type < 0 || flags < 0)
            throw unrecognized(path);
        while (catalog.next()) {
            const auto objectId = catalog.integer(std::size_t(id));
            const auto objectType = catalog.integer(std::size_t(type));
            const auto objectFlags = catalog.integer(std::size_t(flags)).value_or(0);
            if (!objectId || !objectType || (*objectType & 0x7F) != kTableType ||
                (objectFlags & kSystemFlags))
                continue;
            Table table;
            catalog.appendText(std::size_t(name), table.name);
            table.definitionPage = std::uint32_t(*objectId) & 0xFFFFFF;
            db->m_tables.push_back(std::move(table));
        }
        if (catalog.rowsRead() < catalog.recordedRows() || catalog.pageMapReachesPast(db->m_pageCount))
            throw unrecognized(path);
    } catch (const Error&) {
        throw unrecognized(path);
    }

    // A file cut at a page boundary still opens in libmdb; the tables' page maps show what is missing.
    for (const Table& table : db->m_tables) {
        bool cutOff = false;
        try {
            TableReader reader(mdb, db->m_pageCount, table.name, table.definitionPage);
            cutOff = reader.pageMapReachesPast(db->m_pageCount);
        } catch (const PastEndOfFile&) {
            cutOff = true;
        } catch (const Error&) {
            // Other damage is reported when the table is read, as Jet does.
        }
        if (cutOff)
            throw unrecognized(path);
    }
    return db;
}

const Database::Table* Database::findTable(std::string_view name) const {
    for (const Table& table : m_tables)
        if (text::equalFolded(table.name, name))
            return &table;
    return nullptr;
}

} // namespace jet

#include "jetDatabase.h"

#include "caseFold.h"
#include "jetError.h"
#include "jetHeader.h"
#include "outputCapture.h"
#include "tableReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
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

// A file that is there but may not be read is not damaged: the operator is told which it is.
bool refusedAccess(int err) {
    return err == EACCES || err == EPERM;
}

Error cannotOpen(const std::string& path, int err) {
    return Error("Cannot open the file '" + path + "': " + std::strerror(err) +
                 " (the user the tool runs as needs permission to read it)");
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

// What the file says of itself before libmdb sees it.
struct FirstPage {
    HeaderInfo header;
    std::uintmax_t fileSize = 0;
};

// Throws "Could not find file" for a missing file, "Unrecognized database format" for anything that is not a
// regular file with a Jet 3 or Jet 4 header.
FirstPage readFirstPage(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw notFound(path);
        if (refusedAccess(errno))
            throw cannotOpen(path, errno);
        throw unrecognized(path);
    }
    if (!S_ISREG(info.st_mode))
        throw unrecognized(path);

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (refusedAccess(errno))
            throw cannotOpen(path, errno);
        throw unrecognized(path);
    }
    std::uint8_t page0[kJet4PageSize];
    const std::size_t got = readUpTo(file.get(), page0, sizeof page0);
    if (::fstat(file.get(), &info) != 0)
        throw unrecognized(path);
    const auto header = decodeHeader(page0, got);
    if (!header || header->format == FileFormat::Ace)
        throw unrecognized(path);
    return {*header, std::uintmax_t(info.st_size)};
}

std::size_t pageSize(const HeaderInfo& header) {
    return header.format == FileFormat::Jet3 ? kJet3PageSize : kJet4PageSize;
}

// A Jet file is whole pages; page 2 holds the catalog's definition. Anything shorter was cut off.
std::uint32_t wholePageCount(const std::string& path, const FirstPage& first) {
    const std::size_t size = pageSize(first.header);
    if (first.fileSize % size != 0 || first.fileSize / size <= kCatalogPage ||
        first.fileSize / size > 0xFFFFFFFFu)
        throw unrecognized(path);
    return std::uint32_t(first.fileSize / size);
}

// libmdb is given the absolute path, so its search path never applies; the file it opens must be the one
// whose header was read.
MdbHandlePtr openInLibmdb(const std::string& path, const HeaderInfo& header) {
    std::string absolute;
    try {
        absolute = std::filesystem::absolute(path).string();
    } catch (const std::filesystem::filesystem_error&) {
        throw unrecognized(path);
    }
    MdbHandlePtr mdb(mdb_open(absolute.c_str(), MDB_NOFLAGS));
    if (!mdb || mdb->f->jet_version != std::uint32_t(header.version) ||
        std::size_t(mdb->fmt->pg_size) != pageSize(header))
        throw unrecognized(path);
    return mdb;
}

// Where the catalog keeps the four columns the layer reads; -1 for a column it lacks.
struct CatalogColumns {
    int id = -1;
    int name = -1;
    int type = -1;
    int flags = -1;

    bool complete() const { return id >= 0 && name >= 0 && type >= 0 && flags >= 0; }
};

CatalogColumns catalogColumns(const TableReader& catalog) {
    CatalogColumns columns;
    for (std::size_t c = 0; c < catalog.columnNames().size(); ++c) {
        const std::string& column = catalog.columnNames()[c];
        if (text::equalFolded(column, "Id"))
            columns.id = int(c);
        else if (text::equalFolded(column, "Name"))
            columns.name = int(c);
        else if (text::equalFolded(column, "Type"))
            columns.type = int(c);
        else if (text::equalFolded(column, "Flags"))
            columns.flags = int(c);
    }
    return columns;
}

// The catalog's current row as a user table; std::nullopt for any other object and for Jet's own tables.
std::optional<Database::Table> userTable(TableReader& catalog, const CatalogColumns& columns) {
    const auto objectId = catalog.integer(std::size_t(columns.id));
    const auto objectType = catalog.integer(std::size_t(columns.type));
    const auto objectFlags = catalog.integer(std::size_t(columns.flags)).value_or(0);
    if (!objectId || !objectType || (*objectType & 0x7F) != kTableType || (objectFlags & kSystemFlags))
        return std::nullopt;
    Database::Table table;
    catalog.appendText(std::size_t(columns.name), table.name);
    table.definitionPage = std::uint32_t(*objectId) & 0xFFFFFF;
    return table;
}

// The catalog is read without libmdb's catalog functions, whose property parser loops or crashes on damaged
// bytes: only the four columns needed are looked at. A damaged or incomplete catalog makes the file
// unrecognized.
std::vector<Database::Table> readUserTables(MdbHandle* mdb, std::uint32_t pageCount,
                                            const std::string& path) {
    std::vector<Database::Table> tables;
    try {
        TableReader catalog(mdb, pageCount, "MSysObjects", kCatalogPage);
        const CatalogColumns columns = catalogColumns(catalog);
        if (!columns.complete())
            throw unrecognized(path);
        while (catalog.next())
            if (auto table = userTable(catalog, columns))
                tables.push_back(std::move(*table));
        if (catalog.rowsRead() < catalog.recordedRows() || catalog.pageMapReachesPast(pageCount))
            throw unrecognized(path);
    } catch (const Error&) {
        throw unrecognized(path);
    }
    return tables;
}

// A file cut at a page boundary still opens in libmdb; the tables' page maps show what is missing.
bool anyTableCutOff(MdbHandle* mdb, std::uint32_t pageCount, const std::vector<Database::Table>& tables) {
    for (const Database::Table& table : tables) {
        try {
            TableReader reader(mdb, pageCount, table.name, table.definitionPage);
            if (reader.pageMapReachesPast(pageCount))
                return true;
        } catch (const PastEndOfFile&) {
            return true;
        } catch (const Error&) {
            // Other damage is reported when the table is read, as Jet does.
        }
    }
    return false;
}

} // namespace

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, const std::string& password) {
    neutraliseLibmdbEnvironment();
    const FirstPage first = readFirstPage(path);
    const std::uint32_t pageCount = wholePageCount(path, first);
    // Jet compares exactly, and a database without a password opens whatever the caller gives.
    if (!first.header.password.empty() && first.header.password != password)
        throw Error("Not a valid password");

    std::unique_ptr<Database> db(new Database);
    db->m_pageCount = pageCount;
    OutputCapture capture;
    db->m_mdb = openInLibmdb(path, first.header);
    db->m_tables = readUserTables(db->m_mdb.get(), pageCount, path);
    if (anyTableCutOff(db->m_mdb.get(), pageCount, db->m_tables))
        throw unrecognized(path);
    return db;
}

const Database::Table* Database::findTable(std::string_view name) const {
    for (const Table& table : m_tables)
        if (text::equalFolded(table.name, name))
            return &table;
    return nullptr;
}

} // namespace jet

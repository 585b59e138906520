#include "jet/jetDatabase.h"

#include "text/caseFold.h"
#include "jet/inputFile.h"
#include "jet/jetError.h"
#include "jet/format/jetHeader.h"
#include "jet/tableReader.h"

#include <optional>

namespace jet {
namespace {

// The system catalog's definition is always on page 2.
constexpr std::uint32_t kCatalogPage = 2;
// Catalog rows with this type are tables; these flags mark Jet's own.
constexpr std::int64_t kTableType = 1;
constexpr std::int64_t kSystemFlags = 0x80000002;

Error notFound(const std::string& path) {
    return Error("Could not find file '" + path + "'");
}

Error unrecognized(const std::string& path) {
    return Error("Unrecognized database format '" + path + "'");
}

// A file that is there but may not be read is not damaged: the operator is told which it is.
Error cannotOpen(const std::string& path, const std::string& reason) {
    return Error("Cannot open the file '" + path + "': " + reason +
                 " (the user the tool runs as needs permission to read it)");
}

// Throws "Could not find file" for a missing file, "Unrecognized database format" for anything that is not a
// regular file with a Jet 3 or Jet 4 header of whole pages, reaching past the page of the catalog's
// definition.
std::unique_ptr<PageFile> openPages(const std::string& path, HeaderInfo& header) {
    InputFile::OpenResult opened = InputFile::open(path);
    switch (opened.status) {
    case InputFile::Status::Opened:
        break;
    case InputFile::Status::NotFound:
        throw notFound(path);
    case InputFile::Status::AccessDenied:
        throw cannotOpen(path, opened.reason);
    case InputFile::Status::NotAFile:
    case InputFile::Status::Failed:
        throw unrecognized(path);
    }
    unsigned char page0[kHeaderBytes];
    const std::size_t got = opened.file->readAt(0, page0, sizeof page0);
    const auto decoded = decodeHeader(page0, got);
    if (!decoded || decoded->format == FileFormat::Ace)
        throw unrecognized(path);
    header = *decoded;
    // A Jet file is whole pages; page 2 holds the catalog's definition. Anything shorter was cut off.
    const std::uint64_t size = opened.file->size();
    const std::size_t pageSize = PageFile::pageSizeOf(header.format);
    if (size % pageSize != 0 || size / pageSize <= kCatalogPage || size / pageSize > 0xFFFFFFFFu)
        throw unrecognized(path);
    return std::make_unique<PageFile>(std::move(opened.file), header);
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

// Only the four catalog columns needed are looked at; the objects' property data is not. A damaged or
// incomplete catalog makes the file unrecognized.
std::vector<Database::Table> readUserTables(const PageFile& pages, const std::string& path) {
    std::vector<Database::Table> tables;
    try {
        TableReader catalog(pages, "MSysObjects", kCatalogPage);
        const CatalogColumns columns = catalogColumns(catalog);
        if (!columns.complete())
            throw unrecognized(path);
        while (catalog.next())
            if (auto table = userTable(catalog, columns))
                tables.push_back(std::move(*table));
        if (catalog.rowsRead() < catalog.recordedRows() || catalog.pageMapReachesPast(pages.pageCount()))
            throw unrecognized(path);
    } catch (const Error&) {
        throw unrecognized(path);
    }
    return tables;
}

// A file cut at a page boundary still holds whole pages; the tables' page maps show what is missing.
bool anyTableCutOff(const PageFile& pages, const std::vector<Database::Table>& tables) {
    for (const Database::Table& table : tables) {
        try {
            TableReader reader(pages, table.name, table.definitionPage);
            if (reader.pageMapReachesPast(pages.pageCount()))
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
    HeaderInfo header;
    std::unique_ptr<Database> db(new Database);
    db->m_pages = openPages(path, header);
    // Jet compares exactly, and a database without a password opens whatever the caller gives.
    if (!header.password.empty() && header.password != password)
        throw PasswordRefused();
    db->m_tables = readUserTables(*db->m_pages, path);
    if (anyTableCutOff(*db->m_pages, db->m_tables))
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

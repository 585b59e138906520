/*
 * Opens a database file with libmdb and reads back table facts and rows for tests. A Handle owns
 * the MdbHandle and finds a catalog entry either by name in the catalog it read or by building one
 * for a given definition page. factsOf and rowsOf take such an entry, load the table definition
 * and its columns, and free them on every return path. Every public method gives empty facts, an
 * empty list or nullopt when the file did not open.
 */
#include "mdbReader.h"

#include <glib.h> // before mdbtools.h: its 1.0.0 header does not compile as C++ on its own

#include <mdbtools.h>

#include <cstdio>
#include <cstring>

namespace {

// Each column gets a buffer of this size in rowsOf, and libmdb is given the same bind size in the
// constructor.
constexpr std::size_t kBindSize = 64 * 1024; // room for the longest memo the tests write
// The low 13 bits of a row's offset-table entry are its offset and the bits above are flags:
// 0x8123 gives offset 0x123 and flag 0x8000.
constexpr int kOffsetMask = 0x1FFF;

// Frees the table definition when the scope ends, so each early return in factsOf and rowsOf still
// releases it.
struct TableDef {
    MdbTableDef* table = nullptr;
    ~TableDef() {
        if (table)
            mdb_free_tabledef(table);
    }
};

} // namespace

struct MdbReader::Handle {
    MdbHandle* mdb = nullptr;
    MdbCatalogEntry own{}; // an entry of our own for the *At functions
    // A Handle is only made once mdb_open returned a handle, so mdb_close always gets an opened
    // one.
    ~Handle() { mdb_close(mdb); }

    // Linear search in which the first table entry with exactly that name wins; gives nullptr when
    // the catalog was not read.
    MdbCatalogEntry* entry(const std::string& name) {
        if (!mdb->catalog)
            return nullptr;
        for (unsigned i = 0; i < mdb->num_catalog; ++i) {
            auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
            if (e->object_type == MDB_TABLE && name == e->object_name)
                return e;
        }
        return nullptr;
    }

    // Overwrites the one own entry on each call, so a pointer from an earlier call now describes
    // the latest page; snprintf cuts a name too long for object_name.
    MdbCatalogEntry* entryAt(const std::string& name, unsigned page) {
        own = MdbCatalogEntry{};
        own.mdb = mdb;
        own.object_type = MDB_TABLE;
        own.table_pg = page;
        std::snprintf(own.object_name, sizeof own.object_name, "%s", name.c_str());
        return &own;
    }
};

MdbReader::MdbReader(const std::string& path, bool readCatalog) {
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb)
        return;
    m_handle = std::make_unique<Handle>();
    m_handle->mdb = mdb;
    mdb_set_bind_size(mdb, kBindSize);
    // A failed catalog read drops the handle, closing the file, so isOpen() becomes false.
    if (readCatalog && !mdb_read_catalog(mdb, MDB_TABLE))
        m_handle.reset();
}

MdbReader::~MdbReader() = default;

std::vector<std::string> MdbReader::userTables() {
    std::vector<std::string> names;
    if (!m_handle || !m_handle->mdb->catalog)
        return names;
    for (unsigned i = 0; i < m_handle->mdb->num_catalog; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(m_handle->mdb->catalog, i));
        if (mdb_is_user_table(e))
            names.emplace_back(e->object_name);
    }
    return names;
}

namespace {

MdbReader::TableFacts factsOf(MdbCatalogEntry* entry) {
    MdbReader::TableFacts f;
    if (!entry)
        return f;
    TableDef def{mdb_read_table(entry)};
    if (!def.table || !mdb_read_columns(def.table))
        return f;
    f.found = true;
    f.rowCount = long(def.table->num_rows);
    // usageMapType stays -1 when the definition has no usage map.
    if (def.table->map_sz > 0)
        f.usageMapType = def.table->usage_map[0];
    for (unsigned i = 0; i < def.table->num_cols; ++i) {
        const auto* column = static_cast<MdbColumn*>(g_ptr_array_index(def.table->columns, i));
        f.columns.emplace_back(column->name);
        f.types.push_back(column->col_type);
    }
    return f;
}

std::optional<std::vector<Cells>> rowsOf(MdbHandle* mdb, MdbCatalogEntry* entry,
                                         std::vector<unsigned>* flags) {
    if (!entry)
        return std::nullopt;
    TableDef def{mdb_read_table(entry)};
    if (!def.table || !mdb_read_columns(def.table))
        return std::nullopt;
    MdbTableDef* table = def.table;

    const unsigned n = table->num_cols;
    // One buffer per column, bound below by its 1-based column number.
    std::vector<std::vector<char>> bound(n, std::vector<char>(kBindSize));
    std::vector<int> lengths(n, 0);
    for (unsigned i = 0; i < n; ++i)
        mdb_bind_column(table, int(i) + 1, bound[i].data(), &lengths[i]);
    std::vector<MdbField> fields(n);

    std::vector<Cells> out;
    // Starting from the first row lets repeated calls read the whole table again.
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        // The row just read is still on the current page; crack it again to see its null mask.
        int start = 0;
        size_t size = 0;
        // cur_row - 1 addresses the row mdb_fetch_row just returned; if it cannot be found or
        // cracked, every row read so far is dropped and the table counts as unreadable.
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &size) != 0 ||
            mdb_crack_row(table, start & kOffsetMask, size, fields.data()) < 0)
            return std::nullopt;
        Cells cells(n);
        for (unsigned i = 0; i < n; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
            // A YESNO column always takes its bound text and is never nullopt; other columns are
            // nullopt where the null mask is set. Text ends at the first NUL byte in the buffer.
            if (col->col_type == MDB_BOOL || !fields[i].is_null)
                cells[i] = std::string(bound[i].data(), std::strlen(bound[i].data()));
        }
        out.push_back(std::move(cells));
        if (flags)
            flags->push_back(unsigned(start) & ~unsigned(kOffsetMask) & 0xFFFF);
    }
    return out;
}

} // namespace

MdbReader::TableFacts MdbReader::facts(const std::string& name) {
    return factsOf(m_handle ? m_handle->entry(name) : nullptr);
}

MdbReader::TableFacts MdbReader::factsAt(const std::string& name, unsigned definitionPage) {
    return factsOf(m_handle ? m_handle->entryAt(name, definitionPage) : nullptr);
}

std::optional<std::vector<Cells>> MdbReader::rows(const std::string& name) {
    if (!m_handle)
        return std::nullopt;
    return rowsOf(m_handle->mdb, m_handle->entry(name), nullptr);
}

std::optional<std::vector<Cells>> MdbReader::rowsAt(const std::string& name, unsigned definitionPage,
                                                    std::vector<unsigned>* rowFlags) {
    if (!m_handle)
        return std::nullopt;
    return rowsOf(m_handle->mdb, m_handle->entryAt(name, definitionPage), rowFlags);
}

// Reads a database file back through libmdb itself, for what the command-line tools cannot show: which
// values the null mask marks NULL (mdbtools prints NULL and empty text alike), the row count a table
// definition records, the kind of usage map a table has; and the test oracle for the database layer's own
// reader, which compares what both read. Not copyable: it owns the libmdb handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

using Cells = std::vector<std::optional<std::string>>;

class MdbReader {
public:
    // Opens path (absolute) read-only; isOpen() says whether libmdb took it. Without readCatalog, libmdb's
    // catalog (whose property parser loops or crashes on damaged files) is not read: only the *At functions
    // then work.
    explicit MdbReader(const std::string& path, bool readCatalog = true);
    ~MdbReader();
    MdbReader(const MdbReader&) = delete;
    MdbReader& operator=(const MdbReader&) = delete;

    bool isOpen() const { return m_handle != nullptr; }

    // The user tables of the catalog, in catalog order.
    std::vector<std::string> userTables();

    struct TableFacts {
        bool found = false;
        long rowCount = -1;    // what the table definition records
        int usageMapType = -1; // 0 inline, 1 reference
        std::vector<std::string> columns;
        std::vector<int> types; // each column's type byte
    };
    TableFacts facts(const std::string& table);
    // The table whose definition is on that page, named so by the caller.
    TableFacts factsAt(const std::string& table, unsigned definitionPage);

    // Every row libmdb hands out, as UTF-8 text; std::nullopt where the null mask says NULL (a YESNO value is
    // "1" or "0"). std::nullopt when the table is missing or cannot be read.
    std::optional<std::vector<Cells>> rows(const std::string& table);
    // The same for the table whose definition is on that page; rowFlags gets the flag bits (0x8000 deleted,
    // 0x4000 moved) of each row's entry in its page's offset table.
    std::optional<std::vector<Cells>> rowsAt(const std::string& table, unsigned definitionPage,
                                             std::vector<unsigned>* rowFlags);

private:
    struct Handle; // the libmdb handle, kept out of this header
    std::unique_ptr<Handle> m_handle;
};

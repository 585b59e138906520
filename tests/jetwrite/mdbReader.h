// Reads a database file back through libmdb itself, for what the command-line tools cannot show: which
// values the null mask marks NULL (mdbtools prints NULL and empty text alike), the row count a table
// definition records, the kind of usage map a table has. Not copyable: it owns the libmdb handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

using Cells = std::vector<std::optional<std::string>>;

class MdbReader {
public:
    // Opens path (absolute) read-only; isOpen() says whether libmdb took it.
    explicit MdbReader(const std::string& path);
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
    };
    TableFacts facts(const std::string& table);

    // Every row libmdb hands out, as UTF-8 text; std::nullopt where the null mask says NULL (a YESNO value is
    // "1" or "0"). std::nullopt when the table is missing or cannot be read.
    std::optional<std::vector<Cells>> rows(const std::string& table);

private:
    struct Handle; // the libmdb handle, kept out of this header
    std::unique_ptr<Handle> m_handle;
};

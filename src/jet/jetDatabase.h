// The open database file behind a connection: the libmdb handle, the file's page count and the user tables
// read from its system catalog. Database::open makes every check a connection promises (file, format,
// password, a complete file). Private to src/jet. Not copyable. Single-threaded.
#pragma once

#include "mdbHandle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class Database {
public:
    struct Table {
        std::string name;
        std::uint32_t definitionPage = 0;
    };

    // Throws jet::Error: "Could not find file '<path>'", "Unrecognized database format '<path>'",
    // "Not a valid password".
    static std::unique_ptr<Database> open(const std::string& path, const std::string& password);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The user table of that name, matched without regard to letter case; nullptr when there is none.
    const Table* findTable(std::string_view name) const;
    const std::vector<Table>& tables() const { return m_tables; }

    MdbHandle* handle() const { return m_mdb.get(); }
    std::uint32_t pageCount() const { return m_pageCount; }

private:
    Database() = default;

    MdbHandlePtr m_mdb;
    std::uint32_t m_pageCount = 0;
    std::vector<Table> m_tables;
};

} // namespace jet

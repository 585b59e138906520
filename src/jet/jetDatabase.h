// The open database file behind a connection: its pages and the user tables read from its system catalog.
// Database::open makes every check a connection promises (file, format, password, a complete file). Private
// to src/jet. Not copyable. Single-threaded.
#pragma once

#include "jet/pageFile.h"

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

    const PageFile& pages() const { return *m_pages; }

private:
    Database() = default;

    std::unique_ptr<PageFile> m_pages;
    std::vector<Table> m_tables;
};

} // namespace jet

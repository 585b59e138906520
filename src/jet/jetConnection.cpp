/*
 * Keeps a connection string and opens the database it names on demand; open does nothing while a
 * database is held, and the open count rises only after Database::open returns, so a throw leaves
 * the connection closed and the count unchanged.
 */
#include "jet/jetConnection.h"

#include "jet/connectionString.h"
#include "jet/jetDatabase.h"

namespace jet {

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::setConnectionString(std::string connectionString) {
    m_connectionString = std::move(connectionString);
}

void Connection::open() {
    if (m_database)
        return;
    const ConnectionParams params = parseConnectionString(m_connectionString);
    m_database = Database::open(params.dataSource, params.password);
    ++m_openCount;
}

void Connection::close() noexcept {
    // The count is left as it is, so a query's result stays inactive after this even if the
    // connection is opened again.
    m_database.reset();
}

std::vector<std::string> Connection::tableNames() const {
    std::vector<std::string> names;
    if (m_database)
        for (const Database::Table& table : m_database->tables())
            names.push_back(table.name);
    return names;
}

} // namespace jet

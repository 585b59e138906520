// A connection to one Jet 3 or Jet 4 database file; it stands in for an ADO connection.
// Opening never prompts: the password comes from the connection string and is checked against the file's
// header. Single-threaded: use it from one thread only. Not copyable: it owns the open file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jet {

class Database; // the open file (its pages and catalog); defined in src/jet only

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(std::string connectionString);

    // Opens the file named by the connection string. Throws jet::Error (jet::PasswordRefused for a password
    // that does not match):
    //   "Could not find file '<path>'"            missing file
    //   "Unrecognized database format '<path>'"   a directory, truncated or foreign data, an ACE file
    //   "Not a valid password"                    the password does not match the header's
    //   "The connection string ..."               a malformed string, or one naming no data source
    // Opening an open connection does nothing. The texts never hold the password or the connection string.
    void open();
    // Closing also ends the results of the queries opened over this connection, as ADO closes its record
    // sets.
    void close() noexcept;
    bool connected() const { return m_database != nullptr; }

    // The names of the open file's user tables, in the order its catalog lists them; empty when closed.
    std::vector<std::string> tableNames() const;

private:
    friend class Query; // reads the open database and the open count

    Database* database() const { return m_database.get(); }

    std::string m_connectionString;
    std::unique_ptr<Database> m_database;
    // Counts successful opens, so a query can tell that the connection it read from was closed since.
    std::uint64_t m_openCount = 0;
};

} // namespace jet

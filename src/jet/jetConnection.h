// A connection to one Jet 3 or Jet 4 database file, read through libmdb; it stands in for an ADO connection.
// Opening never prompts: the password comes from the connection string and is checked against the file's
// header. Single-threaded: use it from one thread only. Not copyable: it owns the open file.
#pragma once

#include <memory>
#include <string>

namespace jet {

class Database; // the open file (libmdb handle and catalog); defined in src/jet only

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(std::string connectionString);
    const std::string& connectionString() const { return m_connectionString; }

    // Opens the file named by the connection string. Throws jet::Error:
    //   "Could not find file '<path>'"            missing file
    //   "Unrecognized database format '<path>'"   a directory, truncated or foreign data, an ACE file
    //   "Not a valid password"                    the password does not match the header's
    // Opening an open connection does nothing.
    void open();
    void close() noexcept;
    bool connected() const { return m_database != nullptr; }

    // For Query: the open database; nullptr when closed.
    Database* database() const { return m_database.get(); }

private:
    std::string m_connectionString;
    std::unique_ptr<Database> m_database;
};

} // namespace jet

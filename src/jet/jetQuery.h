// A query over one connection, standing in for an ADO query with a client-side cursor: opening it fetches the
// whole result, so the record count is known at once. Understands the two statement forms the tool uses:
//   SELECT * FROM <table>
//   SELECT * FROM <table> WHERE <column>=<integer>
// (keywords in any letter case, blanks free, names bare or in [brackets] and matched without regard to letter
// case or Unicode normalisation, an optional closing ';'). Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class Connection;
class ResultSet; // defined in src/jet only

class Query {
public:
    // name is the component's name, used in error texts ("tFoto: Field 'uLogo' not found").
    Query(std::string name, Connection& connection);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return m_name; }
    void setSql(std::string sql); // replaces the previous text and keeps every column again; closes nothing
    // The only columns the next open() holds, by name without regard to letter case, for a caller that reads
    // no others: the rest of each row is neither converted nor kept, which for a large table saves most of
    // its memory. Other columns are then not found; a name the table lacks is passed over. Empty: all.
    void keepColumns(std::vector<std::string> columns);

    // Opens the connection first when it is closed (it stays open if the query then fails), runs the
    // statement and fetches every row. Throws jet::Error: unsupported statement, missing table, missing
    // WHERE column, "Data type mismatch in criteria expression", damaged table data. A failed open leaves
    // the query closed. Opening an open query does nothing.
    void open();
    void close() noexcept;
    // False also once the connection was closed under the query.
    bool active() const;

    int recordCount() const; // 0 when closed
    int recNo() const;       // 1 for the first record; 0 when closed or empty
    bool eof() const;        // true when closed, empty, or past the last record
    // Both throw jet::Error "<name>: Cannot perform this operation on a closed dataset" when closed.
    void first();
    void next();

    // The current record's value as text: NULL as empty text, numbers as plain decimal text, yes/no as
    // "-1"/"0" like Jet. Throws jet::Error "<name>: Field '<column>' not found" for a column the result
    // lacks or when the query is closed, and "<name>: Either BOF or EOF is True, ..." at its end.
    std::string fieldAsString(std::string_view column) const;

private:
    std::string m_name;
    Connection& m_connection;
    std::string m_sql;
    std::vector<std::string> m_keptColumns;
    std::unique_ptr<ResultSet> m_result;
    int m_row = 0;                // index of the current row
    std::uint64_t m_openedOn = 0; // the connection's open count when the result was read
};

} // namespace jet

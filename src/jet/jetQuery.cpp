/*
 * Runs one statement over an open connection and lets the caller walk its rows. open ensures the
 * connection is open, parses the statement (a table and an optional column-equals-value condition)
 * and fetch reads every matching row through a TableReader into a ResultSet held in memory.
 * Navigation only moves m_row over that result. active() ties the result to the connection's open
 * count, so closing or reopening the connection makes the query's rows unreachable without the
 * query being told.
 */
#include "jet/jetQuery.h"

#include "jet/jetConnection.h"
#include "jet/jetDatabase.h"
#include "jet/jetError.h"
#include "jet/resultSet.h"
#include "jet/sqlStatement.h"
#include "jet/tableReader.h"
#include "text/caseFold.h"

#include <algorithm>
#include <climits>

namespace jet {
namespace {

// The table's columns a result holds, in the table's order: every one, or those `kept` names.
std::vector<std::size_t> heldColumns(const std::vector<std::string>& names,
                                     const std::vector<std::string>& kept) {
    // Kept names that match no column are ignored, and table order wins: columns Id, Name, Price
    // with kept {"price", "id"} give {0, 2}.
    std::vector<std::size_t> held;
    for (std::size_t c = 0; c < names.size(); ++c)
        if (kept.empty() || std::any_of(kept.begin(), kept.end(), [&](const std::string& name) {
                return text::equalFolded(names[c], name);
            }))
            held.push_back(c);
    return held;
}

std::unique_ptr<ResultSet> fetch(Database& db, const SqlStatement& statement,
                                 const std::vector<std::string>& kept) {
    const Database::Table* table = db.findTable(statement.table);
    if (!table)
        throw Error("The Microsoft Jet database engine cannot find the input table or query '" +
                    statement.table + "'. Make sure it exists and that its name is spelled correctly");
    TableReader reader(db.pages(), table->name, table->definitionPage);

    // The first column matching case-insensitively is used, and a non-numeric one is refused
    // before any row is read.
    std::size_t whereColumn = 0;
    if (statement.where) {
        const auto& names = reader.columnNames();
        std::size_t c = 0;
        while (c < names.size() && !text::equalFolded(names[c], statement.where->column))
            ++c;
        if (c == names.size())
            throw Error("No value given for one or more required parameters: '" + statement.where->column +
                        "' is not a column of '" + table->name + "'");
        if (!reader.isNumeric(c))
            throw Error("Data type mismatch in criteria expression");
        whereColumn = c;
    }

    const std::vector<std::size_t> held = heldColumns(reader.columnNames(), kept);
    std::vector<std::string> heldNames;
    for (const std::size_t c : held)
        heldNames.push_back(reader.columnNames()[c]);
    auto result = std::make_unique<ResultSet>(std::move(heldNames));
    // Only an unfiltered result's size is known in advance.
    if (!statement.where)
        result->reserveRows(reader.recordedRows());
    // One buffer per held column is cleared and refilled for each row, so its storage is reused.
    std::vector<std::string> values(held.size());
    while (reader.next()) {
        if (statement.where && !reader.equals(whereColumn, statement.where->value))
            continue;
        for (std::size_t i = 0; i < held.size(); ++i) {
            values[i].clear();
            reader.appendText(held[i], values[i]);
        }
        // recordCount and recNo return int, so the result stops at INT_MAX rows.
        if (result->rowCount() == std::size_t(INT_MAX))
            throw Error("The query result has too many rows");
        result->addRow(values);
    }
    // Fewer rows than the definition records means pages are missing; more is what an improperly closed file
    // leaves, and Jet reads those.
    if (reader.rowsRead() < reader.recordedRows())
        throw reader.damaged(std::to_string(reader.rowsRead()) + " of its " +
                             std::to_string(reader.recordedRows()) + " rows can be read");
    return result;
}

} // namespace

Query::Query(std::string name, Connection& connection) : m_name(std::move(name)), m_connection(connection) {}

Query::~Query() = default;

void Query::setSql(std::string sql) {
    m_sql = std::move(sql);
    // keepColumns must therefore be called after setSql for its choice to apply.
    m_keptColumns.clear();
}

void Query::keepColumns(std::vector<std::string> columns) {
    m_keptColumns = std::move(columns);
}

bool Query::active() const {
    // A result goes stale once its connection is closed, or closed and reopened, since the count
    // then differs from the one recorded at open.
    return m_result != nullptr && m_connection.connected() && m_connection.m_openCount == m_openedOn;
}

void Query::open() {
    if (active())
        return;
    // The stale result is dropped first, so a throw from the connection, the parser or fetch
    // leaves the query closed.
    close();
    m_connection.open();
    const auto statement = parseSqlStatement(m_sql);
    if (!statement)
        throw Error("Unsupported query: " + m_sql);
    m_result = fetch(*m_connection.database(), *statement, m_keptColumns);
    // Recorded only after fetch returns, so a failed fetch never pairs an old count with a missing
    // result.
    m_openedOn = m_connection.m_openCount;
    m_row = 0;
}

void Query::close() noexcept {
    m_result.reset();
    m_row = 0;
}

int Query::recordCount() const {
    return active() ? int(m_result->rowCount()) : 0;
}

int Query::recNo() const {
    const int count = recordCount();
    if (count == 0)
        return 0;
    // One-based, held at the count past the end: with 3 rows and m_row 3, recNo is 3.
    return m_row < count ? m_row + 1 : count;
}

bool Query::eof() const {
    return m_row >= recordCount();
}

void Query::first() {
    if (!active())
        throw Error(m_name + ": Cannot perform this operation on a closed dataset");
    m_row = 0;
}

void Query::next() {
    if (!active())
        throw Error(m_name + ": Cannot perform this operation on a closed dataset");
    // At the end next does nothing, so eof stays true without an error.
    if (m_row < recordCount())
        ++m_row;
}

std::string Query::fieldAsString(std::string_view column) const {
    // A closed query reports the field as not found, and an unknown field is reported before the
    // end-of-data check.
    const int index = active() ? m_result->columnIndex(column) : -1;
    if (index < 0)
        throw Error(m_name + ": Field '" + std::string(column) + "' not found");
    if (eof())
        throw Error(m_name + ": Either BOF or EOF is True, or the current record has been deleted. Requested "
                             "operation requires a current record");
    return std::string(m_result->value(std::size_t(m_row), std::size_t(index)));
}

} // namespace jet

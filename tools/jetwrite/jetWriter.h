// Writes Jet 4 database files (Access 2000-2003 format) from a description of tables and rows: for test
// fixtures, the demo data folder and the benchmarks. The files are read by mdbtools and by our database
// layer. Not a general database engine: it writes a whole file at once and never modifies one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace jetwrite {

enum class ColumnType { Text, Memo, Long, Integer, Byte, YesNo };

struct Column {
    std::string name;
    ColumnType type = ColumnType::Text;
    int size = 50; // Text: maximum length in characters (1..255); ignored for the other types
};

// One value as text: UTF-8 for Text and Memo, decimal for the numbers, "1"/"-1"/"yes"/"true" or
// "0"/"no"/"false" for YesNo; std::nullopt is NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    // Indices into rows that are written and then marked deleted, with both flag bits, as Access leaves them.
    std::vector<std::size_t> deletedRows;
    // For very large tables: when set, rows is ignored and generateRow(i) is called for i in [0, rowCount).
    std::function<Row(std::size_t)> generateRow;
    std::size_t rowCount = 0;
    // Indices into rows marked deleted with the delete bit alone, as Access leaves some deleted rows.
    std::vector<std::size_t> erasedRows;
    // Indices into rows whose data is stored on another page of the table, their place holding a pointer to
    // it, as Access leaves a row that grew when it was changed.
    std::vector<std::size_t> movedRows;
    // A table that was deleted: written whole, its catalog row marked deleted, as Access leaves it until the
    // file is compacted. Its name may be that of a live table.
    bool dropped = false;
};

struct Options {
    std::string password;      // UTF-8, at most 20 characters; empty: no password
    std::uint32_t pageKey = 0; // non-zero: every page after page 0 is RC4-encrypted with it
    std::uint16_t codePage = 1252;
    double creationDate = 45000.5; // days since 1899-12-30
};

// What writeDatabase throws for input it cannot write. tableIndex(), rowIndex() and columnIndex() say where
// (indices into the tables given, into the table's rows or generated rows, into its columns; kNone where the
// problem is not about one); reason() is the problem alone, what() the same with table and row named.
class WriteError : public std::runtime_error {
public:
    static constexpr std::size_t kNone = std::size_t(-1);
    WriteError(const std::string& reason, const std::string& what, std::size_t tableIndex = kNone,
               std::size_t rowIndex = kNone, std::size_t columnIndex = kNone);

    const std::string& reason() const { return m_reason; }
    std::size_t tableIndex() const { return m_tableIndex; }
    std::size_t rowIndex() const { return m_rowIndex; }
    std::size_t columnIndex() const { return m_columnIndex; }

private:
    std::string m_reason;
    std::size_t m_tableIndex = kNone;
    std::size_t m_rowIndex = kNone;
    std::size_t m_columnIndex = kNone;
};

// Writes the database to path (replacing a file there; a failed write leaves an earlier file as it was).
// Throws WriteError on bad input (bad name, unknown type, value that does not fit, text too long, password
// too long) and std::runtime_error naming the call and path on an I/O error.
void writeDatabase(const std::string& path, const std::vector<Table>& tables, const Options& options = {});

} // namespace jetwrite

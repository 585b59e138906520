// The plain-text description the jetwrite tool turns into a database: options, tables, columns and rows,
// one per line (the format is described at the top of jetwriteMain.cpp). Parsing keeps the line of every
// table and row so that errors the writer finds later can point at the line too.
#pragma once

#include "jetWriter.h"

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace jetwrite {

struct Description {
    std::vector<Table> tables;
    Options options;
    std::vector<std::size_t> tableLines;               // the line of each table's "table" line
    std::vector<std::vector<std::size_t>> columnLines; // per table, the line of each column
    std::vector<std::vector<std::size_t>> rowLines; // per table, the line of each row; a generate line once

    // The line a WriteError points at: its row's line, else its column's, else its table's, else 0.
    std::size_t lineOf(const WriteError& error) const;
};

// A description that cannot be read; line() is 1-based.
class DescriptionError : public std::runtime_error {
public:
    DescriptionError(std::size_t line, const std::string& what) : std::runtime_error(what), m_line(line) {}
    std::size_t line() const { return m_line; }

private:
    std::size_t m_line = 0;
};

// Reads a whole description. Throws DescriptionError for the first line that is wrong (unknown keyword,
// a row before its table's columns, a wrong number of values, an unknown escape, ...). Values are checked
// against their columns by writeDatabase, not here.
Description parseDescription(std::istream& in);

// One value of a row line: "\N" alone is NULL; \t \n \r \\ stand for tab, line feed, carriage return and
// backslash. Throws std::invalid_argument for any other backslash sequence.
std::optional<std::string> unescapeValue(const std::string& field);

} // namespace jetwrite

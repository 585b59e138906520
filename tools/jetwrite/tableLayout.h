// The shape of one Jet 4 table: its columns as stored (type code, fixed offset or place in the variable
// column table, null-mask bit), how a row of values becomes row bytes, and the table definition (TDEF)
// that describes it. Covers the types the writer's tables use, plus the few more the system catalog needs.
// Immutable after construction; safe to share between threads.
#pragma once

#include "jetPage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace jetwrite {

// Column type codes as a table definition stores them.
enum class JetType : std::uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
};

struct ColumnSpec {
    std::string name;
    JetType type = JetType::Text;
    int textSize = 0; // Text: maximum length in characters (1..255)
};

// The name of a type as messages and the description file spell it ("LONG", "TEXT", ...).
const char* typeName(JetType type);

// A table or value that cannot be written; column() is the column it is about, or kNoColumn.
class LayoutError : public std::invalid_argument {
public:
    static constexpr std::size_t kNoColumn = std::size_t(-1);
    LayoutError(const std::string& what, std::size_t column = kNoColumn)
        : std::invalid_argument(what), m_column(column) {}
    std::size_t column() const { return m_column; }

private:
    std::size_t m_column = kNoColumn;
};

class TableLayout {
public:
    // Throws LayoutError naming the problem: a bad table or column name, a duplicate column name, no columns
    // or more than 255, a text size outside 1..255.
    TableLayout(std::string name, std::vector<ColumnSpec> columns, bool systemTable = false);

    const std::string& name() const { return m_name; }
    const std::vector<ColumnSpec>& columns() const { return m_columns; }
    bool systemTable() const { return m_system; }
    // Columns whose values may live on LVAL pages (memo and OLE), in column order.
    const std::vector<std::size_t>& longValueColumns() const { return m_longValueColumns; }

    // Moves a memo value (its stored bytes) out of the row; gets the column number, returns the reference.
    using LongValueStore = std::function<Bytes(std::size_t column, const Bytes& data)>;

    // The row bytes for values (one per column; std::nullopt is NULL). Memo values stay in the row while it
    // fits a page; the biggest ones go to store otherwise. Throws LayoutError naming the column when a
    // value does not fit its column, or when the row is too big even with every memo moved out.
    Bytes packRow(const std::vector<std::optional<std::string>>& values, const LongValueStore& store) const;

    struct LongValueMaps {
        std::uint32_t usedMap = 0; // page-and-row pointers to usage map rows
        std::uint32_t freeMap = 0;
    };
    struct DefinitionFacts {
        std::uint32_t rowCount = 0;
        std::uint32_t usedMap = 0;
        std::uint32_t freeMap = 0;
        std::vector<LongValueMaps> longValueMaps; // one per longValueColumns() entry
    };

    // How many pages the definition takes (the same whatever the facts are).
    std::size_t definitionPageCount() const;
    // The definition pages; pages holds definitionPageCount() page numbers, each page pointing to the next.
    std::vector<Page> definitionPages(const DefinitionFacts& facts,
                                      const std::vector<std::uint32_t>& pages) const;

private:
    struct Stored {
        bool fixed = false;
        std::uint16_t fixedOffset = 0;
        std::uint16_t varIndex = 0;
        std::uint16_t length = 0; // the column length the definition records
    };

    Bytes definitionBytes(const DefinitionFacts& facts) const;

    std::string m_name;
    std::vector<ColumnSpec> m_columns;
    bool m_system = false;
    std::vector<Stored> m_stored;
    std::vector<std::size_t> m_longValueColumns;
    std::size_t m_fixedBytes = 0;
    std::size_t m_varColumns = 0;
};

// Checks a table or column name the way Access does: 1..64 characters of valid UTF-8, no control
// characters, none of . ! ` [ ], not starting with a space. Returns the reason, or an empty string when
// valid.
std::string nameProblem(const std::string& name);

} // namespace jetwrite

// Splitting one stored row of a table into its values, in the Jet 3 and the Jet 4 layout: the column count at
// the row's start, the fixed values after it, the variable values, then from the row's end backwards the
// null mask, the count of variable values and their offsets (Jet 3: single bytes with a table of jumps past
// each 256 bytes; Jet 4: 2 bytes each). Private to src/jet. Single-threaded.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace jet {

// Where a column's value lies in a row, as its table definition says.
struct ColumnPlace {
    unsigned number = 0;      // its bit in the null mask
    unsigned varIndex = 0;    // a variable column: its entry in the variable-offset table
    unsigned fixedOffset = 0; // a fixed column: where its value starts after the column count
    unsigned length = 0;      // a fixed column: its value's size
    bool fixed = false;
    bool yesNo = false; // the value is the null-mask bit itself
};

// A value of the row: [start, start + size) counted from the row's start. For yes/no, `present` is the value;
// for the others it is false for NULL (and for a column the row does not have). A present value may be empty.
struct ValuePlace {
    std::size_t start = 0;
    std::size_t size = 0;
    bool present = false;
};

class RowLayout {
public:
    // columns in the order of their numbers. A table without variable columns writes no variable-offset
    // table.
    RowLayout(bool jet3, std::vector<ColumnPlace> columns);

    // Fills values (one per column) from the row's bytes; false when its counts and offsets do not fit
    // inside it. Offsets that go backwards give an empty value.
    bool split(const unsigned char* row, std::size_t length, std::vector<ValuePlace>& values);

private:
    bool variableOffsets(const unsigned char* row, std::size_t length, std::size_t maskBytes,
                         unsigned& varCount, std::size_t& trailer);
    // Where `column`'s value lies in a row whose values start after `countBytes` and which holds `rowFixed`
    // fixed and `varCount` variable values; nullopt when the row does not hold it. A fixed value placed is
    // counted in `fixedSeen`.
    std::optional<ValuePlace> placeOf(const ColumnPlace& column, std::size_t countBytes, unsigned rowFixed,
                                      unsigned varCount, unsigned& fixedSeen) const;

    bool m_jet3;
    std::vector<ColumnPlace> m_columns;
    bool m_anyVariable = false;
    std::vector<unsigned> m_offsets;
};

} // namespace jet

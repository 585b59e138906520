#include "jet/rowLayout.h"

#include "jet/format/littleEndian.h"

#include <algorithm>
#include <optional>

namespace jet {
namespace {

// In a Jet 3 row the variable offsets are single bytes; a table of jumps says where they pass each further
// 256 bytes of the row.
constexpr std::size_t kJet3JumpSpan = 256;

} // namespace

RowLayout::RowLayout(bool jet3, std::vector<ColumnPlace> columns)
    : m_jet3(jet3), m_columns(std::move(columns)),
      m_anyVariable(
          std::any_of(m_columns.begin(), m_columns.end(), [](const ColumnPlace& c) { return !c.fixed; })) {}

// Jet 4 keeps the count of variable values in 2 bytes before the null mask, then backwards one 2-byte offset
// per value and the offset where they end; Jet 3 keeps the count in 1 byte, then its jump table, then the
// offsets as single bytes, backwards as well. Offsets count from the row's start.
bool RowLayout::variableOffsets(const unsigned char* row, std::size_t length, std::size_t maskBytes,
                                unsigned& varCount, std::size_t& trailer) {
    m_offsets.clear();
    varCount = 0;
    trailer = maskBytes;
    if (!m_anyVariable)
        return true;
    const std::size_t before = length - maskBytes; // where the null mask starts
    if (m_jet3) {
        if (before < 1 + 1)
            return false;
        varCount = row[before - 1];
        const std::size_t jumpBytes = (length - 1) / kJet3JumpSpan;
        if (before < 1 + 1 + jumpBytes + varCount + 1)
            return false;
        const std::size_t firstOffset = before - 2 - jumpBytes; // the offset of the first value
        // The jump count follows from the row's length, which the table itself adds to: a last jump that
        // lies past where the offsets end is only padding.
        std::size_t jumps = jumpBytes;
        if (jumps > 0 && (firstOffset - varCount) / kJet3JumpSpan < jumps)
            --jumps;
        std::size_t used = 0;
        for (unsigned i = 0; i <= varCount; ++i) {
            while (used < jumps && row[before - 2 - used] == i)
                ++used;
            m_offsets.push_back(unsigned(row[firstOffset - i] + used * kJet3JumpSpan));
        }
        trailer = maskBytes + 1 + jumpBytes + varCount + 1;
        return true;
    }
    if (before < 2 + 2)
        return false;
    varCount = readU16(row + before - 2);
    if (before < 2 + 2 + 2 * (std::size_t(varCount) + 1))
        return false;
    for (unsigned i = 0; i <= varCount; ++i)
        m_offsets.push_back(readU16(row + before - 4 - 2 * std::size_t(i)));
    trailer = maskBytes + 2 + 2 * (std::size_t(varCount) + 1);
    return true;
}

std::optional<ValuePlace> RowLayout::placeOf(const ColumnPlace& column, std::size_t countBytes,
                                             unsigned rowFixed, unsigned varCount,
                                             unsigned& fixedSeen) const {
    if (column.fixed) {
        // A row holds the fixed values of its first columns only.
        if (fixedSeen >= rowFixed)
            return std::nullopt;
        ++fixedSeen;
        return ValuePlace{countBytes + column.fixedOffset, column.length, true};
    }
    if (column.varIndex >= varCount)
        return std::nullopt;
    const std::size_t start = m_offsets[column.varIndex];
    const std::size_t end = m_offsets[column.varIndex + 1];
    return ValuePlace{start, end > start ? end - start : 0, true};
}

bool RowLayout::split(const unsigned char* row, std::size_t length, std::vector<ValuePlace>& values) {
    const std::size_t countBytes = m_jet3 ? 1 : 2;
    if (length < countBytes + 1)
        return false;
    const unsigned rowColumns = m_jet3 ? row[0] : readU16(row);
    const std::size_t maskBytes = (std::size_t(rowColumns) + 7) / 8;
    if (countBytes + maskBytes > length)
        return false;
    unsigned varCount = 0;
    std::size_t trailer = 0;
    if (!variableOffsets(row, length, maskBytes, varCount, trailer))
        return false;
    const unsigned char* mask = row + length - maskBytes;
    // Values lie between the column count and the variable-offset table.
    const std::size_t valuesEnd = length - trailer;
    const unsigned rowFixed = rowColumns > varCount ? rowColumns - varCount : 0;

    values.assign(m_columns.size(), ValuePlace{});
    unsigned fixedSeen = 0;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const ColumnPlace& column = m_columns[i];
        // A column added after the row was written is not in it: NULL (and no, for yes/no).
        const bool bit =
            column.number < rowColumns && (mask[column.number / 8] & (1u << (column.number % 8))) != 0;
        const std::optional<ValuePlace> place = placeOf(column, countBytes, rowFixed, varCount, fixedSeen);
        if (column.yesNo) {
            values[i].present = bit;
            continue;
        }
        if (!bit || !place)
            continue;
        if (place->size > 0 && (place->start < countBytes || place->start + place->size > valuesEnd))
            return false;
        values[i] = *place;
    }
    return true;
}

} // namespace jet

// The rows of one query result, held compactly: each row's values are packed (length, then bytes) one after
// another into large blocks, so a result costs little more than its text plus 8 bytes a row. Column names are
// looked up without regard to letter case or Unicode normalisation. Private to src/jet. Single-threaded.
#pragma once

#include "fsops/largeArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class ResultSet {
public:
    explicit ResultSet(std::vector<std::string> columnNames);

    void reserveRows(std::size_t rows);
    // values holds one value per column, in column order.
    void addRow(const std::vector<std::string>& values);

    std::size_t rowCount() const { return m_rows.size(); }
    // -1 when the result has no such column.
    int columnIndex(std::string_view name) const;
    // Valid until the result is destroyed.
    std::string_view value(std::size_t row, std::size_t column) const;

private:
    struct RowRef {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
    };

    // A block of row bytes, not cleared, as the large arrays hand them out: at a million rows most of them
    // are mapped in huge pages, so writing them takes few page faults.
    struct BlockRelease {
        std::size_t size = 0;
        void operator()(char* bytes) const noexcept { fsops::largeArray::release(bytes, size); }
    };
    using Block = std::unique_ptr<char[], BlockRelease>;

    char* reserveBytes(std::size_t size, RowRef& where);
    void addBlock(std::size_t size);

    std::vector<std::string> m_names;
    std::vector<std::string> m_foldedNames;
    std::vector<Block> m_blocks;
    std::size_t m_blockUsed = 0;
    std::size_t m_blockCapacity = 0;
    std::size_t m_bytesInBlocks = 0;
    // What the rows' bytes may come to, from the number of rows the table says it has.
    std::size_t m_expectedBytes = 0;
    std::vector<RowRef, fsops::LargeArrayAllocator<RowRef>> m_rows;
    // The callers ask for the same column row after row; the last answer saves folding the name again.
    mutable std::string m_lastName;
    mutable int m_lastIndex = -1;
};

} // namespace jet

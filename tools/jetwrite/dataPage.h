// One Jet 4 page of rows being filled: a table's data page, a long-value (LVAL) page, or a page holding
// usage maps. Rows are placed from the end of the page towards its start; the row offset table follows the
// 14-byte header. Single-threaded value type.
#pragma once

#include "jetPage.h"

#include <cstddef>
#include <cstdint>

namespace jetwrite {

class DataPage {
public:
    // owner: the table definition page the rows belong to; kLongValueOwner for LVAL pages; 0 for pages
    // that hold usage maps (as Access leaves them).
    explicit DataPage(std::uint32_t owner);

    static constexpr std::uint32_t kLongValueOwner = 0x4C41564C; // "LVAL"
    // Jet addresses rows with one byte, so a page never holds more.
    static constexpr unsigned kMaxRows = 255;
    // The largest row an empty page takes: the page minus header and one offset entry.
    static constexpr std::size_t kMaxRowSize = kPageSize - 14 - 2;

    bool fits(std::size_t rowSize) const;
    // The room a new row could use (0 when the page is full).
    std::size_t room() const;
    // The flag bits of a row's entry in the offset table.
    enum class Flags : std::uint16_t {
        None = 0,
        // A deleted row keeps its bytes, the way Access leaves it until the file is compacted: with both bits
        // set, or with the delete bit alone.
        Deleted = 0xC000,
        Erased = 0x8000,
        // The row's place holds the row number and 3-byte page where its data went (which carries Erased).
        Moved = 0x4000,
    };
    // Adds a row and returns its number on the page. Precondition: fits(size).
    unsigned add(const std::uint8_t* row, std::size_t size, Flags flags = Flags::None);
    unsigned rowCount() const { return m_rows; }
    bool empty() const { return m_rows == 0; }

    // The page with its free-space field up to date.
    const Page& page();
    // Starts over as an empty page with the same owner.
    void clear();

private:
    Page m_page{};
    std::uint32_t m_owner = 0;
    unsigned m_rows = 0;
    std::size_t m_dataStart = kPageSize; // the lowest byte used by a row
};

} // namespace jetwrite

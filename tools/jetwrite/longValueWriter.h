// Long values (memo text too big to stay in its row) on LVAL pages: one writer per memo column, so each
// column's pages can get their own usage map as Access keeps them. A value that fits one page is one LVAL
// row; a longer one is a chain of rows, each starting with the page-and-row pointer of the next.
// Single-threaded; holds a reference to the page file it writes to.
#pragma once

#include "dataPage.h"
#include "jetPage.h"
#include "pageFile.h"

#include <cstdint>
#include <vector>

namespace jetwrite {

class LongValueWriter {
public:
    explicit LongValueWriter(PageFile& file);

    // The largest value a memo reference can describe (its length field has 24 bits).
    static constexpr std::size_t kMaxLength = 0xFFFFFF;

    // Stores data (at most kMaxLength bytes) and returns the 12-byte reference the row keeps in its place.
    Bytes store(const Bytes& data);
    // Writes the page being filled. Call once, after the last store().
    void finish();

    // Every LVAL page this writer used, ascending; the last one is the one with free space left.
    const std::vector<std::uint32_t>& pages() const { return m_pages; }

private:
    void startPage(std::uint32_t pageNumber);
    void flush();

    PageFile& m_file;
    DataPage m_page{DataPage::kLongValueOwner};
    std::uint32_t m_pageNumber = 0;
    bool m_open = false;
    std::vector<std::uint32_t> m_pages;
};

} // namespace jetwrite

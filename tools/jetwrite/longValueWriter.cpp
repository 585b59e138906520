/*
 * Stores values too long for a row on LVAL pages, each value either as one row or as a chain of
 * rows. store() fills the open page until a row no longer fits. For a chain it first plans every
 * chunk's page and row, so each row can hold the pointer to the next. A chain's first chunk may
 * use the leftover room of the open page, and each further chunk takes a freshly allocated page.
 * m_pages records pages as they are opened. finish() writes the last page.
 */
#include "longValueWriter.h"

#include <algorithm>
#include <stdexcept>

namespace jetwrite {
namespace {

constexpr std::uint8_t kSinglePage = 0x40;
constexpr std::uint8_t kPageChain = 0x00;
constexpr std::size_t kPointerSize = 4;
// A chain does not start on a page with less room than this; it would only add a pointer's worth of data.
constexpr std::size_t kMinChainStart = 64;

// The kind goes in byte 3, over the top byte of the four-byte length; store's kMaxLength cap keeps
// the length within the three bytes left.
Bytes reference(std::size_t length, std::uint8_t kind, std::uint32_t firstRow) {
    Bytes ref(12, 0);
    putU32(&ref[0], std::uint32_t(length));
    ref[3] = kind;
    putU32(&ref[4], firstRow);
    return ref;
}

struct Chunk {
    std::uint32_t page = 0;
    unsigned row = 0;
    std::size_t size = 0;
};

} // namespace

LongValueWriter::LongValueWriter(PageFile& file) : m_file(file) {}

void LongValueWriter::startPage(std::uint32_t pageNumber) {
    flush();
    m_page.clear();
    m_pageNumber = pageNumber;
    m_open = true;
    m_pages.push_back(pageNumber);
}

void LongValueWriter::flush() {
    if (m_open)
        m_file.write(m_pageNumber, m_page.page());
    m_open = false;
}

void LongValueWriter::finish() {
    flush();
}

Bytes LongValueWriter::store(const Bytes& data) {
    if (data.size() > kMaxLength)
        throw std::invalid_argument("a long value holds at most 16 MiB");
    // A value that fits a single row is added to the open page, which is replaced when it lacks
    // room.
    if (data.size() <= DataPage::kMaxRowSize) {
        if (!m_open || !m_page.fits(data.size()))
            startPage(m_file.allocate());
        const unsigned row = m_page.add(data.data(), data.size());
        return reference(data.size(), kSinglePage, pageRow(m_pageNumber, row));
    }

    // Every pointer in a chain names a later row, so the rows' places are settled before any is written.
    std::vector<Chunk> chunks;
    std::size_t left = data.size();
    // Only a page with at least 64 bytes free takes the first chunk, sized room minus the pointer.
    // With 100 bytes free, 96 bytes of data go there.
    if (m_open && m_page.room() >= kMinChainStart) {
        // Relies on add giving the next row the number that rowCount() reports now.
        chunks.push_back({m_pageNumber, m_page.rowCount(), std::min(left, m_page.room() - kPointerSize)});
        left -= chunks.back().size;
    }
    while (left > 0) {
        // Each further chunk gets a new page of its own as row 0, holding up to kMaxRowSize minus
        // the pointer.
        chunks.push_back({m_file.allocate(), 0, std::min(left, DataPage::kMaxRowSize - kPointerSize)});
        left -= chunks.back().size;
    }

    std::size_t done = 0;
    Bytes row;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        // A chunk on the still-open page reuses it; any other chunk starts its page, which writes
        // the previous one.
        if (!m_open || c.page != m_pageNumber)
            startPage(c.page);
        // The last chunk's pointer stays zero.
        row.assign(kPointerSize, 0);
        if (i + 1 < chunks.size())
            putU32(row.data(), pageRow(chunks[i + 1].page, chunks[i + 1].row));
        row.insert(row.end(), data.begin() + std::ptrdiff_t(done),
                   data.begin() + std::ptrdiff_t(done + c.size));
        m_page.add(row.data(), row.size());
        done += c.size;
    }
    return reference(data.size(), kPageChain, pageRow(chunks.front().page, chunks.front().row));
}

} // namespace jetwrite

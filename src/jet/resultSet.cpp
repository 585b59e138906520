#include "jet/resultSet.h"

#include "jet/jetError.h"
#include "text/caseFold.h"

#include <algorithm>
#include <limits>

namespace jet {
namespace {

// Blocks grow with the result, from kBlockSize to the size at which a block is mapped in huge pages.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kLargestBlock = fsops::largeArray::kLargeBytes;
// The least a row of a picture table takes: two short names and their lengths.
constexpr std::size_t kExpectedRowBytes = 16;
// A damaged table may claim billions of rows; reserving beyond this is left to growth.
constexpr std::size_t kMaxReservedRows = std::size_t(1) << 22;

std::size_t varintSize(std::size_t n) {
    std::size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

char* putVarint(char* p, std::size_t n) {
    while (n >= 0x80) {
        *p++ = char(0x80 | (n & 0x7F));
        n >>= 7;
    }
    *p++ = char(n);
    return p;
}

const char* getVarint(const char* p, std::size_t& n) {
    n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        n |= std::size_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return p;
    }
}

} // namespace

ResultSet::ResultSet(std::vector<std::string> columnNames) : m_names(std::move(columnNames)) {
    for (const auto& name : m_names)
        m_foldedNames.push_back(text::foldCase(name));
}

void ResultSet::reserveRows(std::size_t rows) {
    rows = std::min(rows, kMaxReservedRows);
    // Half a large array's size or more takes the whole of it, so that it is mapped in huge pages rather than
    // written page by page (a million rows come just short of it).
    constexpr std::size_t kLargeRows = fsops::largeArray::kLargeBytes / sizeof(RowRef);
    m_rows.reserve(rows >= kLargeRows / 2 ? std::max(rows, kLargeRows) : rows);
    m_expectedBytes = rows * kExpectedRowBytes;
}

void ResultSet::addBlock(std::size_t size) {
    m_blocks.push_back(Block(static_cast<char*>(fsops::largeArray::allocate(size)), BlockRelease{size}));
    m_bytesInBlocks += size;
    m_blockUsed = 0;
    m_blockCapacity = size;
}

char* ResultSet::reserveBytes(std::size_t size, RowRef& where) {
    if (m_blocks.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Error("The query result is too large");
    if (size > kBlockSize) {
        // A row larger than a block gets one of its own; the next row starts a fresh block.
        addBlock(size);
        m_blockUsed = size;
        where = {std::uint32_t(m_blocks.size() - 1), 0};
        return m_blocks.back().get();
    }
    if (m_blocks.empty() || m_blockCapacity - m_blockUsed < size)
        addBlock(std::clamp(std::max(m_expectedBytes, m_bytesInBlocks), kBlockSize, kLargestBlock));
    where = {std::uint32_t(m_blocks.size() - 1), std::uint32_t(m_blockUsed)};
    char* p = m_blocks.back().get() + m_blockUsed;
    m_blockUsed += size;
    return p;
}

void ResultSet::addRow(const std::vector<std::string>& values) {
    std::size_t size = 0;
    for (std::size_t c = 0; c < m_names.size(); ++c)
        size += varintSize(values[c].size()) + values[c].size();
    RowRef where;
    char* p = reserveBytes(std::max<std::size_t>(size, 1), where);
    for (std::size_t c = 0; c < m_names.size(); ++c) {
        p = putVarint(p, values[c].size());
        p = std::copy(values[c].begin(), values[c].end(), p);
    }
    m_rows.push_back(where);
}

int ResultSet::columnIndex(std::string_view name) const {
    if (m_lastIndex >= 0 && name == m_lastName)
        return m_lastIndex;
    int found = -1;
    for (std::size_t c = 0; c < m_names.size() && found < 0; ++c)
        if (m_names[c] == name)
            found = int(c);
    if (found < 0) {
        const std::string folded = text::foldCase(name);
        for (std::size_t c = 0; c < m_names.size() && found < 0; ++c)
            if (m_foldedNames[c] == folded)
                found = int(c);
    }
    if (found >= 0) {
        m_lastName.assign(name);
        m_lastIndex = found;
    }
    return found;
}

std::string_view ResultSet::value(std::size_t row, std::size_t column) const {
    const RowRef& where = m_rows[row];
    const char* p = m_blocks[where.block].get() + where.offset;
    std::size_t length = 0;
    for (std::size_t c = 0;; ++c) {
        p = getVarint(p, length);
        if (c == column)
            return {p, length};
        p += length;
    }
}

} // namespace jet

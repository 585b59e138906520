/*
 * Builds one Jet 4 page in memory. The constructor and clear() write the header and owner. add()
 * copies each row downward from the page end and appends its offset entry. page() stamps the row
 * count and free space before handing the buffer out.
 */
#include "dataPage.h"

#include <cstring>
#include <stdexcept>

namespace jetwrite {
namespace {

constexpr std::size_t kRowCountOffset = 0x0C;
constexpr std::size_t kOffsetTable = 0x0E;

} // namespace

DataPage::DataPage(std::uint32_t owner) : m_owner(owner) {
    clear();
}

void DataPage::clear() {
    m_page.fill(0);
    m_page[0] = kPageTypeData;
    m_page[1] = 0x01;
    putU32(&m_page[4], m_owner);
    m_rows = 0;
    m_dataStart = kPageSize;
}

std::size_t DataPage::room() const {
    // tableEnd includes the entry a new row would need; with 3 rows it is 0x0E + 2*4 = 0x16.
    const std::size_t tableEnd = kOffsetTable + 2 * (m_rows + 1);
    if (m_rows >= kMaxRows || m_dataStart < tableEnd)
        return 0;
    return m_dataStart - tableEnd;
}

bool DataPage::fits(std::size_t rowSize) const {
    return rowSize > 0 && rowSize <= room();
}

unsigned DataPage::add(const std::uint8_t* row, std::size_t size, Flags flags) {
    if (!fits(size))
        throw std::logic_error("jetwrite: row does not fit the page");
    m_dataStart -= size;
    std::memcpy(&m_page[m_dataStart], row, size);
    putU16(&m_page[kOffsetTable + 2 * m_rows], std::uint16_t(m_dataStart) | std::uint16_t(flags));
    return m_rows++;
}

const Page& DataPage::page() {
    putU16(&m_page[kRowCountOffset], m_rows);
    // Free space is the gap between the end of the offset table and the lowest row byte.
    putU16(&m_page[2], m_dataStart - (kOffsetTable + 2 * m_rows));
    return m_page;
}

} // namespace jetwrite

/*
 * Reads whole pages from the file by number. When the header carries a page key, every page except
 * page 0 is decrypted in place.
 */
#include "jet/pageFile.h"

namespace jet {

PageFile::PageFile(std::unique_ptr<InputFile> file, const HeaderInfo& header)
    : m_file(std::move(file)), m_jet3(header.format == FileFormat::Jet3),
      m_pageSize(pageSizeOf(header.format)), m_pageCount(std::uint32_t(m_file->size() / m_pageSize)),
      m_pageKey(header.pageKey), m_codePage(header.codePage) {}

bool PageFile::read(std::uint32_t page, unsigned char* buffer) const {
    if (page >= m_pageCount ||
        m_file->readAt(std::uint64_t(page) * m_pageSize, buffer, m_pageSize) != m_pageSize)
        return false;
    if (m_pageKey != 0 && page != 0) {
        // Each page gets its own key. For page key 0x10 and page 3 the RC4 key is 0x13, fed as its
        // four bytes with the lowest first.
        const std::uint32_t key = m_pageKey ^ page;
        const std::uint8_t keyBytes[4] = {std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16),
                                          std::uint8_t(key >> 24)};
        rc4Apply(keyBytes, sizeof keyBytes, buffer, m_pageSize);
    }
    return true;
}

} // namespace jet

/*
 * Builds the database in a temporary file next to the target, then renames it over the target once
 * every page is written. allocate() only hands out the next page number; write() places a page at
 * its offset in any order, encrypting every page but page 0 when a page key is set. commit()
 * checks that every allocated page was written before flushing, closing and renaming. If commit()
 * is never reached, the destructor closes and removes the temporary file.
 */
#include "pageFile.h"

#include "jet/format/jetHeader.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/types.h>

namespace jetwrite {
namespace {

// A 1 MiB stdio buffer.
constexpr std::size_t kStreamBuffer = 1 << 20;

} // namespace

PageFile::PageFile(std::string path, std::uint32_t pageKey)
    : m_path(std::move(path)), m_tempPath(m_path + ".jetwrite-tmp"), m_pageKey(pageKey) {
    m_file = std::fopen(m_tempPath.c_str(), "wb");
    if (!m_file)
        throw std::runtime_error("fopen(" + m_tempPath + "): " + std::strerror(errno));
    std::setvbuf(m_file, nullptr, _IOFBF, kStreamBuffer);
}

PageFile::~PageFile() {
    if (m_file) {
        std::fclose(m_file);
        std::remove(m_tempPath.c_str());
    }
}

std::uint32_t PageFile::allocate() {
    m_written.push_back(false);
    return std::uint32_t(m_written.size() - 1);
}

void PageFile::write(std::uint32_t pageNumber, const Page& page) {
    if (pageNumber >= m_written.size())
        throw std::logic_error("jetwrite: page " + std::to_string(pageNumber) + " was never allocated");
    const Page* out = &page;
    Page encrypted;
    if (m_pageKey != 0 && pageNumber != 0) {
        // Each page has its own RC4 key: the database key XOR the page number, as 4 little-endian bytes.
        const std::uint32_t key = m_pageKey ^ pageNumber;
        // For example, page key 0x12345678 on page 3 gives key 0x1234567B, as bytes 7B 56 34 12.
        const std::uint8_t keyBytes[4] = {std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16),
                                          std::uint8_t(key >> 24)};
        // RC4 runs on a copy, so the caller's page is left as it was.
        encrypted = page;
        jet::rc4Apply(keyBytes, sizeof keyBytes, encrypted.data(), encrypted.size());
        out = &encrypted;
    }
    // The seek is skipped when the page follows the one last written. The offset is computed in
    // off_t rather than in the 32-bit page number.
    if (pageNumber != m_nextSequential && fseeko(m_file, off_t(pageNumber) * off_t(kPageSize), SEEK_SET) != 0)
        fail("fseeko");
    if (std::fwrite(out->data(), 1, out->size(), m_file) != out->size())
        fail("fwrite");
    m_nextSequential = pageNumber + 1;
    // Writing a page again is allowed; the flag only records that it was written at least once.
    m_written[pageNumber] = true;
}

void PageFile::commit() {
    for (std::size_t i = 0; i < m_written.size(); ++i) {
        if (!m_written[i])
            throw std::logic_error("jetwrite: page " + std::to_string(i) +
                                   " was allocated but never written");
    }
    // If the flush fails, m_file stays open, so the destructor closes and removes the temporary
    // file.
    if (std::fflush(m_file) != 0)
        fail("fflush");
    const int closed = std::fclose(m_file);
    // Cleared before the result is checked, so the destructor does not close the stream a second
    // time.
    m_file = nullptr;
    if (closed != 0) {
        const int error = errno;
        std::remove(m_tempPath.c_str());
        throw std::runtime_error("fclose(" + m_tempPath + "): " + std::strerror(error));
    }
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        std::remove(m_tempPath.c_str());
        throw std::runtime_error("rename(" + m_tempPath + ", " + m_path + "): " + std::strerror(error));
    }
}

// Reads errno right after the failing stdio call, before anything else can change it.
void PageFile::fail(const std::string& call) {
    throw std::runtime_error(call + "(" + m_tempPath + "): " + std::strerror(errno));
}

} // namespace jetwrite

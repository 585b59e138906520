// The output file of the writer as a sequence of 4 KiB pages: hands out page numbers, writes each page at
// its place, RC4-encrypting every page after page 0 when the database has a page key. Writes into a
// temporary file beside the target and renames it into place on commit, so a failed write leaves any
// earlier file untouched. Single-threaded; not copyable (owns the open file).
#pragma once

#include "jetPage.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jetwrite {

class PageFile {
public:
    // Creates the temporary file. Throws std::runtime_error naming the path and the system's reason.
    PageFile(std::string path, std::uint32_t pageKey);
    // Without commit() the temporary file is removed.
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // The next unused page number (0, 1, 2, ... in order).
    std::uint32_t allocate();
    std::uint32_t pageCount() const { return std::uint32_t(m_written.size()); }

    // Writes an allocated page (encrypting a copy when needed). Throws std::runtime_error on an I/O error.
    void write(std::uint32_t pageNumber, const Page& page);

    // Checks that every allocated page was written, flushes, closes and renames the file onto the target
    // path. Throws std::runtime_error on failure (the temporary file is then removed).
    void commit();

private:
    void fail(const std::string& call);

    std::string m_path;
    std::string m_tempPath;
    std::uint32_t m_pageKey = 0;
    std::FILE* m_file = nullptr;
    std::vector<bool> m_written;
    std::uint32_t m_nextSequential = 0; // the page the stream position is at, to skip needless seeks
};

} // namespace jetwrite

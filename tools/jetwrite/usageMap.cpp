/*
 * Encodes a set of page numbers as a usage map row. When the pages fit a 512-page window, the row
 * is inline: type 0, a 4-byte start page and a 64-byte bitmap. Otherwise buildUsageMap builds one
 * bitmap page per window of kPagesPerMapPage pages, allocates and writes each through the
 * PageFile, and returns a type-1 row listing their page numbers. buildFreePageMap marks the tail
 * of the first 512 pages as free.
 */
#include "usageMap.h"

#include <map>

namespace jetwrite {
namespace {

constexpr std::size_t kInlineBitmapBytes = 64;
constexpr std::uint32_t kInlinePages = kInlineBitmapBytes * 8;
// Each map page holds a bitmap after a 4-byte header, so one covers (page size − 4) × 8 pages.
constexpr std::uint32_t kPagesPerMapPage = (kPageSize - 4) * 8;

Bytes inlineMap(std::uint32_t start) {
    Bytes row(5 + kInlineBitmapBytes, 0);
    row[0] = 0x00;
    putU32(&row[1], start);
    return row;
}

} // namespace

Bytes buildUsageMap(const std::vector<std::uint32_t>& pages, PageFile& file) {
    if (pages.empty())
        return inlineMap(0);
    // Access starts inline maps on a multiple of 8; readers take any start.
    const std::uint32_t start = pages.front() & ~7u;
    if (pages.back() - start < kInlinePages) {
        Bytes row = inlineMap(start);
        for (std::uint32_t p : pages)
            row[5 + (p - start) / 8] |= std::uint8_t(1u << ((p - start) % 8));
        return row;
    }

    // Map page i covers pages [i * kPagesPerMapPage, (i + 1) * kPagesPerMapPage); an entry of 0 covers none.
    std::map<std::uint32_t, Page> mapPages;
    for (std::uint32_t p : pages) {
        // Only windows that contain pages get a map page. std::map keeps them ordered, so map
        // pages are allocated in ascending window order.
        auto [it, added] = mapPages.try_emplace(p / kPagesPerMapPage);
        Page& bitmap = it->second;
        if (added) {
            bitmap.fill(0);
            bitmap[0] = kPageTypeUsageMap;
            bitmap[1] = 0x01;
        }
        const std::uint32_t bit = p % kPagesPerMapPage;
        bitmap[4 + bit / 8] |= std::uint8_t(1u << (bit % 8));
    }
    // There is one 4-byte slot per window from 0 up to the last page's window. Windows with no
    // pages keep 0.
    Bytes row(1 + 4 * (pages.back() / kPagesPerMapPage + 1), 0);
    row[0] = 0x01;
    for (const auto& [index, bitmap] : mapPages) {
        const std::uint32_t pageNumber = file.allocate();
        file.write(pageNumber, bitmap);
        putU32(&row[1 + 4 * index], pageNumber);
    }
    return row;
}

Bytes buildFreePageMap(std::uint32_t pageCount) {
    Bytes row = inlineMap(0);
    // Marks pages pageCount..511 as free. When pageCount is 512 or more, the bitmap stays all
    // zero.
    for (std::uint32_t p = pageCount; p < kInlinePages; ++p)
        row[5 + p / 8] |= std::uint8_t(1u << (p % 8));
    return row;
}

} // namespace jetwrite

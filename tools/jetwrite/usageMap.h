// Usage maps: the rows that say which pages belong to a table (or hold a column's long values). Pages
// within one 512-page window get an inline map (type 0: start page and a 64-byte bitmap, the size Access
// writes); anything wider gets a reference map (type 1: a list of usage-map pages, each a bitmap of 32,736
// pages), which large tables need.
#pragma once

#include "jetPage.h"
#include "pageFile.h"

#include <cstdint>
#include <vector>

namespace jetwrite {

// The map row for pages (ascending, no duplicates). For a reference map the usage-map pages it points to are
// allocated from file and written there.
Bytes buildUsageMap(const std::vector<std::uint32_t>& pages, PageFile& file);

// The global map on page 1: an inline map that marks the pages after the end of the file as free, as Access
// leaves it in a freshly written file.
Bytes buildFreePageMap(std::uint32_t pageCount);

} // namespace jetwrite

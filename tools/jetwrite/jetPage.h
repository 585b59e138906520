// Facts about Jet 4 pages that every part of the writer shares: the page size, page type bytes and
// little-endian stores into page and row buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jetwrite {

inline constexpr std::size_t kPageSize = 4096;
using Page = std::array<std::uint8_t, kPageSize>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kPageTypeData = 0x01;
inline constexpr std::uint8_t kPageTypeTableDefinition = 0x02;
inline constexpr std::uint8_t kPageTypeUsageMap = 0x05;

// The sort order Access records in page 0 and in every column entry: General (0x0409).
inline constexpr std::uint16_t kGeneralSortOrder = 0x0409;

// A page-and-row pointer as Jet stores it: page number in the upper three bytes, row number in the lowest.
inline std::uint32_t pageRow(std::uint32_t page, unsigned row) {
    return page << 8 | (row & 0xFF);
}

inline void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

inline void appendU16(Bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void appendU32(Bytes& out, std::uint32_t v) {
    appendU16(out, v & 0xFFFF);
    appendU16(out, v >> 16);
}

} // namespace jetwrite

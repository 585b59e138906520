#include "largeTable.h"

#include <cstdint>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace fsops::largeTable {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

void* allocate(std::size_t bytes) {
    if (bytes < kHugePage)
        return ::operator new(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage)
        throw std::bad_alloc();
    const std::size_t length = roundedUp(bytes);
    // One huge page more than asked for, so that an aligned start lies inside; the ends are given back.
    void* mapped =
        ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = kHugePage - (aligned - start); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    // Only advice: without it the block works the same, a little slower.
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void deallocate(void* block, std::size_t bytes) noexcept {
    if (bytes < kHugePage)
        ::operator delete(block);
    else
        ::munmap(block, roundedUp(bytes));
}

} // namespace fsops::largeTable

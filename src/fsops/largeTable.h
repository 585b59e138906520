// An allocator for tables of tens of megabytes that are read at random places, as the name index's are: a
// block of 2 MiB or more is mapped on its own, aligned to 2 MiB and offered to the kernel for huge pages
// (madvise), so that a look-up does not spend most of its time walking page tables. Where the kernel keeps
// huge pages for no one, or has none free, the block is an ordinary mapping. Smaller blocks come from the
// heap.
#pragma once

#include <cstddef>

namespace fsops {

namespace largeTable {
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;
} // namespace largeTable

template <class T> struct LargeTableAllocator {
    using value_type = T;

    LargeTableAllocator() = default;
    template <class U> LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(largeTable::allocate(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept {
        largeTable::deallocate(block, count * sizeof(T));
    }

    template <class U> bool operator==(const LargeTableAllocator<U>&) const noexcept { return true; }
};

} // namespace fsops

// An allocator for the few arrays of tens of megabytes a listing of millions of names needs. Where the system
// offers it, an array of kLargeBytes or more is mapped on its own, in whole 2 MiB pieces the kernel may back
// with huge pages: the first write into it then takes one page fault per 2 MiB instead of one per 4 KiB,
// which on a virtual machine costs more than filling the memory does. Smaller arrays, and every array on
// other systems, come from operator new. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace fsops {

namespace largeArray {

inline constexpr std::size_t kPiece = std::size_t(2) << 20;
// Below this an array stays in the ordinary heap: a piece only partly written would still be backed whole.
inline constexpr std::size_t kLargeBytes = std::size_t(8) << 20;

inline std::size_t mappedBytes(std::size_t bytes) {
    return (bytes + kPiece - 1) / kPiece * kPiece;
}

inline void* allocate(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kLargeBytes) {
        // One piece more than needed, so that the array can start on a piece's boundary; the rest is given
        // back at once.
        const std::size_t size = mappedBytes(bytes);
        void* mapped =
            ::mmap(nullptr, size + kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        auto* start = static_cast<char*>(mapped);
        auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kPiece - 1) &
                                                ~std::uintptr_t(kPiece - 1));
        if (aligned > start)
            ::munmap(start, std::size_t(aligned - start));
        if (char* end = aligned + size; end < start + size + kPiece)
            ::munmap(end, std::size_t(start + size + kPiece - end));
        // Only advice: where the kernel has no huge pages, the array is backed as any other memory.
        (void)::madvise(aligned, size, MADV_HUGEPAGE);
        return aligned;
    }
#endif
    return ::operator new(bytes);
}

inline void release(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__)
    if (bytes >= kLargeBytes) {
        ::munmap(memory, mappedBytes(bytes));
        return;
    }
#endif
    ::operator delete(memory, bytes);
}

} // namespace largeArray

template <class T> struct LargeArrayAllocator {
    using value_type = T;

    LargeArrayAllocator() = default;
    template <class U> LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(largeArray::allocate(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) noexcept { largeArray::release(memory, count * sizeof(T)); }

    template <class U> bool operator==(const LargeArrayAllocator<U>&) const noexcept { return true; }
};

} // namespace fsops

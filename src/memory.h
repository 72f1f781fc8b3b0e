// Memory for the large arrays of a conversion: the output block in memory
// and the note-off queue's records.
#ifndef VARNOOK_MEMORY_H
#define VARNOOK_MEMORY_H

#include <cstddef>
#include <new>
#include <utility>

namespace varnook {

// Asks for huge pages for a block that is about to be filled from start to
// end: a page fault costs far more than the 4 KiB it maps. A hint, on Linux
// only; it changes nothing else.
void advise_huge_pages(void* block, std::size_t size);

// Blocks of many bytes on huge pages, and of few from malloc; throws
// std::bad_alloc when there is no memory.
void* allocate_large(std::size_t size);
void free_large(void* block);

// A standard allocator over allocate_large(), for the vectors that may hold
// millions of records. Room that a vector grows into is left as it is, not
// filled with zeros: a page is only taken when a record is written to it.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* block, std::size_t) { free_large(block); }
    template <class U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const LargeAllocator<U>&) const { return false; }
};

}  // namespace varnook

#endif

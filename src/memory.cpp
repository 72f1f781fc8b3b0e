// Huge pages for large blocks, where the system offers them.
#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define VARNOOK_HUGE_PAGES 1
#endif

namespace varnook {

#ifdef VARNOOK_HUGE_PAGES
namespace {
constexpr std::size_t huge_page = std::size_t{1} << 21;
}
#endif

void advise_huge_pages(void* block, std::size_t size)
{
#if defined(VARNOOK_HUGE_PAGES) && defined(MADV_HUGEPAGE)
    auto from = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(huge_page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // failure changes nothing
#else
    (void)block;
    (void)size;
#endif
}

void* allocate_large(std::size_t size)
{
    void* block = nullptr;
#ifdef VARNOOK_HUGE_PAGES
    // Whole huge pages, aligned, for a block of two or more.
    if (size >= 2 * huge_page && size <= SIZE_MAX - huge_page) {
        block = std::aligned_alloc(huge_page, (size + huge_page - 1) & ~(huge_page - 1));
        if (block != nullptr)
            advise_huge_pages(block, size);
    } else
#endif
    {
        block = std::malloc(size > 0 ? size : 1);
    }
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void free_large(void* block)
{
    std::free(block);
}

}  // namespace varnook

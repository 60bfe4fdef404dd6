#include "processor/loops/platform/ZeroPages.h"

#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace yemt::platform {

namespace {

// Below this calloc is as quick, and wastes no partly used page.
constexpr std::size_t kMappedFrom = 1u << 20;

} // namespace

void* allocateZeroPages(std::size_t bytes)
{
    if (bytes < kMappedFrom)
        return std::calloc(bytes == 0 ? 1 : bytes, 1);
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#endif
}

void releaseZeroPages(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes < kMappedFrom) {
        std::free(block);
        return;
    }
#if defined(_WIN32)
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, bytes);
#endif
}

} // namespace yemt::platform

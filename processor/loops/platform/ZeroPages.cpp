#include "processor/loops/platform/ZeroPages.h"

#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>

#include <system_error>
#include <thread>
#endif

namespace yemt::platform {

namespace {

// Below this calloc is as quick, and wastes no partly used page.
constexpr std::size_t kMappedFrom = 1u << 20;

#if !defined(_WIN32)
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23 // (older C library headers; the kernel decides)
#endif

// Faults the block's pages in as if written, leaving them zero. A kernel that
// does not know the request refuses it and the pages come as they are
// written. The block may be unmapped meanwhile (a loop deleted at once): the
// request then stops at the hole, and a mapping made there since is only
// faulted in, its contents unchanged.
void populate(void* block, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    madvise(block, bytes, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

void populateBeside(void* block, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    try {
        std::thread([block, bytes] { populate(block, bytes); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the pages come as they are written.
    }
#else
    (void)block;
    (void)bytes;
#endif
}
#endif

} // namespace

void* allocateZeroPages(std::size_t bytes, bool populateAtOnce)
{
    if (bytes < kMappedFrom)
        return std::calloc(bytes == 0 ? 1 : bytes, 1);
#if defined(_WIN32)
    (void)populateAtOnce; // committed at once
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (populateAtOnce)
        populateBeside(block, bytes);
    return block;
#endif
}

void populateZeroPages(void* block, std::size_t bytes)
{
#if defined(_WIN32)
    (void)block;
    (void)bytes; // committed already
#else
    if (block != nullptr && bytes >= kMappedFrom)
        populate(block, bytes);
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

/*
 * Gives Linux the huge page advice for the whole pages of a block, and does nothing where that
 * advice is not defined.
 */
#include "processor/state/platform/LargePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace yemt::platform {

void preferLargePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || pageSize <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    // The start rounds up and the end down: with 4096-byte pages, 10000 bytes at address 10000
    // give 12288 to 16384, one page.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // Transparent huge pages, where the system leaves them to the program.
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace yemt::platform

#pragma once
// One channel of a loop's buffer: a vector of doubles whose memory comes from
// the system already zero (platform/ZeroPages.h), so that a new loop's
// silence is not written element by element on the thread that makes it.
//
// A vector sized by its constructor (LoopSamples(frames)) reads as zeros
// without a single write. Elements made by a later resize() or
// default-constructing insertion are not written either: they hold whatever
// the memory held, so never grow a channel that was shrunk (loop buffers
// never change size), and use assign() to refill one.

#include "processor/loops/platform/ZeroPages.h"

#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace yemt {

template <typename T>
class ZeroPageAllocator {
public:
    using value_type = T;

    ZeroPageAllocator() noexcept = default;
    // With populate false the pages of a large block become real only as they
    // are written (for a buffer filled from a file whose length may be a lie);
    // platform::populateZeroPages makes the rest real afterwards.
    explicit ZeroPageAllocator(bool populateAtOnce) noexcept : populate(populateAtOnce) {}
    template <typename U>
    ZeroPageAllocator(const ZeroPageAllocator<U>& other) noexcept : populate(other.populate)
    {}

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        if (void* block = platform::allocateZeroPages(n * sizeof(T), populate))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t n) noexcept { platform::releaseZeroPages(block, n * sizeof(T)); }

    // Value-initialising an element leaves the zero the system gave it.
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const ZeroPageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const ZeroPageAllocator<U>&) const noexcept
    {
        return false;
    }

    // Only how a block is first made differs: any instance frees any block.
    bool populate = true;
};

using LoopSamples = std::vector<double, ZeroPageAllocator<double>>;

} // namespace yemt

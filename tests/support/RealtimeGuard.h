#pragma once
// Proves that code run on a rendering thread stays real-time safe.
//
// While a RealtimeGuard lives, every heap allocation, heap release and
// blocking lock (pthread mutex, rwlock, condition wait) made by the thread
// that created it is counted, and so is every wait on a spin lock that reports
// it through yemt_realtime_note_spin_wait (the grid's locks count their own:
// GridLock::spinWaitsOnThisThread), and every sleep or yield (nanosleep,
// usleep, sched_yield; see RealtimeCounts::sleeps). Other threads are never counted, so a test can
// keep a message thread busy beside the rendering thread.
//
// The counting hooks replace the global allocation functions and interpose
// the pthread lock calls of the test executable. Sanitizer builds bring their
// own allocator, so there the hooks are compiled out and available() is false:
// tests then skip their real-time assertions.
#include <cstdint>

namespace yemt::test {

struct RealtimeCounts {
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    std::uint64_t lockWaits = 0;
    std::uint64_t spinWaits = 0;
    // Sleeps, and yields (a JUCE SpinLock found held yields): counted, but
    // left out of clean(), as the tests that guard a whole loop of blocks
    // sleep between them; a test that guards only the rendering checks them
    // with cleanAndAwake().
    std::uint64_t sleeps = 0;

    bool clean() const { return allocations == 0 && deallocations == 0 && lockWaits == 0 && spinWaits == 0; }
    bool cleanAndAwake() const { return clean() && sleeps == 0; }
    RealtimeCounts& operator+=(const RealtimeCounts& other)
    {
        allocations += other.allocations;
        deallocations += other.deallocations;
        lockWaits += other.lockWaits;
        spinWaits += other.spinWaits;
        sleeps += other.sleeps;
        return *this;
    }
};

class RealtimeGuard {
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    // What the owning thread did since construction (or the last reset).
    RealtimeCounts counts() const;
    void reset();

    // False in sanitizer builds, where nothing is counted.
    static bool available();
};

} // namespace yemt::test

// Fails the current test with the counts when the guarded thread allocated,
// freed, took a lock or spun waiting for one.
#define EXPECT_REALTIME_CLEAN(guard)                                                                                   \
    do {                                                                                                               \
        const auto yemtCounts_ = (guard).counts();                                                                     \
        EXPECT_TRUE(yemtCounts_.clean()) << "allocations " << yemtCounts_.allocations << ", frees "                    \
                                         << yemtCounts_.deallocations << ", lock waits " << yemtCounts_.lockWaits      \
                                         << ", spin waits " << yemtCounts_.spinWaits;                                  \
    } while (false)

#pragma once
// Decides when failing polls mean the grid is gone: at least 3 failures in a
// row spanning at least 250 ms. A successful poll starts the count again.
//
// Threads: the grid thread only. Times are steady-clock nanoseconds.

#include <cstdint>

class PollFailureGrace {
public:
    static constexpr int minFailures = 3;
    static constexpr int64_t minSpanNanoseconds = 250'000'000;

    void succeeded() { count_ = 0; }

    // Counts one failure; true when the grace window is exceeded.
    bool failed(int64_t nowNanoseconds)
    {
        if (count_ == 0)
            firstFailureNanoseconds_ = nowNanoseconds;
        ++count_;
        return count_ >= minFailures && nowNanoseconds - firstFailureNanoseconds_ >= minSpanNanoseconds;
    }

    int count() const { return count_; }
    int64_t elapsedMs(int64_t nowNanoseconds) const { return (nowNanoseconds - firstFailureNanoseconds_) / 1'000'000; }

private:
    int count_ = 0;
    int64_t firstFailureNanoseconds_ = 0;
};

#pragma once
// The 16 ms frame deadlines of the grid thread. After a slightly late frame
// the next deadlines stay on the old grid, so frames catch up; after a frame
// more than 80 ms late the grid restarts from that frame.
//
// Threads: the grid thread only. Times are steady-clock nanoseconds.

#include <cstdint>

class GridFrameClock {
public:
    static constexpr int64_t framePeriodNanoseconds = 16'000'000;
    static constexpr int64_t lateRestartNanoseconds = 80'000'000;

    void start(int64_t nowNanoseconds)
    {
        lastFrameNanoseconds_ = nowNanoseconds;
        deadlineNanoseconds_ = nowNanoseconds + framePeriodNanoseconds;
    }

    int64_t deadline() const { return deadlineNanoseconds_; }
    bool due(int64_t nowNanoseconds) const { return nowNanoseconds >= deadlineNanoseconds_; }

    // Whole milliseconds until the deadline, truncated; 0 once it has passed.
    int pollTimeoutMs(int64_t nowNanoseconds) const
    {
        if (nowNanoseconds >= deadlineNanoseconds_)
            return 0;
        return static_cast<int>((deadlineNanoseconds_ - nowNanoseconds) / 1'000'000);
    }

    // Records a frame shown at frameNanoseconds; returns the time since the
    // previous frame and moves the deadline on.
    int64_t frameShown(int64_t frameNanoseconds)
    {
        const int64_t dt = frameNanoseconds - lastFrameNanoseconds_;
        lastFrameNanoseconds_ = frameNanoseconds;
        if (deadlineNanoseconds_ + lateRestartNanoseconds >= frameNanoseconds)
            deadlineNanoseconds_ += framePeriodNanoseconds;
        else
            deadlineNanoseconds_ = frameNanoseconds + framePeriodNanoseconds;
        return dt;
    }

private:
    int64_t lastFrameNanoseconds_ = 0;
    int64_t deadlineNanoseconds_ = framePeriodNanoseconds;
};

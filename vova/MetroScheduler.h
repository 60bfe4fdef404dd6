#pragma once
// Numbered periodic timers for scripts. `metro.start` starts one; the
// runtime's worker pumps the due ticks into `metro.event.tick`.
//
// Threads: every operation takes the scheduler's mutex; pump() collects
// under it and calls back after releasing it, so a tick handler may start,
// stop or clear metros. In the running system all calls come from the
// worker thread that owns the Lua state.
#include "vova/SteadyClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vova {

struct MetroTimer {
    bool active = false;
    double periodSeconds = 0.0;
    std::int64_t periodNanos = 0;
    std::int32_t count = 0; // stage at which the timer ends; 0 or less: never
    std::int64_t stage = 0; // stage of the next tick, from 0
    std::int64_t nextFireNanos = 0;
};

class MetroScheduler {
public:
    // Shorter periods are raised to this: a 1 ns metro would otherwise hand
    // millions of ticks to a single pump.
    static constexpr double kMinPeriodSeconds = 0.001;
    static constexpr double kMaxPeriodSeconds = 1e9;
    // A timer that fell further behind than this many periods skips the rest
    // (keeping its phase), so one pump never floods the interpreter.
    static constexpr int kMaxCatchUpTicksPerPump = 64;

    using TickCallback = std::function<void(std::int32_t index, std::int64_t stage)>;

    explicit MetroScheduler(SteadyNanosSource clock = {});

    // Index is 0-based. Ignored when the period is not above 0; false (and
    // nothing started) when it is not finite.
    bool start(std::int32_t index, double periodSeconds, std::int32_t count, std::int32_t stage);
    void stop(std::int32_t index);
    void clear();
    std::size_t timerCount() const;
    // Clock time (nanoseconds) of the earliest tick; INT64_MAX without timers.
    std::int64_t nextDueNanos() const;

    void pump(const TickCallback& callback);

private:
    SteadyNanosSource clock_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, MetroTimer> timers_;
};

} // namespace vova

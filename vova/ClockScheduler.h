#pragma once
// Tempo, running beat count and one pending wake-up per clock coroutine id.
// The Lua table `clock` turns each coroutine yield into scheduleSleep or
// scheduleSync; the runtime's worker pumps the due wake-ups back into Lua.
//
// Threads: every operation takes the scheduler's mutex for its whole run;
// pump() collects under the mutex and calls back after releasing it, so a
// callback may schedule, cancel or clear again. In the running system all
// calls come from the worker thread that owns the Lua state.
#include "vova/SteadyClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vova {

struct ClockWakeup {
    std::int32_t mode = 0;      // ClockScheduler::kModeSleep or kModeSync
    double divisionBeats = 0.0; // sync grid; 0 for a sleep
    double offsetBeats = 0.0;   // sync offset; 0 for a sleep
    std::int64_t wakeNanos = 0; // sleeps only
    double targetBeat = 0.0;    // syncs only
    bool active = false;
};

class ClockScheduler {
public:
    static constexpr std::int32_t kModeSleep = 0;
    static constexpr std::int32_t kModeSync = 1;
    static constexpr std::int32_t kSourceInternal = 0;
    static constexpr std::int32_t kSourceMidi = 1;
    // Longer waits are cut to this; it keeps every time in nanoseconds far
    // from the 64-bit limit.
    static constexpr double kMaxWaitSeconds = 1e9;

    using WakeupCallback = std::function<void(std::int32_t id, double value)>;

    explicit ClockScheduler(SteadyNanosSource clock = {});

    // False (and nothing scheduled) for a time that is not finite.
    bool scheduleSleep(std::int32_t id, double seconds);
    // False for a division or offset that is not finite; a division of 0 or
    // less is accepted and ignored: nothing wakes the coroutine.
    bool scheduleSync(std::int32_t id, double divisionBeats, double offsetBeats);
    void cancel(std::int32_t id);
    void clear();

    double getBeats() const;
    double getTempo() const;
    // Ignores tempos that are not finite or not above 0; the beat count
    // continues from where it was.
    void setTempo(double bpm);
    void start();
    void stop();
    bool isRunning() const;
    void useInternalSource();
    void useMidiSource();
    std::int32_t source() const;
    std::size_t pendingCount() const;
    // Clock time (the scheduler's clock, nanoseconds) of the earliest
    // pending wake-up; INT64_MAX when none can come due (nothing pending, or
    // only syncs while the clock is stopped).
    std::int64_t nextDueNanos() const;

    // Delivers every due wake-up: the wake time in seconds for a sleep, the
    // current beats for a sync.
    void pump(const WakeupCallback& callback);

    // The first point of the grid (division, offset) after base; never
    // negative. Closed form, so any finite input returns at once.
    static double nextSyncBeat(double base, double divisionBeats, double offsetBeats);

private:
    double beatsLocked(std::int64_t nowNanos) const;

    SteadyNanosSource clock_;
    mutable std::mutex mutex_;
    std::map<std::int32_t, ClockWakeup> wakeups_;
    std::int64_t beatOriginNanos_ = 0;
    double tempoBpm_ = 120.0;
    bool running_ = true;
    std::int32_t source_ = kSourceInternal;
};

} // namespace vova

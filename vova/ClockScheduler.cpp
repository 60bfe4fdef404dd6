/*
 * Holds pending wake-ups, each due at a clock time (sleep) or at a beat (sync), and hands the due
 * ones to a callback. Beats are not counted but computed from an origin time and the tempo, so
 * changing the tempo or restarting means moving the origin. A caller can use nextDueNanos() to
 * learn how long to wait and then call pump(). Delivery removes the entry, so repeated waking
 * needs a new schedule call each time.
 */
#include "vova/ClockScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vova {

ClockScheduler::ClockScheduler(SteadyNanosSource clock)
    : clock_(clock ? std::move(clock) : SteadyNanosSource(processSteadyNanos))
{
    // running_ starts out true, so beats count from construction even without start().
    beatOriginNanos_ = clock_();
}

bool ClockScheduler::scheduleSleep(std::int32_t id, double seconds)
{
    if (!std::isfinite(seconds))
        return false;
    // A negative time becomes 0 and is due at the next pump. NaN would pass through clamp
    // unchanged, which is why finiteness is tested first.
    const double waitSeconds = std::clamp(seconds, 0.0, kMaxWaitSeconds);
    std::lock_guard<std::mutex> lock(mutex_);
    ClockWakeup wakeup;
    wakeup.mode = kModeSleep;
    wakeup.wakeNanos = addNanosSaturated(clock_(), secondsToNanosSaturated(waitSeconds));
    wakeup.active = true;
    wakeups_[id] = wakeup;
    return true;
}

bool ClockScheduler::scheduleSync(std::int32_t id, double divisionBeats, double offsetBeats)
{
    if (!std::isfinite(divisionBeats) || !std::isfinite(offsetBeats))
        return false;
    if (divisionBeats <= 0.0)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    double base = beatsLocked(clock_());
    const auto pending = wakeups_.find(id);
    // A sync still pending for this id is the starting point instead of the current beat: with
    // target 4 and division 1, the new target is 5. Once pump() has delivered the old one, the
    // current beat counts again.
    if (pending != wakeups_.end() && pending->second.active && pending->second.mode == kModeSync)
        base = pending->second.targetBeat;
    ClockWakeup wakeup;
    wakeup.mode = kModeSync;
    wakeup.divisionBeats = divisionBeats;
    wakeup.offsetBeats = offsetBeats;
    wakeup.targetBeat = nextSyncBeat(base, divisionBeats, offsetBeats);
    wakeup.active = true;
    wakeups_[id] = wakeup;
    return true;
}

void ClockScheduler::cancel(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wakeups_.erase(id);
}

void ClockScheduler::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    wakeups_.clear();
}

// The caller must hold mutex_. At 120 bpm, 1.5 seconds after the origin give 120 / 60 * 1.5 = 3
// beats.
double ClockScheduler::beatsLocked(std::int64_t nowNanos) const
{
    if (!running_)
        return 0.0;
    const double elapsedSeconds = static_cast<double>(nowNanos - beatOriginNanos_) / 1e9;
    return tempoBpm_ / 60.0 * elapsedSeconds;
}

double ClockScheduler::getBeats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return beatsLocked(clock_());
}

double ClockScheduler::getTempo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tempoBpm_;
}

void ClockScheduler::setTempo(double bpm)
{
    if (!std::isfinite(bpm) || bpm <= 0.0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = clock_();
    const double beats = beatsLocked(now);
    tempoBpm_ = bpm;
    // Puts the origin where the new tempo would have reached the same beat. At beat 8, a change to
    // 60 bpm sets it 8 seconds before now. The beats must be read before tempoBpm_ changes.
    beatOriginNanos_ = addNanosSaturated(now, -secondsToNanosSaturated(beats * 60.0 / bpm));
    const double current = beatsLocked(now);
    // Sync targets are chosen again from the current beat. Sleeps are clock times and do not
    // depend on the tempo.
    for (auto& entry : wakeups_) {
        ClockWakeup& wakeup = entry.second;
        if (wakeup.active && wakeup.mode == kModeSync)
            wakeup.targetBeat = nextSyncBeat(current, wakeup.divisionBeats, wakeup.offsetBeats);
    }
}

// The count begins again at 0 but pending targets stay: a sync set for beat 12 waits for beat 12
// of the new count.
void ClockScheduler::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    beatOriginNanos_ = clock_();
    running_ = true;
}

// While stopped the beat count reads 0, so syncs with a target above 0 do not come due; sleeps
// still do.
void ClockScheduler::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

bool ClockScheduler::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void ClockScheduler::useInternalSource()
{
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = kSourceInternal;
}

void ClockScheduler::useMidiSource()
{
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = kSourceMidi;
}

std::int32_t ClockScheduler::source() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;
}

std::size_t ClockScheduler::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wakeups_.size();
}

std::int64_t ClockScheduler::nextDueNanos() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& entry : wakeups_) {
        const ClockWakeup& wakeup = entry.second;
        if (!wakeup.active)
            continue;
        if (wakeup.mode == kModeSleep) {
            earliest = std::min(earliest, wakeup.wakeNanos);
        } else if (running_) {
            // Rounded up: waking a little late is harmless, waking early
            // only costs one more look.
            const double seconds = std::ceil(wakeup.targetBeat * 60.0 / tempoBpm_ * 1e9) / 1e9;
            // Target 3 at 120 bpm lies 1.5 seconds after the origin. An overdue wake-up gives a
            // time in the past, which means pump now.
            earliest = std::min(earliest, addNanosSaturated(beatOriginNanos_, secondsToNanosSaturated(seconds)));
        }
    }
    return earliest;
}

// Callbacks come in id order, not in order of due time. The due list is a copy, so an id that one
// callback cancels is still delivered if it was already collected.
void ClockScheduler::pump(const WakeupCallback& callback)
{
    std::vector<std::pair<std::int32_t, double>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = clock_();
        const double beats = beatsLocked(now);
        for (auto it = wakeups_.begin(); it != wakeups_.end();) {
            ClockWakeup& wakeup = it->second;
            if (wakeup.active && wakeup.mode == kModeSleep && wakeup.wakeNanos <= now) {
                wakeup.active = false;
                // The value is the time of this pump, which can be later than the time asked for.
                due.emplace_back(it->first, static_cast<double>(now) / 1e9);
            } else if (wakeup.active && wakeup.mode == kModeSync && wakeup.targetBeat <= beats) {
                wakeup.active = false;
                due.emplace_back(it->first, beats);
            }
            // An entry just collected was marked inactive and is erased here; erase returns the
            // next iterator, so the loop can go on.
            it = wakeup.active ? std::next(it) : wakeups_.erase(it);
        }
    }
    for (const auto& entry : due)
        callback(entry.first, entry.second);
}

double ClockScheduler::nextSyncBeat(double base, double divisionBeats, double offsetBeats)
{
    // Written as a negation so that a NaN division also returns the base.
    if (!(divisionBeats > 0.0))
        return base;
    // A billionth of a beat past the base, so a target equal to the base is
    // never taken again.
    const double after = base + 1e-9;
    // Base 4, division 4 and offset 0 give ceil(1.00000000025) * 4 = 8, not 4 again.
    double target = std::ceil(after / divisionBeats) * divisionBeats + offsetBeats;
    if (target < after) {
        // Only a negative offset lands here; then the answer is the first
        // grid point at or after the base. Found at once from the offset's
        // remainder: a step-by-step search would never end for -1e20, and
        // adding -1e20 to the base would lose the base in rounding.
        const double phase = std::fmod(offsetBeats, divisionBeats);
        // Base 7, division 4 and offset -3 first give 5, which is too early. The phase is -3, so
        // this becomes ceil(10 / 4) * 4 - 3 = 9.
        target = std::ceil((after - phase) / divisionBeats) * divisionBeats + phase;
        // Rounding can leave the product just short of the base; one more division fixes that.
        if (target < after)
            target += divisionBeats;
    }
    // A negative base can lead to a negative point: base -3 with division 2 gives -2, returned as
    // 0.
    return target < 0.0 ? 0.0 : target;
}

} // namespace vova

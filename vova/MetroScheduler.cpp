/*
 * Keeps timers in a map keyed by index and turns elapsed clock time into numbered ticks. start
 * sets the first due time, nextDueNanos reports the earliest one, and pump moves the timers
 * forward and hands their ticks to the callback. All of them share the map under one mutex.
 */
#include "vova/MetroScheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vova {

MetroScheduler::MetroScheduler(SteadyNanosSource clock)
    : clock_(clock ? std::move(clock) : SteadyNanosSource(processSteadyNanos))
{}

bool MetroScheduler::start(std::int32_t index, double periodSeconds, std::int32_t count, std::int32_t stage)
{
    if (!std::isfinite(periodSeconds))
        return false;
    // Counts as success, but a timer already running under this index is left as it was.
    if (periodSeconds <= 0.0)
        return true;
    const double period = std::clamp(periodSeconds, kMinPeriodSeconds, kMaxPeriodSeconds);
    std::lock_guard<std::mutex> lock(mutex_);
    MetroTimer timer;
    timer.active = true;
    timer.periodSeconds = period;
    timer.periodNanos = secondsToNanosSaturated(period);
    timer.count = count;
    timer.stage = stage < 1 ? 0 : stage;
    timer.nextFireNanos = addNanosSaturated(clock_(), timer.periodNanos);
    // Replaces a timer with the same index, so its stage and phase begin anew.
    timers_[index] = timer;
    return true;
}

void MetroScheduler::stop(std::int32_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(index);
}

void MetroScheduler::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.clear();
}

std::size_t MetroScheduler::timerCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
}

std::int64_t MetroScheduler::nextDueNanos() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& entry : timers_)
        if (entry.second.active)
            earliest = std::min(earliest, entry.second.nextFireNanos);
    return earliest;
}

void MetroScheduler::pump(const TickCallback& callback)
{
    std::vector<std::pair<std::int32_t, std::int64_t>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = clock_();
        for (auto it = timers_.begin(); it != timers_.end();) {
            MetroTimer& timer = it->second;
            int delivered = 0;
            while (timer.active && now >= timer.nextFireNanos) {
                if (delivered == kMaxCatchUpTicksPerPump) {
                    // Skip the missed periods but stay on the start's grid.
                    const std::int64_t missed = (now - timer.nextFireNanos) / timer.periodNanos + 1;
                    // With a next tick at 100, a period of 10 and now at 125, missed is 3 and the
                    // next tick moves to 130. The stage does not advance for skipped periods.
                    timer.nextFireNanos = addNanosSaturated(timer.nextFireNanos, missed * timer.periodNanos);
                    break;
                }
                due.emplace_back(it->first, timer.stage);
                ++delivered;
                ++timer.stage;
                // Tested after the tick is queued: count 4 from stage 2 gives ticks 2 and 3, and a
                // start stage already past count still ticks once.
                if (timer.count > 0 && timer.stage >= timer.count)
                    timer.active = false;
                else
                    timer.nextFireNanos = addNanosSaturated(timer.nextFireNanos, timer.periodNanos);
            }
            it = timer.active ? std::next(it) : timers_.erase(it);
        }
    }
    // Ticks already collected are delivered even if an earlier callback stops their timer.
    for (const auto& entry : due)
        callback(entry.first, entry.second);
}

} // namespace vova

/*
 * Turns playback edges and mode changes into a speed factor that is read one sample at a time.
 * Requests wait in atomics until applyRequests() takes them, which either jumps through
 * setFactor() or sets up a glide through startRamp(); next() then moves the glide one step per
 * call. The ramp fields are plain data, so only the rendering thread may touch them while it runs.
 */
#include "engine/dsp/TapeStop.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

// Not a number becomes full speed; the positive lower bound keeps std::log finite in the ramp
// code.
double limitFactor(double f)
{
    if (std::isnan(f))
        return 1.0;
    return std::min(std::max(f, TapeStop::kMinFactor), 1.0);
}

} // namespace

void TapeStop::setMode(TapeStopMode mode)
{
    const TapeStopMode m = tapeStopModeFromByte(uint8_t(mode));
    mode_.store(m, std::memory_order_relaxed);
    if (m == TapeStopMode::None)
        resetRequested_.store(true, std::memory_order_release);
}

void TapeStop::playbackChanged(bool playing)
{
    // One slot: a newer edge replaces one not yet taken, so a stop and a start between two blocks
    // leave only the start.
    pendingEdge_.store(playing ? Started : Stopped, std::memory_order_release);
}

void TapeStop::applyRequests(double fadeSeconds, double sampleRate)
{
    if (resetRequested_.exchange(false, std::memory_order_acquire))
        setFactor(1.0);

    const auto edge = pendingEdge_.exchange(NoEdge, std::memory_order_acquire);
    if (edge == NoEdge)
        return;
    const TapeStopMode m = mode();
    if (edge == Stopped) {
        // Begins at the current factor, so a stop during a rising glide turns downward without a
        // jump.
        if (m == TapeStopMode::Stop || m == TapeStopMode::StartAndStop)
            startRamp(factor_, kMinFactor, fadeSeconds, sampleRate);
    } else {
        if (m == TapeStopMode::Start || m == TapeStopMode::StartAndStop)
            startRamp(kMinFactor, 1.0, fadeSeconds, sampleRate);
        else if (m == TapeStopMode::Stop)
            setFactor(1.0);
    }
}

double TapeStop::next()
{
    if (!active_)
        return factor_;
    const double x = std::min(std::max(progress_, 0.0), 1.0);
    // Halfway (x = 0.5) the smoothstep is 0.5, so a glide from 1 to 1/128 passes 1/sqrt(128),
    // about 0.088.
    factor_ = std::exp(logStart_ + logDelta_ * x * x * (3.0 - 2.0 * x));
    if (x >= 1.0 || step_ <= 0.0) {
        factor_ = limitFactor(target_);
        active_ = false;
        return factor_;
    }
    progress_ = std::min(progress_ + step_, 1.0);
    // Lands on the exact target instead of the rounded result of exp.
    if (progress_ >= 1.0) {
        factor_ = limitFactor(target_);
        active_ = false;
    }
    return factor_;
}

void TapeStop::reset()
{
    resetRequested_.store(false, std::memory_order_relaxed);
    pendingEdge_.store(NoEdge, std::memory_order_relaxed);
    setFactor(1.0);
}

void TapeStop::setFactor(double factor)
{
    factor_ = limitFactor(factor);
    progress_ = 1.0;
    step_ = 1.0;
    target_ = factor_;
    logStart_ = std::log(factor_);
    logDelta_ = 0.0;
    active_ = false;
}

void TapeStop::startRamp(double from, double to, double fadeSeconds, double sampleRate)
{
    const double start = limitFactor(from);
    const double end = limitFactor(to);
    // A zero, negative or NaN fade or rate fails these tests and jumps straight to the end.
    if (fadeSeconds > 0.0 && sampleRate > 0.0 && std::fabs(end - start) > 1e-12) {
        target_ = end;
        factor_ = start;
        logStart_ = std::log(start);
        logDelta_ = std::log(end) - std::log(start);
        progress_ = 0.0;
        step_ = 1.0 / (fadeSeconds * sampleRate);
        active_ = true;
        return;
    }
    setFactor(end);
}

} // namespace yemt

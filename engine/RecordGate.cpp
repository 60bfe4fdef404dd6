/*
 * Moves a take through idle, recording and tail, one sample per call, and hands out the keep and
 * write gains for each. The setters change settings; stepAny picks up a standing request, starts
 * or ends the take, works out the sample's gains and then counts the sample. A take of fixed
 * length is measured on that running count, so skipped samples have to be added to it.
 */
#include "engine/RecordGate.h"

#include "engine/Clamp.h"

#include <cmath>

namespace yemt {

namespace {
constexpr double kHalfPi = 1.5707963267948966;

uint64_t fadeFramesFor(double rate)
{
    const double f = std::nearbyint(rate * 0.01);
    return f < 1.0 ? 1 : uint64_t(f);
}
} // namespace

// Runs from 0 at i = 0 to 1 at i = n - 1 and stays there: with n = 480, i = 479 gives 1. A
// one-frame ramp is at its end at once, which also avoids dividing by zero.
double rampFraction(uint64_t i, uint64_t n)
{
    if (n < 2)
        return 1.0;
    return double(i < n - 1 ? i : n - 1) / double(n - 1);
}

RecordGate::RecordGate(double rate)
{
    if (rate > 0.0 && std::isfinite(rate)) {
        sampleRate = rate;
        fadeFrames = fadeFramesFor(rate);
    } else {
        fadeFrames = 1;
    }
}

EngineStatus RecordGate::setSampleRate(double rate)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        return EngineStatus::invalid_argument;
    sampleRate = rate;
    fadeFrames = fadeFramesFor(rate);
    return EngineStatus::ok;
}

void RecordGate::setTailSeconds(double seconds)
{
    if (!std::isnan(seconds))
        tailSeconds = clamp0To20(seconds);
}

EngineStatus RecordGate::setOnceFrames(uint64_t frames)
{
    if (frames == 0)
        return EngineStatus::invalid_argument;
    onceFrames = frames;
    return EngineStatus::ok;
}

void RecordGate::setKeepGain(double g)
{
    if (!std::isnan(g))
        keepGain = clamp0To1(g);
}

void RecordGate::setWriteGain(double g)
{
    if (!std::isnan(g))
        writeGain = clamp0To1(g);
}

void RecordGate::finishFadeIn()
{
    if (stateValue == RecordGateState::Recording && !fadeInDone) {
        fadeInCounter = fadeFrames;
        fadeInDone = 1;
    }
}

RecordGateOutput RecordGate::stepAny(double rate)
{
    RecordGateOutput out;
    // Handled before the request is looked at, so one step can both finish a take and start the
    // next.
    if (finishPending) {
        out.finished = 1;
        finishPending = 0;
    }
    if (stateValue == RecordGateState::Idle && requested) {
        recordStartCount = sampleCount;
        // The fade-in heads for the gains held here; a gain changed meanwhile takes effect once
        // the fade is over.
        keepStartGain = keepGain;
        writeStartGain = writeGain;
        fadeInDone = 0;
        fadeInCounter = 0;
        stateValue = RecordGateState::Recording;
    }
    if (stateValue == RecordGateState::Recording) {
        // With onceFrames = 3 and a start at count 100, samples 100 to 102 record and 103 opens
        // the tail. Dropping the request keeps the gate from starting again after that tail.
        const bool onceReached = !continuous && sampleCount - recordStartCount >= onceFrames;
        if (onceReached)
            requested = 0;
        if (!requested) {
            stateValue = RecordGateState::Tail;
            reverse = rate < 0.0 ? 1 : 0;
            const double t = std::nearbyint(tailSeconds * sampleRate);
            tailFrames = (tailSeconds > 0.0 && sampleRate > 0.0 && t >= 1.0) ? uint64_t(t) : 1;
            tailCounter = 0;
            fadingOut = 0;
            fadeOutCounter = 0;
            keepTailGain = keepGain;
            writeTailGain = writeGain;
            out.tailBegan = 1;
            out.reverse = reverse;
        }
    }
    out.state = stateValue;
    if (stateValue == RecordGateState::Recording) {
        if (!fadeInDone) {
            double x = rampFraction(fadeInCounter, fadeFrames);
            x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
            // At x = 0 the buffer is kept whole and nothing is written; at x = 1 the gains equal
            // keepStartGain and writeStartGain.
            out.keep = std::cos(x * kHalfPi) + std::sin(x * kHalfPi) * keepStartGain;
            out.write = std::sin(x * kHalfPi) * writeStartGain;
            if (++fadeInCounter >= fadeFrames)
                fadeInDone = 1;
        } else {
            out.keep = keepGain;
            out.write = writeGain;
        }
    } else if (stateValue == RecordGateState::Tail) {
        if (!fadingOut) {
            out.keep = keepTailGain;
            out.write = writeTailGain;
            if (++tailCounter >= tailFrames) {
                fadingOut = 1;
                fadeOutCounter = 0;
            }
        } else {
            double x = rampFraction(fadeOutCounter, fadeFrames);
            x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
            // Ends at keep 1 and write 0, the same gains an idle step returns, so the change to
            // idle makes no jump.
            out.keep = std::sin(x * kHalfPi) + std::cos(x * kHalfPi) * keepTailGain;
            out.write = std::cos(x * kHalfPi) * writeTailGain;
            // This was the fade-out's last sample: the gate is idle from the next
            // step on, which reports the take finished.
            if (++fadeOutCounter >= fadeFrames) {
                stateValue = RecordGateState::Idle;
                finishPending = 1;
            }
        }
    }
    ++sampleCount;
    return out;
}

} // namespace yemt

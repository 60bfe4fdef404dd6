/*
 * Plays a window of a stereo buffer with two read heads, so that a loop wrap or a seek during
 * playback becomes a crossfade from the active head to the inactive one, after which they swap
 * roles. The control calls change state that renderSample and renderSteadyRun read while they move
 * the heads, so prepare has to come first. What was asked for (requested) is kept apart from what
 * still sounds (audible): a stop fades both heads out, and only then does completeStop place them
 * where playback will resume. A cut that finds both heads busy waits until one is free.
 */
#include "engine/HeadPair.h"

#include "engine/Clamp.h"
#include "engine/CubicRead.h"
#include "engine/HeadTrace.h"

#include <algorithm>
#include <cmath>

namespace yemt {

double PlayHead::gain() const
{
    return fadeGain(fade);
}

// Moves the fade by one sample's step and changes state at either end. The 1e-9 margin absorbs the
// rounding of many summed steps, so a fade does not need one extra sample to arrive. Reaching
// Stopped is what frees a head for the next cut.
void PlayHead::stepFade()
{
    if (state == uint8_t(HeadState::FadeIn)) {
        fade = std::min(fade + fadeStep, 1.0);
        if (fade >= 1.0 - 1e-9) {
            fade = 1.0;
            state = uint8_t(HeadState::Playing);
        }
    } else if (state == uint8_t(HeadState::FadeOut)) {
        fade = std::max(fade - fadeStep, 0.0);
        if (fade <= 1e-9) {
            fade = 0.0;
            state = uint8_t(HeadState::Stopped);
        }
    }
}

// Starts with head 0 already at full level at the window start, without a fade in. An empty buffer
// gets the window 0 to 1, and a window whose end is not after its start is widened to one frame
// where the buffer has room. A rate that is not above 1 becomes 48000.
void HeadPair::prepare(uint32_t frames, uint32_t start, uint32_t end, double rate, double fade)
{
    bufferFrames = frames;
    windowStart = start;
    if (frames == 0) {
        windowStart = 0;
        windowEnd = 1;
    } else {
        windowEnd = std::min(end, frames);
        if (windowEnd <= windowStart)
            windowEnd = std::min(windowStart + 1, frames);
    }
    sampleRate = rate > 1.0 ? rate : 48000.0;
    fadeSeconds = clamp0To10(fade);
    fadeSampleLimit = 0;
    heads[0].reset();
    heads[1].reset();
    active = 0;
    inactive = 1;
    heads[0].state = uint8_t(HeadState::Playing);
    heads[0].position = windowStart;
    heads[0].fade = 1.0;
    heads[1].position = windowStart;
    audible = 1;
    requested = 1;
    stopPending = 0;
    stopPosition = 0.0;
    looping = 1;
    foldReads = 0;
    deferredCut = 0;
    // The steps depend on state, rate, requested and the fade settings, so they are computed after
    // all of these are set.
    updateFadeStep(heads[0]);
    updateFadeStep(heads[1]);
}

// Moves only the bounds. Both heads keep their positions and fades, and the new bounds are first
// tested when a head next advances.
void HeadPair::setWindow(uint32_t start, uint32_t end)
{
    const FrameWindow w = clampWindowToBuffer(start, end, bufferFrames);
    windowStart = w.start;
    windowEnd = w.end;
}

// Brings a position into 0 up to but not including bufferFrames; an empty buffer or a non-finite
// position gives 0. With 100 frames, -3 stays -3 after fmod and becomes 97.
double HeadPair::wrapToBuffer(double position) const
{
    if (bufferFrames == 0 || !std::isfinite(position))
        return 0.0;
    const double n = bufferFrames;
    double p = std::fmod(position, n);
    if (p < 0.0)
        p += n;
    // A tiny negative remainder plus n can round to exactly n, which is one past the last frame.
    if (p >= n)
        p = 0.0;
    return p;
}

// Sets how far the fade moves per sample, and must run again after any change to its inputs.
// Normally the step grows with the rate, so a fade spans a fixed stretch of audio: at 48000 Hz and
// 0.01 s that is 480 frames, or 240 samples at rate 2. A stop fade ignores the rate and takes 480
// samples, so a slow loop does not linger.
void HeadPair::updateFadeStep(PlayHead& head)
{
    const double r = sampleRate > 1.0 ? sampleRate : 48000.0;
    const double d = std::max(1.0, r * fadeSeconds);
    if (!requested && head.state == uint8_t(HeadState::FadeOut))
        head.fadeStep = 1.0 / d;
    else
        head.fadeStep = std::max(std::fabs(head.rate), 0.000001) / d;
    // The limit can only speed a fade up: with 64, a full fade takes about 64 samples at most.
    if (fadeSampleLimit != 0)
        head.fadeStep = std::max(head.fadeStep, 1.0 / double(fadeSampleLimit));
}

// Leaves a head silent at a position, ready for a later fade in. Callers pass wrap as false when
// the position was already wrapped for the other head.
void HeadPair::placeHead(PlayHead& head, double position, double rate, bool wrap)
{
    head.position = wrap ? wrapToBuffer(position) : position;
    head.rate = rate;
    head.state = uint8_t(HeadState::Stopped);
    head.fade = 0.0;
    updateFadeStep(head);
}

// With foldReads set the interpolation is confined to the window; otherwise it wraps around the
// whole buffer, so frames next to the window can contribute.
double HeadPair::readHead(const PlayHead& head, const double* data) const
{
    if (foldReads)
        return readCubicInWindow(data, bufferFrames, windowStart, windowEnd, head.position);
    return readCubicWrapped(data, bufferFrames, head.position);
}

void HeadPair::addHead(const PlayHead& h, const double* left, const double* right, HeadPairSample& out) const
{
    const double g = h.gain();
    double l, r;
    if (foldReads) {
        readCubicInWindowStereo(left, right, bufferFrames, windowStart, windowEnd, h.position, l, r);
    } else {
        readCubicWrappedStereo(left, right, bufferFrames, h.position, l, r);
    }
    out.left += l * g;
    out.right += r * g;
}

// Produces one sample and then advances the state, in a fixed order: read, move, fade, start a
// wrap crossfade, swap roles, run a waiting cut, finish a stop. A cut started here is therefore
// first heard in the next sample.
HeadPairSample HeadPair::renderSample(const double* left, const double* right, uint32_t frames)
{
    HeadPairSample out;
    if (!audible || left == nullptr || right == nullptr || frames == 0 || bufferFrames == 0)
        return out;
    bool wrapped = false;
    PlayHead& steady = heads[active];
    if (steady.state == uint8_t(HeadState::Playing) && heads[inactive].stopped()) {
        // The common case: one head at full level, no fade to step.
        addHead(steady, left, right, out);
        wrapped = steady.advance(windowStart, windowEnd, looping != 0);
    } else {
        // Both heads are read before either one moves, so the sample mixes them at their current
        // positions and levels.
        for (PlayHead& h : heads)
            if (!h.stopped())
                addHead(h, left, right, out);
        const uint32_t wasActive = active;
        for (uint32_t i = 0; i < 2; ++i) {
            PlayHead& h = heads[i];
            if (h.stopped())
                continue;
            const bool w = h.advance(windowStart, windowEnd, looping != 0);
            h.stepFade();
            // Only the active head's wrap counts; the outgoing head may run past the bound while
            // it fades.
            if (i == wasActive)
                wrapped = w;
        }
    }
    out.wrapped = wrapped ? 1 : 0;
    // While the previous crossfade still sounds, the wrapping head reads on past the
    // bound (it reports the wrap again every sample) until the other head is free.
    if (wrapped && looping && requested && !deferredCut && heads[inactive].stopped())
        wrapCut();
    // If the active head falls silent first, as when a stop catches it early in its fade in, the
    // one still sounding takes over its role.
    if (heads[active].stopped() && !heads[inactive].stopped())
        std::swap(active, inactive);
    if (heads[inactive].stopped()) {
        heads[inactive].fade = 0.0;
        if (deferredCut && requested)
            runDeferredCut();
    }
    // The stop is finished only after both fades have ended, since completeStop moves the heads.
    if (!requested && heads[0].stopped() && heads[1].stopped()) {
        audible = 0;
        completeStop();
    }
    return out;
}

namespace {

// One steady head over a run of samples: read, then step, stopping before the
// sample whose step passes the bound (that sample wraps, on the per-sample path).
template <bool Forward, bool Looping, typename Read>
uint32_t steadyRun(double& position, double rate, double gain, double bound, double* outLeft, double* outRight,
                   uint32_t count, Read read)
{
    double p = position;
    uint32_t k = 0;
    for (; k < count; ++k) {
        const double next = p + rate;
        // The end bound is exclusive and the start bound inclusive. With end 200 and rate 1,
        // position 198 is rendered, but 199 is not, because its next step reaches 200; the
        // position stays at 199 for the per-sample path.
        if (Looping && (Forward ? next >= bound : next < bound))
            break;
        double l, r;
        read(p, l, r);
        // Adding to 0.0 turns a negative zero into a positive one, as summing into a cleared
        // output does.
        outLeft[k] = 0.0 + l * gain;
        outRight[k] = 0.0 + r * gain;
        p = next;
    }
    position = p;
    return k;
}

template <typename Read>
uint32_t steadyRunIn(double& position, double rate, double gain, bool looping, uint32_t windowStart, uint32_t windowEnd,
                     double* outLeft, double* outRight, uint32_t count, Read read)
{
    // Without looping there is no bound to test, so the 0.0 passed here is never used. Rate 0
    // counts as forward.
    if (!looping)
        return steadyRun<true, false>(position, rate, gain, 0.0, outLeft, outRight, count, read);
    if (rate >= 0.0)
        return steadyRun<true, true>(position, rate, gain, double(windowEnd), outLeft, outRight, count, read);
    return steadyRun<false, true>(position, rate, gain, double(windowStart), outLeft, outRight, count, read);
}

} // namespace

// Renders up to count samples of a single steady head, overwriting the outputs, and returns how
// many it wrote. A result below count, including 0, means the next sample needs renderSample, for
// instance because it wraps.
uint32_t HeadPair::renderSteadyRun(const double* left, const double* right, uint32_t frames, double* outLeft,
                                   double* outRight, uint32_t count)
{
    PlayHead& h = heads[active];
    if (!isSteady() || left == nullptr || right == nullptr || frames == 0 || bufferFrames == 0)
        return 0;
    const double gain = h.gain();
    const uint32_t n = bufferFrames;
    const uint32_t ws = windowStart;
    const uint32_t we = windowEnd;
    // Where every position of the run (and the one after it, which the wrap test
    // looks at), with a frame to spare for the rounding of the summed steps, keeps
    // its taps inside the frames a read indexes directly and short of the bound,
    // each sample is one cubic read and one step.
    const double rate = h.rate;
    // For position 1000, rate 1 and count 256, the range tested is 999 to 1257. With window and
    // buffer both 0 to 2000, the whole run qualifies for the direct loop.
    const double last = h.position + double(count) * rate;
    const double lowest = std::min(h.position, last) - 1.0;
    const double highest = std::max(h.position, last) + 1.0;
    const bool folded = foldReads && we <= n;
    // Folded reads change behaviour at the window bounds, so there the direct loop must stay
    // inside the window rather than just inside the buffer.
    const double readLo = folded ? double(ws) : 0.0;
    const double readHi = folded ? double(we) : double(n);
    const bool noWrap = !looping || (rate >= 0.0 ? highest < double(we) : lowest >= double(ws));
    if (noWrap && lowest >= readLo + 1.0 && highest + 3.0 < readHi) {
        const StereoLanes g{gain, gain};
        const StereoLanes zero{0.0, 0.0};
        double p = h.position;
        for (uint32_t k = 0; k < count; ++k) {
            const StereoLanes s = zero + cubicAtInteriorPosition(left, right, p) * g;
            outLeft[k] = s[0];
            outRight[k] = s[1];
            p += rate;
        }
        h.position = p;
        // Clears the idle head's fade, as renderSample does, so both paths leave the same state.
        heads[inactive].fade = 0.0;
        return count;
    }
    uint32_t done;
    if (foldReads)
        done = steadyRunIn(
            h.position, h.rate, gain, looping != 0, ws, we, outLeft, outRight, count,
            [=](double p, double& l, double& r) { readCubicInWindowStereo(left, right, n, ws, we, p, l, r); });
    else
        done = steadyRunIn(h.position, h.rate, gain, looping != 0, ws, we, outLeft, outRight, count,
                           [=](double p, double& l, double& r) { readCubicWrappedStereo(left, right, n, p, l, r); });
    if (done > 0)
        heads[inactive].fade = 0.0;
    return done;
}

// Sends the active head into a fade out and starts the other at the target from silence, then
// swaps their roles. The inactive head is overwritten, so it must be free. The outgoing head keeps
// its own rate, so the two fades can differ in length when the rates differ.
void HeadPair::startCrossfade(double target, double rate, bool wrapTarget, const char* kind)
{
    PlayHead& a = heads[active];
    PlayHead& b = heads[inactive];
    const PlayHead oldActive = a;
    const uint8_t oldInactiveState = b.state;
    if (!a.stopped())
        a.state = uint8_t(HeadState::FadeOut); // from the level it has now
    b.position = wrapTarget ? wrapToBuffer(target) : target;
    b.rate = rate;
    b.fade = 0.0;
    b.state = uint8_t(HeadState::FadeIn);
    // Comes after the state changes because the step depends on the state.
    updateFadeStep(a);
    updateFadeStep(b);
    std::swap(active, inactive);
    if (headTraceEnabled()) {
        const PlayHead& na = heads[active];
        const PlayHead& ni = heads[inactive];
        headTrace("[HEADDBG_CUT kind=%s audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} "
                  "oldInactiveState=%s newActive{phase=%.2f rate=%.4f state=%s} newInactive{phase=%.2f rate=%.4f "
                  "state=%s}]\n",
                  kind, int(audible), target, oldActive.position, oldActive.rate, headStateName(oldActive.state),
                  headStateName(oldInactiveState), na.position, na.rate, headStateName(na.state), ni.position, ni.rate,
                  headStateName(ni.state));
    }
}

// Continues from the opposite bound: the window start going forward, the window end in reverse.
// The target is not wrapped, because a window end equal to bufferFrames would turn into 0 and put
// a reversed head at the wrong end.
void HeadPair::wrapCut()
{
    const PlayHead& a = heads[active];
    const double target = a.rate >= 0.0 ? double(windowStart) : double(windowEnd);
    startCrossfade(target, a.rate, false, "wrap");
}

void HeadPair::runDeferredCut()
{
    deferredCut = 0;
    startCrossfade(deferredTarget, deferredRate, true, "explicit");
}

// Moves playback to a target at a new rate, ignoring non-finite values. A silent pair is moved
// directly, a stopping pair only records the target for later, and a playing pair crossfades.
void HeadPair::cut(double target, double rate)
{
    rate = clampRate(rate);
    if (!std::isfinite(target) || !std::isfinite(rate))
        return;
    if (!audible) {
        const PlayHead old = heads[active];
        placeHead(heads[active], target, rate, true);
        placeHead(heads[inactive], heads[active].position, rate, false);
        deferredCut = 0;
        if (headTraceEnabled())
            headTrace("[HEADDBG_CUT kind=explicit audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} "
                      "newActive{phase=%.2f rate=%.4f state=%s} inactiveState=%s]\n",
                      int(audible), target, old.position, old.rate, headStateName(old.state), heads[active].position,
                      heads[active].rate, headStateName(heads[active].state), headStateName(heads[inactive].state));
        return;
    }
    if (!requested) {
        // Stopping: the fading heads finish where they are; playback resumes (and the
        // transport reports) at the target.
        stopPosition = wrapToBuffer(target);
        stopRate = rate;
        stopRateSet = 1;
        stopMoved = 1;
        return;
    }
    // Both heads are in use, so the cut waits for renderSample to find one free. A newer cut
    // replaces the waiting one: only the last target is played.
    if (!heads[inactive].stopped()) {
        deferredCut = 1;
        deferredTarget = target;
        deferredRate = rate;
        return;
    }
    startCrossfade(target, rate, true, "explicit");
}

// Starts or stops playback through fades. Repeating the current request only refreshes the fade
// steps, so a second stop does not overwrite the resume position recorded by the first.
void HeadPair::setPlaying(bool on)
{
    const bool wasRequested = requested != 0;
    requested = on ? 1 : 0;
    if (on) {
        if (!audible) {
            stopPending = 0;
            PlayHead& a = heads[active];
            a.state = uint8_t(HeadState::FadeIn);
            placeHead(heads[inactive], a.position, a.rate, false);
            audible = 1;
        } else if (stopPending) {
            // The recorded target is copied out before the stop fields are cleared, because the
            // cut below still needs it.
            const bool moved = stopMoved != 0;
            const double target = stopPosition;
            const double rate = stopRateSet ? stopRate : heads[active].rate;
            stopPending = 0;
            stopPosition = 0.0;
            stopMoved = 0;
            stopRateSet = 0;
            if (moved) {
                // A seek arrived during the stop fade: resume at its target.
                for (PlayHead& h : heads)
                    updateFadeStep(h);
                cut(target, rate);
            } else {
                // Only the head that was carrying the loop comes back; a head that
                // was already leaving (an earlier cut) keeps fading out.
                PlayHead& a = heads[active];
                if (a.state == uint8_t(HeadState::FadeOut))
                    a.state = uint8_t(HeadState::FadeIn);
            }
        }
    } else if (wasRequested) {
        stopPending = 1;
        // The heads keep moving during the stop fade, so the position is taken now; playback later
        // resumes where the stop was requested, not where the fade ended.
        stopPosition = heads[active].position;
        stopMoved = 0;
        stopRateSet = 0;
        // A cut still waiting for a free head becomes the resume target, so a seek just before a
        // stop is not lost.
        if (deferredCut) {
            stopPosition = wrapToBuffer(deferredTarget);
            stopRate = deferredRate;
            stopRateSet = 1;
            stopMoved = 1;
            deferredCut = 0;
        }
        for (PlayHead& h : heads)
            if (h.state == uint8_t(HeadState::Playing) || h.state == uint8_t(HeadState::FadeIn))
                h.state = uint8_t(HeadState::FadeOut); // from the level it has now
    }
    // Both requested and the head states may have changed, which can switch a fade between the
    // stop step and the rate-scaled one.
    for (PlayHead& h : heads)
        updateFadeStep(h);
    if (!requested && heads[0].stopped() && heads[1].stopped() && audible) {
        audible = 0;
        completeStop();
    }
}

// Places both silent heads at the resume position, with the rate of the last cut if one was
// recorded, otherwise the active head's. Does nothing without a pending stop.
void HeadPair::completeStop()
{
    if (!stopPending)
        return;
    const double rate = stopRateSet ? stopRate : heads[active].rate;
    placeHead(heads[active], stopPosition, rate, true);
    placeHead(heads[inactive], heads[active].position, rate, false);
    stopPending = 0;
    stopMoved = 0;
    stopRateSet = 0;
}

// Stops at once, without a fade. A stop already under way keeps its recorded target; otherwise the
// active head's position is used. A waiting cut is discarded along with its target.
void HeadPair::park()
{
    audible = 0;
    requested = 0;
    deferredCut = 0;
    if (!stopPending) {
        stopPending = 1;
        stopPosition = heads[active].position;
        stopRateSet = 0;
    }
    completeStop();
}

// Changes the active head only; a head fading out keeps the rate it had. If a stop has already
// recorded a rate, completeStop uses that one instead.
void HeadPair::setActiveRate(double rate)
{
    rate = clampRate(rate);
    PlayHead& a = heads[active];
    if (a.rate == rate)
        return;
    a.rate = rate;
    updateFadeStep(a);
    updateFadeStep(heads[inactive]);
}

// Zero removes the limit. The new step also applies to a fade in progress, which goes on from its
// present level.
void HeadPair::setFadeSampleLimit(uint64_t samples)
{
    if (samples == fadeSampleLimit)
        return;
    fadeSampleLimit = samples;
    updateFadeStep(heads[0]);
    updateFadeStep(heads[1]);
}

// Accepts 0 to 10 seconds. At 0 the fade length is held at one sample, so at rate 1 a fade
// completes in a single step.
void HeadPair::setFadeSecondsAndSteps(double seconds)
{
    fadeSeconds = clamp0To10(seconds);
    updateFadeStep(heads[0]);
    updateFadeStep(heads[1]);
}

// During a stop fade requested is 0 while audible is still 1; fullStop turns 1 only when neither
// head sounds.
HeadPairStatus HeadPair::status() const
{
    HeadPairStatus s;
    s.requested = requested;
    s.audible = audible;
    s.fullStop = (!requested && heads[0].stopped() && heads[1].stopped()) ? 1 : 0;
    s.position = transportPosition();
    return s;
}

} // namespace yemt

#pragma once
// Two crossfading play heads of one voice. Whenever the play position has to jump
// (window bound, seek, periodic reset, window change) the audible head fades out
// where it is while the other fades in at the new place; start and stop fade too.
//
// Thread: everything here runs on the audio thread (inside Voice::render and the
// voice operations the engine applies at the start of a block).

#include "engine/EngineTypes.h"

#include <cstdint>

namespace yemt {

struct PlayHead {
    uint8_t state = 0; // HeadState
    double position = 0.0;
    double rate = 1.0;
    double fade = 0.0;
    double fadeStep = 0.0;

    void reset()
    {
        state = 0;
        position = 0.0;
        rate = 1.0;
        fade = 0.0;
        fadeStep = 0.0;
    }
    bool stopped() const { return state == uint8_t(HeadState::Stopped); }
    double gain() const;
    void stepFade();
    // Moves the head; reports whether it passed the window bound in its direction.
    bool advance(uint32_t windowStart, uint32_t windowEnd, bool looping)
    {
        position += rate;
        if (!looping)
            return false;
        return rate >= 0.0 ? position >= double(windowEnd) : position < double(windowStart);
    }
};

struct HeadPairSample {
    double left = 0.0;
    double right = 0.0;
    uint8_t wrapped = 0;
};

struct HeadPairStatus {
    uint8_t requested = 0;
    uint8_t audible = 0;
    uint8_t fullStop = 0;
    double position = 0.0;
};

class HeadPair {
public:
    void prepare(uint32_t frames, uint32_t windowStart, uint32_t windowEnd, double sampleRate, double fadeSeconds);

    HeadPairSample renderSample(const double* left, const double* right, uint32_t frames);
    // The common case block by block: while one head plays at full level, the
    // other is silent and no cut waits, renders up to `count` samples into
    // outLeft/outRight (overwriting them) exactly as renderSample would, stopping
    // before the first sample whose step would pass the window bound. Returns the
    // samples rendered: 0 when the pair is not in that case.
    uint32_t renderSteadyRun(const double* left, const double* right, uint32_t frames, double* outLeft,
                             double* outRight, uint32_t count);

    void cut(double target, double rate);
    void wrapCut();
    void setPlaying(bool on);
    void completeStop();
    void park();
    void setActiveRate(double rate);
    void setFadeSecondsAndSteps(double seconds);
    // Fades last at most this many samples whatever the fade time and rate (0: no
    // limit): periodic jumps closer together than the fade time would otherwise
    // start each crossfade before the last one ended, and the loop would fade away.
    void setFadeSampleLimit(uint64_t samples);
    void placeHead(PlayHead& head, double position, double rate, bool wrapToBuffer);
    void updateFadeStep(PlayHead& head);
    void setWindow(uint32_t start, uint32_t end); // bound clamp applied
    void setLooping(bool on) { looping = on ? 1 : 0; }
    // Where the frames beyond the window hold no recorded material, reads past the
    // window bound fold back into the window so a wrap crossfade joins end to start.
    void setFoldReadsIntoWindow(bool on) { foldReads = on ? 1 : 0; }
    bool foldsReadsIntoWindow() const { return foldReads != 0; }

    HeadPairStatus status() const;
    double transportPosition() const { return stopPending ? stopPosition : heads[active].position; }
    double activeRate() const { return heads[active].rate; }
    double inactiveRate() const { return heads[inactive].rate; }
    const PlayHead& activeHead() const { return heads[active]; }
    const PlayHead& inactiveHead() const { return heads[inactive]; }
    // One head plays at full level, the other is silent and no cut waits: the case
    // renderSteadyRun renders.
    bool isSteady() const
    {
        return audible && requested && !deferredCut && heads[active].state == uint8_t(HeadState::Playing)
               && heads[inactive].stopped();
    }
    bool isAudible() const { return audible != 0; }
    bool isRequested() const { return requested != 0; }
    bool isStopPending() const { return stopPending != 0; }
    bool hasDeferredCut() const { return deferredCut != 0; }
    uint32_t windowStartFrame() const { return windowStart; }
    uint32_t windowEndFrame() const { return windowEnd; }
    double fadeTimeSeconds() const { return fadeSeconds; }

    // Trace hook: set by the voice so cuts can be reported with its number.
    uint32_t traceVoice = 0xFFFFFFFFu;

private:
    double readHead(const PlayHead& head, const double* data) const;
    // Adds the head's stereo read at its fade gain to out.
    void addHead(const PlayHead& h, const double* left, const double* right, HeadPairSample& out) const;
    double wrapToBuffer(double position) const;
    void startCrossfade(double target, double rate, bool wrapToBufferFlag, const char* kind);
    void runDeferredCut();

    PlayHead heads[2];
    uint32_t active = 0;
    uint32_t inactive = 1;
    uint32_t bufferFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 1;
    double sampleRate = 48000.0;
    double fadeSeconds = 0.01;
    uint64_t fadeSampleLimit = 0;
    uint8_t audible = 1;
    uint8_t requested = 1;
    uint8_t stopPending = 0;
    double stopPosition = 0.0;
    uint8_t looping = 1;
    uint8_t foldReads = 0;
    // A cut asked for while the previous crossfade still sounds waits until the
    // outgoing head is silent: taking that head over would drop it mid-fade (a click).
    uint8_t deferredCut = 0;
    double deferredTarget = 0.0;
    double deferredRate = 1.0;
    // Set when a seek arrives during a stop fade: the stop position was moved there.
    uint8_t stopMoved = 0;
    uint8_t stopRateSet = 0;
    double stopRate = 1.0;
};

} // namespace yemt

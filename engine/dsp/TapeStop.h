#pragma once

// The tape-stop ramp of one loop: a factor from 1/128 to 1 that scales the
// loop's play rate. It glides along a smoothstep in the logarithm of the speed
// (so the pitch moves evenly) over the loop's fade time: down to 1/128 when
// playback stops (modes 2 and 3), up from 1/128 when it starts (modes 1 and 3).
// In mode 2 a start puts the factor back to 1 at once, so a loop stopped like
// tape never resumes at the stopped speed.
//
// Threads:
//  - setMode() and playbackChanged(): any thread; they only post requests;
//  - applyRequests() (once at the start of a block, with the voice's fade time
//    and sample rate) and next() (once per sample): the audio thread;
//  - reset(), setFactor() and startRamp() act at once: call them on the audio
//    thread or while the voice is not rendered.

#include "engine/EngineTypes.h"
#include "engine/dsp/CopyableAtomic.h"

#include <atomic>
#include <cstdint>

namespace yemt {

class TapeStop {
public:
    static constexpr double kMinFactor = 1.0 / 128.0;

    // Any thread. Mode none puts the factor back to 1.
    void setMode(TapeStopMode mode);
    void playbackChanged(bool playing);

    TapeStopMode mode() const { return mode_.load(std::memory_order_relaxed); }

    // Audio thread.
    void applyRequests(double fadeSeconds, double sampleRate);
    double next();

    // Immediate.
    void reset();
    void setFactor(double factor);
    void startRamp(double from, double to, double fadeSeconds, double sampleRate);

    double factor() const { return factor_; }
    double target() const { return target_; }
    bool isRamping() const { return active_; }

private:
    enum Edge : std::uint8_t { NoEdge = 0, Started = 1, Stopped = 2 };

    CopyableAtomic<TapeStopMode> mode_{TapeStopMode::None};
    CopyableAtomic<bool> resetRequested_{false};
    CopyableAtomic<std::uint8_t> pendingEdge_{NoEdge};

    double factor_ = 1.0;
    double progress_ = 1.0;
    double step_ = 1.0;
    double logStart_ = 0.0;
    double logDelta_ = 0.0;
    double target_ = 1.0;
    bool active_ = false;
};

} // namespace yemt

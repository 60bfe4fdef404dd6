#pragma once
// What each loop hears as input: a share of the engine's live input per channel,
// plus shares of the other loops' outputs of the previous block (loop-to-loop routing
// has a latency of exactly one block). A loop never hears itself.
//
// Threads: the gain setters from any thread (each gain is a relaxed atomic, so the
// audio thread sees the old or the new value of each number); mixVoiceInputs and
// rememberOutputs on the audio thread.

#include "engine/EngineTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace yemt {

struct GainPairResult {
    EngineStatus status = EngineStatus::ok;
    double left = 0.0;
    double right = 0.0;
};

class RoutingMatrix {
public:
    explicit RoutingMatrix(uint32_t capacity);

    GainPairResult liveInputGain(uint32_t slot) const;
    EngineStatus setLiveInputGain(uint32_t slot, double left, double right);
    GainPairResult routeGain(uint32_t destination, uint32_t source) const;
    EngineStatus setRouteGain(uint32_t destination, uint32_t source, double left, double right);
    // Zeroes a slot's live-input pair and its whole row and column (loop release).
    void clearSlot(uint32_t slot);

    EngineStatus mixVoiceInputs(uint32_t frames, const double* scaledInputLeft, const double* scaledInputRight,
                                double* const* voiceOutputLeft, double* const* voiceOutputRight,
                                double* const* voiceInputLeft, double* const* voiceInputRight, const uint32_t* active,
                                uint32_t activeCount);
    void rememberOutputs(uint32_t frames) { lastBlockFrames = frames; }
    uint32_t previousBlockFrames() const { return lastBlockFrames; }

private:
    struct Pair {
        std::atomic<double> left{0.0};
        std::atomic<double> right{0.0};
    };
    bool validSlot(uint32_t slot) const { return slot != kNoSlot && slot < capacity; }

    uint32_t capacity;
    std::unique_ptr<Pair[]> liveInputGains;
    std::unique_ptr<Pair[]> routeGains; // [destination x capacity + source]
    uint32_t lastBlockFrames = 0;
};

} // namespace yemt

#pragma once
// The stored copy of the values last applied to one loop's engine voice: the
// loop's control values plus the ramp times of pan and volume changes.
// Plain data.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"

#include <optional>

namespace yemt {

struct LoopParameters : LoopControlValues {
    double panSmoothingSeconds = 0.05;
    double volumeSmoothingSeconds = 0.05;

    const LoopControlValues& controlValues() const { return *this; }
};

// Every value copied, smoothing times 0.05 s, the modes and the live input clamped.
LoopParameters makeLoopParameters(const LoopControlValues& values);

// One optional value per stored field (the loop input percentages excepted).
struct LoopParametersPatch {
    std::optional<double> pan, panSmoothingSeconds, volumeDb, volumeSmoothingSeconds, inputWriteGain, bufferKeepGain,
        bufferKeepFilterCutoffHz, loopStartSeconds, loopLengthSeconds, playbackRate, fadeTimeSeconds, sendBus1,
        tapeBias, tapePregain, tapeBassFrequency, tapeBassBoost, tapeBassQ;
    std::optional<std::int32_t> tapeStopMode;
    std::optional<double> postLowpassFrequencyHz, postLowpassQ, postHighpassFrequencyHz, postHighpassQ,
        noteAttackSeconds, noteDecaySeconds, noteSustainLevel, noteReleaseSeconds, noteStartPercent, resetEverySeconds,
        resetToPercent;
    std::optional<std::int32_t> midiChannelMode, noteMode, recordMode;
    std::optional<double> inputLivePercent;
    std::optional<bool> dawSyncEnabled;
};

} // namespace yemt

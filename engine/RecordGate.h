#pragma once
// Decides, sample by sample, whether a voice records and with which gains: the keep
// gain multiplies what the buffer holds, the write gain the new input. A recording
// starts with a 10 ms fade-in on sine and cosine curves, ends with a held tail, then
// fades out over 10 ms on the mirrored curves.
//
// Thread: audio thread only (inside Voice::render); the voice feeds it the settings
// other threads stored.

#include "engine/EngineTypes.h"

#include <cstdint>

namespace yemt {

enum class RecordGateState : uint8_t { Idle = 0, Recording = 1, Tail = 2 };

struct RecordGateOutput {
    RecordGateState state = RecordGateState::Idle;
    double keep = 1.0;
    double write = 0.0;
    uint8_t tailBegan = 0;
    // The gate is idle again in this sample, after a take's tail faded out.
    uint8_t finished = 0;
    uint8_t reverse = 0;
};

double rampFraction(uint64_t i, uint64_t n);

class RecordGate {
public:
    explicit RecordGate(double sampleRate = 48000.0);

    EngineStatus setSampleRate(double sampleRate);
    void setTailSeconds(double seconds);
    void setRequested(bool on) { requested = on ? 1 : 0; }
    EngineStatus setOnceFrames(uint64_t frames);
    void setContinuous(bool on) { continuous = on ? 1 : 0; }
    void setKeepGain(double gain);
    void setWriteGain(double gain);
    RecordGateState state() const { return stateValue; }
    // Idle, and the last step reported idle too (the take's end is reported).
    bool isIdle() const { return stateValue == RecordGateState::Idle && !finishPending; }
    bool isRequested() const { return requested != 0; }
    // Recording that only a new request (between blocks) can end: continuous, the
    // request standing. A "Once" take may end at any sample.
    bool staysRecording() const
    {
        return stateValue == RecordGateState::Recording && requested && continuous && !finishPending;
    }
    void finishFadeIn();
    // The common sample of a take: continuous, past its fade-in, the request
    // standing. Such a step only counts and hands out the current gains.
    bool takesSteadySteps() const
    {
        return stateValue == RecordGateState::Recording && requested && continuous && fadeInDone && !finishPending;
    }
    // What n steps do while takesSteadySteps(): count the samples.
    void skipSteadySamples(uint64_t n) { sampleCount += n; }
    double currentKeepGain() const { return keepGain; }
    double currentWriteGain() const { return writeGain; }
    // Inline: the common sample of a take (continuous, past its fade-in) takes
    // the gains and counts; everything else goes through stepAny.
    RecordGateOutput step(double rate)
    {
        if (takesSteadySteps()) {
            ++sampleCount;
            RecordGateOutput out;
            out.state = RecordGateState::Recording;
            out.keep = keepGain;
            out.write = writeGain;
            return out;
        }
        return stepAny(rate);
    }
    // What n steps do while idle (isIdle) and not requested: count the samples.
    void skipIdleSamples(uint64_t n) { sampleCount += n; }
    uint64_t fadeLength() const { return fadeFrames; }
    double tailSecondsSetting() const { return tailSeconds; }

private:
    RecordGateOutput stepAny(double rate);

    double sampleRate = 48000.0;
    uint8_t continuous = 1;
    uint8_t requested = 0;
    double tailSeconds = 0.0;
    double writeGain = 1.0;
    double keepGain = 1.0;
    uint64_t onceFrames = 1;
    RecordGateState stateValue = RecordGateState::Idle;
    // The fade-out ended in the last step: the next step reports the take finished.
    uint8_t finishPending = 0;
    uint64_t sampleCount = 0;
    uint64_t recordStartCount = 0;
    uint64_t fadeFrames = 480;
    uint8_t fadeInDone = 1;
    uint64_t fadeInCounter = 0;
    double keepStartGain = 1.0;
    double writeStartGain = 1.0;
    uint8_t reverse = 0;
    uint8_t fadingOut = 0;
    uint64_t tailFrames = 0;
    uint64_t tailCounter = 0;
    uint64_t fadeOutCounter = 0;
    double keepTailGain = 1.0;
    double writeTailGain = 1.0;
};

} // namespace yemt

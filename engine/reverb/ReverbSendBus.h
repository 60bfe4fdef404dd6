#pragma once

// The engine's one shared effect return. Every rendered voice is added into
// the bus input scaled by its slot's send gain; the bus runs the sum through
// the plate reverb and, while a shimmer amount is set, the shimmer network,
// and adds both into the engine's mix under a bus level. Eight reverb
// parameters glide to their targets; a gate stops the reverb after one second
// without any send and fades the level out.
//
// Threads:
//  - the parameter, slew and send-level setters may be called from any thread
//    (message thread, grid thread, the audio thread's control phase): they
//    check, clamp and store into atomics; the audio thread picks the values up
//    at the start of its next process() and slews there, so a value set during
//    a block is heard from the next block;
//  - beginBlock(), addVoiceSend() and process() run on the audio thread and
//    allocate nothing while blocks stay within the prepared size;
//  - prepare() and reset() run while the audio thread does not process.
//
// Beyond the plain return path the bus keeps itself healthy: non-finite or
// absurd input samples are neutralised before the reverb, a reverb that
// produced something non-finite is silenced at once, the delay lines are
// cleared while the bus idles so that reopening never replays a frozen tail,
// and denormals are flushed while it processes.

#include "engine/EngineTypes.h"
#include "engine/reverb/FVerbHost.h"
#include "engine/reverb/ShimmerCore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace yemt {

enum class ReverbParameter : std::uint8_t {
    Predelay = 0,  // ms, 0..300
    InputAmount,   // %, 0..100
    InputLowpass,  // Hz, 1..20000
    InputHighpass, // Hz, 1..1000
    Damping,       // Hz, 10..20000
    ModFrequency,  // Hz, 0.01..4
    ModDepth,      // ms, 0..10
    Shimmer,       // %, 0..200
};
constexpr int kReverbParameterCount = 8;

class ReverbSendBus {
public:
    static constexpr double kDefaultSlewSeconds = 0.1;
    static constexpr double kLevelRampSeconds = 0.05;
    // Floats of reverb state zeroed per idle block while the tail is cleared.
    static constexpr std::size_t kIdleClearSliceFloats = 32768;

    ReverbSendBus();
    ~ReverbSendBus();
    ReverbSendBus(const ReverbSendBus&) = delete;
    ReverbSendBus& operator=(const ReverbSendBus&) = delete;

    // Not while processing.
    void prepare(double sampleRate, std::uint32_t maxBlockFrames, std::uint32_t voiceCapacity);
    void reset();

    // Audio thread.
    void beginBlock(std::uint32_t frames);
    EngineStatus addVoiceSend(std::uint32_t slot, const double* voiceLeft, const double* voiceRight,
                              std::uint32_t frames);
    EngineStatus process(double* mixLeft, double* mixRight, std::uint32_t frames);

    // Any thread. Send levels are limited to 0..1; a level that is not finite
    // is refused with invalid_argument.
    EngineStatus setVoiceSendLevel(std::uint32_t slot, double gain);

    // Any thread. A value that is not finite is refused (invalid_argument);
    // others are limited to the parameter's range and become its target.
    EngineStatus setParameter(ReverbParameter parameter, double value);
    // Any thread. Negative or not finite: invalid_argument.
    EngineStatus setParameterSlewSeconds(ReverbParameter parameter, double seconds);

    EngineStatus setPredelayMs(double ms) { return setParameter(ReverbParameter::Predelay, ms); }
    EngineStatus setInputAmountPercent(double p) { return setParameter(ReverbParameter::InputAmount, p); }
    EngineStatus setInputLowpassHz(double hz) { return setParameter(ReverbParameter::InputLowpass, hz); }
    EngineStatus setInputHighpassHz(double hz) { return setParameter(ReverbParameter::InputHighpass, hz); }
    EngineStatus setDampingHz(double hz) { return setParameter(ReverbParameter::Damping, hz); }
    EngineStatus setModFrequencyHz(double hz) { return setParameter(ReverbParameter::ModFrequency, hz); }
    EngineStatus setModDepthMs(double ms) { return setParameter(ReverbParameter::ModDepth, ms); }
    EngineStatus setShimmerPercent(double p) { return setParameter(ReverbParameter::Shimmer, p); }

    EngineStatus setPredelaySlewSeconds(double s) { return setParameterSlewSeconds(ReverbParameter::Predelay, s); }
    EngineStatus setInputAmountSlewSeconds(double s)
    {
        return setParameterSlewSeconds(ReverbParameter::InputAmount, s);
    }
    EngineStatus setInputLowpassSlewSeconds(double s)
    {
        return setParameterSlewSeconds(ReverbParameter::InputLowpass, s);
    }
    EngineStatus setInputHighpassSlewSeconds(double s)
    {
        return setParameterSlewSeconds(ReverbParameter::InputHighpass, s);
    }
    EngineStatus setDampingSlewSeconds(double s) { return setParameterSlewSeconds(ReverbParameter::Damping, s); }
    EngineStatus setModFrequencySlewSeconds(double s)
    {
        return setParameterSlewSeconds(ReverbParameter::ModFrequency, s);
    }
    EngineStatus setModDepthSlewSeconds(double s) { return setParameterSlewSeconds(ReverbParameter::ModDepth, s); }
    EngineStatus setShimmerSlewSeconds(double s) { return setParameterSlewSeconds(ReverbParameter::Shimmer, s); }

    // Any thread: the last value a setter stored.
    double requestedValue(ReverbParameter parameter) const;
    double voiceSendLevel(std::uint32_t slot) const;

    // Audio-side state, as of the last process(); read it from the audio
    // thread or while it does not process.
    double parameterValue(ReverbParameter parameter) const;
    double parameterTarget(ReverbParameter parameter) const;
    std::uint32_t parameterSlewSteps(ReverbParameter parameter) const;
    double shimmerInEffect() const { return shimmerInEffect_; }
    bool isActive() const { return active_; }
    double level() const { return level_.current; }
    double levelTarget() const { return level_.target; }
    bool isTailClear() const { return !tailNeedsClear_; }
    std::uint32_t voiceCapacity() const { return voiceCapacity_; }
    double sampleRate() const { return sampleRate_; }
    const FVerbDSP* reverb() const { return host_.reverb(); }

private:
    // A ramp stepped once per block by the block's length.
    struct BlockRamp {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;
        std::uint32_t steps = 1;
        std::uint32_t count = 1;

        void setTarget(double x);
        void setSlew(double seconds, double sampleRate);
        double advance(std::uint32_t frames);
        void snap();
    };

    // The bus level, stepped per frame.
    struct LevelRamp {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;
        std::uint32_t steps = 2400;
        std::uint32_t count = 2400;

        void setTarget(double x);
        double next();
    };

    // A setter's hand-over to the audio thread.
    struct ParameterRequest {
        std::atomic<double> value{0.0};
        std::atomic<std::uint32_t> valueVersion{0};
        std::atomic<double> slewSeconds{0.0};
        std::atomic<std::uint32_t> slewVersion{0};
    };

    void pickUpParameterRequests();
    void pushParametersToReverb();
    void finishTailClear();
    void continueTailClear();
    static bool isValidSlot(std::uint32_t slot, std::uint32_t capacity);

    FVerbHost host_;
    ShimmerCore shimmer_;
    std::uint32_t voiceCapacity_ = 0;
    std::uint32_t blockFrames_ = 0;
    double sampleRate_ = 48000.0;
    std::unique_ptr<std::atomic<double>[]> sendGains_;

    std::vector<double> inputLeft_, inputRight_, reverbLeft_, reverbRight_, shimmerLeft_, shimmerRight_;

    bool anySend_ = false;
    bool active_ = false;
    std::uint64_t silentFrames_ = 0;
    std::uint64_t tailFrames_ = 48000;
    LevelRamp level_;

    ParameterRequest requests_[kReverbParameterCount];
    std::uint32_t seenValueVersion_[kReverbParameterCount] = {};
    std::uint32_t seenSlewVersion_[kReverbParameterCount] = {};
    BlockRamp ramps_[kReverbParameterCount];
    double shimmerInEffect_ = 0.0;

    bool tailNeedsClear_ = false;
    bool shimmerNeedsReset_ = false;
};

} // namespace yemt

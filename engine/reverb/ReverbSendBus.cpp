/*
 * Sums the voices' sends into one stereo input, runs it through the plate reverb and the shimmer,
 * and adds the result to the mix under a level that fades in and out. A block is beginBlock, then
 * addVoiceSend for each sending voice, then process, all with one frame count; beginBlock is what
 * empties the input sum. Setters leave a value and a raised version number in atomics, and process
 * picks them up once a block and ramps towards them. After a long enough run without sends the bus
 * fades out, goes idle and clears its tail in slices over the idle blocks.
 */
#include "engine/reverb/ReverbSendBus.h"

#include "engine/dsp/SampleGuard.h"
#include "engine/dsp/ScopedFlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace yemt {

namespace {

// Differences this small count as arrived, for the ramps and for the tests of whether a level is
// audible.
constexpr double kEpsilon = 1e-12;
constexpr std::uint32_t kInvalidSlot = 0xFFFFFFFFu;

struct ParameterSpec {
    double min;
    double max;
    double prepareValue;
};

// Rows are indexed by the numeric value of ReverbParameter, so their order must match that enum.
// min and max limit what setParameter stores; prepareValue is what prepare puts in effect.
constexpr ParameterSpec kSpecs[kReverbParameterCount] = {
    {0.0, 300.0, 150.0},     // predelay ms
    {0.0, 100.0, 100.0},     // input amount %
    {1.0, 20000.0, 10000.0}, // input low-pass Hz
    {1.0, 1000.0, 100.0},    // input high-pass Hz
    {10.0, 20000.0, 5500.0}, // damping Hz
    {0.01, 4.0, 1.0},        // modulation frequency Hz
    {0.0, 10.0, 0.5},        // modulation depth ms
    {0.0, 200.0, 0.0},       // shimmer %
};

int indexOf(ReverbParameter p)
{
    return int(p);
}

void zeroFront(std::vector<double>& v, std::uint32_t frames)
{
    std::fill(v.begin(), v.begin() + std::min<std::size_t>(frames, v.size()), 0.0);
}

} // namespace

// ---- ramps ----

void ReverbSendBus::BlockRamp::setTarget(double x)
{
    target = x;
    // With fewer than two steps, or nothing left to travel, the value lands at once; count equal
    // to steps marks a ramp as finished.
    if (steps < 2 || std::fabs(x - current) <= kEpsilon) {
        current = x;
        step = 0.0;
        count = steps;
    } else {
        step = (x - current) / double(steps);
        count = 0;
    }
}

void ReverbSendBus::BlockRamp::setSlew(double seconds, double sampleRate)
{
    // Written as a negated comparison so that NaN becomes 0 along with negative times.
    if (!(seconds > 0.0))
        seconds = 0.0;
    if (seconds == 0.0 || !(sampleRate > 0.0)) {
        steps = 1;
        current = target;
        count = 1;
        step = 0.0;
        return;
    }
    // Capped at the largest 32-bit count so the conversion below stays defined. At 48000 Hz, 0.01
    // s gives 480 steps.
    const double n = std::min(std::round(sampleRate * seconds), 4294967295.0);
    steps = std::max<std::uint32_t>(1, std::uint32_t(n));
    if (steps > 1) {
        // A ramp under way starts over from where it stands and takes the full new time to reach
        // its target.
        count = 0;
        step = (target - current) / double(steps);
    } else {
        current = target;
        count = steps;
        step = 0.0;
    }
}

void ReverbSendBus::BlockRamp::snap()
{
    current = target;
    count = steps;
}

double ReverbSendBus::BlockRamp::advance(std::uint32_t frames)
{
    if (frames == 0)
        return current;
    // Moves a whole block at a time, and a block that would reach or pass the end lands on the
    // target exactly. With 480 steps and blocks of 128, count goes 128, 256, 384; the fourth block
    // finds only 96 steps left and snaps.
    if (steps > 1 && count < steps && std::fabs(target - current) > kEpsilon && frames < steps - count) {
        count += frames;
        current += double(frames) * step;
        if (count >= steps || std::fabs(target - current) <= kEpsilon)
            snap();
        return current;
    }
    snap();
    return current;
}

void ReverbSendBus::LevelRamp::setTarget(double x)
{
    x = std::min(std::max(x, 0.0), 1.0);
    if (std::fabs(x - target) <= kEpsilon && std::fabs(x - current) <= kEpsilon)
        return;
    target = x;
    if (steps > 1) {
        count = 0;
        step = (x - current) / double(steps);
    } else {
        current = x;
        step = 0.0;
        count = steps;
    }
}

double ReverbSendBus::LevelRamp::next()
{
    // Landing on target itself removes the rounding error that repeated additions of step leave
    // behind.
    if (count >= steps || std::fabs(target - current) <= kEpsilon) {
        current = target;
        return current;
    }
    current += step;
    ++count;
    if (count >= steps || std::fabs(target - current) <= kEpsilon)
        current = target;
    return current;
}

// ---- lifecycle ----

ReverbSendBus::ReverbSendBus()
{
    for (int k = 0; k < kReverbParameterCount; ++k) {
        ramps_[k] = BlockRamp{};
        requests_[k].value.store(0.0);
    }
}

ReverbSendBus::~ReverbSendBus() = default;

// Replaces the send gain array and resizes buffers, so it must not overlap with setters or block
// processing on other threads. All send gains return to 0, and the bus starts idle with its level
// closed.
void ReverbSendBus::prepare(double sampleRate, std::uint32_t maxBlockFrames, std::uint32_t voiceCapacity)
{
    voiceCapacity_ = voiceCapacity;
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;

    sendGains_ = voiceCapacity > 0 ? std::make_unique<std::atomic<double>[]>(voiceCapacity) : nullptr;
    for (std::uint32_t s = 0; s < voiceCapacity; ++s)
        sendGains_[s].store(0.0);

    host_.prepare(sampleRate, maxBlockFrames);
    host_.clear();
    shimmer_.prepare(sampleRate);
    shimmer_.reset();

    blockFrames_ = 0;
    anySend_ = false;
    active_ = false;
    silentFrames_ = 0;
    // One second of frames without a send, 48000 at 48 kHz, before the level starts to close.
    tailFrames_ = std::max<std::uint64_t>(1, std::uint64_t(sampleRate_));
    tailNeedsClear_ = false;
    shimmerNeedsReset_ = false;

    level_ = LevelRamp{};
    level_.steps = std::uint32_t(std::max(sampleRate_ * kLevelRampSeconds, 1.0));
    level_.count = level_.steps;

    for (int k = 0; k < kReverbParameterCount; ++k) {
        BlockRamp& r = ramps_[k];
        r = BlockRamp{};
        // current and target start equal, so the first blocks hold the prepared values instead of
        // ramping up to them.
        r.current = r.target = kSpecs[k].prepareValue;
        // Requests made before this prepare are superseded by it.
        requests_[k].value.store(kSpecs[k].prepareValue);
        requests_[k].slewSeconds.store(kDefaultSlewSeconds);
        // Taking the present versions as already seen keeps pickUpParameterRequests from acting on
        // older requests.
        seenValueVersion_[k] = requests_[k].valueVersion.load();
        seenSlewVersion_[k] = requests_[k].slewVersion.load();
        r.setSlew(kDefaultSlewSeconds, sampleRate_);
    }
    shimmerInEffect_ = 0.0;
    pushParametersToReverb();

    // Keeps the larger of the old size and the new maximum, and zeroes everything.
    for (auto* v : {&inputLeft_, &inputRight_, &reverbLeft_, &reverbRight_, &shimmerLeft_, &shimmerRight_})
        v->assign(std::max<std::size_t>(v->size(), maxBlockFrames), 0.0);
}

// Silences the sound but leaves send gains, parameter ramps and pending requests alone. The level
// restarts at 0, so the next send fades in again.
void ReverbSendBus::reset()
{
    host_.clear();
    shimmer_.reset();
    blockFrames_ = 0;
    anySend_ = false;
    active_ = false;
    silentFrames_ = 0;
    tailNeedsClear_ = false;
    shimmerNeedsReset_ = false;
    level_.current = 0.0;
    level_.target = 0.0;
    level_.step = 0.0;
    level_.count = level_.steps;
    for (auto* v : {&inputLeft_, &inputRight_, &reverbLeft_, &reverbRight_, &shimmerLeft_, &shimmerRight_})
        std::fill(v->begin(), v->end(), 0.0);
}

// ---- setters (any thread) ----

bool ReverbSendBus::isValidSlot(std::uint32_t slot, std::uint32_t capacity)
{
    return slot != kInvalidSlot && slot < capacity;
}

EngineStatus ReverbSendBus::setVoiceSendLevel(std::uint32_t slot, double gain)
{
    if (!isValidSlot(slot, voiceCapacity_))
        return EngineStatus::invalid_voice_id;
    // Clamping with min and max would let NaN through, so non-finite gains are refused before it.
    if (!std::isfinite(gain))
        return EngineStatus::invalid_argument;
    sendGains_[slot].store(std::min(std::max(gain, 0.0), 1.0), std::memory_order_relaxed);
    return EngineStatus::ok;
}

double ReverbSendBus::voiceSendLevel(std::uint32_t slot) const
{
    if (!isValidSlot(slot, voiceCapacity_))
        return 0.0;
    return sendGains_[slot].load(std::memory_order_relaxed);
}

EngineStatus ReverbSendBus::setParameter(ReverbParameter parameter, double value)
{
    const int k = indexOf(parameter);
    if (k < 0 || k >= kReverbParameterCount || !std::isfinite(value))
        return EngineStatus::invalid_argument;
    ParameterRequest& r = requests_[k];
    // The value is stored before its version is raised with release order; a reader that sees the
    // new version with acquire order therefore sees this value or a later one. Out-of-range values
    // are limited, not refused: a predelay of 500 is stored as 300.
    r.value.store(std::min(std::max(value, kSpecs[k].min), kSpecs[k].max), std::memory_order_relaxed);
    r.valueVersion.fetch_add(1, std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus ReverbSendBus::setParameterSlewSeconds(ReverbParameter parameter, double seconds)
{
    const int k = indexOf(parameter);
    if (k < 0 || k >= kReverbParameterCount || !std::isfinite(seconds) || seconds < 0.0)
        return EngineStatus::invalid_argument;
    ParameterRequest& r = requests_[k];
    r.slewSeconds.store(seconds, std::memory_order_relaxed);
    r.slewVersion.fetch_add(1, std::memory_order_release);
    return EngineStatus::ok;
}

double ReverbSendBus::requestedValue(ReverbParameter parameter) const
{
    return requests_[indexOf(parameter)].value.load(std::memory_order_relaxed);
}

double ReverbSendBus::parameterValue(ReverbParameter parameter) const
{
    return ramps_[indexOf(parameter)].current;
}

double ReverbSendBus::parameterTarget(ReverbParameter parameter) const
{
    return ramps_[indexOf(parameter)].target;
}

std::uint32_t ReverbSendBus::parameterSlewSteps(ReverbParameter parameter) const
{
    return ramps_[indexOf(parameter)].steps;
}

// ---- audio thread ----

void ReverbSendBus::beginBlock(std::uint32_t frames)
{
    blockFrames_ = frames;
    // Growing allocates, which happens only for blocks longer than those prepared for.
    for (auto* v : {&inputLeft_, &inputRight_, &reverbLeft_, &reverbRight_, &shimmerLeft_, &shimmerRight_})
        if (v->size() < frames)
            v->resize(frames, 0.0);
    anySend_ = false;
    // Only the inputs need zeroing here, because voices add to them.
    zeroFront(inputLeft_, frames);
    zeroFront(inputRight_, frames);
}

EngineStatus ReverbSendBus::addVoiceSend(std::uint32_t slot, const double* voiceLeft, const double* voiceRight,
                                         std::uint32_t frames)
{
    if (!isValidSlot(slot, voiceCapacity_))
        return EngineStatus::invalid_voice_id;
    if (voiceLeft == nullptr || voiceRight == nullptr)
        return EngineStatus::null_pointer;
    // The first voice may open the block itself when no block length has been set since prepare or
    // reset.
    if (blockFrames_ == 0)
        beginBlock(frames);
    if (frames != blockFrames_)
        return EngineStatus::invalid_argument;
    const double gain = sendGains_[slot].load(std::memory_order_relaxed);
    // Leaves before anySend_ is set, so voices at zero gain do not keep the bus awake.
    if (gain == 0.0)
        return EngineStatus::ok;
    anySend_ = true;
    double* left = inputLeft_.data();
    double* right = inputRight_.data();
    // Two samples a vector: each lane takes the same product and sum as one
    // sample would (the same bits).
    typedef double Pair __attribute__((vector_size(16)));
    std::uint32_t i = 0;
    // memcpy is used because the buffers need not be aligned to 16 bytes. With 5 frames the pairs
    // cover 0 to 3 and the loop after this one takes frame 4.
    for (; i + 2 <= frames; i += 2) {
        Pair sumL, sumR, addL, addR;
        std::memcpy(&sumL, left + i, sizeof sumL);
        std::memcpy(&sumR, right + i, sizeof sumR);
        std::memcpy(&addL, voiceLeft + i, sizeof addL);
        std::memcpy(&addR, voiceRight + i, sizeof addR);
        sumL += addL * gain;
        sumR += addR * gain;
        std::memcpy(left + i, &sumL, sizeof sumL);
        std::memcpy(right + i, &sumR, sizeof sumR);
    }
    for (; i < frames; ++i) {
        left[i] += voiceLeft[i] * gain;
        right[i] += voiceRight[i] * gain;
    }
    return EngineStatus::ok;
}

void ReverbSendBus::pickUpParameterRequests()
{
    for (int k = 0; k < kReverbParameterCount; ++k) {
        ParameterRequest& r = requests_[k];
        // The slew is taken before the value so that a new target uses the new time. The other way
        // round, a parameter whose old slew was 0 would jump to its target before the longer slew
        // applied. Several requests between two blocks collapse into the latest one.
        const std::uint32_t slewVersion = r.slewVersion.load(std::memory_order_acquire);
        if (slewVersion != seenSlewVersion_[k]) {
            seenSlewVersion_[k] = slewVersion;
            ramps_[k].setSlew(r.slewSeconds.load(std::memory_order_relaxed), sampleRate_);
        }
        const std::uint32_t valueVersion = r.valueVersion.load(std::memory_order_acquire);
        if (valueVersion != seenValueVersion_[k]) {
            seenValueVersion_[k] = valueVersion;
            ramps_[k].setTarget(r.value.load(std::memory_order_relaxed));
        }
    }
}

void ReverbSendBus::pushParametersToReverb()
{
    // Shimmer is absent here because it is no parameter of the plate reverb; process hands it to
    // shimmer_ directly.
    host_.setPredelay(ramps_[indexOf(ReverbParameter::Predelay)].current);
    host_.setInputAmount(ramps_[indexOf(ReverbParameter::InputAmount)].current);
    host_.setInputLowpass(ramps_[indexOf(ReverbParameter::InputLowpass)].current);
    host_.setInputHighpass(ramps_[indexOf(ReverbParameter::InputHighpass)].current);
    host_.setDamping(ramps_[indexOf(ReverbParameter::Damping)].current);
    host_.setModFrequency(ramps_[indexOf(ReverbParameter::ModFrequency)].current);
    host_.setModDepth(ramps_[indexOf(ReverbParameter::ModDepth)].current);
}

// Does all the remaining clearing at once, since the reverb must not compute while only some of
// its slices are cleared.
void ReverbSendBus::finishTailClear()
{
    if (shimmerNeedsReset_)
        shimmer_.reset();
    host_.clearSignal();
    shimmerNeedsReset_ = false;
    tailNeedsClear_ = false;
}

// Does one piece of work per idle block: first the shimmer reset, then one slice of the delay
// lines each time. tailNeedsClear_ stays set until the last slice, so a send that arrives midway
// makes process call finishTailClear.
void ReverbSendBus::continueTailClear()
{
    if (!tailNeedsClear_)
        return;
    if (shimmerNeedsReset_) {
        shimmer_.reset();
        shimmerNeedsReset_ = false;
        return;
    }
    if (host_.clearSignalStep(kIdleClearSliceFloats))
        tailNeedsClear_ = false;
}

EngineStatus ReverbSendBus::process(double* mixLeft, double* mixRight, std::uint32_t frames)
{
    if (mixLeft == nullptr || mixRight == nullptr)
        return EngineStatus::null_pointer;
    if (blockFrames_ == 0)
        beginBlock(frames);
    if (frames != blockFrames_)
        return EngineStatus::invalid_argument;

    ScopedFlushDenormals flushDenormals;

    pickUpParameterRequests();
    // Ramps advance on idle blocks too, so parameters are already up to date when a send reopens
    // the bus.
    for (auto& r : ramps_)
        r.advance(frames);
    pushParametersToReverb();
    shimmerInEffect_ = ramps_[indexOf(ReverbParameter::Shimmer)].current;

    if (anySend_) {
        // Reopening after idling: whatever the tanks held is stale now.
        if (!active_ && tailNeedsClear_)
            finishTailClear();
        silentFrames_ = 0;
        active_ = true;
        level_.setTarget(1.0);
    } else {
        // With blocks of 480 frames at 48 kHz, the 100th silent block in a row brings the count to
        // 48000 and starts the fade.
        silentFrames_ += frames;
        if (silentFrames_ >= tailFrames_)
            level_.setTarget(0.0);
    }

    // The tail keeps running through the silence and the fade; only a closed, inactive bus takes
    // this exit, leaving the mix untouched.
    if (!(active_ || level_.current > kEpsilon || level_.target > 0.0)) {
        continueTailClear();
        return EngineStatus::ok;
    }

    double* inLeft = inputLeft_.data();
    double* inRight = inputRight_.data();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The guarded samples are written back, so the reverb and the shimmer both read them.
        inLeft[i] = guardSample(inLeft[i]);
        inRight[i] = guardSample(inRight[i]);
    }
    // The result needs no handling: when the reverb fails, the host has already silenced it and
    // returned a block of zeros.
    host_.process(inLeft, inRight, reverbLeft_.data(), reverbRight_.data(), frames);

    const bool shimmerHeard =
        shimmerInEffect_ > kEpsilon || ramps_[indexOf(ReverbParameter::Shimmer)].target > kEpsilon;
    // The percentage becomes a factor, so the maximum of 200 gives 2.0.
    if (shimmerHeard)
        shimmer_.process(inLeft, inRight, shimmerLeft_.data(), shimmerRight_.data(), int(frames),
                         shimmerInEffect_ / 100.0);

    const double* rvL = reverbLeft_.data();
    const double* rvR = reverbRight_.data();
    const double* shL = shimmerLeft_.data();
    const double* shR = shimmerRight_.data();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The level moves once per frame and applies equally to both channels. It scales only what
        // is added to the mix, not what feeds the reverb.
        const double gain = level_.next();
        const double left = shimmerHeard ? shL[i] + rvL[i] : rvL[i];
        const double right = shimmerHeard ? shR[i] + rvR[i] : rvR[i];
        mixLeft[i] += left * gain;
        mixRight[i] += right * gain;
    }

    // Goes idle only once the fade has finished and the silence still lasts. The tail is merely
    // marked stale here, which leaves the costly clearing to later idle blocks.
    if (level_.target <= 0.0 && level_.current <= kEpsilon && silentFrames_ >= tailFrames_) {
        active_ = false;
        zeroFront(reverbLeft_, frames);
        zeroFront(reverbRight_, frames);
        zeroFront(shimmerLeft_, frames);
        zeroFront(shimmerRight_, frames);
        tailNeedsClear_ = true;
        shimmerNeedsReset_ = true;
    }
    return EngineStatus::ok;
}

} // namespace yemt

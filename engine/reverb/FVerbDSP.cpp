/*
 * Stereo plate reverb: each input channel passes a predelay, two filters and four allpasses into
 * one half of a tank, and the halves feed each other through delayed outputs. compute turns the
 * parameters into smoother targets, then renders frame by frame or in chunks meant to give the
 * same values. Both forms share the smoothers, the modulator, the delay lines in one arena and the
 * frame counter n_, which moves on after both halves and the output taps are done. The lines have
 * to be laid out and the rate constants set before a block is processed; the constructor does
 * both.
 */
#include "engine/reverb/FVerbDSP.h"

#include "engine/ReferenceRendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yemt {

namespace {

// Capacities are powers of two so that an index wraps with a mask, also when the unsigned frame
// counter overflows. Each has to exceed the longest delay read from its line at 192 kHz: the
// second allpass group's 0.013116831 s is 2518 frames there, within 4096.
constexpr std::uint32_t kPredelayCapacity = 131072;
constexpr std::uint32_t kModulatedCapacity = 131072;
constexpr std::uint32_t kHistoryCapacity = 32768; // V and O of each half
constexpr std::uint32_t kAllpassCapacity[4] = {1024, 1024, 4096, 2048};
constexpr std::uint32_t kDampedCapacityA = 16384;
// Half B's damped line is the tightest fit: the right tap of 0.041262053 s is 7922 frames at 192
// kHz. A chunk is written whole before the taps read it, so 8192 leaves room for chunks of at most
// 270 frames at that rate.
constexpr std::uint32_t kDampedCapacityB = 8192;
constexpr std::uint32_t kDecayCapacityA = 32768;
constexpr std::uint32_t kDecayCapacityB = 16384;

constexpr float kAllpassSecondsA[4] = {0.0046282047f, 0.0037031686f, 0.013116831f, 0.009028259f};
constexpr float kAllpassSecondsB[4] = {0.0049144854f, 0.00348745f, 0.012352743f, 0.009586708f};
constexpr float kCrossSecondsA = 0.10628003f;
constexpr float kCrossSecondsB = 0.1249958f;
constexpr float kDelaySecondsA = 0.14169551f;
constexpr float kDelaySecondsB = 0.14962535f;
constexpr float kDecaySecondsA = 0.08924431f;
constexpr float kDecaySecondsB = 0.06048184f;
constexpr float kCentreSecondsA = 0.030509727f;
constexpr float kCentreSecondsB = 0.025603978f;
// Tap order is tied to the code that sums them: entries 0 to 2 are added and 3 to 6 subtracted,
// each from a fixed line of half A or B. Reordering a table here changes which line a time applies
// to.
constexpr float kLeftTapSeconds[7] = {0.008937872f, 0.09992944f,  0.06706764f, 0.06686603f,
                                      0.06427875f,  0.006283391f, 0.03581869f};
// Entries 3 and 4 read half B's damped line and then half A's v line, so this order is not a plain
// mirror of the left table.
constexpr float kRightTapSeconds[7] = {0.01186116f,  0.121870905f, 0.08981553f,  0.041262053f,
                                       0.070931755f, 0.011256342f, 0.0040657236f};

// Four floats in one vector, a GCC and Clang extension whose arithmetic works lane by lane.
typedef float SmootherLanes __attribute__((vector_size(16)));

constexpr std::uint32_t kPredelayMask = kPredelayCapacity - 1;
constexpr std::uint32_t kModulatedMask = kModulatedCapacity - 1;
constexpr std::uint32_t kHistoryMask = kHistoryCapacity - 1;

// One table serves every instance; filled once, on first use.
const float* sineTable()
{
    // A function-local static is initialised once even when several threads construct instances at
    // the same time.
    static const std::vector<float> table = [] {
        std::vector<float> t(FVerbDSP::kTableSize);
        // Entry i holds the sine of i / kTableSize of a turn. The full turn itself has no entry,
        // so readers must keep the index below kTableSize.
        for (int i = 0; i < FVerbDSP::kTableSize; ++i)
            t[i] = std::sin(float(i) * (6.28318530717958647692f / float(FVerbDSP::kTableSize)));
        return t;
    }();
    return table.data();
}

// The three length rules, from a time in seconds.
int lengthTruncated(float fs, float seconds) // R0
{
    // For lines read directly: 0.14169551 s at 48 kHz is 6801.4, giving 6801 frames.
    return std::min(FVerbDSP::kMaxDelay, std::max(0, int(fs * seconds)));
}
int lengthMinusOne(float fs, float seconds) // Rm
{
    // For the allpasses, whose read passes through a one-frame register (z or zDecay) before use.
    // 0.0046282047 s at 48 kHz is 222 frames: 221 in the line and one in the register.
    return std::min(FVerbDSP::kMaxDelay, std::max(0, int(fs * seconds) - 1));
}
int lengthPlusOne(float fs, float seconds) // Rx
{
    // For the cross feed. The result is at least 1, which half A needs because it reads half B's
    // output before B has written the current frame.
    return lengthTruncated(fs, seconds) + 1;
}

} // namespace

// Leaves a usable 48 kHz instance with default parameters and silent lines. The layout has to come
// first, since instanceClear writes through the arena; sampleRate_ then goes back to 0 although
// the constants stay those of 48 kHz.
FVerbDSP::FVerbDSP() : table_(sineTable())
{
    layoutArena();
    instanceConstants(48000);
    instanceResetUserInterface();
    instanceClear();
    sampleRate_ = 0;
}

FVerbDSP::~FVerbDSP() = default;

void FVerbDSP::layoutArena()
{
    // This sum must match the take calls below, which do not check for the arena's end. It comes
    // to 745472 floats, just under 3 MB.
    std::size_t total = 2 * kPredelayCapacity + 2 * kModulatedCapacity + 4 * kHistoryCapacity + kDampedCapacityA
                        + kDampedCapacityB + kDecayCapacityA + kDecayCapacityB;
    for (auto c : kAllpassCapacity)
        total += 2 * c;
    // The lines are raw pointers into this vector, so it must not be resized after they are handed
    // out.
    arena_.assign(total, 0.0f);

    float* next = arena_.data();
    // Hands out the next capacity floats of the arena, so the lines lie end to end without gaps.
    auto take = [&next](std::uint32_t capacity) {
        float* p = next;
        next += capacity;
        return p;
    };
    for (Half* h : {&a_, &b_}) {
        h->predelay = take(kPredelayCapacity);
        for (int k = 0; k < 4; ++k) {
            h->allpass[k] = take(kAllpassCapacity[k]);
            h->allpassMask[k] = kAllpassCapacity[k] - 1;
        }
        h->modulated = take(kModulatedCapacity);
        h->v = take(kHistoryCapacity);
        h->o = take(kHistoryCapacity);
    }
    a_.d = take(kDampedCapacityA);
    a_.dMask = kDampedCapacityA - 1;
    b_.d = take(kDampedCapacityB);
    b_.dMask = kDampedCapacityB - 1;
    a_.e = take(kDecayCapacityA);
    a_.eMask = kDecayCapacityA - 1;
    b_.e = take(kDecayCapacityB);
    b_.eMask = kDecayCapacityB - 1;
    a_.centreSeconds = kCentreSecondsA;
    b_.centreSeconds = kCentreSecondsB;
    // A cursor at the end means that no stepwise clear is under way.
    clearCursor_ = arena_.size();
}

void FVerbDSP::buildUserInterface(DspUserInterface& ui)
{
    // One row per slider. The zone points straight into parameters_, so a value written by the
    // interface takes effect at the next compute call, which reads the parameters once.
    struct Entry {
        const char* number;
        const char* label;
        const char* symbol;
        const char* unit;
        float* zone;
        float init, min, max, step;
        bool logScale;
    };
    Parameters& p = parameters_;
    // The initial values only describe the sliders. instanceResetUserInterface takes its defaults
    // from Parameters itself, so a changed default has to be made in both places.
    const Entry entries[] = {
        {"01", "Predelay", "predelay", "ms", &p.predelayMs, 0.0f, 0.0f, 300.0f, 1.0f, false},
        {"02", "Input amount", "input", "%", &p.inputAmountPercent, 100.0f, 0.0f, 100.0f, 0.01f, false},
        {"03", "Input low-pass cutoff", "input_lowpass", "Hz", &p.inputLowpassHz, 10000.0f, 1.0f, 20000.0f, 1.0f, true},
        {"04", "Input high-pass cutoff", "input_highpass", "Hz", &p.inputHighpassHz, 100.0f, 1.0f, 1000.0f, 1.0f, true},
        {"05", "Input diffusion 1", "input_diffusion_1", "%", &p.inputDiffusion1Percent, 75.0f, 0.0f, 100.0f, 0.01f,
         false},
        {"06", "Input diffusion 2", "input_diffusion_2", "%", &p.inputDiffusion2Percent, 62.5f, 0.0f, 100.0f, 0.01f,
         false},
        {"07", "Tail density", "tail_density", "%", &p.tailDensityPercent, 70.0f, 0.0f, 100.0f, 0.01f, false},
        {"08", "Decay", "decay", "%", &p.decayPercent, 50.0f, 0.0f, 100.0f, 0.01f, false},
        {"09", "Damping", "damping", "Hz", &p.dampingHz, 5500.0f, 10.0f, 20000.0f, 1.0f, true},
        {"10", "Modulator frequency", "mod_frequency", "Hz", &p.modFrequencyHz, 1.0f, 0.01f, 4.0f, 0.01f, false},
        {"11", "Modulator depth", "mod_depth", "ms", &p.modDepthMs, 0.5f, 0.0f, 10.0f, 0.1f, false},
    };
    ui.openVerticalBox("fverb");
    for (const auto& e : entries) {
        // The numeric key with an empty value goes out before the slider it belongs to, as do the
        // scale, symbol and unit.
        ui.declare(e.zone, e.number, "");
        if (e.logScale)
            ui.declare(e.zone, "scale", "log");
        ui.declare(e.zone, "symbol", e.symbol);
        ui.declare(e.zone, "unit", e.unit);
        ui.addHorizontalSlider(e.label, e.zone, e.init, e.min, e.max, e.step);
    }
    ui.closeBox();
}

void FVerbDSP::metadata(DspMetadata& m)
{
    m.declare("name", "fverb");
    m.declare("version", "0.5");
    m.declare("description", "stereo plate reverb, 32-bit float");
    m.declare("compile_options", "single precision, scalar");
}

void FVerbDSP::init(int sampleRate)
{
    sineTable();
    instanceInit(sampleRate);
}

// Besides setting the rate this puts the parameters back to their defaults and silences the tail,
// so a caller sets its own parameter values afterwards.
void FVerbDSP::instanceInit(int sampleRate)
{
    instanceConstants(sampleRate);
    instanceResetUserInterface();
    instanceClear();
}

// Recomputes what depends on the rate and leaves signal and smoother state alone. Material already
// in the lines would then be read at the new lengths, which is why instanceInit clears last.
void FVerbDSP::instanceConstants(int sampleRate)
{
    // The requested rate is kept as given, while the calculations use the clamped fs_. The upper
    // clamp keeps the lengths inside the fixed line capacities.
    sampleRate_ = sampleRate;
    fs_ = std::min(192000.0f, std::max(1.0f, float(sampleRate)));
    // Below 44.1 Hz the smoothing factor would exceed 1 and the smoothers
    // would diverge; hold it at an immediate follow instead.
    smoothing_ = std::min(1.0f, 44.1f / fs_);
    // Smoothers run as s = keep * s + smoothing * target, which settles at the target itself. The
    // time constant is about 1 / 44.1 s, or 22.7 ms, which is some 1088 frames at 48 kHz.
    oneMinusSmoothing_ = 1.0f - smoothing_;
    twoPiOverFs_ = 6.28318530717958647692f / fs_;
    // The smoothing factor is folded into the unit conversions, so a scaled parameter can go
    // straight into a smoother: 50 % settles at 0.5.
    percentScale_ = 0.01f * smoothing_;
    millisecondScale_ = 0.001f * smoothing_;
    inverseFs_ = 1.0f / fs_;
    // A tap glide lasts 10 ms, 480 frames at 48 kHz. The minimum of one frame keeps the division
    // below valid at very low rates.
    const int fadeFrames = std::max(1, int(0.01f * fs_));
    fadeStep_ = 1.0f / float(fadeFrames);

    auto fill = [this](HalfLengths& len, const float* allpassSeconds, float cross, float delay, float decay,
                       float centre) {
        for (int k = 0; k < 4; ++k)
            len.inputAllpass[k] = lengthMinusOne(fs_, allpassSeconds[k]);
        len.crossFeed = lengthPlusOne(fs_, cross);
        len.delay = lengthTruncated(fs_, delay);
        len.decayAllpass = lengthMinusOne(fs_, decay);
        len.centreTap = int(centre * fs_) - 1;
    };
    fill(lengths_.a, kAllpassSecondsA, kCrossSecondsA, kDelaySecondsA, kDecaySecondsA, kCentreSecondsA);
    fill(lengths_.b, kAllpassSecondsB, kCrossSecondsB, kDelaySecondsB, kDecaySecondsB, kCentreSecondsB);
    for (int k = 0; k < 7; ++k) {
        lengths_.leftTaps[k] = lengthTruncated(fs_, kLeftTapSeconds[k]);
        lengths_.rightTaps[k] = lengthTruncated(fs_, kRightTapSeconds[k]);
    }
    lengths_.crossfadeFrames = fadeFrames;

    // A chunk may be no longer than the shortest allpass delay, because those passes read their
    // whole chunk before writing it. At 48 kHz that delay is 166 frames (0.00348745 s less one).
    // The main delay and the modulated line set no limit, since the tank runs frame by frame.
    int shortest = kMaxChunkFrames;
    for (const HalfLengths* len : {&lengths_.a, &lengths_.b}) {
        for (int d : len->inputAllpass)
            shortest = std::min(shortest, d);
        shortest = std::min(shortest, len->decayAllpass);
    }
    // Half A runs first and needs half B's output from before the chunk. Half B's cross delay sets
    // no limit because half A's chunk is complete by then.
    shortest = std::min(shortest, lengths_.a.crossFeed);
    // Very low rates have lines too short for chunks to pay.
    chunkFrames_ = shortest >= kMinChunkFrames ? shortest : 0;
}

void FVerbDSP::instanceResetUserInterface()
{
    parameters_ = Parameters{};
}

// Returns to the state of a new instance except for the parameters and the rate. The smoothers
// restart from zero, so input amount, filter poles and feedback glide up from 0 over the first
// frames.
void FVerbDSP::instanceClear()
{
    clearSignal();
    for (int k = 0; k < kSmoothedCount; ++k) {
        smoothed_[k] = 0.0f;
        smoothedInput_[k] = 0.0f;
    }
    modPhase_ = 0.0f;
    for (Half* h : {&a_, &b_}) {
        h->fadeDirection = 0.0f;
        h->fadePosition = 0.0f;
        h->tap1 = 0;
        h->tap2 = 0;
    }
    // Restarting the counter is possible because the lines were zeroed above; with material in
    // them it would shift every delay read.
    n_ = 0;
}

std::unique_ptr<dsp> FVerbDSP::clone()
{
    // The copy is a freshly constructed instance: rate, parameter values and signal are not
    // carried over, so it needs its own init.
    return std::make_unique<FVerbDSP>();
}

// Zeroes the values that hold signal between frames outside the lines. Smoothers, modulator phase,
// tap glides and n_ are kept, so the reverb goes on with its current settings after a signal
// clear.
void FVerbDSP::clearSignalRegisters()
{
    for (Half* h : {&a_, &b_}) {
        h->s1 = 0.0f;
        h->s2 = 0.0f;
        for (float& z : h->z)
            z = 0.0f;
        h->mPrevious = 0.0f;
        h->q = 0.0f;
        h->zDecay = 0.0f;
    }
}

// Clears the whole arena in one go and ends a stepwise clear that was under way.
void FVerbDSP::clearSignal()
{
    std::memset(arena_.data(), 0, arena_.size() * sizeof(float));
    clearSignalRegisters();
    clearCursor_ = arena_.size();
}

// Clears the signal in portions for a caller that cannot afford the whole arena at once, and
// returns true on the call that finishes. With 100000 floats a call, the 745472 floats take eight
// calls. Processing between the calls would write new signal into stretches already cleared.
bool FVerbDSP::clearSignalStep(std::size_t maxFloats)
{
    // A finished or idle cursor starts a new pass, so calling again after true clears everything
    // once more.
    if (clearCursor_ >= arena_.size())
        clearCursor_ = 0;
    // A request of 0 counts as 1, so repeated calls do come to an end.
    const std::size_t count = std::min(std::max<std::size_t>(maxFloats, 1), arena_.size() - clearCursor_);
    std::memset(arena_.data() + clearCursor_, 0, count * sizeof(float));
    clearCursor_ += count;
    if (clearCursor_ < arena_.size())
        return false;
    clearSignalRegisters();
    return true;
}

inline float FVerbDSP::tableAt(int index) const
{
    // The clamp catches a phase so close to 1 that multiplying by the table size rounds up to
    // kTableSize.
    return table_[std::min(std::max(index, 0), kTableSize - 1)];
}

namespace {

// The modulated allpass's read: a glide between two whole-frame taps.
struct Crossfade {
    // Signed change of position per frame, or 0 while the read rests on one tap.
    float direction;
    // Weight of tap2: 0 reads tap1 alone, 1 reads tap2 alone.
    float position;
    int tap1;
    int tap2;
};

// Both rendering forms use this one function, so their glides agree. Decisions come from the state
// before the frame. From rest at tap1 = 1463, a target of 1464 goes into tap2 and position climbs
// by step; at 480 steps it reaches 1 and rests there, and the next change glides back down with
// the new target in tap1.
__attribute__((always_inline)) inline float crossfadedRead(Crossfade& f, int target, float step, const float* line,
                                                           std::uint32_t mask, std::uint32_t n)
{
    const float directionBefore = f.direction;
    const float positionBefore = f.position;
    const int tap1Before = f.tap1;
    const int tap2Before = f.tap2;

    float direction = 0.0f;
    if (directionBefore != 0.0f) {
        // A glide in progress runs to its end whatever the target does meanwhile; a newer target
        // is picked up after it lands.
        direction = (positionBefore > 0.0f && positionBefore < 1.0f) ? directionBefore : 0.0f;
    } else if (positionBefore == 0.0f && target != tap1Before) {
        direction = step;
    } else if (positionBefore == 1.0f && target != tap2Before) {
        direction = -step;
    }
    // Clamping makes the glide land on exactly 0 or 1, which the equality tests above rely on to
    // start the next one.
    const float position = std::min(1.0f, std::max(0.0f, positionBefore + direction));
    // A tap is replaced only when the position before the frame gave it no weight, so the jump in
    // delay is not heard as a click.
    f.tap1 = (positionBefore >= 1.0f && target != tap2Before) ? target : tap1Before;
    f.tap2 = (positionBefore <= 0.0f && target != tap1Before) ? target : tap2Before;
    f.direction = direction;
    f.position = position;

    // A target can be negative when the line is short or the modulation deep. It then counts as
    // delay 0, the value written in this frame.
    const auto d1 = std::uint32_t(std::min(std::max(f.tap1, 0), FVerbDSP::kMaxDelay));
    const auto d2 = std::uint32_t(std::min(std::max(f.tap2, 0), FVerbDSP::kMaxDelay));
    const float r1 = line[(n - d1) & mask];
    const float r2 = line[(n - d2) & mask];
    return r1 + (r2 - r1) * position;
}

} // namespace

float FVerbDSP::readModulated(Half& h, int target, std::uint32_t n) const
{
    // The glide state is copied out and back so that the shared read can work on a local; the
    // chunk form keeps such a local for a whole chunk.
    Crossfade f{h.fadeDirection, h.fadePosition, h.tap1, h.tap2};
    const float m = crossfadedRead(f, target, fadeStep_, h.modulated, kModulatedMask, n);
    h.fadeDirection = f.direction;
    h.fadePosition = f.position;
    h.tap1 = f.tap1;
    h.tap2 = f.tap2;
    return m;
}

// One frame of one half, in signal order: predelay, filters, input allpasses, modulated allpass,
// delay, damping, decay allpass. It reads n_ but does not advance it, because the other half and
// the taps still need the same frame. The output also goes into h.o, from where the other half
// fetches it.
float FVerbDSP::processHalf(Half& h, const HalfLengths& len, float input, float crossed, int target, int predelayFrames)
{
    const std::uint32_t n = n_;
    const float* s = smoothed_;
    const float lp = s[kLowpassPole];
    const float hp = s[kHighpassPole];
    const float density = s[kDensity];
    const float decay = s[kDecay];
    const float dampPole = s[kDampingPole];

    // Writing before reading lets a predelay of 0 return the current input.
    h.predelay[n & kPredelayMask] = s[kAmount] * input;
    const float x = h.predelay[(n - std::uint32_t(predelayFrames)) & kPredelayMask];

    // Unity-gain one-pole low-pass, then a one-pole high-pass with unity gain
    // at half the sample rate.
    h.s1 = lp * h.s1 + x;
    // s1 runs without its gain of 1 - lp, which is applied here instead.
    const float s2 = hp * h.s2 + (1.0f - lp) * h.s1;
    float y = (0.5f * (1.0f + hp)) * (s2 - h.s2);
    h.s2 = s2;

    for (int k = 0; k < 4; ++k) {
        const float g = k < 2 ? s[kDiffusion1] : s[kDiffusion2];
        // h.z[k] is still the line's read from the previous frame. It has to be used in both sums
        // before the new read replaces it, or the allpass would be one frame short and no longer
        // flat.
        const float w = y - g * h.z[k];
        const std::uint32_t mask = h.allpassMask[k];
        h.allpass[k][n & mask] = w;
        const float z = h.allpass[k][(n - std::uint32_t(len.inputAllpass[k])) & mask];
        y = g * w + h.z[k];
        h.z[k] = z;
    }

    // The tank allpass has the opposite signs to the input ones: density * mPrevious is added here
    // and density * u subtracted in v.
    const float u = decay * crossed + y + density * h.mPrevious;
    h.modulated[n & kModulatedMask] = u;
    const float m = readModulated(h, target, n);
    const float v = h.mPrevious - density * u;
    h.mPrevious = m;
    h.v[n & kHistoryMask] = v;

    // As with s1, q accumulates without gain and the next line applies 1 - dampPole.
    h.q = dampPole * h.q + h.v[(n - std::uint32_t(len.delay)) & kHistoryMask];
    const float damped = (1.0f - dampPole) * h.q;
    h.d[n & h.dMask] = damped;

    // The decay allpass gain follows decay within limits: decay 0.05 gives 0.25, 0.2 gives 0.35
    // and 0.5 gives 0.5.
    const float gd = std::min(std::max(decay + 0.15f, 0.25f), 0.5f);
    // Decay acts here a second time, after the cross feed, so one trip around both halves applies
    // it four times: 0.5 leaves 0.0625.
    const float w = decay * damped + gd * h.zDecay;
    h.e[n & h.eMask] = w;
    const float z = h.e[(n - std::uint32_t(len.decayAllpass)) & h.eMask];
    const float out = h.zDecay - gd * w;
    h.o[n & kHistoryMask] = out;
    h.zDecay = z;
    return out;
}

void FVerbDSP::stepSmoothers()
{
    // Every smoother in its own lane, four at a time (the same operations per
    // lane), the last few one by one.
    float* s = smoothed_;
    const float* in = smoothedInput_;
    // Adding a scalar to a zero vector copies it into the four lanes.
    const SmootherLanes keep = SmootherLanes{} + oneMinusSmoothing_;
    int k = 0;
    for (; k + 4 <= kSmoothedCount; k += 4) {
        SmootherLanes held, input;
        // Copying through memcpy avoids any demand on the alignment of the arrays.
        std::memcpy(&held, s + k, sizeof held);
        std::memcpy(&input, in + k, sizeof input);
        held = keep * held + input;
        std::memcpy(s + k, &held, sizeof held);
    }
    for (; k < kSmoothedCount; ++k)
        s[k] = oneMinusSmoothing_ * s[k] + in[k];
}

int FVerbDSP::predelayFramesNow() const
{
    // The smoothed time is turned into whole frames without interpolation, so a changed predelay
    // moves in single-frame steps. 20 ms at 48 kHz is 960 frames.
    const float predelayFloat = smoothed_[kPredelaySeconds] * fs_;
    return predelayFloat < 1.0f ? 0 : std::min(kMaxDelay, int(predelayFloat));
}

// Advances the modulator one frame; returns half A's wanted tap, half B's in targetB.
int FVerbDSP::modulationTargets(int& targetB)
{
    const float* s = smoothed_;
    // The phase counts turns, and dropping the whole part below keeps it in [0, 1) for the
    // positive frequencies of the slider.
    const float phase = modPhase_ + s[kModFrequency] * inverseFs_;
    modPhase_ = phase - float(int(phase));
    // Reads the sine table a quarter turn ahead to get the cosine, wrapping by hand: phase 0.8
    // gives 0.25 - 1 + 0.8 = 0.05. The two halves are thus modulated a quarter turn apart.
    const float cosine = tableAt(int((0.25f - float(int(modPhase_ + 0.25f)) + modPhase_) * float(kTableSize)));
    const float sine = tableAt(int(modPhase_ * float(kTableSize)));
    const float depth = s[kModDepthSeconds];
    targetB = int((depth * sine + b_.centreSeconds) * fs_) - 1;
    // One frame is taken off because mPrevious delays the read by one more. With a depth of 0.5 ms
    // at 48 kHz, half A's tap swings between 1439 and 1487.
    return int((depth * cosine + a_.centreSeconds) * fs_) - 1;
}

// Parameters are sampled once per call, so how fast a change is noticed depends on the block size,
// while the smoothers advance per frame. Outputs may share the input arrays, since both forms read
// the inputs of a frame or chunk before writing its outputs.
void FVerbDSP::compute(int count, float** inputs, float** outputs)
{
    const Parameters& p = parameters_;

    // Targets of the per-frame smoothers, once per call.
    float* in = smoothedInput_;
    // Poles are exp(-2 pi f / fs), here smoothed as poles and not as frequencies. Damping at 5500
    // Hz and 48 kHz gives about 0.487.
    in[kDampingPole] = smoothing_ * std::exp(-twoPiOverFs_ * p.dampingHz);
    in[kHighpassPole] = smoothing_ * std::exp(-twoPiOverFs_ * p.inputHighpassHz);
    in[kLowpassPole] = smoothing_ * std::exp(-twoPiOverFs_ * p.inputLowpassHz);
    in[kDensity] = percentScale_ * p.tailDensityPercent;
    in[kDiffusion1] = percentScale_ * p.inputDiffusion1Percent;
    in[kDiffusion2] = percentScale_ * p.inputDiffusion2Percent;
    in[kAmount] = percentScale_ * p.inputAmountPercent;
    in[kDecay] = percentScale_ * p.decayPercent;
    in[kPredelaySeconds] = millisecondScale_ * p.predelayMs;
    in[kModDepthSeconds] = millisecondScale_ * p.modDepthMs;
    in[kModFrequency] = smoothing_ * p.modFrequencyHz;

    // A chunk length of 0 has to go this way, as the loop below would not advance with it.
    if (chunkFrames_ == 0 || referenceRendering()) {
        computeFrames(count, inputs[0], inputs[1], outputs[0], outputs[1]);
        return;
    }
    // With chunks of 64, a count of 150 runs as 64, 64 and 22. State carries over from chunk to
    // chunk.
    for (int start = 0; start < count; start += chunkFrames_)
        computeChunk(std::min(chunkFrames_, count - start), inputs[0] + start, inputs[1] + start, outputs[0] + start,
                     outputs[1] + start);
}

// The reference form: both halves and the outputs frame by frame.
void FVerbDSP::computeFrames(int count, const float* inLeft, const float* inRight, float* outLeft, float* outRight)
{
    const HalfLengths& la = lengths_.a;
    const HalfLengths& lb = lengths_.b;
    const auto* lt = lengths_.leftTaps;
    const auto* rt = lengths_.rightTaps;

    for (int i = 0; i < count; ++i) {
        stepSmoothers();
        const int predelayFrames = predelayFramesNow();
        int targetB = 0;
        const int targetA = modulationTargets(targetB);

        const std::uint32_t n = n_;
        const float crossA = b_.o[(n - std::uint32_t(la.crossFeed)) & kHistoryMask];
        // Half A takes the right input and half B the left. The returned value is not needed here,
        // as the taps and the other half read it from the line.
        processHalf(a_, la, inRight[i], crossA, targetA, predelayFrames);
        const float crossB = a_.o[(n - std::uint32_t(lb.crossFeed)) & kHistoryMask];
        processHalf(b_, lb, inLeft[i], crossB, targetB, predelayFrames);

        auto at = [n](const float* buffer, std::uint32_t mask, int delay) {
            return buffer[(n - std::uint32_t(delay)) & mask];
        };
        // Both halves have written frame n by now, so even a tap of 0 frames finds its value. The
        // chunk form adds the terms in this same order to keep the rounding alike.
        const float left = at(a_.v, kHistoryMask, lt[0]) + at(a_.v, kHistoryMask, lt[1]) + at(a_.o, kHistoryMask, lt[2])
                           - at(b_.v, kHistoryMask, lt[3]) - at(a_.d, a_.dMask, lt[4]) - at(b_.d, b_.dMask, lt[5])
                           - at(b_.o, kHistoryMask, lt[6]);
        const float right = at(b_.v, kHistoryMask, rt[0]) + at(b_.v, kHistoryMask, rt[1])
                            + at(b_.o, kHistoryMask, rt[2]) - at(b_.d, b_.dMask, rt[3]) - at(a_.v, kHistoryMask, rt[4])
                            - at(a_.d, a_.dMask, rt[5]) - at(a_.o, kHistoryMask, rt[6]);
        outLeft[i] = 0.6f * left;
        outRight[i] = 0.6f * right;
        n_ = n + 1;
    }
}

// The smoothed values of each frame of a chunk.
struct FVerbDSP::Chunk {
    float lowpass[kMaxChunkFrames];
    float highpass[kMaxChunkFrames];
    float density[kMaxChunkFrames];
    float decay[kMaxChunkFrames];
    // The clamped decay allpass gain, worked out once per frame for both halves.
    float decayGain[kMaxChunkFrames];
    float damping[kMaxChunkFrames];
    float diffusion1[kMaxChunkFrames];
    float diffusion2[kMaxChunkFrames];
    float amount[kMaxChunkFrames];
    int predelay[kMaxChunkFrames];
};

namespace {

// count values of a ring from index `from` on (wrapped), into a plain array.
void readRing(const float* ring, std::uint32_t mask, std::uint32_t from, float* out, int count)
{
    // At most one wrap is handled, so count must not exceed the ring. In a ring of 1024, 64 values
    // from index 1000 are copied as 24 up to the end and 40 from the start; without a wrap the
    // second copy is empty.
    const std::uint32_t s = from & mask;
    const int first = std::min(count, int(mask + 1 - s));
    std::memcpy(out, ring + s, std::size_t(first) * sizeof(float));
    std::memcpy(out + first, ring, std::size_t(count - first) * sizeof(float));
}

void writeRing(float* ring, std::uint32_t mask, std::uint32_t from, const float* values, int count)
{
    // Splits at the ring's end in the same way as readRing, with the same limit on count.
    const std::uint32_t s = from & mask;
    const int first = std::min(count, int(mask + 1 - s));
    std::memcpy(ring + s, values, std::size_t(first) * sizeof(float));
    std::memcpy(ring, values + first, std::size_t(count - first) * sizeof(float));
}

typedef float FrameLanes __attribute__((vector_size(16)));

inline FrameLanes lanesAt(const float* p)
{
    FrameLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, FrameLanes v)
{
    std::memcpy(p, &v, sizeof v);
}

// An input allpass over a chunk, y in place; previous[i] is the line's read of
// the frame before frame i (all from before the chunk). Four frames a vector,
// each lane the per-frame operations.
void inputAllpassRun(float* y, const float* g, const float* previous, float* written, int count)
{
    // The lanes can run side by side because previous holds no value that this pass itself writes.
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const FrameLanes gg = lanesAt(g + i), z = lanesAt(previous + i);
        const FrameLanes w = lanesAt(y + i) - gg * z;
        storeLanes(written + i, w);
        storeLanes(y + i, gg * w + z);
    }
    for (; i < count; ++i) {
        const float w = y[i] - g[i] * previous[i];
        written[i] = w;
        y[i] = g[i] * w + previous[i];
    }
}

// The decay allpass over a chunk: the same form with the signs of the tank.
void decayAllpassRun(const float* damped, const float* decay, const float* g, const float* previous, float* written,
                     float* out, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const FrameLanes gg = lanesAt(g + i), z = lanesAt(previous + i);
        // Uses the input allpass's structure with both gain signs turned, and applies decay to the
        // damped signal on the way in, as processHalf does.
        const FrameLanes w = lanesAt(decay + i) * lanesAt(damped + i) + gg * z;
        storeLanes(written + i, w);
        storeLanes(out + i, z - gg * w);
    }
    for (; i < count; ++i) {
        const float w = decay[i] * damped[i] + g[i] * previous[i];
        written[i] = w;
        out[i] = previous[i] - g[i] * w;
    }
}

} // namespace

// One half over a chunk: predelay and input filters frame by frame, the four
// input allpasses a pass each over the whole chunk, the tank frame by frame, the
// decay allpass a pass. Every pass reads its lines only where the frames before
// the chunk wrote them (the chunk is no longer than any delay read across it),
// so each frame gets the values the per-frame form gives it.
void FVerbDSP::runHalfChunk(Half& h, const HalfLengths& len, const Half& other, const float* input, const int* targets,
                            const Chunk& c, int count)
{
    const std::uint32_t n0 = n_;
    float y[kMaxChunkFrames];
    float s1 = h.s1, s2 = h.s2;
    // The predelay may be shorter than the chunk, down to 0, so its write and read have to
    // alternate frame by frame.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t n = n0 + std::uint32_t(i);
        h.predelay[n & kPredelayMask] = c.amount[i] * input[i];
        const float x = h.predelay[(n - std::uint32_t(c.predelay[i])) & kPredelayMask];
        const float lp = c.lowpass[i];
        const float hp = c.highpass[i];
        s1 = lp * s1 + x;
        const float s2Now = hp * s2 + (1.0f - lp) * s1;
        y[i] = (0.5f * (1.0f + hp)) * (s2Now - s2);
        s2 = s2Now;
    }
    h.s1 = s1;
    h.s2 = s2;

    float previous[kMaxChunkFrames];
    float written[kMaxChunkFrames];
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t mask = h.allpassMask[k];
        const std::uint32_t d = std::uint32_t(len.inputAllpass[k]);
        // previous is shifted by one frame: the register supplies frame 0, and the line's reads
        // for frames 0 to count - 2 supply the rest.
        previous[0] = h.z[k];
        readRing(h.allpass[k], mask, n0 - d, previous + 1, count - 1);
        inputAllpassRun(y, k < 2 ? c.diffusion1 : c.diffusion2, previous, written, count);
        writeRing(h.allpass[k], mask, n0, written, count);
        // The last frame's read becomes the register for the next chunk. With delay and count both
        // 166 it is the value at n0 - 1, which this pass has not overwritten.
        h.z[k] = h.allpass[k][(n0 + std::uint32_t(count - 1) - d) & mask];
    }

    float damped[kMaxChunkFrames];
    float mPrevious = h.mPrevious;
    float q = h.q;
    Crossfade fade{h.fadeDirection, h.fadePosition, h.tap1, h.tap2};
    const float fadeStep = fadeStep_;
    // The tank cannot be split into passes like the allpasses, because each frame needs the
    // modulated read and the damping state of the one before.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t n = n0 + std::uint32_t(i);
        const float crossed = other.o[(n - std::uint32_t(len.crossFeed)) & kHistoryMask];
        const float density = c.density[i];
        const float u = c.decay[i] * crossed + y[i] + density * mPrevious;
        h.modulated[n & kModulatedMask] = u;
        const float m = crossfadedRead(fade, targets[i], fadeStep, h.modulated, kModulatedMask, n);
        const float v = mPrevious - density * u;
        mPrevious = m;
        h.v[n & kHistoryMask] = v;
        const float dampPole = c.damping[i];
        q = dampPole * q + h.v[(n - std::uint32_t(len.delay)) & kHistoryMask];
        const float dampedNow = (1.0f - dampPole) * q;
        h.d[n & h.dMask] = dampedNow;
        damped[i] = dampedNow;
    }
    h.mPrevious = mPrevious;
    h.q = q;
    h.fadeDirection = fade.direction;
    h.fadePosition = fade.position;
    h.tap1 = fade.tap1;
    h.tap2 = fade.tap2;

    const std::uint32_t e = std::uint32_t(len.decayAllpass);
    float out[kMaxChunkFrames];
    previous[0] = h.zDecay;
    // Same scheme as the input allpasses: register first, then the line, and the writes after the
    // reads.
    readRing(h.e, h.eMask, n0 - e, previous + 1, count - 1);
    decayAllpassRun(damped, c.decay, c.decayGain, previous, written, out, count);
    writeRing(h.e, h.eMask, n0, written, count);
    writeRing(h.o, kHistoryMask, n0, out, count);
    h.zDecay = h.e[(n0 + std::uint32_t(count - 1) - e) & h.eMask];
}

// count must lie between 1 and chunkFrames_, or the passes would read frames that are not written
// yet. n_ stays at the chunk's first frame until the end, as both halves and the taps count from
// it.
void FVerbDSP::computeChunk(int count, const float* inLeft, const float* inRight, float* outLeft, float* outRight)
{
    // Filled up to count below; cleared whole so no read past it can see garbage.
    Chunk c{};
    int targetsA[kMaxChunkFrames] = {};
    int targetsB[kMaxChunkFrames] = {};
    const float* s = smoothed_;
    // Smoothers and modulator run through the chunk first, so that both halves see the same
    // control values for a given frame.
    for (int i = 0; i < count; ++i) {
        stepSmoothers();
        c.lowpass[i] = s[kLowpassPole];
        c.highpass[i] = s[kHighpassPole];
        c.density[i] = s[kDensity];
        const float decay = s[kDecay];
        c.decay[i] = decay;
        c.decayGain[i] = std::min(std::max(decay + 0.15f, 0.25f), 0.5f);
        c.damping[i] = s[kDampingPole];
        c.diffusion1[i] = s[kDiffusion1];
        c.diffusion2[i] = s[kDiffusion2];
        c.amount[i] = s[kAmount];
        c.predelay[i] = predelayFramesNow();
        targetsA[i] = modulationTargets(targetsB[i]);
    }

    // Half A reads half B's output only from before the chunk (its cross delay
    // is no shorter than the chunk); half B reads half A's, this chunk's included.
    runHalfChunk(a_, lengths_.a, b_, inRight, targetsA, c, count);
    // Must follow half A: where B's cross delay is shorter than the chunk, it reads output that A
    // has just produced.
    runHalfChunk(b_, lengths_.b, a_, inLeft, targetsB, c, count);

    const std::uint32_t n0 = n_;
    const auto* lt = lengths_.leftTaps;
    const auto* rt = lengths_.rightTaps;
    // The fourteen output taps, each read as a stretch of its line; a stretch
    // ends where any of them wraps around its ring.
    struct Tap {
        const float* ring;
        std::uint32_t mask;
        int delay;
    };
    // Taps 0 to 6 make the left output and 7 to 13 the right, with the first three of each group
    // added and the other four subtracted.
    const Tap taps[14] = {{a_.v, kHistoryMask, lt[0]}, {a_.v, kHistoryMask, lt[1]}, {a_.o, kHistoryMask, lt[2]},
                          {b_.v, kHistoryMask, lt[3]}, {a_.d, a_.dMask, lt[4]},     {b_.d, b_.dMask, lt[5]},
                          {b_.o, kHistoryMask, lt[6]}, {b_.v, kHistoryMask, rt[0]}, {b_.v, kHistoryMask, rt[1]},
                          {b_.o, kHistoryMask, rt[2]}, {b_.d, b_.dMask, rt[3]},     {a_.v, kHistoryMask, rt[4]},
                          {a_.d, a_.dMask, rt[5]},     {a_.o, kHistoryMask, rt[6]}};
    // Advances by stretches within which no tap wraps, so each can be read through a plain
    // pointer.
    for (int i = 0; i < count;) {
        const float* t[14];
        int stretch = count - i;
        for (int k = 0; k < 14; ++k) {
            const std::uint32_t at = (n0 + std::uint32_t(i) - std::uint32_t(taps[k].delay)) & taps[k].mask;
            t[k] = taps[k].ring + at;
            // A start index is at most the mask, so a stretch has at least one frame and the loop
            // ends. A tap at 8190 in a ring of 8192 limits it to 2.
            stretch = std::min(stretch, int(taps[k].mask + 1 - at));
        }
        int j = 0;
        const FrameLanes scale = FrameLanes{} + 0.6f;
        for (; j + 4 <= stretch; j += 4) {
            const FrameLanes left = lanesAt(t[0] + j) + lanesAt(t[1] + j) + lanesAt(t[2] + j) - lanesAt(t[3] + j)
                                    - lanesAt(t[4] + j) - lanesAt(t[5] + j) - lanesAt(t[6] + j);
            const FrameLanes right = lanesAt(t[7] + j) + lanesAt(t[8] + j) + lanesAt(t[9] + j) - lanesAt(t[10] + j)
                                     - lanesAt(t[11] + j) - lanesAt(t[12] + j) - lanesAt(t[13] + j);
            storeLanes(outLeft + i + j, scale * left);
            storeLanes(outRight + i + j, scale * right);
        }
        // Finishes the last one to three frames of a stretch with the same sums in the same order.
        for (; j < stretch; ++j) {
            const float left = t[0][j] + t[1][j] + t[2][j] - t[3][j] - t[4][j] - t[5][j] - t[6][j];
            const float right = t[7][j] + t[8][j] + t[9][j] - t[10][j] - t[11][j] - t[12][j] - t[13][j];
            outLeft[i + j] = 0.6f * left;
            outRight[i + j] = 0.6f * right;
        }
        i += stretch;
    }
    // Moves the counter on once the taps are read, so the next chunk or frame continues in the
    // following slot of every line.
    n_ = n0 + std::uint32_t(count);
}

} // namespace yemt

// Note heads rendered head by head over a block. Each head runs through the block
// on its own; away from the buffer's ends (and from frames the block overwrote)
// reads index the buffer directly, elsewhere every tap is wrapped or folded and,
// when the block wrote that frame later, read from the journal. The per-head
// arithmetic is the same as the sample-by-sample form, so only the order in which
// heads are summed differs.

#include "engine/notes/NoteHeadBank.h"

#include "engine/Clamp.h"
#include "engine/CubicRead.h"
#include "engine/ReferenceRendering.h"
#include "engine/dsp/VectorSaturate.h"
#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YEMT_WIDE_NOTE_READS 1
#endif

namespace yemt {
namespace {

constexpr uint32_t kSafeChunkSamples = 32;

struct BlockContext {
    const NoteBufferView* view;
    const NoteBlockJournal* journal;
    const double* rates;
    NoteEnvelopeShape shape;
    double fadeDenominator;
    double maxAbsRate;
    bool fold;           // reads fold into the window
    bool useJournal;     // the block overwrote frames
    bool indexedJournal; // journalled reads through the journal's frame index
    bool steadyRate;     // every sample of the block plays at rates[0]
    int64_t readLo;      // reads stay unwrapped inside [readLo, readHi)
    int64_t readHi;
};

struct StereoSample {
    double left;
    double right;
};

// Direct reads: the caller made sure every tap lies inside [readLo, readHi) and
// away from every frame the block wrote.
struct DirectReader {
    const double* left;
    const double* right;

    StereoSample read(double position, uint32_t) const
    {
        const int64_t i = int64_t(position);
        const StereoLanes s = cubicAtFrame(left, right, i, position - double(i));
        return {s[0], s[1]};
    }
};

// Wrapped or folded taps, each taken as the sample saw it.
struct CheckedReader {
    const BlockContext* ctx;

    StereoSample read(double position, uint32_t sample) const
    {
        const NoteBufferView& v = *ctx->view;
        if (!std::isfinite(position))
            return {0.0, 0.0};
        const double fl = floorPosition(position);
        const double t = position - fl;
        if (fl >= double(ctx->readLo + 1) && fl + 2.0 < double(ctx->readHi)
            && (ctx->indexedJournal || !ctx->useJournal)) {
            // All four taps inside the range reads stay in: frames fl - 1 .. fl + 2
            // as they are (what the wrapping below gives there too).
            const auto f = uint32_t(int64_t(fl) - 1);
            double l[4], r[4];
            if (ctx->useJournal) {
                ctx->journal->fourValuesSeen(f, sample, l, r);
            } else {
                for (uint32_t k = 0; k < 4; ++k) {
                    l[k] = v.left[f + k];
                    r[k] = v.right[f + k];
                }
            }
            const StereoLanes s = cubicInterpolateStereo(StereoLanes{l[0], r[0]}, StereoLanes{l[1], r[1]},
                                                         StereoLanes{l[2], r[2]}, StereoLanes{l[3], r[3]}, t);
            return {s[0], s[1]};
        }
        // The taps' frames are base + (i - 1 .. i + 2), each wrapped into [0, len).
        int64_t base, len, i;
        if (ctx->fold) {
            base = int64_t(v.windowStart);
            len = int64_t(v.windowEnd - v.windowStart);
            const double rel = fl - double(v.windowStart);
            i = int64_t(rel - floorPosition(rel / double(len)) * double(len));
        } else {
            base = 0;
            len = v.frames;
            i = int64_t(fl - floorPosition(fl / double(len)) * double(len));
        }
        const bool inside = i >= 1 && i + 2 < len;
        StereoLanes taps[4];
        for (int k = 0; k < 4; ++k) {
            const int64_t f = base + (inside ? i - 1 + k : wrapIndex(i - 1 + k, len));
            if (ctx->useJournal) {
                double l, r;
                if (ctx->indexedJournal)
                    ctx->journal->valuesSeen(uint32_t(f), sample, l, r);
                else
                    ctx->journal->valuesAt(uint32_t(f), sample, l, r);
                taps[k] = StereoLanes{l, r};
            } else {
                taps[k] = StereoLanes{v.left[f], v.right[f]};
            }
        }
        const StereoLanes s = cubicInterpolateStereo(taps[0], taps[1], taps[2], taps[3], t);
        return {s[0], s[1]};
    }
};

// How many samples from now a head at `position` moving at most maxStep frames per
// sample can read directly (0: not even this one).
uint32_t directSamples(const BlockContext& ctx, double position, double maxStep, uint32_t remaining)
{
    if (!(position == position) || !std::isfinite(position))
        return 0;
    // One frame of slack on each side covers rounding in the summed steps.
    double room = std::min(position - double(ctx.readLo + 2), double(ctx.readHi - 4) - position);
    if (ctx.useJournal) {
        for (uint32_t r = 0; r < ctx.journal->rangeCount(); ++r) {
            const NoteBlockJournal::Range& range = ctx.journal->range(r);
            double gap;
            if (double(range.first) > position)
                gap = double(range.first) - position - 4.0;
            else if (double(range.last) < position)
                gap = position - double(range.last) - 4.0;
            else
                gap = -1.0;
            room = std::min(room, gap);
        }
    }
    if (room < 0.0)
        return 0;
    if (maxStep <= 0.0)
        return remaining;
    const double steps = std::floor(room / maxStep) + 1.0;
    return steps >= double(remaining) ? remaining : uint32_t(steps);
}

enum class RunEnd { Done, Removed, Wrapped };

struct RunResult {
    RunEnd end;
    uint32_t next; // first sample not rendered (for Removed: the sample that removed it)
};

// Samples [from, to) of one head. A direct run stops after a wrap, whose jump
// invalidates the range it was checked for.
template <class Reader>
RunResult runHeadSamples(NoteHead& head, const BlockContext& ctx, const Reader& reader, uint32_t from, uint32_t to,
                         bool stopAtWrap, double* addLeft, double* addRight)
{
    const double windowStart = double(ctx.view->windowStart);
    const double windowEnd = double(ctx.view->windowEnd);
    for (uint32_t k = from; k < to; ++k) {
        const double e = stepNoteEnvelope(head, ctx.shape);
        if (head.envelopeState == NoteEnvelopeState::Off)
            return {RunEnd::Removed, k};
        double r = clampRate(head.pitchRatio * ctx.rates[k]);
        if (r != r)
            r = 0.0;
        if (e > 0.0) {
            StereoSample c = reader.read(head.position, k);
            if (head.wrapFading) {
                const double w = clamp0To1(head.wrapFadeGain);
                const double gOld = fadeGain(w);
                const double gNew = fadeGain(1.0 - w);
                const StereoSample o = reader.read(head.oldPosition, k);
                c.left = gOld * o.left + gNew * c.left;
                c.right = gOld * o.right + gNew * c.right;
            }
            addLeft[k] += c.left * e;
            addRight[k] += c.right * e;
        }
        if (head.wrapFading) {
            head.oldPosition += r;
            head.wrapFadeGain = clamp0To1(std::max(head.wrapFadeGain - head.wrapFadeStep, 0.0));
            if (head.wrapFadeGain <= 0.0)
                head.endWrapFade();
        }
        const double h = head.position + r;
        if ((r >= 0.0 && h >= windowEnd) || (r < 0.0 && h < windowStart)) {
            head.wrapFading = 1;
            head.oldPosition = h;
            head.wrapFadeGain = 1.0;
            head.wrapFadeStep = std::max(std::fabs(r), 0.000001) / ctx.fadeDenominator;
            head.position = r >= 0.0 ? windowStart : windowEnd;
            if (stopAtWrap)
                return {RunEnd::Wrapped, k + 1};
        } else {
            head.position = h;
        }
    }
    return {RunEnd::Done, to};
}

#if defined(YEMT_WIDE_NOTE_READS)
// The level-scaled Catmull-Rom weights of the four taps at a position's fraction.
struct WideWeights {
    __m256d c0, c1, c2, c3;
};

__attribute__((target("avx"), always_inline)) inline __m256d tapWeights(const WideWeights& c, double p)
{
    const __m256d t = _mm256_set1_pd(p - double(int64_t(p)));
    return _mm256_add_pd(
        c.c0, _mm256_mul_pd(t, _mm256_add_pd(c.c1, _mm256_mul_pd(t, _mm256_add_pd(c.c2, _mm256_mul_pd(t, c.c3))))));
}

// The four taps of a channel around p, each times its weight.
__attribute__((target("avx"), always_inline)) inline __m256d tapProducts(const double* channel, double p, __m256d w)
{
    return _mm256_mul_pd(_mm256_loadu_pd(channel + int64_t(p) - 1), w);
}

// Samples of a sustained direct run, four lanes wide, four and then two at a
// time: each sample's cubic read is the four taps of a channel times the
// interpolation weights (the level folded into them), so one sample of both
// channels is two loads, two products and a horizontal sum. The weights give the
// Catmull-Rom read within a few units of the last place of the per-sample form;
// positions step with the same arithmetic. Stops before a step that would reach
// the window bound (the caller's per-sample loop takes the wrap); returns the
// samples rendered.
__attribute__((target("avx"))) uint32_t addSustainedRunWide(const double* left, const double* right, double& position,
                                                            double rate, double level, double bound, bool forward,
                                                            uint32_t count, double* addLeft, double* addRight)
{
    const __m256d e = _mm256_set1_pd(level);
    const WideWeights c{
        _mm256_mul_pd(_mm256_setr_pd(0.0, 1.0, 0.0, 0.0), e), _mm256_mul_pd(_mm256_setr_pd(-0.5, 0.0, 0.5, 0.0), e),
        _mm256_mul_pd(_mm256_setr_pd(1.0, -2.5, 2.0, -0.5), e), _mm256_mul_pd(_mm256_setr_pd(-0.5, 1.5, -1.5, 0.5), e)};
    double p = position;
    uint32_t k = 0;
    // Four samples at a time: each channel's four sums come out of two horizontal
    // adds and one add across the halves, every sample's sum in the order the
    // pairs below take (the same bits).
    for (; k + 4 <= count; k += 4) {
        const double p1 = p + rate;
        const double p2 = p1 + rate;
        const double p3 = p2 + rate;
        const double p4 = p3 + rate;
        // Steps of one sign never turn back, so the last of the four is the
        // first to cross the bound.
        if (forward ? p4 >= bound : p4 < bound)
            break;
        const __m256d w0 = tapWeights(c, p), w1 = tapWeights(c, p1), w2 = tapWeights(c, p2), w3 = tapWeights(c, p3);
        const __m256d left01 = _mm256_hadd_pd(tapProducts(left, p, w0), tapProducts(left, p1, w1));
        const __m256d left23 = _mm256_hadd_pd(tapProducts(left, p2, w2), tapProducts(left, p3, w3));
        const __m256d right01 = _mm256_hadd_pd(tapProducts(right, p, w0), tapProducts(right, p1, w1));
        const __m256d right23 = _mm256_hadd_pd(tapProducts(right, p2, w2), tapProducts(right, p3, w3));
        const __m256d l =
            _mm256_add_pd(_mm256_permute2f128_pd(left01, left23, 0x20), _mm256_permute2f128_pd(left01, left23, 0x31));
        const __m256d r = _mm256_add_pd(_mm256_permute2f128_pd(right01, right23, 0x20),
                                        _mm256_permute2f128_pd(right01, right23, 0x31));
        _mm256_storeu_pd(addLeft + k, _mm256_add_pd(_mm256_loadu_pd(addLeft + k), l));
        _mm256_storeu_pd(addRight + k, _mm256_add_pd(_mm256_loadu_pd(addRight + k), r));
        p = p4;
    }
    for (; k + 2 <= count; k += 2) {
        const double p1 = p + rate;
        const double p2 = p1 + rate;
        if (forward ? p2 >= bound : p2 < bound)
            break;
        const __m256d w0 = tapWeights(c, p), w1 = tapWeights(c, p1);
        const __m256d sumsLeft = _mm256_hadd_pd(tapProducts(left, p, w0), tapProducts(left, p1, w1));
        const __m256d sumsRight = _mm256_hadd_pd(tapProducts(right, p, w0), tapProducts(right, p1, w1));
        const __m128d l = _mm_add_pd(_mm256_castpd256_pd128(sumsLeft), _mm256_extractf128_pd(sumsLeft, 1));
        const __m128d r = _mm_add_pd(_mm256_castpd256_pd128(sumsRight), _mm256_extractf128_pd(sumsRight, 1));
        _mm_storeu_pd(addLeft + k, _mm_add_pd(_mm_loadu_pd(addLeft + k), l));
        _mm_storeu_pd(addRight + k, _mm_add_pd(_mm_loadu_pd(addRight + k), r));
        p = p2;
    }
    position = p;
    return k;
}
#endif

// The common case of a direct run: a sustained head that is not crossfading a
// wrap, in a block played at one rate. Its level and rate stay as they are, so each
// sample is one read and one step (the same arithmetic as runHeadSamples).
RunResult runSustainedSamples(NoteHead& head, const BlockContext& ctx, uint32_t from, uint32_t to, double* addLeft,
                              double* addRight)
{
    const double windowStart = double(ctx.view->windowStart);
    const double windowEnd = double(ctx.view->windowEnd);
    const double* left = ctx.view->left;
    const double* right = ctx.view->right;
    const double e = ctx.shape.sustainLevel;
    head.level = e;
    double r = clampRate(head.pitchRatio * ctx.rates[from]);
    if (r != r)
        r = 0.0;
    const bool forward = r >= 0.0;
    double p = head.position;
    uint32_t k = from;
#if defined(YEMT_WIDE_NOTE_READS)
    if (e > 0.0 && simd::wideVectorsAvailable())
        k += addSustainedRunWide(left, right, p, r, e, forward ? windowEnd : windowStart, forward, to - from,
                                 addLeft + from, addRight + from);
#endif
    for (; k < to; ++k) {
        if (e > 0.0) {
            const StereoLanes c = cubicAtInteriorPosition(left, right, p);
            addLeft[k] += c[0] * e;
            addRight[k] += c[1] * e;
        }
        const double h = p + r;
        if (forward ? h >= windowEnd : h < windowStart) {
            head.wrapFading = 1;
            head.oldPosition = h;
            head.wrapFadeGain = 1.0;
            head.wrapFadeStep = std::max(std::fabs(r), 0.000001) / ctx.fadeDenominator;
            head.position = forward ? windowStart : windowEnd;
            return {RunEnd::Wrapped, k + 1};
        }
        p = h;
    }
    head.position = p;
    return {RunEnd::Done, to};
}

// Works on a local copy of the head: stores to the output arrays could otherwise
// alias its fields and force every field through memory on every sample.
template <class Reader>
RunResult runHead(NoteHead& head, const BlockContext& ctx, const Reader& reader, uint32_t from, uint32_t to,
                  bool stopAtWrap, double* addLeft, double* addRight)
{
    NoteHead local = head;
    const RunResult result = runHeadSamples(local, ctx, reader, from, to, stopAtWrap, addLeft, addRight);
    head = local;
    return result;
}

// Renders one head through the block; returns the sample at which its envelope
// ended (it is then silent and must leave the list), or -1.
int32_t renderHeadBlock(NoteHead& head, const BlockContext& ctx, uint32_t frames, double* addLeft, double* addRight)
{
    const DirectReader direct{ctx.view->left, ctx.view->right};
    const CheckedReader checked{&ctx};
    const double maxStep = std::min(4.0, head.pitchRatio * ctx.maxAbsRate);
    uint32_t k = 0;
    while (k < frames) {
        const uint32_t remaining = frames - k;
        uint32_t run = directSamples(ctx, head.position, maxStep, remaining);
        if (run > 0 && head.wrapFading)
            run = std::min(run, directSamples(ctx, head.oldPosition, maxStep, remaining));
        RunResult result;
        if (run > 0 && ctx.steadyRate && head.envelopeState == NoteEnvelopeState::Sustain && !head.wrapFading) {
            NoteHead local = head;
            result = runSustainedSamples(local, ctx, k, k + run, addLeft, addRight);
            head = local;
        } else if (run > 0)
            result = runHead(head, ctx, direct, k, k + run, true, addLeft, addRight);
        else
            result =
                runHead(head, ctx, checked, k, k + std::min(remaining, kSafeChunkSamples), false, addLeft, addRight);
        if (result.end == RunEnd::Removed)
            return int32_t(result.next);
        k = result.next;
    }
    return -1;
}

} // namespace

EngineStatus NoteHeadBank::renderBlock(const NoteBufferView& buffer, const NoteRenderSettings& settings,
                                       const NoteBlockJournal& journal, uint32_t frames, double* addLeft,
                                       double* addRight)
{
    if (frames > journal.maxFrames())
        return EngineStatus::invalid_argument;
    if (frames == 0 || count == 0 || buffer.left == nullptr || buffer.right == nullptr || buffer.frames == 0
        || addLeft == nullptr || addRight == nullptr)
        return EngineStatus::ok;

    BlockContext ctx;
    ctx.view = &buffer;
    ctx.journal = &journal;
    ctx.rates = journal.rates();
    ctx.shape = NoteEnvelopeShape::from(settings.envelope, settings.sampleRate);
    ctx.fadeDenominator = wrapFadeFrames(settings, buffer.windowStart, buffer.windowEnd);
    if (journal.steadyRateDeclared() && !referenceRendering()) {
        ctx.maxAbsRate = std::fabs(journal.steadyRate());
        ctx.steadyRate = true;
    } else {
        double maxAbs = 0.0;
        for (uint32_t k = 0; k < frames; ++k) {
            const double a = std::fabs(ctx.rates[k]);
            if (a > maxAbs)
                maxAbs = a;
        }
        ctx.maxAbsRate = maxAbs;
        ctx.steadyRate = !referenceRendering();
        for (uint32_t k = 1; k < frames && ctx.steadyRate; ++k)
            ctx.steadyRate = ctx.rates[k] == ctx.rates[0];
    }
    // Same rule as the folded read: a window that does not fit the buffer reads
    // wrapped over the whole buffer.
    ctx.fold = buffer.foldReadsIntoWindow && buffer.windowEnd > buffer.windowStart && buffer.windowEnd <= buffer.frames;
    ctx.useJournal = !journal.empty();
    ctx.indexedJournal = !referenceRendering();
    ctx.readLo = ctx.fold ? int64_t(buffer.windowStart) : 0;
    ctx.readHi = ctx.fold ? int64_t(buffer.windowEnd) : int64_t(buffer.frames);

    int32_t removedAt[kNoteCount];
    for (uint32_t i = 0; i < count; ++i) {
        NoteHead& head = heads[list[i]];
        removedAt[head.note] = renderHeadBlock(head, ctx, frames, addLeft, addRight);
    }
    applyBlockRemovals(removedAt);
    return EngineStatus::ok;
}

void NoteHeadBank::watchBlockReads(NoteBlockJournal& journal, const NoteBufferView& buffer, double maxRate,
                                   int direction, uint32_t frames) const
{
    if (buffer.frames == 0 || buffer.windowEnd <= buffer.windowStart || buffer.windowEnd > buffer.frames
        || !(maxRate >= 0.0))
        return; // every frame stays watched
    journal.watchNone();
    const double windowStart = buffer.windowStart;
    const double windowEnd = buffer.windowEnd;
    const double bufferEnd = buffer.frames;
    // A position's reads over the block, taps included; near a window bound also
    // both bounds' surroundings, where a wrap moves the head and its outgoing side
    // (folded reads land there too). False: the reads could not be bounded.
    auto watchFrom = [&](double position, double reach) {
        if (!std::isfinite(position))
            return false;
        const double low = position - (direction > 0 ? 0.0 : reach) - 3.0;
        const double high = position + (direction < 0 ? 0.0 : reach) + 3.0;
        if (low >= windowStart + 1.0 && high < windowEnd - 2.0) {
            journal.watch(int64_t(std::floor(low)), int64_t(std::ceil(high)));
            return true;
        }
        const double edgeLow = std::min(low, windowStart - reach - 3.0);
        const double edgeHigh = std::max(high, windowEnd + reach + 3.0);
        if (edgeLow < 0.0 || edgeHigh >= bufferEnd)
            return false; // taps could wrap around the whole buffer
        journal.watch(int64_t(std::floor(low)), int64_t(std::ceil(high)));
        journal.watch(int64_t(std::floor(windowStart - reach - 3.0)), int64_t(std::ceil(windowStart + reach + 3.0)));
        journal.watch(int64_t(std::floor(windowEnd - reach - 3.0)), int64_t(std::ceil(windowEnd + reach + 3.0)));
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const NoteHead& head = heads[list[i]];
        const double step = std::min(kMaxRate, head.pitchRatio * maxRate);
        const double reach = (step >= 0.0 ? step : kMaxRate) * double(frames) + 4.0;
        if (!watchFrom(head.position, reach) || (head.wrapFading && !watchFrom(head.oldPosition, reach))) {
            journal.watch(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
            return;
        }
    }
}

// Takes the heads whose envelope ended out of the list in the order the
// sample-by-sample walk would have (sample by sample; within a sample, each removal
// moves the last entry into the freed place and that entry is looked at next), and
// sets the last note position to the head that walk rendered last.
void NoteHeadBank::applyBlockRemovals(const int32_t* removedAt)
{
    int32_t samples[kNoteCount];
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t s = removedAt[list[i]];
        if (s < 0)
            continue;
        uint32_t j = 0;
        while (j < distinct && samples[j] != s)
            ++j;
        if (j == distinct)
            samples[distinct++] = s;
    }
    std::sort(samples, samples + distinct);

    const uint32_t countAtStart = count;
    int32_t lastWalkSample = -1;
    double lastBeforeWalk = 0.0;
    for (uint32_t d = 0; d < distinct; ++d) {
        const int32_t s = samples[d];
        lastWalkSample = s;
        lastBeforeWalk = count > 0 ? heads[list[count - 1]].position : 0.0;
        uint32_t i = 0;
        while (i < count) {
            NoteHead& head = heads[list[i]];
            if (removedAt[head.note] == s)
                removeActiveNote(head);
            else
                ++i;
        }
    }

    if (count > 0) {
        // Every remaining head rendered the block's last sample; the walk's last is
        // the list's last.
        notePositionValid = 1;
        lastNotePosition = heads[list[count - 1]].position;
    } else if (countAtStart > 0 && lastWalkSample > 0) {
        // The list ran empty at lastWalkSample; the sample before it rendered the
        // heads that were listed then, the last of them last. A removed head keeps
        // its position.
        notePositionValid = 1;
        lastNotePosition = lastBeforeWalk;
    }
}

} // namespace yemt

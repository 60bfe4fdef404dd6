/*
 * Stores the routing gains and sums each active loop's input from them. The setters turn away bad
 * slots and NaN and clamp the rest to 0..1; mixVoiceInputs then loads each gain once per block.
 * The output buffers it reads must still hold the previous block, so it has to run before the
 * voices overwrite them, and rememberOutputs after it, to record how many of their frames are
 * valid.
 */
#include "engine/RoutingMatrix.h"

#include "engine/Clamp.h"

#include <cmath>

namespace yemt {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

RoutingMatrix::RoutingMatrix(uint32_t n) : capacity(n), liveInputGains(new Pair[n]), routeGains(new Pair[size_t(n) * n])
{}

GainPairResult RoutingMatrix::liveInputGain(uint32_t slot) const
{
    if (!validSlot(slot))
        return GainPairResult{EngineStatus::invalid_voice_id, 0.0, 0.0};
    return GainPairResult{EngineStatus::ok, liveInputGains[slot].left.load(kRelaxed),
                          liveInputGains[slot].right.load(kRelaxed)};
}

EngineStatus RoutingMatrix::setLiveInputGain(uint32_t slot, double left, double right)
{
    if (!validSlot(slot))
        return EngineStatus::invalid_voice_id;
    // Refused before either store, so a bad value on one side leaves both gains as they were.
    if (std::isnan(left) || std::isnan(right))
        return EngineStatus::invalid_argument;
    liveInputGains[slot].left.store(clamp0To1(left), kRelaxed);
    liveInputGains[slot].right.store(clamp0To1(right), kRelaxed);
    return EngineStatus::ok;
}

GainPairResult RoutingMatrix::routeGain(uint32_t destination, uint32_t source) const
{
    if (!validSlot(destination) || !validSlot(source))
        return GainPairResult{EngineStatus::invalid_voice_id, 0.0, 0.0};
    // Each destination owns a row: with capacity 8, destination 2 and source 5 give 2 * 8 + 5 =
    // 21.
    const Pair& p = routeGains[size_t(destination) * capacity + source];
    return GainPairResult{EngineStatus::ok, p.left.load(kRelaxed), p.right.load(kRelaxed)};
}

EngineStatus RoutingMatrix::setRouteGain(uint32_t destination, uint32_t source, double left, double right)
{
    if (!validSlot(destination) || !validSlot(source))
        return EngineStatus::invalid_voice_id;
    // Refusing a slot as its own source keeps the diagonal at its initial zero.
    if (destination == source || std::isnan(left) || std::isnan(right))
        return EngineStatus::invalid_argument;
    Pair& p = routeGains[size_t(destination) * capacity + source];
    p.left.store(clamp0To1(left), kRelaxed);
    p.right.store(clamp0To1(right), kRelaxed);
    return EngineStatus::ok;
}

void RoutingMatrix::clearSlot(uint32_t slot)
{
    if (!validSlot(slot))
        return;
    liveInputGains[slot].left.store(0.0, kRelaxed);
    liveInputGains[slot].right.store(0.0, kRelaxed);
    // One pass clears row and column: for capacity 4 and slot 1, entries 4 to 7 and 1, 5, 9, 13.
    // Entry 5 is simply zeroed twice.
    for (uint32_t i = 0; i < capacity; ++i) {
        for (Pair* p : {&routeGains[size_t(slot) * capacity + i], &routeGains[size_t(i) * capacity + slot]}) {
            p->left.store(0.0, kRelaxed);
            p->right.store(0.0, kRelaxed);
        }
    }
}

EngineStatus RoutingMatrix::mixVoiceInputs(uint32_t n, const double* inL, const double* inR, double* const* outL,
                                           double* const* outR, double* const* vinL, double* const* vinR,
                                           const uint32_t* active, uint32_t count)
{
    if (n == 0)
        return EngineStatus::ok;
    if (inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr || vinL == nullptr || vinR == nullptr
        || (count > 0 && active == nullptr))
        return EngineStatus::null_pointer;
    // Every slot is checked before a sample is written, so an error leaves all voice inputs
    // untouched.
    for (uint32_t a = 0; a < count; ++a) {
        const uint32_t e = active[a];
        if (e >= capacity)
            return EngineStatus::invalid_voice_id;
        if (outL[e] == nullptr || outR[e] == nullptr || vinL[e] == nullptr || vinR[e] == nullptr)
            return EngineStatus::null_pointer;
    }
    for (uint32_t a = 0; a < count; ++a) {
        const uint32_t e = active[a];
        const double gl = liveInputGains[e].left.load(kRelaxed);
        const double gr = liveInputGains[e].right.load(kRelaxed);
        double* dl = vinL[e];
        double* dr = vinR[e];
        for (uint32_t j = 0; j < n; ++j) {
            // Assigns rather than adds, which discards the last block's input; the routes below
            // accumulate on top.
            dl[j] = inL[j] * gl;
            dr[j] = inR[j] * gr;
        }
        if (lastBlockFrames == 0)
            continue; // first block since prepare: routes carry silence
        for (uint32_t b = 0; b < count; ++b) {
            const uint32_t s = active[b];
            if (s == e)
                continue;
            const Pair& p = routeGains[size_t(e) * capacity + s];
            const double rl = p.left.load(kRelaxed);
            const double rr = p.right.load(kRelaxed);
            // Skipping a closed route also keeps a non-finite source sample out, since zero times
            // infinity is NaN.
            if (rl == 0.0 && rr == 0.0)
                continue;
            const double* sl = outL[s];
            const double* srr = outR[s];
            const uint32_t last = lastBlockFrames - 1;
            for (uint32_t j = 0; j < n; ++j) {
                // A block longer than the previous one holds its last frame: after 64 frames,
                // samples 64 to 99 of a 100-frame block all read frame 63. A shorter block leaves
                // the surplus unread.
                const uint32_t k = j < lastBlockFrames ? j : last;
                dl[j] += rl * sl[k];
                dr[j] += rr * srr[k];
            }
        }
    }
    return EngineStatus::ok;
}

} // namespace yemt

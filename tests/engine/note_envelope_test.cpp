// The note heads' linear ADSR, stepped sample by sample: segment lengths land on
// the exact sample their time gives, attack and release start from the level the
// note had, zero times pass at once, and settings that are not finite cannot stall
// or poison a note.

#include "engine/notes/NoteEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace yemt {
namespace note_envelope_test {

// Each case turns times in seconds into a shape counted in samples, then drives a bare head
// through stepNoteEnvelope with no bank, journal or audio buffer around it. The head carries all
// the progress, so steps() can be called again and goes on where the last call ended. A change of
// segment is made by hand on the head's fields, and the start level has to be taken from the
// current level at that moment.
constexpr double kRate = 48000.0;

NoteParams params(double attack, double decay, double sustain, double release)
{
    NoteParams p;
    p.attackSeconds = attack;
    p.decaySeconds = decay;
    p.sustainLevel = sustain;
    p.releaseSeconds = release;
    return p;
}

// Leaves segmentSamples as NoteHead initialises it, so the first step already counts as one sample
// of the attack: 1/240 for a 240-sample attack.
NoteHead startedHead(double fromLevel = 0.0)
{
    NoteHead h;
    h.active = 1;
    h.level = fromLevel;
    h.segmentStartLevel = fromLevel;
    h.envelopeState = NoteEnvelopeState::Attack;
    return h;
}

void release(NoteHead& h)
{
    // The count must go back to zero along with the new start level. Otherwise the 120 samples
    // spent in an attack would count as release time already passed.
    h.segmentStartLevel = h.level;
    h.envelopeState = NoteEnvelopeState::Release;
    h.segmentSamples = 0;
}

// Element i is the level after i + 1 steps, so a segment of n samples ends at index n - 1.
std::vector<double> steps(NoteHead& h, const NoteEnvelopeShape& shape, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(stepNoteEnvelope(h, shape));
    return out;
}

TEST(NoteEnvelope, AttackReachesFullLevelOnItsLastSampleThenDecaysLinearlyToSustain)
{
    // At 48 kHz the attack is 240 samples, the decay 2400 and the release 4800.
    const auto shape = NoteEnvelopeShape::from(params(0.005, 0.05, 0.5, 0.1), kRate);
    NoteHead h = startedHead();
    const auto attack = steps(h, shape, 240);
    EXPECT_DOUBLE_EQ(attack[0], 1.0 / 240.0);
    EXPECT_DOUBLE_EQ(attack[119], 0.5);
    // Segment ends are compared exactly, unlike the points on the way: the last sample has to be
    // the target itself, not a sum that rounds close to it. The state has moved on by that same
    // step.
    EXPECT_EQ(attack[239], 1.0);
    EXPECT_EQ(h.envelopeState, NoteEnvelopeState::Decay);

    const auto decay = steps(h, shape, 2400); // 0.05 s
    // Half of the decay from 1 to 0.5: 1 - 0.5 * 1200 / 2400 = 0.75.
    EXPECT_DOUBLE_EQ(decay[1199], 0.75);
    EXPECT_EQ(decay[2399], 0.5);
    EXPECT_EQ(h.envelopeState, NoteEnvelopeState::Sustain);
    for (size_t i = 1; i < decay.size(); ++i)
        ASSERT_LT(decay[i], decay[i - 1]) << "decay must fall every sample, sample " << i;
    EXPECT_EQ(stepNoteEnvelope(h, shape), 0.5);
}

TEST(NoteEnvelope, SegmentsStartFromTheLevelTheNoteHad)
{
    struct Case {
        const char* name;
        NoteParams p;
        int stepsBeforeChange; // attack steps from 0 before release or retrigger
        bool retrigger;
        int stepsAfter;
        double expected;
    };
    // Expected levels: 0.5 * (1 - 2400 / 4800) = 0.25 for the release, and 0.5 + 0.5 * 120 / 240 =
    // 0.75 for the retrigger.
    const Case cases[] = {
        // Note off halfway up the attack: release falls from 0.5, not from 1.
        {"release during attack", params(0.005, 0.05, 1.0, 0.1), 120, false, 2400, 0.25},
        // Release ends exactly on its length and takes the note off.
        {"release to its end", params(0.005, 0.05, 1.0, 0.1), 120, false, 4800, 0.0},
        // A retrigger from 0.5 attacks over the whole attack time from 0.5.
        {"retrigger mid-attack", params(0.005, 0.05, 1.0, 0.1), 120, true, 120, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shape = NoteEnvelopeShape::from(c.p, kRate);
        NoteHead h = startedHead();
        steps(h, shape, c.stepsBeforeChange);
        // Every case relies on this start: 120 steps of a 240-sample attack.
        ASSERT_DOUBLE_EQ(h.level, 0.5);
        if (c.retrigger) {
            h.segmentStartLevel = h.level;
            h.envelopeState = NoteEnvelopeState::Attack;
            h.segmentSamples = 0;
        } else {
            release(h);
        }
        const auto after = steps(h, shape, c.stepsAfter);
        EXPECT_NEAR(after.back(), c.expected, 1e-12);
        // Only the release that runs its full 4800 samples must end in Off; the one stopped
        // halfway is still falling.
        if (!c.retrigger && c.expected == 0.0) {
            EXPECT_EQ(h.envelopeState, NoteEnvelopeState::Off);
        }
    }
}

TEST(NoteEnvelope, ZeroTimesSoundFullOnTheFirstSampleAndSustainFromTheSecond)
{
    const auto shape = NoteEnvelopeShape::from(params(0.0, 0.0, 0.3, 0.0), kRate);
    NoteHead h = startedHead();
    // Even an attack of no length gives one sample at full level, while the decay of no length
    // takes no sample of its own.
    EXPECT_EQ(stepNoteEnvelope(h, shape), 1.0);
    EXPECT_EQ(stepNoteEnvelope(h, shape), 0.3);
    EXPECT_EQ(stepNoteEnvelope(h, shape), 0.3);
    release(h);
    EXPECT_EQ(stepNoteEnvelope(h, shape), 0.0);
    EXPECT_EQ(h.envelopeState, NoteEnvelopeState::Off);
}

TEST(NoteEnvelope, SettingsOutsideTheirRangesAreLimitedAndNonFiniteOnesCountAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        NoteParams p;
        double attackSamples, decaySamples, sustain, releaseSamples;
    };
    // At 48 kHz the 20 s limit is 960000 samples. An infinite decay expects 0 and not that limit,
    // so finiteness has to be settled before the range is applied.
    const Case cases[] = {
        {"in range", params(0.005, 0.05, 0.5, 0.1), 240, 2400, 0.5, 4800},
        {"too long and too loud", params(25.0, 21.0, 1.5, 100.0), 20 * kRate, 20 * kRate, 1.0, 20 * kRate},
        {"negative", params(-1.0, -1.0, -0.5, -1.0), 0, 0, 0.0, 0},
        {"not finite", params(nan, inf, nan, -inf), 0, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = NoteEnvelopeShape::from(c.p, kRate);
        EXPECT_DOUBLE_EQ(s.attackSamples, c.attackSamples);
        EXPECT_DOUBLE_EQ(s.decaySamples, c.decaySamples);
        EXPECT_EQ(s.sustainLevel, c.sustain);
        EXPECT_DOUBLE_EQ(s.releaseSamples, c.releaseSamples);
        NoteHead h = startedHead();
        // Eight steps take the zero-length shapes through attack and decay into sustain, where a
        // division by a segment length of zero would show up.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(std::isfinite(stepNoteEnvelope(h, s)));
    }
}

} // namespace note_envelope_test
} // namespace yemt

// The note heads as a player hears them: pitch by equal temperament against the
// loop's rate, where a note starts (start modes, spread), what a retrigger keeps,
// wrap crossfades that do not click (also when the frames after the window are
// silence), the active-note list, window changes and what the views are shown.

#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteHeadBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace yemt {
namespace note_heads_test {

// Synthetic loops are played through a real NoteHeadBank, and the results are read back from the
// audio, the heads, the active list or the snapshots. Loop owns the samples and the window, while
// Player joins a bank, a journal and the settings. For each block Player begins the journal,
// writes a rate for every frame and only then lets the bank render. Head positions, levels and the
// last rendered position stay in the bank between calls, so most cases take a fresh Player to keep
// an earlier note from deciding where the next one starts.
constexpr double kSampleRate = 48000.0;

struct Loop {
    std::vector<double> left, right;
    uint32_t windowStart = 0, windowEnd = 0;
    bool fold = false;

    // The view borrows the vectors' memory, so the Loop must outlive it and must not be resized
    // while it is in use. The frame count comes from the left channel alone, so both channels need
    // the same length.
    NoteBufferView view() const
    {
        return NoteBufferView{left.data(), right.data(), uint32_t(left.size()), windowStart, windowEnd, fold};
    }
};

// The phase counts from frame 0 of the buffer, not from the window start, and the wave runs on
// past windowEnd, so reads beyond the window find material there.
Loop sineLoop(uint32_t frames, double periodFrames, uint32_t windowStart, uint32_t windowEnd)
{
    Loop loop;
    loop.left.resize(frames);
    loop.right.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        loop.left[i] = std::sin(2.0 * M_PI * i / periodFrames);
        loop.right[i] = 0.5 * loop.left[i];
    }
    loop.windowStart = windowStart;
    loop.windowEnd = windowEnd;
    return loop;
}

// Holds the level at 1 from the first sample and ends a note on the first step after note off, so
// pitch, position and click checks see no envelope movement.
NoteParams flatEnvelope()
{
    NoteParams p;
    p.attackSeconds = 0.0;
    p.decaySeconds = 0.0;
    p.sustainLevel = 1.0;
    p.releaseSeconds = 0.0;
    return p;
}

struct Player {
    NoteHeadBank bank;
    // The 256 frames match the longest block that render() passes on.
    NoteBlockJournal journal{256, 1};
    NoteRenderSettings settings{kSampleRate, 0.01, flatEnvelope()};

    Player() { bank.reset(0.0); }

    // Renders in blocks of at most 256 frames, so 600 samples become 256, 256 and 88. A further
    // call goes on from where the heads stand.
    std::vector<double> render(const Loop& loop, uint32_t samples, double rate = 1.0,
                               std::vector<double>* right = nullptr)
    {
        std::vector<double> l(samples, 0.0), r(samples, 0.0);
        for (uint32_t start = 0; start < samples; start += 256) {
            const uint32_t n = std::min(256u, samples - start);
            journal.beginBlock(loop.left.data(), loop.right.data(), uint32_t(loop.left.size()));
            // The rate here is the loop's own; each head's pitch ratio comes on top of it. It is
            // written for each frame because the journal keeps rates per frame.
            for (uint32_t i = 0; i < n; ++i)
                journal.setRate(i, rate);
            bank.renderBlock(loop.view(), settings, journal, n, l.data() + start, r.data() + start);
        }
        if (right)
            *right = r;
        return l;
    }

    // The defaults start the note at playPosition (mode 1) without spread, as long as no head has
    // rendered before. A failing ASSERT leaves only this helper, and the test that called it goes
    // on.
    void on(uint8_t note, const Loop& loop, double playPosition = 0.0, double playRate = 1.0, uint8_t mode = 1,
            double spread = 0.0)
    {
        ASSERT_EQ(
            bank.noteOn(note, NoteStartContext{playPosition, playRate, loop.windowStart, loop.windowEnd, mode, spread}),
            EngineStatus::ok);
    }
};

// Frequency from rising zero crossings, in cycles per sample.
double measuredFrequency(const std::vector<double>& x)
{
    // Crossings are taken at whole samples, so the first and the last can each be off by up to one
    // sample. Over the roughly 19000 samples of the pitch test this stays far below its 0.2 %
    // tolerance.
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++crossings;
        }
    // Silence or a single crossing gives 0, which fails the comparison instead of dividing by
    // zero.
    if (crossings < 2)
        return 0.0;
    // n crossings enclose n - 1 periods.
    return double(crossings - 1) / double(last - first);
}

TEST(NoteHeads, PitchFollowsEqualTemperamentAgainstTheLoopRateAndStopsAtFourTimes)
{
    const double period = 96.0; // 500 Hz at 48 kHz
    // 96000 frames hold exactly 1000 periods, so the reverse case, which passes frame 0 and wraps
    // to the end, meets no phase jump that would disturb the count.
    const Loop loop = sineLoop(96000, period, 0, 96000);
    struct Case {
        uint8_t note;
        double loopRate;
        double expectedRatio;
    };
    // The expected ratio is 2^((note - 60) / 12) times the size of the loop rate. Note 100 would
    // give about 10.1 and is held at 4.
    const Case cases[] = {
        {60, 1.0, 1.0},
        {72, 1.0, 2.0},                // an octave up
        {48, 1.0, 0.5},                // an octave down
        {59, 1.0, 0.9438743126816935}, // a semitone down
        {72, 0.5, 1.0},                // the loop's own rate scales every note
        {84, 1.0, 4.0},
        {100, 1.0, 4.0}, // above note 84 no faster than 4x
        {72, -1.0, 2.0}, // reverse plays the same pitch backwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.note));
        Player p;
        p.on(c.note, loop, 1000.0, c.loopRate);
        const auto out = p.render(loop, 19200, c.loopRate);
        // Cycles per sample times the loop's period gives the ratio: an octave up measures 1/48,
        // and 1/48 * 96 = 2.
        EXPECT_NEAR(measuredFrequency(out) * period, c.expectedRatio, 0.002 * c.expectedRatio);
        HeadSnapshot snap;
        ASSERT_EQ(p.bank.fillSnapshots(&snap, 1, c.loopRate, kSampleRate, loop.windowStart, loop.windowEnd), 1u);
        // The snapshot rate carries the direction as its sign, so reverse is compared by size.
        // This value is checked to double precision, where the audio allows only 0.2 %.
        EXPECT_DOUBLE_EQ(std::fabs(snap.rate), std::min(4.0, c.expectedRatio));
    }
}

TEST(NoteHeads, StartPositionFollowsStartModeRateAndTheLastRenderedHead)
{
    const Loop loop = sineLoop(20000, 100.0, 4000, 12000);
    struct Case {
        const char* name;
        uint8_t mode;
        double playPosition;
        double playRate;
        double expected;
    };
    // The window is 8000 frames long, so a play head at 13000 lands on 13000 - 8000 = 5000.
    // Reverse notes may stand on the end bound itself, 12000, since from the start bound they
    // would leave the window at once.
    const Case cases[] = {
        {"bound mode, forward: window start", 0, 7000.0, 1.0, 4000.0},
        {"bound mode, reverse: window end, not the start it wraps to", 0, 7000.0, -1.0, 12000.0},
        {"unknown mode counts as the bound mode", 7, 7000.0, 1.0, 4000.0},
        {"play-position mode: where the play head is", 1, 7000.5, 1.0, 7000.5},
        {"play-position mode: a play head past the window wraps into it", 1, 13000.0, 1.0, 5000.0},
        {"play-position mode, reverse on the start bound: the end bound", 1, 4000.0, -1.0, 12000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.on(60, loop, c.playPosition, c.playRate, c.mode);
        // Read before any rendering, so this is the start position itself.
        EXPECT_DOUBLE_EQ(p.bank.head(60).position, c.expected);
    }

    // Once a head has rendered, the next note in play-position mode starts where
    // that head is; after a reset, at the play position again.
    Player p;
    p.on(60, loop, 7000.0);
    p.render(loop, 100);
    EXPECT_TRUE(p.bank.lastPositionValid());
    EXPECT_DOUBLE_EQ(p.bank.lastPosition(), 7100.0);
    // The play position 9000 differs from the last head's 7100, which shows which of the two was
    // used.
    p.on(67, loop, 9000.0);
    EXPECT_DOUBLE_EQ(p.bank.head(67).position, 7100.0);
    // The position handed to reset is 4000, yet the next note must start at 9000: a reset makes
    // the last position invalid, so it no longer overrides the play position.
    p.bank.reset(4000.0);
    EXPECT_EQ(p.bank.activeCount(), 0u);
    p.on(67, loop, 9000.0);
    EXPECT_DOUBLE_EQ(p.bank.head(67).position, 9000.0);
}

TEST(NoteHeads, FullSpreadStartsAnywhereInTheWindowWithTheVoicesOwnSequence)
{
    const Loop loop = sineLoop(20000, 100.0, 4000, 12000);
    // Each call builds a new bank and seeds it before the first note, so the sequence starts from
    // the voice number alone. Nothing is rendered between the notes.
    auto positions = [&](uint32_t voiceNumber) {
        Player p;
        p.bank.seedRandom(voiceNumber);
        std::vector<double> out;
        for (uint8_t n = 0; n < 100; ++n) {
            p.on(n, loop, 4000.0, 1.0, 0, 100.0);
            out.push_back(p.bank.head(n).position);
        }
        return out;
    };
    const auto a = positions(0);
    // The range is half open: a random start may fall on the window start but not on its end.
    for (double x : a) {
        EXPECT_GE(x, 4000.0);
        EXPECT_LT(x, 12000.0);
    }
    // The 100 starts must reach into both the first and the last 1000 frames of the 8000, so a
    // spread that covers only part of the window fails. With fixed seeds the outcome is the same
    // on every run.
    EXPECT_LT(*std::min_element(a.begin(), a.end()), 5000.0);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 11000.0);
    EXPECT_EQ(a, positions(0)) << "the same voice repeats its sequence";
    EXPECT_NE(a, positions(1)) << "another voice has its own";

    // Pins the exact state after seeding, so a change to the seeding shows even when the starts
    // would still be in range and differ between voices.
    NoteHeadBank bank;
    bank.seedRandom(0);
    EXPECT_EQ(bank.randomState(), 0x9E3779B9u);
    bank.seedRandom(1);
    EXPECT_EQ(bank.randomState(), 0xB2A50E0Cu);
}

TEST(NoteHeads, RetriggerKeepsPositionAndPitchAndAttacksFromTheCurrentLevel)
{
    const Loop loop = sineLoop(20000, 100.0, 0, 20000);
    Player p;
    // The settings go to the bank with each rendered block, so changing them before the first
    // render is enough.
    p.settings.envelope.attackSeconds = 0.01; // 480 samples
    p.settings.envelope.releaseSeconds = 0.1; // 4800 samples
    p.on(64, loop, 5000.0);
    p.render(loop, 240);
    ASSERT_DOUBLE_EQ(p.bank.head(64).level, 0.5);
    p.bank.noteOff(64);
    // 480 of 4800 release samples take away a tenth of the start level: 0.5 - 0.05 = 0.45. The
    // head keeps moving through the loop meanwhile, so its position is read only afterwards.
    p.render(loop, 480); // release falls 0.5 -> 0.45
    const double position = p.bank.head(64).position;
    const double level = p.bank.head(64).level;
    ASSERT_NEAR(level, 0.45, 1e-12);
    p.on(64, loop, 9999.0); // the play position must not matter now
    EXPECT_EQ(p.bank.head(64).position, position);
    EXPECT_EQ(p.bank.head(64).envelopeState, NoteEnvelopeState::Attack);
    // The retriggered note must keep its one entry and not be listed a second time.
    EXPECT_EQ(p.bank.activeCount(), 1u);
    p.render(loop, 1);
    // The attack covers the remaining 0.55 in its full 480 samples, so one step adds 0.55 / 480.
    EXPECT_NEAR(p.bank.head(64).level, 0.45 + 0.55 / 480.0, 1e-12);
    EXPECT_DOUBLE_EQ(p.bank.head(64).pitchRatio, std::exp2(4.0 / 12.0));
}

// Largest jump between neighbouring output samples over [from, to).
double largestStep(const std::vector<double>& x, size_t from, size_t to)
{
    double m = 0.0;
    // Starts at 1 at the earliest, because each sample is compared with the one before it.
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

TEST(NoteHeads, WrapCrossfadesDoNotClick)
{
    // Cosine material with a peak on the window start. A window of 20 periods joins
    // seamlessly; one of 20.25 periods ends at a zero crossing, so an uncrossfaded
    // wrap jumps by the full amplitude.
    const double period = 200.0;
    // About 0.031 for a period of 200. A crossfade may add a little to this, so a clean wrap has
    // to stay below 1.5 times it, while a cut must exceed 5 times.
    const double signalStep = 2.0 * std::sin(M_PI / period); // largest step of the wave itself
    struct Case {
        const char* name;
        uint32_t windowFrames;
        bool silenceAfterWindow;
        bool fold;
        double fadeSeconds;
        bool expectClick;
    };
    // In the fold cases the window is 20 whole periods, so reading past its end from its start
    // again continues the same wave. With 330 frames and a fade of 0.05 s, 2400 samples, the fade
    // asked for is longer than the whole window.
    const Case cases[] = {
        {"seam jump crossfaded over the material after the window", 4050, false, false, 0.01, false},
        {"no fade time: a one-sample cut jumps", 4050, false, false, 0.0, true},
        {"silence after a seamless window, reads folded into it", 4000, true, true, 0.01, false},
        // Every wrap comes before the last crossfade would have ended: each must
        // still have finished, not be cut off by the next.
        {"window shorter than the fade time", 330, false, false, 0.05, false},
        {"silence after a seamless window read as it is: the outgoing side drops out", 4000, true, false, 0.01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        loop.windowStart = 1000;
        loop.windowEnd = 1000 + c.windowFrames;
        loop.fold = c.fold;
        loop.left.resize(30000);
        loop.right.resize(30000);
        for (size_t i = 0; i < loop.left.size(); ++i) {
            // Silence begins exactly at windowEnd, so only reads past the window can meet it.
            const bool silent = c.silenceAfterWindow && i >= loop.windowEnd;
            loop.left[i] = silent ? 0.0 : std::cos(2.0 * M_PI * (double(i) - 1000.0) / period);
            loop.right[i] = loop.left[i];
        }
        Player p;
        p.settings.fadeSeconds = c.fadeSeconds;
        // Starts the head so that it wraps after 1000 samples, or after 329 in the 330-frame
        // window, where 1000 frames before the end would lie outside the window. For 4050 frames
        // the note starts at 4050 and reaches the end at 5050.
        const double lead = std::min(1000.0, c.windowFrames - 1.0);
        p.on(60, loop, 1000.0 + c.windowFrames - lead);
        // 2000 samples hold one wrap of the long windows and several of the 330-frame one, so
        // there the repeated crossfades are measured as well.
        const auto out = p.render(loop, 2000);
        // The first wrap falls after `lead` samples.
        const double step = largestStep(out, size_t(lead) - 100, 1900);
        if (c.expectClick)
            EXPECT_GT(step, 5.0 * signalStep);
        else
            EXPECT_LT(step, 1.5 * signalStep);
    }
}

TEST(NoteHeads, ActiveListStaysConsistentThroughStartsReleasesAndStops)
{
    const Loop loop = sineLoop(20000, 100.0, 0, 20000);
    Player p;
    for (uint8_t n : {10, 20, 30, 40})
        p.on(n, loop);
    EXPECT_EQ(p.bank.activeCount(), 4u);
    // Notes above 127 are refused, and the count below shows that the refusal leaves the list as
    // it was.
    EXPECT_EQ(p.bank.noteOn(128, NoteStartContext{}), EngineStatus::invalid_argument);
    EXPECT_EQ(p.bank.noteOff(255), EngineStatus::invalid_argument);
    EXPECT_EQ(p.bank.activeCount(), 4u);
    EXPECT_EQ(p.bank.noteOff(50), EngineStatus::ok) << "a note that is not sounding";

    // With zero release the note leaves at its next step; the last entry takes its place.
    p.bank.noteOff(10);
    // Note off only starts the release; the entry leaves the list while a sample is rendered, so
    // one has to be rendered before looking.
    p.render(loop, 1);
    ASSERT_EQ(p.bank.activeCount(), 3u);
    // The list was 10, 20, 30, 40. Removing place 0 moves 40 there and leaves 20 and 30 where they
    // were.
    EXPECT_EQ(p.bank.activeNote(0), 40);
    EXPECT_EQ(p.bank.activeNote(1), 20);
    EXPECT_EQ(p.bank.activeNote(2), 30);
    EXPECT_EQ(p.bank.placeOf(10), -1);
    // placeOf and activeNote must stay inverses of each other, also for the entry that was moved.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(p.bank.placeOf(p.bank.activeNote(i)), int(i));
    EXPECT_EQ(p.bank.head(10).active, 0);
    EXPECT_EQ(p.bank.head(10).level, 0.0);

    p.bank.noteOff(20);
    EXPECT_EQ(p.bank.noteOff(20), EngineStatus::ok) << "already releasing";
    // Unlike note off, this empties the list without rendering a sample, including note 20, which
    // is still in its release.
    p.bank.stopAllNotes();
    EXPECT_EQ(p.bank.activeCount(), 0u);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(p.bank.placeOf(uint8_t(n)), -1);
    std::vector<double> r;
    const auto out = p.render(loop, 64, 1.0, &r);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; }));
}

TEST(NoteHeads, AllHundredTwentyEightNotesSoundAtOnce)
{
    const Loop loop = sineLoop(48000, 480.0, 0, 48000);
    Player p;
    // No rendering happens between the starts, so each note takes its own play position, 100
    // frames apart, and not that of an earlier head.
    for (int n = 0; n < 128; ++n)
        p.on(uint8_t(n), loop, 100.0 * n, 1.0, 1);
    ASSERT_EQ(p.bank.activeCount(), 128u);
    const auto out = p.render(loop, 4800);
    double energy = 0.0;
    for (double v : out) {
        ASSERT_TRUE(std::isfinite(v));
        energy += v * v;
    }
    EXPECT_GT(energy, 0.0);
    for (int n = 0; n < 128; ++n)
        p.bank.noteOff(uint8_t(n));
    // All 128 notes end within one sample. Each removal moves the last entry into the freed place,
    // so that entry must be stepped too, or notes would be left over.
    p.render(loop, 1);
    EXPECT_EQ(p.bank.activeCount(), 0u);
}

TEST(NoteHeads, WindowChangeMovesHeadsToTheSamePhaseOfTheNewWindow)
{
    const Loop loop = sineLoop(20000, 100.0, 1000, 3000);
    Player p;
    p.on(60, loop, 2500.0);
    p.render(loop, 1);
    p.bank.moveIntoWindow(5000, 6000); // length 1000: 2501 is 1501 past 1000 -> 501 into the new window
    // Adding 3000, three lengths of the new window, keeps the fmod argument positive: 501 mod 1000
    // = 501, so the head lands on 5501.
    EXPECT_DOUBLE_EQ(p.bank.head(60).position, 5000.0 + std::fmod(2501.0 - 5000.0 + 3000.0, 1000.0));
    EXPECT_GE(p.bank.head(60).position, 5000.0);
    EXPECT_LT(p.bank.head(60).position, 6000.0);
    // The last rendered position has to move as well, since the next note in play-position mode
    // starts from it.
    EXPECT_GE(p.bank.lastPosition(), 5000.0);
    EXPECT_LT(p.bank.lastPosition(), 6000.0);
}

TEST(NoteHeads, SnapshotsDescribeEachSoundingHeadInListOrder)
{
    const Loop loop = sineLoop(48000, 100.0, 0, 48000);
    Player p;
    p.settings.envelope.attackSeconds = 0.01;
    p.settings.envelope.releaseSeconds = 0.5;
    // Started in descending note order, so the checks below tell the order of the list from an
    // order by note number.
    p.on(72, loop, 24000.0);
    p.on(48, loop, 0.0);
    p.render(loop, 1);
    // No sample is rendered after this, so the snapshot has to show the release from the note off
    // itself.
    p.bank.noteOff(48);
    HeadSnapshot snaps[4];
    // The rate handed in, 0.5, is not the 1.0 used for rendering. Reported rates follow the one
    // given here, 0.5 * 2 = 1.0 and 0.5 * 0.5 = 0.25, while the position still shows the rendered
    // step of two frames, 24002.
    ASSERT_EQ(p.bank.fillSnapshots(snaps, 4, 0.5, kSampleRate, 0, 48000), 2u);
    EXPECT_EQ(snaps[0].kind, kNoteHead);
    EXPECT_EQ(snaps[0].note, 72);
    EXPECT_EQ(snaps[0].state, 1);
    EXPECT_DOUBLE_EQ(snaps[0].rate, 1.0);
    EXPECT_DOUBLE_EQ(snaps[0].positionSeconds, 24002.0 / kSampleRate);
    EXPECT_DOUBLE_EQ(snaps[0].windowPhase, 24002.0 / 48000.0);
    EXPECT_DOUBLE_EQ(snaps[0].level, 1.0 / 480.0);
    EXPECT_EQ(snaps[0].releasing, 0);
    EXPECT_EQ(snaps[1].note, 48);
    EXPECT_EQ(snaps[1].state, 3);
    EXPECT_EQ(snaps[1].releasing, 1);
    EXPECT_DOUBLE_EQ(snaps[1].rate, 0.25);
    // Two heads sound, but only one snapshot may be written and counted.
    EXPECT_EQ(p.bank.fillSnapshots(snaps, 1, 1.0, kSampleRate, 0, 48000), 1u) << "capacity respected";
}

} // namespace note_heads_test
} // namespace yemt

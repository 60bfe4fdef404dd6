// Rendering note heads head by head over a block must sound exactly like adding
// them sample by sample at their place in the voice's sample loop: same output up
// to the order in which heads are summed, same head states and list order, same
// last note position. Covered here across the direct-read fast path and the
// wrapped and folded reads at the buffer's and window's ends, wrap crossfades,
// releases ending inside a block, varying and reversing rates, and a buffer that
// the record path overwrites while the notes play it.

#include "engine/notes/NoteBlockJournal.h"
#include "engine/notes/NoteHeadBank.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yemt {
namespace note_block_render_test {

// Plays each scenario through two identical rigs, one sample by sample and one block by block, and
// compares sound, head states and buffers. In the block form the writer finishes the whole block
// before any head renders, so the journal must supply what the frames held earlier. That fixes the
// order within a block: apply events, begin the journal, optionally narrow it, record rates and
// writes, then render. The remaining tests check that the journal filters and overflows correctly,
// that the comparison can fail at all, and that rendering stays free of allocations and locks.
struct NoteEvent {
    uint32_t sample;
    uint8_t note;
    bool on;
};

// A record writer stand-in: overdubs `perSample` frames per sample at a position
// that moves through the window, as the voice's writer does at the play position.
struct Writer {
    // While this is false, Rig::write returns at once and the buffer keeps its initial signal.
    bool enabled = false;
    double position = 0.0;
    double rate = 1.0;
    uint32_t perSample = 1;
};

// The defaults describe a plain forward case, and each entry of scenarios() changes only what it
// is about. windowEnd is exclusive: the writer wraps on reaching it.
struct Scenario {
    std::string name;
    uint32_t bufferFrames = 20000;
    uint32_t windowStart = 2000;
    uint32_t windowEnd = 18000;
    bool fold = false;
    bool silenceAfterWindow = false;
    double fadeSeconds = 0.01;
    NoteParams envelope;
    // Envelope settings changed at a sample (heard from the block holding it on).
    uint32_t envelopeChangeAt = 0xFFFFFFFFu;
    // Unused while envelopeChangeAt keeps its default, which no block reaches.
    NoteParams envelopeAfterChange;
    // Takes the sample index from the start of the render, not of the block; negative values play
    // backwards. Both forms call it, some samples more than once, so it must return the same value
    // for the same index.
    std::function<double(uint32_t)> rate = [](uint32_t) { return 1.0; };
    std::vector<NoteEvent> events;
    double playPosition = 9000.0;
    uint8_t startMode = 1;
    double spreadPercent = 0.0;
    Writer writer;
    uint32_t totalSamples = 4096;
};

// Adds a slowly rising sweep to a steady sine, so that different places in the buffer hold
// different values and a read from a wrong position shows in the output.
std::vector<double> testSignal(uint32_t frames, double frequency, double phase)
{
    std::vector<double> v(frames);
    // Each product starts with a double, so i * i is never formed in 32-bit integers.
    for (uint32_t i = 0; i < frames; ++i)
        v[i] = 0.6 * std::sin(phase + 2.0 * M_PI * frequency * i / 48000.0) + 0.2 * std::sin(0.013 * i * i / 1000.0);
    return v;
}

// One complete, independent playing state. Two rigs made from the same scenario start out equal,
// and each owns its buffers and writer because rendering with a writer changes both.
struct Rig {
    std::vector<double> left, right;
    NoteHeadBank bank;
    std::vector<double> outLeft, outRight;
    Writer writer;

    Rig(const Scenario& s)
        : left(testSignal(s.bufferFrames, 331.0, 0.0)), right(testSignal(s.bufferFrames, 517.0, 1.0)),
          outLeft(s.totalSamples, 0.0), outRight(s.totalSamples, 0.0), writer(s.writer)
    {
        // Clears the frames from windowEnd on, as in a buffer with nothing recorded after its
        // window.
        if (s.silenceAfterWindow)
            for (uint32_t i = s.windowEnd; i < s.bufferFrames; ++i)
                left[i] = right[i] = 0.0;
        // The fixed seed makes random draws, such as those for spread starts, agree between the
        // two rigs.
        bank.seedRandom(3);
        bank.reset(s.windowStart);
    }

    NoteBufferView view(const Scenario& s) const
    {
        // The view points into this rig's vectors without copying, so it shows the writes made so
        // far.
        return NoteBufferView{left.data(), right.data(), s.bufferFrames, s.windowStart, s.windowEnd, s.fold};
    }

    void applyEvents(const Scenario& s, uint32_t sample)
    {
        // Scans the whole list, so events need not be sorted by sample; those at the same sample
        // apply in list order.
        for (const NoteEvent& e : s.events) {
            if (e.sample != sample)
                continue;
            if (e.on) {
                // The rate is the one at the event's own sample, even though the event is applied
                // at the start of its block.
                NoteStartContext c{s.playPosition, s.rate(sample), s.windowStart,
                                   s.windowEnd,    s.startMode,    s.spreadPercent};
                bank.noteOn(e.note, c);
            } else {
                bank.noteOff(e.note);
            }
        }
    }

    // One sample of the writer; `journal` (block form) is told before each write.
    void write(const Scenario& s, uint32_t sample, uint32_t indexInBlock, NoteBlockJournal* journal)
    {
        if (!writer.enabled)
            return;
        const double len = double(s.windowEnd - s.windowStart);
        for (uint32_t k = 0; k < writer.perSample; ++k) {
            const uint32_t f = uint32_t(std::floor(writer.position)) + k;
            // Wraps frames that run past the window: with window 2000 to 18000, f = 18001 becomes
            // 2000 + 16001 % 16000 = 2001. The position must not lie below windowStart, or the
            // unsigned subtraction would wrap.
            const uint32_t frame = s.windowStart + (f - s.windowStart) % uint32_t(len);
            // Both forms: by sample index, and by the sample the last rate named.
            if (journal && k == 0)
                journal->beforeWrite(frame, indexInBlock);
            else if (journal)
                journal->beforeWrite(frame);
            // The new value mixes in the old one, so the journal has to hear of the write before
            // this line destroys it, and a missed or doubled write changes the buffer for good.
            left[frame] = 0.5 * left[frame] + 0.3 * std::sin(0.01 * sample + k);
            right[frame] = 0.5 * right[frame] - 0.3 * std::cos(0.017 * sample + k);
        }
        writer.position += writer.rate;
        // One correction is enough as long as a step is shorter than the window: 17999.5 + 3 =
        // 18002.5 becomes 2002.5.
        if (writer.position >= s.windowEnd)
            writer.position -= len;
        if (writer.position < s.windowStart)
            writer.position += len;
    }
};

// Settings are taken once per block, as the voice does.
NoteRenderSettings settingsOf(const Scenario& s, uint32_t blockStart, uint32_t blockFrames)
{
    // Compares with the block's end, so the block containing the change already uses the new
    // envelope. For a change at 2600 and blocks of 256, the block at 2304 ends at 2560 and keeps
    // the old one, while the block at 2560 switches. A short last block still counts at full
    // length here, in both forms alike.
    const bool changed = blockStart + blockFrames > s.envelopeChangeAt;
    return NoteRenderSettings{48000.0, s.fadeSeconds, changed ? s.envelopeAfterChange : s.envelope};
}

// Events fall on block starts in both forms: the voice applies queued notes there.
void renderSampleBySample(Rig& rig, const Scenario& s, uint32_t blockFrames)
{
    for (uint32_t i = 0; i < s.totalSamples; ++i) {
        // Takes all events of the coming block at once, at its first sample, to match the block
        // form.
        if (i % blockFrames == 0)
            for (uint32_t j = i; j < std::min(i + blockFrames, s.totalSamples); ++j)
                rig.applyEvents(s, j);
        // The write comes before the render, so heads hear what was written at this very sample.
        // The block form has to reproduce that.
        rig.write(s, i, 0, nullptr);
        const uint32_t blockStart = i - i % blockFrames;
        rig.bank.renderSample(rig.view(s), settingsOf(s, blockStart, blockFrames), s.rate(i), rig.outLeft[i],
                              rig.outRight[i]);
    }
}

// narrowJournal: the journal keeps only the frames the heads may read, as the
// voice has it do, from the block's largest rate and its sign.
void renderByBlocks(Rig& rig, const Scenario& s, uint32_t blockFrames, NoteBlockJournal& journal,
                    bool narrowJournal = false)
{
    for (uint32_t start = 0; start < s.totalSamples; start += blockFrames) {
        // The last block may be short: 4096 samples in blocks of 7 leave one sample.
        const uint32_t n = std::min(blockFrames, s.totalSamples - start);
        for (uint32_t j = start; j < start + n; ++j)
            rig.applyEvents(s, j);
        // Has to come before the writes, since it clears the previous block's entries and sets the
        // journal to watch every frame again.
        journal.beginBlock(rig.left.data(), rig.right.data(), s.bufferFrames);
        if (narrowJournal) {
            double maxRate = 0.0;
            bool forward = true, backward = true;
            for (uint32_t i = start; i < start + n; ++i) {
                maxRate = std::max(maxRate, std::fabs(s.rate(i)));
                forward = forward && s.rate(i) > 0.0;
                backward = backward && s.rate(i) < 0.0;
            }
            // The direction is 1 or -1 only if all rates in the block share that sign; a zero or a
            // change of sign gives 0. The call follows applyEvents so that heads started in this
            // block are already in the bank, and precedes the writes because the journal filters
            // them as they arrive.
            rig.bank.watchBlockReads(journal, rig.view(s), maxRate, forward ? 1 : (backward ? -1 : 0), n);
        }
        // After this loop the buffer holds its end-of-block contents; only the journal still knows
        // the earlier values.
        for (uint32_t i = 0; i < n; ++i) {
            journal.setRate(i, s.rate(start + i));
            rig.write(s, start + i, i, &journal);
        }
        // A failed ASSERT leaves only this helper, so the calling test goes on to its own
        // comparisons.
        ASSERT_EQ(rig.bank.renderBlock(rig.view(s), settingsOf(s, start, blockFrames), journal, n,
                                       rig.outLeft.data() + start, rig.outRight.data() + start),
                  EngineStatus::ok);
    }
}

// Note k starts at k * onEvery and ends offAfter samples later, plus 0 to 148 samples depending on
// k % 5. With crowd(48, 24, 50, 1500), k = 6 is note 54, on at 300 and off at 300 + 1500 + 37 =
// 1837. Callers must keep firstNote + notes within 128.
std::vector<NoteEvent> crowd(uint32_t firstNote, uint32_t notes, uint32_t onEvery, uint32_t offAfter)
{
    std::vector<NoteEvent> e;
    for (uint32_t k = 0; k < notes; ++k) {
        const uint8_t note = uint8_t(firstNote + k);
        e.push_back({k * onEvery, note, true});
        e.push_back({k * onEvery + offAfter + 37 * (k % 5), note, false});
    }
    return e;
}

// Takes attack, decay and release in seconds; the third argument is the sustain level, not a time.
NoteParams envelope(double a, double d, double s, double r)
{
    NoteParams p;
    p.attackSeconds = a;
    p.decaySeconds = d;
    p.sustainLevel = s;
    p.releaseSeconds = r;
    return p;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> all;
    {
        Scenario s;
        s.name = "a crowd far from the buffer's ends";
        // Heads start at 9000 and move at most 4096 frames at rate 1, so they stay well short of
        // the window's end at 18000.
        s.events = crowd(48, 24, 50, 1500);
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "window filling the buffer, reverse rate: reads wrap across both ends";
        s.windowStart = 0;
        s.windowEnd = 20000;
        // At -1.26 frames per sample a head drops below frame 0 on its third step and carries on
        // at the far end.
        s.playPosition = 3.0;
        s.rate = [](uint32_t) { return -1.26; };
        s.events = crowd(60, 12, 100, 2500);
        s.totalSamples = 6000;
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "folded reads, silence after the window, forward wraps";
        s.fold = true;
        s.silenceAfterWindow = true;
        s.windowEnd = 3000;
        // 100 frames before the window's end, so the first wrap comes early in the render.
        s.playPosition = 2900.0;
        s.events = crowd(60, 10, 10, 3000);
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "window shorter than the crossfade: wraps during running crossfades";
        s.windowStart = 500;
        s.windowEnd = 800;
        s.playPosition = 700.0;
        // 0.05 s is 2400 samples at 48000 Hz, while the window is only 300 frames long.
        s.fadeSeconds = 0.05;
        s.events = crowd(70, 8, 3, 3000);
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "releases of zero and short length ending at many samples of one block";
        s.envelope = envelope(0.0, 0.0, 0.7, 0.0);
        // The last of these notes is released at 39 + 100 + 148 = 287, before the second group
        // begins at 300.
        s.events = crowd(30, 40, 1, 100);
        // Notes 80 to 119 start at seven neighbouring samples and are never released, so the list
        // refills after the first group's releases.
        for (uint32_t k = 0; k < 40; ++k)
            s.events.push_back({300 + (k % 7), uint8_t(80 + k), true});
        s.startMode = 0;
        s.spreadPercent = 100.0;
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "a shortened release ends many releasing notes at different samples of one block";
        s.envelope = envelope(0.001, 0.01, 0.8, 0.05);
        // The last release falls at 2000 + 29 * 19 = 2551. The old release lasts 2400 samples and
        // the new one 192, so the change catches every note in the middle of its release.
        s.envelopeChangeAt = 2600;
        s.envelopeAfterChange = envelope(0.001, 0.01, 0.8, 0.004);
        for (uint32_t k = 0; k < 30; ++k) {
            s.events.push_back({k * 3, uint8_t(40 + k), true});
            s.events.push_back({2000 + k * 19, uint8_t(40 + k), false});
        }
        s.totalSamples = 3200;
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "rate ramping through zero into reverse (tape stop and back)";
        // The rate passes zero near samples 785, 2356 and 3927, so heads turn round three times.
        s.rate = [](uint32_t i) { return std::cos(i * 0.002) * 1.5; };
        s.events = crowd(55, 16, 20, 3000);
        s.envelope = envelope(0.002, 0.01, 0.4, 0.02);
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "buffer overdubbed at the note heads' position while they play";
        s.writer.enabled = true;
        // Equal to the default playPosition, and both move at rate 1, so the writes land right
        // where the heads read.
        s.writer.position = 9000.0;
        s.events = crowd(58, 6, 5, 3000); // start mode 1: they start at the writer's position
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "fast writer (several frames per sample) crossing slow and reverse heads";
        s.writer.enabled = true;
        s.writer.position = 8000.0;
        s.writer.rate = 3.0;
        // Three frames per sample at rate 3 cover the buffer without gaps. The writer starts 1000
        // frames behind the heads and gains 2.5 per sample, so it overtakes the first ones after
        // about 400 samples.
        s.writer.perSample = 3;
        s.rate = [](uint32_t i) { return i < 2000 ? 0.5 : -0.7937; };
        s.events = crowd(40, 20, 7, 2500);
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "crawling writer (tape stop) rewriting the same frames at every sample under the heads";
        s.writer.enabled = true;
        s.writer.position = 9000.0;
        s.writer.rate = 0.01;
        // At rate 0.01 the position stays on one frame for about 100 samples, and the same two
        // frames are overdubbed each time. The journal must therefore tell many versions of a
        // frame apart.
        s.writer.perSample = 2;
        s.rate = [](uint32_t) { return 0.01; };
        s.events = crowd(60, 5, 0, 3000);
        // This note has no matching off event and stays held to the end.
        s.events.push_back({0, 59, true});
        all.push_back(s);
    }
    {
        Scenario s;
        s.name = "writer wrapping at the window end, folded reads";
        s.fold = true;
        s.windowEnd = 4000;
        s.writer.enabled = true;
        // The writer reaches the window's end after 500 samples, 100 before the earliest heads,
        // which start at 3400.
        s.writer.position = 3500.0;
        s.writer.rate = 1.0;
        s.playPosition = 3400.0;
        s.events = crowd(60, 6, 11, 3000);
        all.push_back(s);
    }
    return all;
}

// Compares with exact equality, unlike the audio: summing heads in another order changes the
// output's rounding but has no part in a head's own state. The count is asserted first so that
// list indices are valid in both banks.
void expectSameHeads(const NoteHeadBank& a, const NoteHeadBank& b)
{
    ASSERT_EQ(a.activeCount(), b.activeCount());
    for (uint32_t i = 0; i < a.activeCount(); ++i) {
        ASSERT_EQ(a.activeNote(i), b.activeNote(i)) << "list place " << i;
        const NoteHead& x = a.head(a.activeNote(i));
        const NoteHead& y = b.head(b.activeNote(i));
        EXPECT_EQ(x.position, y.position);
        EXPECT_EQ(x.level, y.level);
        EXPECT_EQ(x.envelopeState, y.envelopeState);
        EXPECT_EQ(x.wrapFading, y.wrapFading);
        EXPECT_EQ(x.oldPosition, y.oldPosition);
        EXPECT_EQ(x.wrapFadeGain, y.wrapFadeGain);
    }
    // Goes through all 128 notes, so a stale place left behind for an ended note is found too.
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(a.placeOf(uint8_t(n)), b.placeOf(uint8_t(n))) << "note " << n;
    EXPECT_EQ(a.lastPositionValid(), b.lastPositionValid());
    EXPECT_EQ(a.lastPosition(), b.lastPosition());
}

TEST(NoteBlockRender, HeadByHeadEqualsSampleBySample)
{
    for (const Scenario& s : scenarios()) {
        // A block of 1 is the degenerate case, 7 doesn't divide the render length, and 1024 uses
        // the journal's full block capacity.
        for (uint32_t blockFrames : {1u, 7u, 64u, 256u, 1024u}) {
            for (bool narrow : {false, true}) {
                SCOPED_TRACE(s.name + ", blocks of " + std::to_string(blockFrames)
                             + (narrow ? ", journal narrowed to the heads' reads" : ""));
                Rig reference(s);
                Rig blocks(s);
                NoteBlockJournal journal(1024, 8);
                // Takes the same blockFrames as the block form because events and envelope
                // settings take effect on block boundaries; a different size would sound different
                // for that reason alone.
                renderSampleBySample(reference, s, blockFrames);
                renderByBlocks(blocks, s, blockFrames, journal, narrow);
                // The journal has room for 8 writes per sample and the busiest writer makes 3, so
                // an overflow here would mean wrong bookkeeping.
                ASSERT_FALSE(journal.overflowed());
                double peak = 0.0;
                double worst = 0.0;
                for (uint32_t i = 0; i < s.totalSamples; ++i) {
                    peak = std::max(peak, std::fabs(reference.outLeft[i]));
                    worst = std::max({worst, std::fabs(reference.outLeft[i] - blocks.outLeft[i]),
                                      std::fabs(reference.outRight[i] - blocks.outRight[i])});
                }
                // Two silent renders would agree trivially.
                EXPECT_GT(peak, 0.1) << "the scenario must actually sound";
                // Leaves room only for rounding from the different summing order, scaled up for
                // loud scenarios.
                EXPECT_LE(worst, 1e-12 * std::max(1.0, peak));
                expectSameHeads(reference.bank, blocks.bank);
                // Confirms that both writers did the same work, without which the audio comparison
                // would mean little.
                EXPECT_EQ(reference.left, blocks.left);
            }
        }
    }
}

// The narrowed journal keeps a write exactly when its frame lies in a watched
// interval, also after the asks have moved across interval bounds (the journal
// remembers where the last ask fell) and after more intervals than it holds.
TEST(NoteBlockRender, NarrowedJournalKeepsExactlyTheWatchedFrames)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> watched;
        std::vector<uint32_t> kept, dropped;
    };
    std::vector<std::pair<int64_t, int64_t>> many;
    // Twenty separate stretches, 1000 to 1009, 1100 to 1109 and so on up to 2900 to 2909. The gaps
    // between them go untested because widened intervals may cover them; only 999 and 2910 must
    // stay out.
    for (int64_t k = 0; k < 20; ++k)
        many.push_back({1000 + 100 * k, 1000 + 100 * k + 9});
    const std::vector<Case> cases = {
        {"nothing watched", {}, {}, {0, 500, 999}},
        {"one interval, bounds inclusive", {{100, 200}}, {100, 150, 200}, {99, 201, 0, 999}},
        {"overlapping and nested intervals", {{100, 200}, {150, 300}, {120, 130}}, {100, 250, 300}, {99, 301}},
        {"interval reaching past the buffer", {{-50, 10}, {990, 5000}}, {0, 10, 995}, {11, 989}},
        {"more intervals than held: neighbours widen, nothing is lost", many, {1000, 1009, 1500, 2909}, {999, 2910}},
    };
    std::vector<double> l(3000, 1.0), r(3000, 2.0);
    NoteBlockJournal journal(64, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.beginBlock(l.data(), r.data(), 3000);
        EXPECT_TRUE(journal.watches(17)) << "every frame is watched after beginBlock";
        // beginBlock leaves every frame watched, so the set has to be emptied before single
        // intervals can narrow it.
        journal.watchNone();
        for (const auto& w : c.watched)
            journal.watch(w.first, w.second);
        // Asked in a scrambled order, twice, so cached stretches are crossed both ways.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t f : c.kept)
                EXPECT_TRUE(journal.watches(f)) << f;
            for (uint32_t f : c.dropped)
                EXPECT_FALSE(journal.watches(f)) << f;
        }
        for (uint32_t f : c.dropped)
            journal.beforeWrite(f, 0);
        // Writes to unwatched frames must take up no entry at all.
        EXPECT_TRUE(journal.empty());
        for (uint32_t f : c.kept)
            journal.beforeWrite(f, 0);
        // The kept frames are distinct, so each write adds exactly one entry.
        EXPECT_EQ(journal.entryCount(), c.kept.size());
    }
}

// Guards the comparison above: reading the overwritten buffer after the block,
// without the journal, does differ when notes play where the record path writes.
TEST(NoteBlockRender, WithoutTheJournalAnOverdubbedBlockSoundsDifferent)
{
    Scenario s;
    for (const Scenario& c : scenarios())
        if (c.name.find("overdubbed at the note heads' position") != std::string::npos)
            s = c;
    // The scenario is found by part of its name. If that text changes, s stays at the defaults
    // with the writer off, and this stops the test.
    ASSERT_TRUE(s.writer.enabled);
    Rig reference(s);
    Rig blocks(s);
    NoteBlockJournal journal(1024, 8);
    renderSampleBySample(reference, s, 256);
    for (uint32_t start = 0; start < s.totalSamples; start += 256) {
        for (uint32_t j = start; j < start + 256; ++j)
            blocks.applyEvents(s, j);
        journal.beginBlock(blocks.left.data(), blocks.right.data(), s.bufferFrames);
        for (uint32_t i = 0; i < 256; ++i) {
            // Rates are still recorded, so the missing writes are the only difference from
            // renderByBlocks.
            journal.setRate(i, s.rate(start + i));
            blocks.write(s, start + i, i, nullptr); // writes not journalled
        }
        blocks.bank.renderBlock(blocks.view(s), settingsOf(s, start, 256), journal, 256, blocks.outLeft.data() + start,
                                blocks.outRight.data() + start);
    }
    double worst = 0.0;
    for (uint32_t i = 0; i < s.totalSamples; ++i)
        worst = std::max(worst, std::fabs(reference.outLeft[i] - blocks.outLeft[i]));
    // The threshold lies nine orders of magnitude above the 1e-12 tolerance, so the difference
    // can't be rounding.
    EXPECT_GT(worst, 1e-3);
}

TEST(NoteBlockRender, JournalOverflowIsReportedAndBlocksLongerThanItsCapacityAreRefused)
{
    std::vector<double> l(1000, 0.0), r(1000, 0.0);
    NoteBlockJournal journal(4, 2);
    journal.beginBlock(l.data(), r.data(), 1000);
    // Capacity is a total, 4 samples x 2 writes = 8 entries, not a limit per sample: all eight may
    // fall on sample 0, and the ninth write overflows.
    for (uint32_t f = 0; f < 8; ++f)
        journal.beforeWrite(f * 10, 0);
    EXPECT_FALSE(journal.overflowed());
    journal.beforeWrite(500, 1);
    EXPECT_TRUE(journal.overflowed());
    // A new block clears the overflow flag along with the entries.
    journal.beginBlock(l.data(), r.data(), 1000);
    EXPECT_FALSE(journal.overflowed());
    EXPECT_TRUE(journal.empty());

    NoteHeadBank bank;
    std::vector<double> out(8, 0.0);
    NoteBufferView v{l.data(), r.data(), 1000, 0, 1000, false};
    // Five samples exceed the four this journal was made for.
    EXPECT_EQ(bank.renderBlock(v, NoteRenderSettings{}, journal, 5, out.data(), out.data()),
              EngineStatus::invalid_argument);
}

TEST(NoteBlockRender, AllHeadsRenderWithoutAllocatingOrLocking)
{
    Scenario s;
    s.writer.enabled = true;
    // The offs begin at sample 2000 and the render stops at 1024, so none is applied.
    s.events = crowd(0, 128, 0, 2000); // all 128 notes at once, released after the render
    s.totalSamples = 1024;
    Rig rig(s);
    NoteBlockJournal journal(256, 8);
    // Created after the rig, events and journal, whose construction allocates, so that only the
    // rendering is watched.
    test::RealtimeGuard guard;
    renderByBlocks(rig, s, 256, journal);
    // Where the guard can't work, the render and the checks below still run.
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
    // All notes must still be in the list, since otherwise the guarded render would have carried
    // less than the full load.
    ASSERT_EQ(rig.bank.activeCount(), 128u);
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(rig.bank.head(rig.bank.activeNote(i)).level, 1.0);
    for (double v : rig.outLeft)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace note_block_render_test
} // namespace yemt

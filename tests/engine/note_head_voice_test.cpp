// MIDI note heads played through the engine: pitch against the loop, envelope
// levels over time, playing with the loop stopped, all 128 notes at once without
// allocating, and head-by-head rendering that sounds like sample-by-sample
// rendering whatever the block size, also while the loop records over itself.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace yemt {
namespace note_head_voice_test {

using test::LoopHarness;
using test::Rendered;

double tone500(uint32_t i)
{
    return 0.2 * std::sin(2.0 * M_PI * 500.0 * i / 48000.0);
}

double measuredHz(const std::vector<double>& x, size_t from, size_t to)
{
    std::vector<double> crossings;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
            crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 2)
        return 0.0;
    return 48000.0 * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

TEST(NoteHeadsInTheEngine, NotesPlayPitchedAgainstTheLoopWhileItsPlaybackIsStopped)
{
    const struct {
        uint8_t note;
        double loopRate;
        double expectedHz;
    } cases[] = {{60, 1.0, 500.0}, {72, 1.0, 1000.0}, {48, 1.0, 250.0}, {72, 0.5, 500.0}, {67, 1.0, 500.0 * 1.4983}};
    for (const auto& c : cases) {
        LoopHarness h(1, 256);
        const VoiceHandle loop = h.addLoop(96000, 0.0, 2.0, tone500);
        h.engine.setRate(loop, c.loopRate);
        ASSERT_EQ(h.engine.noteOn(loop, c.note, 100), EngineStatus::ok);
        const Rendered r = h.render(24000, 256);
        EXPECT_FALSE(h.engine.loopState(loop).playing);
        EXPECT_NEAR(measuredHz(r.left, 2000, 24000), c.expectedHz, c.expectedHz * 0.002) << int(c.note);
    }
    // Blocks longer than the usual 1,024 frames play notes too.
    LoopHarness h(1, 4096);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 2.0, tone500);
    h.engine.noteOn(loop, 72, 100);
    const Rendered r = h.render(24576, 4096);
    EXPECT_NEAR(measuredHz(r.left, 2000, 24000), 1000.0, 2.0);
    EXPECT_EQ(h.engine.noteOn(loop, 128, 100), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.noteOff(loop, 200), EngineStatus::invalid_argument);
}

TEST(NoteHeadsInTheEngine, EnvelopeLevelsFollowAttackDecaySustainAndRelease)
{
    LoopHarness h(1, 240);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 2.0, tone500);
    VoiceParameterUpdate u;
    u.hasNote = 1;
    u.note.attackSeconds = 0.01; // 480 samples
    u.note.decaySeconds = 0.02;  // 960 samples
    u.note.sustainLevel = 0.5;
    u.note.releaseSeconds = 0.05; // 2400 samples
    ASSERT_EQ(h.engine.applyParameterUpdate(loop, u), EngineStatus::ok);
    h.engine.noteOn(loop, 60, 100);
    auto level = [&] {
        const HeadSnapshotList list = h.engine.headSnapshots(loop);
        return list.heads.size() > 2 ? list.heads[2].level : -1.0;
    };
    h.render(240, 240);
    EXPECT_NEAR(level(), 0.5, 1e-9);
    h.render(240, 240);
    EXPECT_NEAR(level(), 1.0, 1e-9);
    h.render(480, 240);
    EXPECT_NEAR(level(), 0.75, 1e-9);
    h.render(480, 240);
    EXPECT_NEAR(level(), 0.5, 1e-9);
    EXPECT_EQ(h.engine.headSnapshots(loop).heads[2].state, 2u);
    h.engine.noteOff(loop, 60);
    h.render(1200, 240);
    EXPECT_NEAR(level(), 0.25, 1e-9);
    EXPECT_EQ(h.engine.headSnapshots(loop).heads[2].releasing, 1u);
    h.render(1200, 240);
    EXPECT_EQ(level(), -1.0) << "the note is gone at the end of its release";
}

// Notes started and stopped on loops that play and overdub themselves, with every
// control call on a multiple of 7168 frames. The window is the whole buffer, so no
// recording ever writes past it (where reads past the window fold into it is
// decided per block). A second loop, at its own rates and notes, renders between
// the first one's blocks through the same engine: its voice shares the note
// journal with the first.
Rendered renderNotesWhileRecording(uint32_t blockFrames, int loops)
{
    LoopHarness h(2, 1024);
    std::vector<VoiceHandle> handles;
    for (int k = 0; k < loops; ++k) {
        const VoiceHandle loop = h.addLoop(14400 + 4800 * uint32_t(k), 0.0, 0.3 + 0.1 * k, tone500, 0.01);
        h.engine.setLiveInputGain(loop, 1.0, 1.0);
        h.engine.setKeepGain(loop, 0.8 - 0.3 * k);
        h.engine.setRate(loop, k == 0 ? 1.3 : -0.6);
        h.engine.applyTransport(loop, TransportAction::PlayAndRecord);
        handles.push_back(loop);
    }
    std::vector<double> in(43008);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.1 * std::sin(0.013 * double(i));
    return h.render(uint32_t(in.size()), blockFrames, in, in, [&](uint64_t pos) {
        const VoiceHandle loop = handles[0];
        if (pos == 0)
            for (uint8_t n : {48, 55, 60, 64, 67, 72, 79, 84})
                h.engine.noteOn(loop, n, 100);
        if (pos == 14336)
            h.engine.noteOff(loop, 60);
        if (pos == 21504)
            h.engine.setRate(loop, -0.7);
        if (pos == 28672)
            h.engine.noteOn(loop, 61, 100);
        if (handles.size() < 2)
            return;
        const VoiceHandle other = handles[1];
        if (pos == 7168)
            for (uint8_t n : {50, 62, 69, 77})
                h.engine.noteOn(other, n, 100);
        if (pos == 21504)
            h.engine.setRate(other, 1.9);
        if (pos == 35840)
            h.engine.noteOff(other, 62);
    });
}

TEST(NoteHeadsInTheEngine, HeadByHeadRenderingMatchesSampleBySampleWhileTheLoopRecords)
{
    // With one-frame blocks every head renders sample by sample; longer blocks
    // render head by head from the block's journal of rates and overwritten frames.
    for (int loops : {1, 2}) {
        const Rendered reference = renderNotesWhileRecording(1, loops);
        for (uint32_t size : {64u, 1024u}) {
            const Rendered r = renderNotesWhileRecording(size, loops);
            for (size_t i = 0; i < r.size(); ++i) {
                ASSERT_NEAR(r.left[i], reference.left[i], 1e-12) << loops << " loops, block " << size << " frame " << i;
                ASSERT_NEAR(r.right[i], reference.right[i], 1e-12)
                    << loops << " loops, block " << size << " frame " << i;
            }
        }
    }
}

TEST(NoteHeadsInTheEngine, AllHundredTwentyEightNotesSoundWithoutAllocating)
{
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 2.0, tone500);
    h.engine.applyTransport(loop, TransportAction::Play);
    std::vector<double> in(256, 0.0), outL(256), outR(256);
    test::RealtimeGuard guard;
    for (int block = 0; block < 200; ++block) {
        if (block == 10)
            for (int n = 0; n < 128; ++n)
                h.engine.noteOn(loop, uint8_t(n), 100);
        if (block == 150)
            for (int n = 0; n < 128; n += 2)
                h.engine.noteOff(loop, uint8_t(n));
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 256};
        ASSERT_EQ(h.engine.process(b), EngineStatus::ok);
        if (block == 20) {
            guard.reset();
        }
    }
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
    EXPECT_EQ(h.engine.headSnapshots(loop).heads.size(), 2u + 64u);
    for (double x : outL)
        ASSERT_TRUE(std::isfinite(x));
}

} // namespace note_head_voice_test
} // namespace yemt

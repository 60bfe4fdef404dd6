// The buffer store's window and content bookkeeping, and a widened window whose
// newly exposed frames read as silence without the whole clearing landing in one
// block.

#include "engine/LoopBufferStore.h"
#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace yemt {
namespace buffer_store_test {

using test::LoopHarness;

// Growing 48000..96000 to 24000..120000 exposes 24000..48000 and 96000..120000 and stretches the
// content range to match. Narrowing to 50000..90000 exposes nothing and leaves the content range
// as it was.
TEST(BufferStore, WindowChangesReportTheFramesTheyExpose)
{
    const struct {
        uint32_t oldStart, oldEnd, contentStart, contentEnd, newStart, newEnd;
        ExposedFrames expected;
        uint32_t contentAfterStart, contentAfterEnd;
    } cases[] = {
        {48000, 96000, 48000, 96000, 24000, 120000, {24000, 48000, 96000, 120000}, 24000, 120000},
        {48000, 96000, 48000, 96000, 50000, 90000, {0, 0, 0, 0}, 48000, 96000},
        {48000, 96000, 0, 200000, 0, 144000, {0, 0, 0, 0}, 0, 200000},
    };
    for (const auto& c : cases) {
        std::vector<double> l(200000), r(200000);
        LoopBufferStore store(2);
        ASSERT_EQ(store.attach(1, l.data(), r.data(), 200000), EngineStatus::ok);
        store.setLoopWindow(1, c.oldStart, c.oldEnd);
        store.setContentRange(1, c.contentStart, c.contentEnd);
        ExposedFrames x;
        // In the third row the window grows on both sides, yet the content 0..200000 already
        // covers 0..144000, so both exposed ranges come back empty.
        ASSERT_EQ(store.applyLoopWindow(1, c.newStart, c.newEnd, &x), EngineStatus::ok);
        EXPECT_EQ(x.beforeStart, c.expected.beforeStart);
        EXPECT_EQ(x.beforeEnd, c.expected.beforeEnd);
        EXPECT_EQ(x.afterStart, c.expected.afterStart);
        EXPECT_EQ(x.afterEnd, c.expected.afterEnd);
        const LoopBufferRecord rec = store.record(1);
        EXPECT_EQ(rec.contentStart, c.contentAfterStart);
        EXPECT_EQ(rec.contentEnd, c.contentAfterEnd);
    }
}

TEST(BufferStore, RefusesInconsistentRangesAndSnapshotsCopyTheWholeBuffer)
{
    std::vector<double> l(1000, 0.5), r(1000, -0.5);
    LoopBufferStore store(2);
    // No buffer is attached yet, so even the sound range 0..10 is refused, for the state and not
    // the argument.
    EXPECT_EQ(store.setLoopWindow(0, 0, 10), EngineStatus::invalid_state);
    EXPECT_EQ(store.attach(5, l.data(), r.data(), 1000), EngineStatus::invalid_voice_id);
    EXPECT_EQ(store.attach(0, nullptr, r.data(), 1000), EngineStatus::null_pointer);
    ASSERT_EQ(store.attach(0, l.data(), r.data(), 1000), EngineStatus::ok);
    // An empty content range is legal, a reversed one is not. A window must hold at least one
    // frame, and 1001 is one past the largest end that 1000 frames allow.
    EXPECT_EQ(store.setContentRange(0, 500, 500), EngineStatus::ok);
    EXPECT_EQ(store.setContentRange(0, 600, 500), EngineStatus::invalid_argument);
    EXPECT_EQ(store.setLoopWindow(0, 10, 10), EngineStatus::invalid_argument);
    EXPECT_EQ(store.setLoopWindow(0, 10, 1001), EngineStatus::invalid_argument);
    store.setLoopWindow(0, 100, 900);
    const LoopSnapshot s = store.snapshot(0);
    ASSERT_EQ(s.status, EngineStatus::ok);
    // The snapshot takes the buffer's 1000 frames, not just the window's 800. The content start is
    // still 500: the refused 600..500 changed nothing.
    EXPECT_EQ(s.left.size(), 1000u);
    EXPECT_EQ(s.right[999], -0.5);
    EXPECT_EQ(s.loopStart, 100u);
    EXPECT_EQ(s.contentStart, 500u);
    // Voice 1 is within the capacity but has no buffer. A snapshot calls that an invalid voice,
    // where setLoopWindow answered invalid_state.
    EXPECT_EQ(store.snapshot(1).status, EngineStatus::invalid_voice_id);
    EXPECT_TRUE(store.snapshot(1).left.empty());
}

TEST(WindowGrowth, ExposedFramesReadAsSilenceAndAreClearedOverSeveralBlocks)
{
    LoopHarness h(1, 256);
    const uint32_t frames = 80 * 48000;
    // Garbage everywhere, a 1 s window at 10 s.
    const VoiceHandle loop = h.addLoop(
        frames, 10.0, 1.0, [](uint32_t i) { return 0.25 + 1e-9 * (i % 1000); }, 0.0);
    h.engine.applyTransport(loop, TransportAction::Play);
    // The head stands 0.1 s (4800 frames) before the old end at 11 s, so it soon runs on into the
    // newly exposed garbage.
    h.engine.seekToSeconds(loop, 10.9);
    h.render(256, 256);
    ASSERT_EQ(h.engine.setLoopLengthSeconds(loop, 60.0), EngineStatus::ok);
    const test::Rendered first = h.render(256, 256);
    const auto& buf = h.buffers.back().left;
    // After one block only part of the 59 s exposed is cleared...
    uint32_t cleared = 0;
    // The fill is never below 0.25, so an exact 0.0 can only come from clearing. The limit is a
    // quarter of the exposed frames, 708,000.
    for (uint32_t f = 11 * 48000; f < 70 * 48000; ++f)
        cleared += buf[f] == 0.0;
    EXPECT_GT(cleared, 0u);
    EXPECT_LT(cleared, 59u * 48000u / 4u) << "the whole clearing landed in one block";
    // ...but the frames the head walks into next already are.
    for (uint32_t f = 11 * 48000; f < 11 * 48000 + 20000; ++f)
        ASSERT_EQ(buf[f], 0.0) << f;
    // Two seconds are 375 blocks, so the clearing has to average about 7,500 frames a block to be
    // done by then.
    h.render(48000 * 2, 256);
    for (uint32_t f = 11 * 48000; f < 70 * 48000; ++f)
        ASSERT_EQ(buf[f], 0.0) << f;
}

TEST(WindowGrowth, AJumpIntoFramesNotYetClearedHearsSilence)
{
    LoopHarness h(1, 256);
    const uint32_t frames = 80 * 48000;
    const VoiceHandle loop = h.addLoop(
        frames, 10.0, 1.0, [](uint32_t) { return 0.25; }, 0.0);
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(256, 256);
    ASSERT_EQ(h.engine.setLoopLengthSeconds(loop, 60.0), EngineStatus::ok);
    h.render(256, 256);
    // 65 s is 54 s into the exposed range and only one block has passed since the growth, so
    // clearing that just works forward from 11 s would not be here yet.
    h.engine.seekToSeconds(loop, 65.0);
    h.render(256, 256);
    // The frames around the jump's target were cleared before the head read them.
    const auto& buf = h.buffers.back().left;
    for (uint32_t f = 65 * 48000 - 1000; f < 65 * 48000 + 5000; ++f)
        ASSERT_EQ(buf[f], 0.0) << f;
}

TEST(WindowOperations, LengthAndStartWorkFromTheWindowInForce)
{
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(60 * 48000, 0.0, 10.0, [](uint32_t) { return 0.0; });
    h.render(256, 256);
    // A new start keeps the length. 1000 s lies past the 60 s buffer, so the 10 s window is pushed
    // back to the last place it fits.
    ASSERT_EQ(h.engine.setLoopStartSeconds(loop, 1000.0), EngineStatus::ok);
    h.render(256, 256);
    LoopWindowResult w = h.engine.loopWindowSeconds(loop);
    EXPECT_DOUBLE_EQ(w.start, 50.0);
    EXPECT_DOUBLE_EQ(w.end, 60.0);
    // Length then start before the next block: both from the window in force; the
    // later one wins and keeps the old length.
    h.engine.setLoopLengthSeconds(loop, 5.0);
    // Built on the pending length, this would give 20..25; built on the 50..60 still in force, it
    // gives 20..30.
    h.engine.setLoopStartSeconds(loop, 20.0);
    h.render(256, 256);
    w = h.engine.loopWindowSeconds(loop);
    EXPECT_DOUBLE_EQ(w.start, 20.0);
    EXPECT_DOUBLE_EQ(w.end, 30.0);
    // From 20 s, a length of 45 s would end at 65 s, past the buffer. It is refused, not clamped
    // as the late start was.
    EXPECT_EQ(h.engine.setLoopLengthSeconds(loop, 45.0), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setLoopLengthSeconds(loop, std::nan("")), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setLoopStartSeconds(loop, -1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setLoopWindowInContent(loop, 0.5, 0.5), EngineStatus::invalid_argument);
}

TEST(WindowOperations, WindowsAsFractionsOfTheLoadedContent)
{
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(40 * 48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    std::vector<double> audio(20 * 48000, 0.1);
    LoopAudio a{audio.data(), audio.data(), uint32_t(audio.size()), 0.0};
    ASSERT_EQ(h.engine.loadLoopAudio(loop, a), EngineStatus::ok);
    h.render(256, 256);
    // The fractions are of the 20 s of loaded audio, not of the 40 s buffer: 0.25 is 5 s and 0.75
    // is 15 s.
    ASSERT_EQ(h.engine.setLoopWindowInContent(loop, 0.25, 0.75), EngineStatus::ok);
    h.render(256, 256);
    const LoopWindowResult w = h.engine.loopWindowSeconds(loop);
    EXPECT_DOUBLE_EQ(w.start, 5.0);
    EXPECT_DOUBLE_EQ(w.end, 15.0);
    const LoopWindowResult f = h.engine.loopWindowInContent(loop);
    EXPECT_EQ(f.status, EngineStatus::ok);
    EXPECT_DOUBLE_EQ(f.start, 0.25);
    EXPECT_DOUBLE_EQ(f.end, 0.75);
    EXPECT_DOUBLE_EQ(h.engine.loopLengthSeconds(loop).value, 10.0);
    // Clamped fractions, and a window the content cannot hold.
    EXPECT_EQ(h.engine.setLoopWindowInContent(loop, -1.0, 2.0), EngineStatus::ok);
    // -1..2 is clamped to 0..1, so the window ends with the content at 20 s.
    h.render(256, 256);
    EXPECT_DOUBLE_EQ(h.engine.loopWindowSeconds(loop).end, 20.0);
}

} // namespace buffer_store_test
} // namespace yemt

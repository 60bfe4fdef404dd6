// A real processor's tiles in their modes, keys queued as the grid thread
// queues them and dispatched by processBlock: slices jump and set the window,
// the mix and rate pads move the engine at once and the loop's stored
// parameters and control state (base values and sweeps) with it, the
// keyboard binds the key that started a note, and the audio thread neither
// allocates nor waits while it does all of that.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace grid_modes_processor_test {

using namespace yemt;
using namespace yemt::test;

constexpr double kContentSeconds = 1.1;

class GridModesTest : public ::testing::Test {
protected:
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    VoiceHandle loop = *processor->findLoopIdByNumber(1);

    // Without a connected grid every key falls in tile 0.
    void press(std::uint32_t x, std::uint32_t y) { processor->queueGridInput(x, y, true); }
    void release(std::uint32_t x, std::uint32_t y) { processor->queueGridInput(x, y, false); }
    void block() { runner.run(*processor); }
    void tap(std::uint32_t x, std::uint32_t y)
    {
        press(x, y);
        release(x, y);
        block();
    }
    // A menu-column key: rows 1 to 3 pick the mode, 4 and 5 the pattern.
    void menu(std::uint32_t menuRow)
    {
        press(0, menuRow);
        block();
    }
    // A recorded take of kContentSeconds, playing.
    void recordContent()
    {
        setUnityGains(*processor);
        useShortWindow(*processor, loop, 0.0, kContentSeconds);
        processor->startRecording(loop);
        renderBlocks(*processor, 0, static_cast<long>(kContentSeconds * 48000), 256, takeSample);
        processor->stopRecording(loop);
        renderSilence(*processor, 2048);
    }
    LoopState state() const { return processor->getEngine().loopState(loop); }
    LoopControlState published()
    {
        runUntilPublished(*processor, runner);
        return *processor->getPublishedLoopControlState(loop);
    }
    float peak()
    {
        block();
        float value = 0.0f;
        for (int i = 0; i < runner.buffer.getNumSamples(); ++i)
            value = std::max(value, std::abs(runner.buffer.getSample(0, i)));
        return value;
    }
};

TEST_F(GridModesTest, SlicesJumpAndAHeldSliceSetsTheWindowBetweenTwoKeys)
{
    recordContent();
    menu(1);
    const auto window = [&] { return processor->getEngine().loopWindowInContent(loop); };

    // A tap on (4, 3): slice key 24, 24/55 of the content.
    tap(4, 3);
    EXPECT_NEAR(state().contentPhase, 24.0 / 55.0, 0.02);

    // Holding (2, 0) (key 1) and tapping (5, 1) (key 11): the window spans them.
    press(2, 0);
    block();
    EXPECT_NEAR(window().end, 1.0, 1e-6) << "a press alone does nothing";
    tap(5, 1);
    block();
    EXPECT_NEAR(window().start, 1.0 / 55.0, 1e-4);
    EXPECT_NEAR(window().end, 11.0 / 55.0, 1e-4);
    // Released alone, the held key jumps to its own slice.
    release(2, 0);
    block();
    EXPECT_NEAR(state().contentPhase, 1.0 / 55.0, 0.02);

    // Holding (1, 0) and tapping (7, 7) gives back the whole content.
    press(1, 0);
    tap(7, 7);
    block();
    EXPECT_NEAR(window().start, 0.0, 1e-4);
    EXPECT_NEAR(window().end, 1.0, 1e-4);
    release(1, 0);
    block();
}

TEST_F(GridModesTest, TheMixPadSetsPanAndVolumeAndTwoKeysSweepBetweenThem)
{
    recordContent();
    menu(2);

    // (1, 0): hard left at +6 dB, with the pads' half-second ramp.
    tap(1, 0);
    EXPECT_DOUBLE_EQ(state().targetPan, -1.0);
    EXPECT_NEAR(state().targetVolumeDb, 6.0, 1e-9);
    const auto stored = processor->getLoopParameters(loop);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->pan, -1.0);
    EXPECT_DOUBLE_EQ(stored->volumeDb, 6.0);
    EXPECT_DOUBLE_EQ(stored->panSmoothingSeconds, 0.5);
    EXPECT_DOUBLE_EQ(stored->volumeSmoothingSeconds, 0.5);
    auto controls = published();
    EXPECT_DOUBLE_EQ(controls.pan, -1.0);
    EXPECT_DOUBLE_EQ(controls.volumeDb, 6.0);
    EXPECT_FALSE(controls.lfos[ControlParamId::pan].enabled);

    // Hold (1, 0), tap (7, 7): hard right and silent, and both sweep between
    // the two keys; lifting (1, 0) afterwards leaves the sweeps running.
    press(1, 0);
    block();
    tap(7, 7);
    EXPECT_DOUBLE_EQ(state().targetPan, 1.0);
    EXPECT_EQ(state().targetVolumeDb, -160.0);
    controls = published();
    const auto& panLfo = controls.lfos[ControlParamId::pan];
    const auto& volumeLfo = controls.lfos[ControlParamId::volumeDb];
    EXPECT_TRUE(panLfo.enabled);
    EXPECT_DOUBLE_EQ(panLfo.min, -1.0);
    EXPECT_DOUBLE_EQ(panLfo.max, 1.0);
    EXPECT_TRUE(volumeLfo.enabled);
    EXPECT_DOUBLE_EQ(volumeLfo.min, -160.0);
    EXPECT_DOUBLE_EQ(volumeLfo.max, 6.0);
    release(1, 0);
    block();
    controls = published();
    EXPECT_TRUE(controls.lfos[ControlParamId::pan].enabled);
    EXPECT_TRUE(controls.lfos[ControlParamId::volumeDb].enabled);

    // A single tap stops both sweeps: centre, 0 dB.
    tap(4, 2);
    controls = published();
    EXPECT_FALSE(controls.lfos[ControlParamId::pan].enabled);
    EXPECT_FALSE(controls.lfos[ControlParamId::volumeDb].enabled);
    EXPECT_DOUBLE_EQ(controls.pan, 0.0);
    EXPECT_DOUBLE_EQ(controls.volumeDb, 0.0);
    EXPECT_DOUBLE_EQ(state().targetPan, 0.0);
    EXPECT_NEAR(state().targetVolumeDb, 0.0, 1e-9);
}

// More pad releases in one block than the modulation queue holds: the oldest
// give way, so the last one (here the chord that starts the sweeps) arrives.
TEST_F(GridModesTest, TheLastPadReleaseOfACrowdedBlockReachesTheLoop)
{
    menu(2);
    for (int i = 0; i < 256; ++i) {
        press(4, 2);
        release(4, 2);
    }
    press(1, 0);
    press(7, 7);
    release(7, 7); // the 257th release of the block
    block();
    const auto controls = published();
    EXPECT_TRUE(controls.lfos[ControlParamId::pan].enabled);
    EXPECT_DOUBLE_EQ(controls.lfos[ControlParamId::pan].min, -1.0);
    EXPECT_DOUBLE_EQ(controls.lfos[ControlParamId::pan].max, 1.0);
    EXPECT_TRUE(controls.lfos[ControlParamId::volumeDb].enabled);
}

TEST_F(GridModesTest, TheMixPadsSilenceLastsWhileTheLoopsOtherValuesAreApplied)
{
    recordContent();
    menu(2);
    tap(4, 2);
    renderSilence(*processor, 48000); // past the ramp
    EXPECT_GT(peak(), 0.05f) << "the loop plays";

    // The bottom row silences the loop; the pan that comes with it makes
    // the control phase apply the loop's values again, which must not bring
    // the old volume back.
    tap(4, 7);
    for (int i = 0; i < 150; ++i)
        block();
    EXPECT_EQ(state().targetVolumeDb, -160.0);
    EXPECT_EQ(peak(), 0.0f);
    EXPECT_EQ(published().volumeDb, -160.0);
    EXPECT_EQ(processor->getLoopParameters(loop)->volumeDb, -160.0);
}

TEST_F(GridModesTest, TheRatePadSetsTheRateAndTwoKeysSweepBetweenThem)
{
    recordContent();
    menu(3);

    tap(7, 0);
    block();
    EXPECT_DOUBLE_EQ(state().setRate, 2.0);
    EXPECT_DOUBLE_EQ(processor->getLoopParameters(loop)->playbackRate, 2.0);
    EXPECT_DOUBLE_EQ(published().playbackRate, 2.0);

    // (1, 7) plays backwards at -2.
    tap(1, 7);
    block();
    EXPECT_DOUBLE_EQ(state().setRate, -2.0);

    // Hold (1, 0) (rate 0), tap (7, 0) (rate 2): a sweep between 0 and 2,
    // which the held key's release leaves running.
    press(1, 0);
    block();
    tap(7, 0);
    auto controls = published();
    const auto& lfo = controls.lfos[ControlParamId::playbackRate];
    EXPECT_TRUE(lfo.enabled);
    EXPECT_DOUBLE_EQ(lfo.min, 0.0);
    EXPECT_DOUBLE_EQ(lfo.max, 2.0);
    release(1, 0);
    block();
    EXPECT_TRUE(published().lfos[ControlParamId::playbackRate].enabled);

    // Rate 1 from (4, 0) stops it.
    tap(4, 0);
    controls = published();
    EXPECT_FALSE(controls.lfos[ControlParamId::playbackRate].enabled);
    EXPECT_DOUBLE_EQ(controls.playbackRate, 1.0);
}

TEST_F(GridModesTest, TheKeyThatStartedANoteShowsItsEnvelope)
{
    recordContent();
    std::vector<float> levels;
    const auto at = [&](int x, int y) { return levels[static_cast<std::size_t>(x + y * 8)]; };

    const auto noteLevel = [&](std::uint8_t note) {
        for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
            if (head.kind == kNoteHead && head.note == note)
                return head.level;
        return -1.0;
    };

    // Note 45 from (2, 5); its default key would be (1, 2). The loop's notes
    // rise and fall over two seconds.
    press(2, 5);
    for (int i = 0; i < 400 && noteLevel(45) < 0.5; ++i)
        block();
    const auto bound = processor->getGridController().envelopeBindings().find(loop, 45);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->x, 2u);
    EXPECT_EQ(bound->y, 5u);
    processor->renderGridLeds(8, 8, levels);
    ASSERT_EQ(levels.size(), 64u);
    const auto held = noteLevel(45);
    ASSERT_GE(held, 0.5);
    EXPECT_FLOAT_EQ(at(2, 5), static_cast<float>(held));
    EXPECT_FLOAT_EQ(at(1, 2), 2.0f / 15.0f);

    // Released, the key follows the note's release down, still bound, and
    // goes dark when the note has ended.
    release(2, 5);
    for (int i = 0; i < 100; ++i)
        block();
    processor->renderGridLeds(8, 8, levels);
    const auto releasing = noteLevel(45);
    ASSERT_GT(releasing, 2.0 / 15.0);
    EXPECT_LT(releasing, held);
    EXPECT_FLOAT_EQ(at(2, 5), static_cast<float>(releasing));
    EXPECT_TRUE(processor->getGridController().envelopeBindings().find(loop, 45));
    for (int i = 0; i < 1000 && noteLevel(45) >= 0.0; ++i)
        block();
    ASSERT_LT(noteLevel(45), 0.0) << "the note ended";
    processor->renderGridLeds(8, 8, levels);
    EXPECT_EQ(at(2, 5), 0.0f);
    EXPECT_EQ(at(1, 2), 0.0f);

    // Leaving the keyboard ends the tile's notes and forgets the bindings.
    press(3, 3);
    block();
    menu(1);
    EXPECT_FALSE(processor->getGridController().envelopeBindings().find(loop, grid::gridIsoNote(3, 3)));
    const auto heads = processor->getEngine().headSnapshots(loop);
    for (const auto& head : heads.heads)
        if (head.kind == kNoteHead)
            EXPECT_NE(head.releasing, 0) << "note " << int(head.note);
}

TEST_F(GridModesTest, PlayingEveryModeAllocatesAndWaitsOnNothing)
{
    recordContent();
    struct Key {
        std::uint32_t x, y;
        bool down;
    };
    // Each block gets a burst: a mode, then chords and taps in it.
    const std::vector<std::vector<Key>> bursts = {
        {{3, 3, true}, {4, 4, true}, {3, 3, false}},
        {{4, 4, false}, {0, 1, true}},
        {{1, 0, true}, {7, 7, true}, {7, 7, false}, {1, 0, false}, {4, 3, true}, {4, 3, false}},
        {{0, 2, true}, {1, 0, true}, {7, 7, true}, {7, 7, false}, {1, 0, false}},
        {{4, 2, true}, {4, 2, false}, {4, 7, true}, {4, 7, false}},
        {{0, 3, true}, {1, 0, true}, {7, 0, true}, {7, 0, false}, {1, 0, false}, {4, 0, true}, {4, 0, false}},
        {{0, 0, true}, {0, 0, false}, {2, 5, true}, {2, 5, false}},
    };
    RealtimeGuard guard;
    for (int round = 0; round < 3; ++round)
        for (const auto& burst : bursts) {
            for (const auto& key : burst)
                processor->queueGridInput(key.x, key.y, key.down);
            guard.reset();
            block();
            block();
            if (RealtimeGuard::available())
                EXPECT_REALTIME_CLEAN(guard);
        }
}

TEST_F(GridModesTest, TheMenuColumnShowsThePatternsRecordingAndPlaying)
{
    std::vector<float> levels;
    const auto at = [&](int x, int y) {
        processor->renderGridLeds(8, 8, levels);
        return levels[static_cast<std::size_t>(x + y * 8)];
    };
    EXPECT_EQ(at(0, 4), 0.0f);
    EXPECT_EQ(at(0, 5), 0.0f);

    menu(4); // start recording
    EXPECT_EQ(at(0, 4), 1.0f);
    EXPECT_EQ(at(0, 5), 0.0f);
    tap(3, 4);
    menu(5); // ends the recording and plays it
    EXPECT_EQ(at(0, 4), 0.0f);
    EXPECT_EQ(at(0, 5), 1.0f);
    menu(5);
    EXPECT_EQ(at(0, 5), 0.0f);
}

} // namespace grid_modes_processor_test

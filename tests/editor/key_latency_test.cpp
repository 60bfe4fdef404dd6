// How many audio blocks a key press takes to reach the engine, on the real
// editor over a real processor at 256-frame blocks (headless; JUCE's
// key-state and key-press callbacks called as its key dispatch calls them).
// The key lands between two blocks; the count is the number of blocks the
// audio callback runs before the engine reports the change (0: at once). A
// key that lands while a block is being rendered waits for that block too, so
// a count of 1 here is at most 2 blocks on a running device. The goal is the
// next block: at most 2.
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace key_latency_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr int kBlockFrames = 256;
constexpr int kGoalBlocks = 2;
constexpr int kGiveUpBlocks = 64;

juce::KeyPress letterKey(char c)
{
    return juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c));
}

class KeyLatency : public ::testing::Test {
protected:
    KeyLatency()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        yemt::test::EditorProbe::setClock(*editor, [this] { return clock; });
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
        editor->setLoopSelection(loop());
        settle();
    }

    yemt::VoiceHandle loop() const { return processor->getVoiceHandles().front(); }
    yemt::LoopState state() const { return processor->getEngine().loopState(loop()); }
    void block() { runner.run(*processor); }
    // The editor's timer and the audio callback until every queued change is in.
    void settle()
    {
        ASSERT_TRUE(runUntilQueuedPublished(*processor, runner));
        editor->getFooter().syncControlsTick();
        for (int i = 0; i < 4; ++i)
            block();
        clock += 1.0;
    }
    void selectParameter(int id)
    {
        for (int i = 0; i < yemt::kLoopParameterCount && editor->getFooter().getSelectedParameterId() != id; ++i)
            editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
        ASSERT_EQ(editor->getFooter().getSelectedParameterId(), id);
    }
    // The key as JUCE delivers it: key state first, then the press. Returns the
    // blocks until reached() holds, or -1 when it never does.
    int blocksUntil(const juce::KeyPress& key, const std::function<bool()>& reached)
    {
        editor->keyStateChanged(true);
        EXPECT_TRUE(editor->keyPressed(key));
        for (int blocks = 0; blocks <= kGiveUpBlocks; ++blocks) {
            if (reached())
                return blocks;
            block();
        }
        return -1;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
    double clock = 100.0;
};

TEST_F(KeyLatency, EveryKeyThatDrivesTheEngineReachesItInTheNextBlock)
{
    struct Case {
        const char* name;
        juce::KeyPress key;
        std::function<void()> before;
        std::function<bool()> reached;
    };
    double before = 0.0;
    const std::vector<Case> cases{
        {"R arms recording", letterKey('r'), [] {}, [&] { return state().recording != 0; }},
        {"R again ends it", letterKey('r'), [] {}, [&] { return state().recording == 0; }},
        {"P starts a stopped loop", letterKey('p'),
         [&] { processor->getEngine().applyTransport(loop(), yemt::TransportAction::Stop); },
         [&] { return state().playing != 0; }},
        {"SPACE stops it", juce::KeyPress(juce::KeyPress::spaceKey), [] {}, [&] { return state().playing == 0; }},
        {"4 seeks to the middle of the window", letterKey('4'),
         [&] { processor->getEngine().seekToWindowFraction(loop(), 0.0); },
         [&] { return std::abs(state().windowPhase - 0.5) < 0.01; }},
        {"UP raises the volume", juce::KeyPress(juce::KeyPress::upKey),
         [&] {
             selectParameter(Id::volumeDb);
             before = state().targetVolumeDb;
         },
         [&] { return state().targetVolumeDb > before + 0.5; }},
        {"DOWN lowers the rate", juce::KeyPress(juce::KeyPress::downKey),
         [&] {
             selectParameter(Id::playbackRate);
             before = state().setRate;
         },
         [&] { return state().setRate < before - 1e-6; }},
        {"N creates a loop", letterKey('n'), [&] { before = static_cast<double>(processor->getVoiceHandles().size()); },
         [&] { return static_cast<double>(processor->getVoiceHandles().size()) > before; }},
    };
    std::printf("key press to engine state change, %d-frame blocks:\n", kBlockFrames);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        settle();
        const int blocks = blocksUntil(c.key, c.reached);
        std::printf("  %-40s %d block(s)\n", c.name, blocks);
        EXPECT_GE(blocks, 0) << "never reached the engine";
        EXPECT_LE(blocks, kGoalBlocks);
    }
}

} // namespace key_latency_test

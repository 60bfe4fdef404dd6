// A session archive saved just after a restore, while the audio thread
// renders: each loop's "ui" window, which a load plays, is the one the loop
// plays (the processor's), not what the editor last saw of it, unless the
// musician changed it in the footer. The restore leaves the windows to the
// next block; until then the processor reports each loop's whole buffer, and
// an editor that looked then kept that.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace archive_window_concurrency_test {

using namespace yemt::test;

struct Window {
    double start = 0.0;
    double length = 0.0;
};

std::vector<Window> windowsOf(YEMTProcessor& processor)
{
    std::vector<Window> windows;
    for (const auto id : processor.getVoiceHandles()) {
        const auto w = processor.getEngine().loopWindowSeconds(id);
        windows.push_back({w.start, w.end - w.start});
    }
    return windows;
}

bool sameWindows(const std::vector<Window>& a, const std::vector<Window>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].start - b[i].start) > 1e-6 || std::abs(a[i].length - b[i].length) > 1e-6)
            return false;
    return true;
}

std::string text(const std::vector<Window>& windows)
{
    std::string out;
    for (const auto& w : windows)
        out += "[" + std::to_string(w.start) + " + " + std::to_string(w.length) + "] ";
    return out;
}

// The device's callback on a thread of its own, which the test can keep
// between two blocks for a while (as a machine busy elsewhere may).
class HeldCallback {
public:
    explicit HeldCallback(YEMTProcessor& processor)
        : thread([this, &processor] {
              BlockRunner runner(256);
              while (running.load()) {
                  if (!held.load())
                      playerBlock(processor, runner);
                  idle.store(held.load()); // after the block: none runs once this is true
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {}
    ~HeldCallback()
    {
        running.store(false);
        thread.join();
    }
    // Returns once no block runs, and none will until release.
    void hold()
    {
        held.store(true);
        while (!idle.load())
            std::this_thread::yield();
    }
    void release()
    {
        idle.store(false);
        held.store(false);
    }

private:
    std::atomic<bool> running{true};
    std::atomic<bool> held{false};
    std::atomic<bool> idle{false};
    std::thread thread; // last: it starts once the flags exist
};

TEST(ArchiveWindow, AnArchiveSavedJustAfterARestoreCarriesTheWindowsTheLoopsPlay)
{
    ProcessorHarness harness;
    const auto& folder = harness.settingsFolder; // removed with the harness

    // The saved session: two loops of 4 s, each with a window inside.
    juce::MemoryBlock chunk;
    {
        auto source = ProcessorHarness::makePrepared(256);
        source->removeAllLoops();
        ASSERT_TRUE(source->createLoop(4 * 48000, nullptr, 1.0, 1.5, std::nullopt));
        ASSERT_TRUE(source->createLoop(4 * 48000, nullptr, 3.0, 0.25, std::nullopt));
        juce::String error;
        ASSERT_TRUE(source->saveStateChunk(chunk, &error)) << error;
    }
    const std::vector<Window> restored = {{1.5, 1.0}, {0.25, 3.0}};

    auto processor = ProcessorHarness::makePrepared(256);
    auto editor = std::make_unique<YEMTEditor>(*processor);
    HeldCallback audio(*processor);

    const auto onTheMessageThread = [&] {
        ASSERT_TRUE(processor->restoreStateChunk(chunk.getData(), chunk.getSize()).changed);
    };
    const auto besideIt = [&] {
        bool done = false;
        ASSERT_TRUE(processor->restoreStateInBackground(
            [&](juce::MemoryBlock& into, juce::String&) {
                into = chunk;
                return true;
            },
            [&](const YEMTProcessor::StateRestoreResult& result) {
                EXPECT_TRUE(result.changed) << result.message;
                done = true;
            }));
        ASSERT_TRUE(dispatchMessagesUntil([&] { return done; }));
    };
    const auto firstLoop = [&] { return processor->getVoiceHandles().front(); };
    struct Case {
        const char* name;
        std::function<void()> restore;
        // What the musician does in the footer right after it (nothing: {}).
        std::function<void()> edit;
        std::vector<Window> saved;
    };
    const Case cases[] = {
        {"restored on the message thread", onTheMessageThread, {}, restored},
        {"restored beside it", besideIt, {}, restored},
        {"the first loop's length then set in the footer",
         onTheMessageThread,
         [&] {
             // The rings of the restored loops, as the window's paint makes them.
             const_cast<LoopManager&>(editor->getLoopManager()).refresh(false);
             editor->setLoopSelection(firstLoop());
             ASSERT_EQ(editor->getLoopManager().getSelectedLoopId(), firstLoop());
             editor->getFooter().setParameterFromEntry(yemt::ControlParamId::loopLengthSeconds, 0.5);
         },
         {{1.5, 0.5}, {0.25, 3.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor looks before the audio thread's next block, as its
        // timer may: it sees what the processor reports until then.
        audio.hold();
        c.restore();
        editor->runTimerTick();
        if (c.edit)
            c.edit();
        audio.release();
        // The blocks take the windows in; the archive is saved before the
        // editor looks again (no message is served meanwhile, its timer's
        // neither).
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (!sameWindows(windowsOf(*processor), c.saved) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(sameWindows(windowsOf(*processor), c.saved)) << text(windowsOf(*processor));
        const auto archive = folder.getChildFile("session.zip");
        ASSERT_TRUE(editor->getSessions().saveSessionArchive(archive));

        auto other = ProcessorHarness::makePrepared(256);
        YEMTEditor otherEditor(*other);
        ASSERT_TRUE(otherEditor.getSessions().loadSessionArchive(archive));
        BlockRunner runner(256);
        runner.run(*other); // the windows apply at the next block
        EXPECT_TRUE(sameWindows(windowsOf(*other), c.saved)) << text(windowsOf(*other));
    }
}

} // namespace archive_window_concurrency_test

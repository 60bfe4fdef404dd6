// A state restored beside the message thread while the audio callback plays:
// the message thread keeps answering while the state is read, decoded and its
// loops filled; the old session plays whole until the new one takes its place
// in one step, and the restored session equals the saved one. A restore that
// fails changes nothing and says so; one whose processor goes meanwhile (the
// app quits, the window closes) is stopped and its thread joined, never swapped
// in; and a quit meanwhile keeps the last session in the settings file.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "processor/state/StartupState.h"
#include "tests/app/support/SavedStateText.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/ProcessorProbe.h"
#include "tests/processor/support/StateFixtures.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace state_restore_concurrency_test {

using namespace yemt::test;

constexpr int kBlockFrames = 256;

// A gate a restore's source waits at until the test opens it.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            opened = true;
        }
        changed.notify_all();
    }
    // False when it stayed shut for the hang limit.
    bool pass()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, kHangLimit, [this] { return opened; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
};

std::vector<LoopSpec> sessionSpecs()
{
    std::vector<LoopSpec> specs;
    for (int n = 1; n <= 6; ++n) {
        const std::uint32_t frames = 6000 + 517 * static_cast<std::uint32_t>(n);
        specs.push_back({3 * n - 2, frames, 5u * n, frames - 7u * n, 11u * n, frames - 13u * n,
                         n % 2 == 0 ? 44100u : 48000u, n % 3 != 0});
    }
    return specs;
}

// A session of six loops with control values and grid tiles, and its chunk.
juce::MemoryBlock makeSession(YEMTProcessor& processor)
{
    fillLoops(processor, sessionSpecs(), 5);
    const auto handles = processor.getVoiceHandles();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        auto state = *processor.getPublishedLoopControlState(handles[i]);
        state.pan = -0.75 + 0.25 * static_cast<double>(i);
        state.volumeDb = -3.0 * static_cast<double>(i);
        processor.setLoopControlState(handles[i], state);
    }
    setEveryGlobalValue(processor);
    processor.setActiveLoop({handles[2], true});
    processor.drainAndPublishControlState();
    processor.setMonomeLoopAssignmentsFromVar(juce::JSON::parse(R"({"1": 4, "3": 16})"));
    return save(processor);
}

// Serves the message loop until the restore's outcome is in, answering a
// chain of small messages meanwhile (each posts the next) as the window's
// timers and input would; `answered` counts them.
void serveUntilRestored(const std::optional<YEMTProcessor::StateRestoreResult>& outcome, std::atomic<int>& answered,
                        const std::function<void()>& eachAnswer = {})
{
    auto alive = std::make_shared<bool>(true);
    std::function<void()> ping;
    ping = [&, alive] {
        if (!*alive || outcome.has_value())
            return;
        answered.fetch_add(1);
        if (eachAnswer)
            eachAnswer();
        juce::MessageManager::callAsync(ping);
    };
    juce::MessageManager::callAsync(ping);
    const bool done = dispatchMessagesUntil([&] { return outcome.has_value(); });
    *alive = false;
    EXPECT_TRUE(done) << "the restore never came back";
}

// The message thread answers while the restore's source reads, and the old
// session keeps playing, unchanged, until the whole new one takes its place.
// Into a fresh processor the new loops get buffers of their own; where they
// would not fit in memory beside the old session, they are restored over its
// buffers (on the message thread, as a restore always was).
TEST(StateRestoreBeside, TheRestoredSessionEqualsTheSavedOneAndTheMessageThreadAnswersMeanwhile)
{
    struct Case {
        const char* name;
        std::uint64_t memoryBudget; // 0: the machine's
    };
    const Case cases[] = {{"new buffers beside the old session", 0}, {"over the old session's buffers", 1}};
    ProcessorHarness harness;
    const auto original = ProcessorHarness::makePrepared(kBlockFrames);
    const auto chunk = makeSession(*original);
    ASSERT_GT(chunk.getSize(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto processor = ProcessorHarness::makePrepared(kBlockFrames);
        fillLoops(*processor, {{2, 7000, 0, 7000, 0, 7000, 48000, true}}, 6);
        ProcessorProbe::setStateRestoreMemoryBudget(*processor, c.memoryBudget);
        const auto oldHandles = processor->getVoiceHandles();
        std::atomic<int> answered{0};
        std::atomic<bool> oldSessionWhole{true};
        std::optional<YEMTProcessor::StateRestoreResult> outcome;
        {
            const RunningCallback callback(*processor, kBlockFrames);
            ASSERT_TRUE(processor->restoreStateInBackground(
                [&](juce::MemoryBlock& out, juce::String&) {
                    // Until the message thread has answered a few times.
                    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
                    while (answered.load() < 3 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    out = chunk;
                    return answered.load() >= 3;
                },
                [&](const auto& result) { outcome = result; }));
            EXPECT_TRUE(processor->isStateRestoreRunning());
            // One restore at a time.
            EXPECT_FALSE(processor->restoreStateInBackground([](juce::MemoryBlock&, juce::String&) { return false; },
                                                             [](const auto&) {}));
            serveUntilRestored(outcome, answered, [&] {
                if (!outcome && processor->getVoiceHandles() != oldHandles)
                    oldSessionWhole.store(false);
            });
            // Across the swap too: the new loops were filled, and the old
            // ones are freed, away from the audio thread.
            EXPECT_TRUE(callback.stayedClean());
        }
        ASSERT_TRUE(outcome.has_value());
        EXPECT_GE(answered.load(), 3);
        EXPECT_TRUE(oldSessionWhole.load()) << "the old session changed before the new one was there";
        EXPECT_TRUE(outcome->changed) << outcome->message;
        EXPECT_EQ(outcome->restored, 6);
        EXPECT_EQ(outcome->message, "Restored 6 loops.");
        EXPECT_FALSE(processor->isStateRestoreRunning());
        expectSameSession(chunk, save(*processor));
        const auto active = processor->getPublishedActiveLoop();
        ASSERT_TRUE(active.valid);
        EXPECT_EQ(processor->getLoopNumber(active.id), 7);
    }
}

// What can't be read or restored changes nothing, and the outcome says why.
TEST(StateRestoreBeside, ARestoreThatFailsChangesNothingAndSaysSo)
{
    ProcessorHarness harness;
    const auto source = ProcessorHarness::makePrepared(kBlockFrames);
    const auto chunk = makeSession(*source);
    auto cut = chunk;
    cut.setSize(chunk.getSize() - 1000);
    auto wrongMagic = chunk;
    static_cast<char*>(wrongMagic.getData())[3] = 'X';
    struct Case {
        const char* name;
        std::function<bool(juce::MemoryBlock&, juce::String&)> read;
        const char* says;
    };
    const Case cases[] = {
        {"a source that can't be read",
         [](juce::MemoryBlock&, juce::String& error) {
             error = "session.yemtstate: the file could not be read.";
             return false;
         },
         "session.yemtstate: the file could not be read."},
        {"a chunk cut short",
         [&](juce::MemoryBlock& out, juce::String&) {
             out = cut;
             return true;
         },
         "nothing was changed"},
        {"a chunk of something else",
         [&](juce::MemoryBlock& out, juce::String&) {
             out = wrongMagic;
             return true;
         },
         "nothing was changed"},
    };
    const auto processor = ProcessorHarness::makePrepared(kBlockFrames);
    fillLoops(*processor, {{2, 7000, 0, 7000, 0, 7000, 48000, true}, {9, 3000, 10, 2900, 20, 2800, 48000, false}}, 7);
    const auto before = fingerprint(*processor);
    const RunningCallback callback(*processor, kBlockFrames);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<YEMTProcessor::StateRestoreResult> outcome;
        ASSERT_TRUE(processor->restoreStateInBackground(c.read, [&](const auto& result) { outcome = result; }));
        std::atomic<int> answered{0};
        serveUntilRestored(outcome, answered);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->changed);
        EXPECT_TRUE(outcome->message.contains(c.says)) << outcome->message;
        EXPECT_EQ(fingerprint(*processor), before);
    }
}

// The processor goes (the app quits, the plug-in is closed) while a restore
// is on its way: while its source reads, or once it is built and its swap
// waits in the message queue. Its thread is joined, nothing is swapped in and
// nobody is told; the messages left behind do nothing.
TEST(StateRestoreBeside, AProcessorThatGoesMidRestoreJoinsItsThreadAndSwapsNothing)
{
    ProcessorHarness harness;
    LogCapture log;
    const auto source = ProcessorHarness::makePrepared(kBlockFrames);
    const auto chunk = makeSession(*source);
    {
        SCOPED_TRACE("while it reads");
        Gate gate;
        bool told = false;
        std::thread opener;
        {
            auto processor = ProcessorHarness::makePrepared(kBlockFrames);
            // The player lets the processor go before it is deleted, as the app's does.
            std::optional<RunningCallback> callback;
            callback.emplace(*processor, kBlockFrames);
            ASSERT_TRUE(processor->restoreStateInBackground(
                [&](juce::MemoryBlock& out, juce::String&) {
                    out = chunk;
                    return gate.pass();
                },
                [&](const auto&) { told = true; }));
            // Opened once the processor is on its way out: its destructor
            // joins the restore's thread, which waits at the gate.
            opener = std::thread([&gate, p = processor.get()] {
                const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
                while (!p->isShuttingDown() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                gate.open();
            });
            callback.reset();
            processor.reset();
        }
        opener.join();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        EXPECT_FALSE(told);
    }
    {
        SCOPED_TRACE("built, its swap waiting");
        yemt::StartupStateReader reader;
        reader.read = [&chunk](juce::MemoryBlock& out, juce::String&) {
            out = chunk;
            return true;
        };
        yemt::handStateToNextProcessor(std::move(reader));
        auto processor = YEMTProcessor::createForWrapper({});
        {
            const RunningCallback callback(*processor, kBlockFrames);
            EXPECT_FALSE(processor->runPendingStartupRestore());
            processor->waitForPendingStartupState();
            EXPECT_TRUE(processor->isStartupRestoreDue());
        }
        processor.reset();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
    }
    EXPECT_EQ(log.countStartingWith("[save] set_state begin"), 0);
}

// A quit while the last session is on its way back keeps it in the settings
// file, whole, and the next start restores it.
TEST(StateRestoreBeside, AQuitMidRestoreKeepsTheLastSessionInTheSettingsFile)
{
    ProcessorHarness harness;
    const auto source = ProcessorHarness::makePrepared(kBlockFrames);
    const auto chunk = makeSession(*source);
    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    std::string savedText;
    {
        yemt::SettingsFile settings(file);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*source, settings, &error)) << error;
        ASSERT_TRUE(settings.save(&error)) << error;
        savedText = savedStateText(settings);
    }
    {
        yemt::SettingsFile settings(file);
        // The session is read through a gate: the quit comes while it reads.
        Gate gate;
        auto inner = std::make_shared<std::optional<yemt::StartupStateReader>>();
        yemt::handSavedStateToNextProcessor(settings);
        *inner = yemt::takeStateForNewProcessor();
        ASSERT_TRUE(inner->has_value());
        yemt::StartupStateReader gated;
        gated.read = [inner, &gate](juce::MemoryBlock& out, juce::String& error) {
            if (!gate.pass())
                return false;
            return (*inner)->read(out, error);
        };
        yemt::handStateToNextProcessor(std::move(gated));
        auto next = YEMTProcessor::createForWrapper({});
        {
            const RunningCallback callback(*next, kBlockFrames);
            EXPECT_FALSE(next->runPendingStartupRestore()); // started
            EXPECT_TRUE(next->hasPendingStartupState());
            const auto decision = yemt::saveForQuit(next.get(), settings);
            EXPECT_TRUE(decision.quit) << decision.problem;
            EXPECT_EQ(savedStateText(settings), savedText);
        }
        gate.open();
        next.reset();
    }
    yemt::SettingsFile settings(file);
    EXPECT_EQ(savedStateText(settings), savedText);
    yemt::handSavedStateToNextProcessor(settings);
    auto again = YEMTProcessor::createForWrapper({});
    EXPECT_FALSE(again->runPendingStartupRestore());
    again->waitForPendingStartupState();
    ASSERT_TRUE(again->runPendingStartupRestore());
    expectSameSession(chunk, save(*again));
}

// A state restored the ordinary way (a host's setStateInformation) while one
// is on its way in the background replaces it for good: the background one is
// stopped and never swapped in.
TEST(StateRestoreBeside, AStateRestoredMeanwhileReplacesTheOneOnItsWay)
{
    ProcessorHarness harness;
    const auto first = ProcessorHarness::makePrepared(kBlockFrames);
    const auto firstChunk = makeSession(*first);
    const auto second = ProcessorHarness::makePrepared(kBlockFrames);
    fillLoops(*second, {{5, 4000, 0, 4000, 100, 3000, 48000, true}}, 8);
    setEveryGlobalValue(*second);
    const auto secondChunk = save(*second);

    const auto processor = ProcessorHarness::makePrepared(kBlockFrames);
    const RunningCallback callback(*processor, kBlockFrames);
    Gate gate;
    bool told = false;
    ASSERT_TRUE(processor->restoreStateInBackground(
        [&](juce::MemoryBlock& out, juce::String&) {
            out = firstChunk;
            return gate.pass();
        },
        [&](const auto&) { told = true; }));
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    const auto result = processor->restoreStateChunk(secondChunk.getData(), secondChunk.getSize());
    opener.join();
    EXPECT_TRUE(result.changed) << result.message;
    EXPECT_FALSE(processor->isStateRestoreRunning());
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
    EXPECT_FALSE(told);
    expectSameSession(secondChunk, save(*processor));
}

} // namespace state_restore_concurrency_test

// A quit that comes while the window still has a loop operation running
// beside the message thread: a "Load a saved state..." being read, a dropped
// file being decoded, a V duplicate being copied, an I hold's archive being
// read. The quit waits for it and saves the state with it, so the next start
// shows it; one that does not end within the quit's wait is named on stderr
// and in the log as not kept, and the state saved is the one before it.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "editor/YEMTEditor.h"
#include "tests/editor/support/ToneFile.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quit_operations_test {

using namespace yemt::test;

class QuitOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.createDirectory();
        processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined,
                                           [](YEMTProcessor& p) { return std::make_unique<YEMTEditor>(p); });
        processor->setRateAndBufferSizeDetails(48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        editor = dynamic_cast<YEMTEditor*>(processor->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(processor->getVoiceHandles().size(), 1u);
        editor->setLoopSelection(processor->getVoiceHandles().front());
    }
    void TearDown() override
    {
        delete editor;
        processor.reset();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        folder.deleteRecursively();
    }

    // A session of `loops` loops of one second, saved the way the user saves one.
    juce::File stateFileOf(int loops)
    {
        auto source = ProcessorHarness::makePrepared();
        source->removeAllLoops();
        for (int i = 0; i < loops; ++i)
            source->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt);
        const auto file = folder.getChildFile("three.yemtstate");
        EXPECT_TRUE(yemt::saveStateToFile(*source, file).ok);
        return file;
    }
    juce::File archiveOf(int loops)
    {
        auto source = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
        source->prepareToPlay(48000.0, 256);
        source->removeAllLoops();
        for (int i = 0; i < loops; ++i)
            source->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt);
        YEMTEditor sourceEditor(*source);
        const auto file = folder.getChildFile("three.zip");
        EXPECT_TRUE(sourceEditor.getSessions().saveSessionArchive(file));
        return file;
    }

    // The loops the quit saved into the settings file (the next start's),
    // with each one's buffer length in frames.
    std::vector<std::size_t> savedLoops() const
    {
        yemt::SettingsFile settings(settingsFile);
        juce::MemoryBlock chunk;
        juce::String error;
        const auto state = settings.getSavedState();
        if (state == nullptr || !state->decodeChunk(chunk, error))
            return {};
        auto fresh = ProcessorHarness::makePrepared();
        fresh->restoreStateChunk(chunk.getData(), chunk.getSize());
        std::vector<std::size_t> frames;
        for (const auto loop : fresh->getVoiceHandles())
            frames.push_back(fresh->getLoopBuffer(loop, 0)->size());
        return frames;
    }

    const juce::File folder = juce::File::createTempFile("yemt-quit-operations");
    const juce::File settingsFile = folder.getChildFile("YEMT.settings");
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    YEMTEditor* editor = nullptr; // the processor's active editor
};

TEST_F(QuitOperations, AnOperationUnderWayIsInTheStateTheQuitSaves)
{
    const auto frames = processor->getLoopBuffer(processor->getVoiceHandles().front(), 0)->size();
    const double toneSeconds = 4.0;
    // A dropped file lands between 10 s of silence on each side.
    const auto toneFrames = static_cast<std::size_t>(toneSeconds * 48000.0) + 2u * 480000u;

    struct Case {
        const char* name;
        std::function<void()> start;
        std::function<void(const std::vector<std::size_t>&)> check;
    };
    const Case cases[] = {
        {"Load a saved state...",
         [&] {
             const auto file = stateFileOf(3);
             ASSERT_TRUE(yemt::loadStateFromFileInBackground(*processor, file, [](const auto&) {}));
         },
         [&](const auto& saved) {
             EXPECT_EQ(saved, (std::vector<std::size_t>{48000, 48000, 48000}));
         }},
        {"a dropped file",
         [&] {
             const auto tone = writeTone(folder.getChildFile("tone.wav"), toneSeconds);
             editor->filesDropped({tone.getFullPathName()}, 10, 10);
             ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
         },
         [&](const auto& saved) { EXPECT_EQ(saved, (std::vector<std::size_t>{toneFrames})); }},
        {"C then V",
         [&] {
             editor->keyPressed(juce::KeyPress('c', {}, 'c'));
             editor->keyPressed(juce::KeyPress('v', {}, 'v'));
         },
         [&](const auto& saved) {
             EXPECT_EQ(saved, (std::vector<std::size_t>{frames, frames}));
         }},
        {"an I hold's archive",
         [&] {
             const auto file = archiveOf(3);
             ASSERT_TRUE(editor->getSessions().startSessionArchiveLoad(file)) << editor->getStatusText();
         },
         [&](const auto& saved) { EXPECT_EQ(saved.size(), 3u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.start();
        yemt::SettingsFile settings(settingsFile);
        const auto decision = yemt::saveForQuit(processor.get(), settings);
        EXPECT_TRUE(decision.quit) << decision.problem;
        EXPECT_TRUE(decision.notKept.isEmpty()) << decision.notKept.joinIntoString("; ");
        c.check(savedLoops());
    }
}

// A copy that can't end within the quit's wait (the audio is held): the quit
// saves the loops as they were and names the copy as not kept.
TEST_F(QuitOperations, AnOperationNotDoneWithinTheWaitIsNamedAndLeftOut)
{
    LogCapture log;
    std::atomic<bool> held{false};
    std::thread audio([&] {
        const juce::ScopedLock hold(processor->getCallbackLock());
        held = true;
        // Until the quit has said what it leaves out.
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (log.countStartingWith("[save] not kept at the quit") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    while (!held.load())
        std::this_thread::yield();
    editor->keyPressed(juce::KeyPress('c', {}, 'c'));
    editor->keyPressed(juce::KeyPress('v', {}, 'v'));

    yemt::SettingsFile settings(settingsFile);
    const auto decision = yemt::saveForQuit(processor.get(), settings, std::chrono::milliseconds(100));
    audio.join();
    EXPECT_TRUE(decision.quit) << decision.problem;
    EXPECT_EQ(decision.notKept, juce::StringArray("the duplicate of loop 1, still being copied"));
    EXPECT_EQ(log.countStartingWith("[save] not kept at the quit (not done within 0.1 s): the duplicate of loop 1"), 1);
    EXPECT_EQ(savedLoops().size(), 1u);
}

} // namespace quit_operations_test

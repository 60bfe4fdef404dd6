// A session archive loaded with the I hold is read and decoded on a thread of
// its own while the audio thread renders and the message thread goes on: the
// loops change only when the message thread takes the result, a second load
// asked for meanwhile is refused, a loop made meanwhile is replaced with the
// rest, and an editor closed (or a looper ended) meanwhile leaves the session
// as it was. No data race, and the audio thread stays real-time clean.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/QuitMidWork.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/BuildScale.h"

#include <gtest/gtest.h>

#include <functional>

namespace session_load_concurrency_test {

using namespace yemt::test;

std::vector<std::size_t> bufferSizes(const YEMTProcessor& processor)
{
    std::vector<std::size_t> sizes;
    for (const auto loop : processor.getVoiceHandles())
        if (const auto* buffer = processor.getLoopBuffer(loop, 0))
            sizes.push_back(buffer->size());
    return sizes;
}

TEST(SessionLoadConcurrency, AnArchiveLoadsBesideTheMessageThreadAndARenderingAudioThread)
{
    ProcessorHarness harness;
    const auto folder = juce::File::createTempFile("yemt-session-load-concurrency");
    folder.createDirectory();
    struct Cleanup {
        const juce::File& folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{folder};

    // The archive: three loops of a few seconds, saved from another looper;
    // what a load that holds the message thread makes of it is the reference.
    const auto archive = folder.getChildFile("evening.zip");
    std::vector<std::size_t> expected;
    {
        auto source = ProcessorHarness::makePrepared(128);
        source->removeAllLoops();
        const auto frames = static_cast<std::uint32_t>(scaledToBuild(6.0, 2.0) * 48000.0);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(source->createLoop(frames + 4800u * static_cast<std::uint32_t>(i), nullptr, 1.0, std::nullopt,
                                           std::nullopt));
        YEMTEditor sourceEditor(*source);
        ASSERT_TRUE(sourceEditor.getSessions().saveSessionArchive(archive));
        auto reference = ProcessorHarness::makePrepared(128);
        YEMTEditor referenceEditor(*reference);
        ASSERT_TRUE(referenceEditor.getSessions().loadSessionArchive(archive));
        expected = bufferSizes(*reference);
        ASSERT_EQ(expected.size(), 3u);
    }

    auto processor = ProcessorHarness::makePrepared(128);
    auto editor = std::make_unique<YEMTEditor>(*processor);
    RunningCallback audio(*processor, 128);

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool loaded;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"a second load",
         [&] {
             EXPECT_FALSE(editor->getSessions().startSessionArchiveLoad(archive));
             EXPECT_TRUE(editor->getStatusText().startsWith("Still loading evening.zip")) << editor->getStatusText();
         },
         true},
        {"a loop made", [&] { ASSERT_TRUE(processor->createNewLoop().has_value()); }, true},
        {"the editor closed", [&] { editor.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(processor->createNewLoop().has_value());
        const auto before = processor->getVoiceHandles();
        ASSERT_TRUE(editor->getSessions().startSessionArchiveLoad(archive)) << editor->getStatusText();
        // The result waits for the message thread, which is this one.
        EXPECT_TRUE(editor->getSessions().isLoadingSessionArchive());
        EXPECT_EQ(processor->getVoiceHandles(), before);
        c.meanwhile();
        if (editor != nullptr) {
            ASSERT_TRUE(dispatchMessagesUntil([&] { return !editor->getSessions().isLoadingSessionArchive(); }));
        } else {
            // The close waited for the worker: what it handed over is pending.
            while (juce::dispatchNextMessageOnSystemQueue(true)) {
            }
        }
        if (c.loaded) {
            EXPECT_EQ(bufferSizes(*processor), expected);
            EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 0);
        } else {
            EXPECT_EQ(processor->getVoiceHandles().size(), before.size());
            editor = std::make_unique<YEMTEditor>(*processor);
        }
    }

    // A broken archive, loaded the same way: nothing changes and the
    // status line says so.
    const auto broken = folder.getChildFile("broken.zip");
    ASSERT_TRUE(broken.replaceWithText("PK not really a zip"));
    const auto before = processor->getVoiceHandles();
    ASSERT_TRUE(editor->getSessions().startSessionArchiveLoad(broken));
    ASSERT_TRUE(dispatchMessagesUntil([&] { return !editor->getSessions().isLoadingSessionArchive(); }));
    EXPECT_EQ(processor->getVoiceHandles(), before);
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 1);
    EXPECT_TRUE(editor->getStatusText().startsWith("The session could not be loaded")) << editor->getStatusText();

    // Quitting while an archive decodes: the device stops, the window closes
    // and the processor ends; the decoding stops with them.
    ASSERT_TRUE(editor->getSessions().startSessionArchiveLoad(archive));
    quitMidWork(audio, editor, processor);
}

} // namespace session_load_concurrency_test

// Files dropped on the editor are decoded on a thread of their own while the
// audio thread renders without pause and the message thread goes on: the
// loop deleted meanwhile, a second drop, the editor closed meanwhile and the
// processor ended meanwhile. No data race, the audio thread stays real-time
// clean, and each case ends with the loops it should have.
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/QuitMidWork.h"
#include "tests/editor/support/ToneFile.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/BuildScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace dropped_audio_concurrency_test {

using namespace yemt::test;

TEST(DroppedAudioConcurrency, ImportsBesideARenderingAudioThread)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(128);
    auto editor = std::make_unique<YEMTEditor>(*processor);
    const auto folder = juce::File::createTempFile("yemt-drop-concurrency");
    folder.createDirectory();
    struct Cleanup {
        const juce::File& folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{folder};
    const double seconds = scaledToBuild(8.0, 2.0);
    const auto tone = writeTone(folder.getChildFile("tone.wav"), seconds);
    const auto other = writeTone(folder.getChildFile("other.wav"), 0.5);
    ASSERT_TRUE(tone.existsAsFile());
    ASSERT_TRUE(other.existsAsFile());

    RunningCallback audio(*processor, 128);

    const auto importEnded = [&] {
        return dispatchMessagesUntil([&] { return !processor->getBackgroundImportFile(); });
    };
    // The loop a drop lands on: the selected one, made (with N) when there is none.
    const auto selectALoop = [&] {
        if (processor->getVoiceHandles().empty())
            editor->keyPressed(juce::KeyPress('n', {}, 'n'));
        editor->setLoopSelection(processor->getVoiceHandles().front());
        return processor->getVoiceHandles().front();
    };
    const auto framesOf = [&](yemt::VoiceHandle loop) {
        const auto* buffer = processor->getLoopBuffer(loop, 0);
        return buffer != nullptr ? buffer->size() : 0u;
    };
    // The tone's frames between the 10 s margins.
    const auto importedFrames = static_cast<std::size_t>(seconds * 48000.0) + 2u * 480000u;

    struct Case {
        const char* name;
        // What happens while the file decodes, given the target loop.
        std::function<void(yemt::VoiceHandle)> meanwhile;
        bool imported;
    };
    const Case cases[] = {
        {"nothing", [](yemt::VoiceHandle) {}, true},
        {"the loop deleted", [&](yemt::VoiceHandle loop) { ASSERT_TRUE(processor->deleteLoop(loop)); }, false},
        {"a second drop",
         [&](yemt::VoiceHandle) {
             editor->filesDropped({other.getFullPathName()}, 0, 0);
             EXPECT_TRUE(editor->getStatusText().startsWith("Still importing tone.wav")) << editor->getStatusText();
         },
         true},
        {"the editor closed", [&](yemt::VoiceHandle) { editor.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = selectALoop();
        const auto loopsBefore = processor->getVoiceHandles().size();
        editor->filesDropped({tone.getFullPathName()}, 0, 0);
        ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
        c.meanwhile(target);
        ASSERT_TRUE(importEnded());
        const auto loops = processor->getVoiceHandles();
        if (c.imported) {
            ASSERT_EQ(loops.size(), loopsBefore);
            EXPECT_EQ(framesOf(loops.front()), importedFrames);
        } else {
            EXPECT_EQ(loops.size(), loopsBefore - 1);
        }
        if (editor == nullptr)
            editor = std::make_unique<YEMTEditor>(*processor);
        else
            EXPECT_EQ(editor->getStatusKind(),
                      c.imported ? YEMTEditor::StatusKind::information : YEMTEditor::StatusKind::error)
                << editor->getStatusText();
    }

    // Quitting while a file decodes: the device stops, the window closes and
    // the processor ends; the decoding stops with it.
    selectALoop();
    editor->filesDropped({tone.getFullPathName()}, 0, 0);
    ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
    quitMidWork(audio, editor, processor);
}

} // namespace dropped_audio_concurrency_test

// Audio dropped on the real editor over a real processor (headless): each
// readable format fills the selected loop and the loop stays selected under
// its new handle; containers this build can't decode are named with the
// formats that work; broken files, several files, missing paths and text
// payloads are refused with their message and change nothing. A file is
// decoded beside the message thread: one too long for a saved session is
// refused from its header, and a loop removed or an editor closed while it
// decodes loses nothing. The footer's numeric entry as a table of typed
// texts, units and limits.
#include "editor/YEMTEditor.h"
#include "editor/footer/EntryText.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/LogCapture.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/PeakResidentGrowth.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace dropped_audio_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr int kBlockFrames = 256;

class DroppedAudio : public ::testing::Test {
protected:
    DroppedAudio()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        folder.createDirectory();
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
        editor->setLoopSelection(processor->getVoiceHandles().front());
    }
    ~DroppedAudio() override { folder.deleteRecursively(); }

    // Half a second of a 440 Hz sine (at 48 kHz unless told) in the format of the extension.
    juce::File writeTone(const juce::String& name, double sampleRate = 48000.0)
    {
        const int frames = static_cast<int>(sampleRate / 2);
        const auto file = folder.getChildFile(name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension(file.getFileExtension());
        if (format == nullptr)
            return {};
        juce::AudioBuffer<float> tone(2, frames);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                tone.setSample(
                    c, i,
                    0.5f
                        * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate)));
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(file);
        const int bits = format->getPossibleBitDepths().contains(16) ? 16 : format->getPossibleBitDepths()[0];
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
            out.get(), sampleRate, 2, bits, {}, format->getQualityOptions().size() > 5 ? 5 : 0));
        if (writer == nullptr)
            return {};
        out.release();
        writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
        return file;
    }
    // The FLAC tone of that name, its stream info claiming `frames` frames.
    juce::File writeFlacClaiming(const juce::String& name, std::uint64_t frames)
    {
        const auto file = writeTone(name);
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData(bytes) || bytes.getSize() < 26)
            return {};
        auto* b = static_cast<std::uint8_t*>(bytes.getData());
        if (std::memcmp(b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0) // stream info first
            return {};
        // Its total frame count: the low 36 bits of the 8 bytes after the block sizes.
        std::uint64_t packed = 0;
        for (int i = 0; i < 8; ++i)
            packed = (packed << 8) | b[18 + i];
        packed = (packed & ~0xfffffffffULL) | frames;
        for (int i = 7; i >= 0; --i, packed >>= 8)
            b[18 + i] = static_cast<std::uint8_t>(packed & 0xff);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    }
    // A file the drop takes is decoded beside the message thread: the message
    // loop is served until its import has ended.
    void waitForImport()
    {
        ASSERT_TRUE(dispatchMessagesUntil([&] { return !processor->getBackgroundImportFile(); }))
            << "the dropped file's import never ended";
    }
    juce::File writeBytes(const juce::String& name, const char* bytes)
    {
        const auto file = folder.getChildFile(name);
        file.replaceWithText(bytes);
        return file;
    }
    void expectRefused(const juce::String& fragment)
    {
        EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::error);
        EXPECT_TRUE(editor->getStatusText().contains(fragment)) << editor->getStatusText();
        EXPECT_TRUE(editor->getHoldActions().getHoldOverlay().isResultActive());
        EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 1);
        EXPECT_EQ(processor->getVoiceHandles(), handlesBefore);
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
    juce::File folder = juce::File::createTempFile("yemt-drop-test");
    std::vector<yemt::VoiceHandle> handlesBefore;
};

TEST(DropHost, TheEditorNamesItsHostAndWrapperOnceWhenBuilt)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlockFrames);
    LogCapture log;
    auto editor = std::make_unique<YEMTEditor>(*processor);
    const auto expected =
        juce::String("[drop] host=") + juce::PluginHostType().getHostDescription() + " wrapper=undefined";
    EXPECT_EQ(log.count(expected.toStdString()), 1);
    EXPECT_EQ(log.countStartingWith("[drop] host="), 1);
}

TEST_F(DroppedAudio, EachReadableFormatFillsTheSelectedLoopAndKeepsItSelected)
{
    for (const char* name : {"tone.wav", "tone.aiff", "tone.flac", "tone.ogg"}) {
        SCOPED_TRACE(name);
        const auto file = writeTone(name);
        ASSERT_TRUE(file.existsAsFile());
        editor->filesDropped({file.getFullPathName()}, 10, 10);
        waitForImport();
        EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::information) << editor->getStatusText();
        EXPECT_EQ(editor->getStatusText(), "Imported audio: tone");
        const auto handles = processor->getVoiceHandles();
        ASSERT_EQ(handles.size(), 1u);
        ASSERT_EQ(editor->getSelectedLoopId(), handles.front());
        EXPECT_TRUE(editor->hasLoopSelection());
        // The window reaches the engine with the next blocks and is not undone
        // by the editor's push of the selected loop.
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
        const auto length = processor->getEngine().loopLengthSeconds(handles.front());
        ASSERT_EQ(length.status, yemt::EngineStatus::ok);
        EXPECT_NEAR(length.value, 0.5, 0.01);
        EXPECT_NEAR(editor->getFooter().getParameterValue(Id::loopLengthSeconds), length.value, 1e-6);
    }
    // A text naming the file as a quoted file URL is imported too.
    const auto file = writeTone("url tone.wav");
    editor->textDropped("\"file://" + file.getFullPathName().replace(" ", "%20") + "\"", 0, 0);
    waitForImport();
    EXPECT_EQ(editor->getStatusText(), "Imported audio: url tone");
}

TEST_F(DroppedAudio, AFileOfAnotherSampleRatePlaysAtRateOneAndTheTapeButtonsSaySo)
{
    // 44.1 kHz into the 48 kHz session: the loop plays at its own pitch, its
    // heads faster by 48/44.1, but the musician's rate is 1: play is lit, not
    // fast forward.
    const auto file = writeTone("cd.wav", 44100.0);
    ASSERT_TRUE(file.existsAsFile());
    editor->filesDropped({file.getFullPathName()}, 10, 10);
    waitForImport();
    ASSERT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::information) << editor->getStatusText();
    const auto loop = editor->getSelectedLoopId();
    ASSERT_TRUE(loop.has_value());
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('p', {}, 'p')));
    runUntilPublished(*processor, runner);
    editor->getFooter().syncControlsTick();
    const auto state = processor->getEngine().loopState(*loop);
    ASSERT_EQ(state.playing, 1);
    EXPECT_NEAR(state.rate, 44100.0 / 48000.0, 1e-6);

    editor->updateTransportButtons();
    const auto shown = [&](const char* name) {
        return static_cast<juce::uint32>(
            static_cast<juce::int64>(editor->getTopBar().findButton(name)->getProperties()["yemtShownColour"]));
    };
    const auto palette = editor->getThemePalette();
    const auto lit = palette.foreground.getARGB();
    const auto unlit = palette.muted.withAlpha(0.82f).getARGB();
    EXPECT_EQ(shown("tape-play"), lit);
    EXPECT_EQ(shown("tape-fast-forward"), unlit);
    EXPECT_EQ(shown("tape-rewind"), unlit);
    EXPECT_EQ(shown("tape-stop"), unlit);

    // Fast forward from there: 1.1 of the musician's rate lights it.
    editor->getTapeTransport().tapeFastForward();
    runUntilPublished(*processor, runner);
    editor->updateTransportButtons();
    EXPECT_EQ(shown("tape-fast-forward"), lit);
    EXPECT_EQ(shown("tape-play"), unlit);
}

TEST_F(DroppedAudio, RefusedDropsSayWhyAndChangeNothing)
{
    handlesBefore = processor->getVoiceHandles();
    const auto selected = editor->getSelectedLoopId();
    struct Case {
        const char* name;
        const char* bytes;
        const char* fragment;
    };
    for (const auto& c :
         {Case{"a.m4a", "....ftypM4A ", "AAC/M4A"}, Case{"a.caf", "caff", "CAF"}, Case{"a.opus", "OggS", "Opus"},
          Case{"a.wma", "0&", "WMA"}, Case{"a.txt", "hello", "Unsupported file type (.txt)"},
          Case{"BROKEN.WAV", "RIFF....WAVEjunkjunk", ""}, Case{"empty.flac", "", ""},
          Case{"clip.ALC", "x", "Live Clip (.alc)"}}) {
        SCOPED_TRACE(c.name);
        editor->filesDropped({writeBytes(c.name, c.bytes).getFullPathName()}, 0, 0);
        expectRefused(c.fragment);
        EXPECT_EQ(editor->getSelectedLoopId(), selected);
        if (juce::String(c.fragment).isNotEmpty() && !juce::String(c.fragment).startsWith("Live"))
            EXPECT_TRUE(editor->getStatusText().contains("WAV/AIFF/FLAC")) << editor->getStatusText();
    }

    const auto tone = writeTone("tone.wav");
    editor->filesDropped({tone.getFullPathName(), tone.getFullPathName()}, 0, 0);
    expectRefused("Drop exactly one audio file.");
    editor->filesDropped({folder.getChildFile("gone.wav").getFullPathName()}, 0, 0);
    expectRefused("Dropped file does not exist: ");
    editor->textDropped("'/no/such/file.wav'", 0, 0);
    expectRefused("Dropped path does not exist: /no/such/file.wav");
    editor->textDropped("just words", 0, 0);
    expectRefused("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    editor->setLoopSelection(std::nullopt);
    editor->filesDropped({tone.getFullPathName()}, 0, 0);
    expectRefused("No loop selected. Select a loop, then drop audio.");
}

// Right after the drop the message thread is free again: the loop still
// has its old audio, the status says the file is coming and a second drop is
// turned away; the file arrives once the message loop runs.
TEST_F(DroppedAudio, AFileIsDecodedWhileTheMessageThreadGoesOn)
{
    const auto loop = *editor->getSelectedLoopId();
    const auto before = *processor->getLoopBuffer(loop, 0);
    const auto file = writeTone("tone.wav");
    const auto other = writeTone("other.wav");
    LogCapture log;
    editor->filesDropped({file.getFullPathName()}, 10, 10);
    EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::information);
    EXPECT_EQ(editor->getStatusText(), "Importing audio: tone...");
    EXPECT_EQ(processor->getVoiceHandles(), std::vector<yemt::VoiceHandle>{loop});
    EXPECT_EQ(*processor->getLoopBuffer(loop, 0), before);
    EXPECT_EQ(processor->getBackgroundImportFile(), std::optional<juce::File>(file));
    EXPECT_EQ(log.countStartingWith("[drop] import "), 0);

    editor->filesDropped({other.getFullPathName()}, 10, 10);
    EXPECT_EQ(editor->getStatusText(), "Still importing tone.wav. Drop again when it is in.");
    EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::error);

    waitForImport();
    EXPECT_EQ(editor->getStatusText(), "Imported audio: tone");
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(editor->getSelectedLoopId(), handles.front());
    EXPECT_EQ(log.count("[drop] import kind=files file=\"" + file.getFullPathName().toStdString() + "\" success=1"), 1);
    // The second file may come now.
    editor->filesDropped({other.getFullPathName()}, 10, 10);
    waitForImport();
    EXPECT_EQ(editor->getStatusText(), "Imported audio: other");
}

// A FLAC file whose stream info claims three hours over half a second of
// audio: longer than a saved session could carry, refused from its header
// before anything is decoded. What fits is what the state has left beside
// the other loops.
TEST_F(DroppedAudio, AFileTooLongForASavedSessionIsRefusedFromItsHeader)
{
    const auto file = writeFlacClaiming("long.flac", 3ull * 3600ull * 48000ull);
    ASSERT_TRUE(file.existsAsFile());
    const auto refusedWithRoomOf = [&](const char* when) {
        SCOPED_TRACE(when);
        handlesBefore = processor->getVoiceHandles();
        makeLoopPagesResident(*processor);
        const PeakResidentGrowth growth;
        editor->filesDropped({file.getFullPathName()}, 0, 0);
        expectRefused("Audio file length is out of supported range (180.0 min; at most ");
        EXPECT_TRUE(editor->getStatusText().endsWith(" min fits beside the other loops in a saved session)"))
            << editor->getStatusText();
        EXPECT_FALSE(processor->getBackgroundImportFile().has_value());
        if (PeakResidentGrowth::meaningful()) {
            EXPECT_LT(growth.megabytes(), 32);
        }
        return editor->getStatusText().fromFirstOccurrenceOf("at most ", false, false).getDoubleValue();
    };
    const double alone = refusedWithRoomOf("one loop");
    EXPECT_GT(alone, 35.0); // a 35-minute file still fits
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second.has_value());
    const double beside = refusedWithRoomOf("two loops");
    const auto secondMinutes = static_cast<double>(processor->getLoopBuffer(*second, 0)->size()) / 48000.0 / 60.0;
    EXPECT_NEAR(alone - beside, secondMinutes, 0.11);
}

// The loop a file was dropped on is deleted while the file decodes: it stays
// deleted, no loop takes its place and the message says the audio was not kept.
TEST_F(DroppedAudio, ALoopDeletedWhileItsFileDecodesStaysDeleted)
{
    const auto target = *editor->getSelectedLoopId();
    const auto kept = processor->createNewLoop();
    ASSERT_TRUE(kept.has_value());
    const auto keptBuffer = *processor->getLoopBuffer(*kept, 0);
    editor->setLoopSelection(target);
    const auto file = writeTone("tone.wav");
    editor->filesDropped({file.getFullPathName()}, 0, 0);
    ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
    ASSERT_TRUE(processor->deleteLoop(target));
    waitForImport();
    EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::error);
    EXPECT_EQ(editor->getStatusText(), "Loop 1 was removed while tone.wav was importing; its audio was not kept.");
    EXPECT_EQ(processor->getVoiceHandles(), std::vector<yemt::VoiceHandle>{*kept});
    EXPECT_EQ(*processor->getLoopBuffer(*kept, 0), keptBuffer);
}

// The editor closes while a file decodes (a plug-in's window, or the app
// quitting): the loop still gets the file, and a processor ended at once
// stops the decoding and ends cleanly.
TEST_F(DroppedAudio, AnEditorClosedWhileAFileDecodesLeavesTheImportSafe)
{
    const auto loop = *editor->getSelectedLoopId();
    const auto file = writeTone("tone.wav");
    editor->filesDropped({file.getFullPathName()}, 0, 0);
    ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
    editor.reset();
    waitForImport();
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_FALSE(yemt::loopIdEquals(handles.front(), loop)); // recreated for the file's length
    runUntilPublished(*processor, runner);
    const auto length = processor->getEngine().loopLengthSeconds(handles.front());
    ASSERT_EQ(length.status, yemt::EngineStatus::ok);
    EXPECT_NEAR(length.value, 0.5, 0.01);

    editor = std::make_unique<YEMTEditor>(*processor);
    editor->setLoopSelection(handles.front());
    editor->filesDropped({writeTone("quit.flac").getFullPathName()}, 0, 0);
    ASSERT_TRUE(processor->getBackgroundImportFile().has_value()) << editor->getStatusText();
    editor.reset();
    processor.reset();
    // What the import posted finds the processor gone.
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

TEST_F(DroppedAudio, NumericEntryFieldLooksLikeTheValueItReplaces)
{
    editor->setSize(840, 760);
    editor->getFooter().beginNumericEntry();
    ASSERT_TRUE(editor->getFooter().isNumericEntryOpen());
    ASSERT_NE(editor->getFooter().getNumericEntryField(), nullptr);
    const auto& field = *editor->getFooter().getNumericEntryField();
    EXPECT_EQ(field.getBounds(), editor->getFooter().getFooterValueCellBounds().reduced(1));
    EXPECT_EQ(field.getJustificationType().getFlags(), juce::Justification::centredRight);
    EXPECT_EQ(field.getBorder(), juce::BorderSize<int>(0));
    EXPECT_TRUE(field.findColour(juce::TextEditor::outlineColourId).isTransparent());
    EXPECT_TRUE(field.findColour(juce::TextEditor::focusedOutlineColourId).isTransparent());
    EXPECT_FALSE(field.isMultiLine());
    EXPECT_FALSE(field.getReturnKeyStartsNewLine());
    EXPECT_TRUE(field.getFont().isBold());
    EXPECT_FLOAT_EQ(field.getFont().getHeight(), editor->scaledFontHeight(20.0f));

    // The text sits at the right end of the field, halfway down.
    const auto caret = field.getCaretRectangle();
    EXPECT_GT(caret.getX(), field.getWidth() * 3 / 4);
    EXPECT_NEAR(caret.getCentreY(), field.getHeight() / 2.0, 2.0);
    editor->getFooter().closeNumericEntry();
}

TEST_F(DroppedAudio, TheEntryFieldExistsOnlyWhileAnEntryIsOpen)
{
    // A text field makes JUCE poll the pointer for as long as it exists, so
    // none may be left once an entry closes, however it closes; the return
    // key closes it from inside the field's own callback.
    const auto textFields = [this] {
        int n = 0;
        for (auto* child : editor->getChildren())
            n += dynamic_cast<juce::TextEditor*>(child) != nullptr ? 1 : 0;
        return n;
    };
    const auto dispatchAll = [] {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
    };
    editor->setSize(840, 760);
    EXPECT_EQ(textFields(), 0);
    auto& footer = editor->getFooter();
    const int id = footer.getSelectedParameterId();
    const auto closes = std::vector<std::pair<const char*, std::function<void(juce::TextEditor&)>>>{
        {"return key", [](juce::TextEditor& f) { f.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); }},
        {"escape key", [](juce::TextEditor& f) { f.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }},
        {"commit", [&footer](juce::TextEditor&) { footer.commitNumericEntry(); }},
        {"close", [&footer](juce::TextEditor&) { footer.closeNumericEntry(); }},
    };
    for (const auto& [how, close] : closes) {
        SCOPED_TRACE(how);
        footer.beginNumericEntry();
        ASSERT_TRUE(footer.isNumericEntryOpen());
        ASSERT_NE(footer.getNumericEntryField(), nullptr);
        EXPECT_EQ(textFields(), 1);
        EXPECT_TRUE(footer.getNumericEntryField()->isVisible());
        footer.getNumericEntryField()->setText("0.25", false);
        close(*footer.getNumericEntryField());
        dispatchAll();
        EXPECT_FALSE(footer.isNumericEntryOpen());
        EXPECT_EQ(footer.getNumericEntryField(), nullptr);
        EXPECT_EQ(textFields(), 0);
    }
    // The return key and the commit took what was typed.
    EXPECT_NEAR(footer.getParameterValue(id), 0.25, 1e-9);
}

TEST_F(DroppedAudio, NumericEntryTable)
{
    struct Case {
        int id;
        const char* text;
        double start;
        bool quantised;
        std::optional<double> expected;
    };
    const std::vector<Case> cases{
        {Id::loopLengthSeconds, "250 ms", 1.5, false, 0.25},
        {Id::loopLengthSeconds, "250", 1.5, false, 0.25},
        {Id::loopLengthSeconds, "3", 2.5, false, 3.0},
        {Id::loopLengthSeconds, "1.5 s", 1.0, false, 1.5}, // an explicit unit beats the start value's guess
        {Id::loopLengthSeconds, "800ms", 3.0, false, 0.8},
        {Id::loopLengthSeconds, "4", 1.0, true, 2.0}, // beats at 120 BPM
        {Id::tapeBassFrequency, "110 Hz", 36, false, 45.0},
        {Id::tapeBassFrequency, "440", 36, false, 60.0}, // the note range ends at C4
        {Id::tapeBassFrequency, "0", 36, false, std::nullopt},
        {Id::tapePregain, "x1.5", 0.0, false, 0.5},
        {Id::bufferKeepFilterCutoffHz, "ALL", 1000, false, 0.0},
        {Id::bufferKeepGain, "50%", 1.0, false, 0.5},
        {Id::resetToPercent, "50", 0.0, false, 50.0},
        {Id::volumeDb, "12abc3", 0.0, false, std::nullopt},
        {Id::volumeDb, "1e3", 0.0, false, 1000.0},
        {Id::volumeDb, "", 0.0, false, std::nullopt},
        {Id::volumeDb, "-6 dB", 0.0, false, -6.0},
        {Id::volumeDb, "abc", 0.0, false, std::nullopt},
        {Id::volumeDb, "inf", 0.0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.id) + " '" + c.text + "'");
        editor->getFooter().setParameterValue(Id::lengthQuantizeMode, c.quantised ? 2 : 0);
        const auto got = editor->getFooter().parseNumericEntry(c.id, c.text, c.start);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got)
            EXPECT_NEAR(*got, *c.expected, 1e-9);
    }
    editor->getFooter().setParameterValue(Id::lengthQuantizeMode, 0);
    EXPECT_EQ(editor->getFooter().formatNumericEntryText(Id::loopLengthSeconds, 1.5), "1500");
    EXPECT_EQ(editor->getFooter().formatNumericEntryText(Id::loopLengthSeconds, 2.5), "2.5");
    EXPECT_EQ(editor->getFooter().formatNumericEntryText(Id::bufferKeepFilterCutoffHz, 0.0), "all");
    EXPECT_EQ(editor->getFooter().formatNumericEntryText(Id::tapePregain, 0.5), "1.5");
    EXPECT_EQ(yemt::formatTrimmedNumber(-0.0001, 2), "0");

    // Through the field: a volume above its limit is clamped and reaches the loop.
    while (editor->getFooter().getSelectedParameterId() != Id::volumeDb)
        editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
    editor->getFooter().beginNumericEntry();
    ASSERT_TRUE(editor->getFooter().isNumericEntryOpen());
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('n', {}, 'n'))); // keys go to the field
    ASSERT_NE(editor->getFooter().getNumericEntryField(), nullptr);
    editor->getFooter().getNumericEntryField()->setText("99 dB", false);
    editor->getFooter().commitNumericEntry();
    EXPECT_FALSE(editor->getFooter().isNumericEntryOpen());
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::volumeDb), editor->getFooter().parameterMax(Id::volumeDb),
                1e-9);
    runUntilPublished(*processor, runner);
    EXPECT_NEAR(processor->getPublishedLoopControlState(processor->getVoiceHandles().front())->volumeDb,
                editor->getFooter().parameterMax(Id::volumeDb), 1e-6);
    // Garbage leaves the value as it was.
    editor->getFooter().beginNumericEntry();
    ASSERT_NE(editor->getFooter().getNumericEntryField(), nullptr);
    editor->getFooter().getNumericEntryField()->setText("loud", false);
    editor->getFooter().commitNumericEntry();
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::volumeDb), editor->getFooter().parameterMax(Id::volumeDb),
                1e-9);
}

} // namespace dropped_audio_test

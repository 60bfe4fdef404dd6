// Presets on the real editor over a real processor: the last used slot is
// applied once at start-up in the stand-alone app; stepping wraps both ways and
// remembers the slot; a save captures the loops and survives a new editor; a
// save that can't write and an apply the processor refuses say so and are
// not remembered as done.
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "editor/settings/UiSettings.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace editor_presets_test {

using namespace yemt::test;

yemt::Preset presetWithLoops(int loops, double lengthSeconds)
{
    auto p = yemt::initPresetGlobals();
    p.inputDb = -3.0;
    p.lengthQuantizeBpm = 120.4;
    for (int i = 0; i < loops; ++i) {
        auto loop = yemt::initPresetLoop();
        loop.allocationSeconds = lengthSeconds + 1.0;
        loop.values.loopStartSeconds = 0.0;
        loop.values.loopLengthSeconds = lengthSeconds;
        loop.values.pan = 0.1 * i;
        loop.values.volumeDb = -1.0 * i;
        loop.values.midiChannelMode = static_cast<yemt::MidiChannelMode>(i + 1);
        loop.values.loopInputPercentByLoopNumber[0] = i == 0 ? 0.0 : 40.0;
        p.loops.push_back(loop);
    }
    return p;
}

// Slot i holds i % 4 + 1 loops of i + 1 seconds.
void writeSlotsFile()
{
    std::vector<yemt::Preset> slots;
    for (int i = 0; i < 16; ++i) {
        auto p = presetWithLoops(i % 4 + 1, i + 1.0);
        p.name = yemt::defaultPresetName(i);
        slots.push_back(p);
    }
    ASSERT_TRUE(yemt::writePresetsFile(yemt::presetsFile(), slots, false));
}

std::size_t loopCount(const YEMTProcessor& p)
{
    return p.getVoiceHandles().size();
}

// Windows reach the engine at the next block.
double firstWindowSeconds(YEMTProcessor& p)
{
    BlockRunner runner{256};
    runner.run(p);
    return p.getEngine().loopState(p.getVoiceHandles().front()).windowLengthSeconds;
}

class EditorPresets : public ::testing::Test {
protected:
    ProcessorHarness harness;
};

TEST_F(EditorPresets, TheLastSlotIsAppliedOnceAtStartUpInTheStandaloneApp)
{
    writeSlotsFile();
    ASSERT_TRUE(yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "last_preset_index", 2));
    auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    {
        YEMTEditor editor(*processor);
        EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 2);
        EXPECT_EQ(loopCount(*processor), 3u);
        EXPECT_NEAR(firstWindowSeconds(*processor), 3.0, 1e-9);
        EXPECT_EQ(editor.getPresets().getCurrentPresetName(), "Preset 03");
        EXPECT_EQ(editor.getFooter().getGlobalView().lengthQuantizeBpm, 120.0); // 120.4 rounded
    }
    // The user changes the loops; a second editor (window reopened) does not
    // apply the preset over them.
    processor->deleteLoop(processor->getVoiceHandles().front());
    YEMTEditor again(*processor);
    EXPECT_EQ(loopCount(*processor), 2u);
    EXPECT_EQ(again.getPresets().getCurrentPresetIndex(), 0);
}

TEST_F(EditorPresets, NoStartUpApplyOutsideTheStandaloneApp)
{
    writeSlotsFile();
    ASSERT_TRUE(yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "last_preset_index", 3));
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    EXPECT_EQ(loopCount(*processor), 1u); // the bring-up loop
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 0);
}

TEST_F(EditorPresets, SteppingWrapsBothWaysAppliesAndRemembersTheSlot)
{
    writeSlotsFile();
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    const auto remembered = [] {
        return yemt::lastPresetIndexFrom(*yemt::readUiSettingsFile(yemt::uiSettingsFile()).settings);
    };

    editor.getPresets().stepPreset(-1); // from slot 0 to slot 15
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 15);
    EXPECT_EQ(loopCount(*processor), 4u);
    EXPECT_NEAR(firstWindowSeconds(*processor), 16.0, 1e-9);
    EXPECT_EQ(remembered(), 15);

    editor.getPresets().stepPreset(+1); // wraps to slot 0
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 0);
    EXPECT_EQ(loopCount(*processor), 1u);
    EXPECT_EQ(remembered(), 0);

    editor.getPresets().stepPreset(0);
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 0);
    editor.getPresets().stepPreset(+5);
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 5);
    EXPECT_EQ(loopCount(*processor), 2u);

    EXPECT_TRUE(editor.getPresets().applyPreset(-1, false));
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 15);
    EXPECT_EQ(remembered(), 5); // not persisted
    EXPECT_TRUE(editor.getPresets().applyPreset(33, true));
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 1);
    EXPECT_EQ(remembered(), 1);
}

TEST_F(EditorPresets, ASaveCapturesTheLoopsAndANewEditorAppliesThem)
{
    auto processor = ProcessorHarness::makePrepared();
    {
        YEMTEditor editor(*processor);
        editor.getPresets().stepPreset(+3); // default slot 3: one default loop
        ASSERT_EQ(editor.getPresets().getCurrentPresetIndex(), 3);
        ASSERT_TRUE(processor->createNewLoop().has_value());
        ASSERT_EQ(loopCount(*processor), 2u);
        ASSERT_TRUE(editor.getPresets().saveCurrentPreset());
        const auto& saved = editor.getPresets().getPresetSlots()[3];
        EXPECT_EQ(saved.name, "Preset 04");
        ASSERT_EQ(saved.loops.size(), 2u);
        EXPECT_NEAR(saved.loops[1].allocationSeconds, 80.0, 1e-9);
        EXPECT_NEAR(saved.loops[1].values.loopLengthSeconds, 60.0, 1e-9);
    }
    processor->removeAllLoops();
    YEMTEditor editor(*processor);
    ASSERT_EQ(editor.getPresets().getPresetSlots()[3].loops.size(), 2u);
    ASSERT_TRUE(editor.getPresets().applyPreset(3, true));
    EXPECT_EQ(loopCount(*processor), 2u);
    EXPECT_EQ(yemt::lastPresetIndexFrom(*yemt::readUiSettingsFile(yemt::uiSettingsFile()).settings), 3);
}

TEST_F(EditorPresets, ASaveThatCannotWriteShowsAnErrorAndKeepsTheSlot)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    const auto before = editor.getPresets().getPresetSlots()[0];
    ASSERT_TRUE(processor->createNewLoop().has_value());
    // "presets.json" can't be replaced when it is a folder holding a file.
    const auto file = yemt::presetsFile();
    ASSERT_TRUE(file.createDirectory());
    ASSERT_TRUE(file.getChildFile("keep").replaceWithText("x"));

    EXPECT_FALSE(editor.getPresets().saveCurrentPreset());
    EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::error);
    EXPECT_FALSE(editor.getStatusText().isEmpty());
    EXPECT_EQ(editor.getPresets().getPresetSlots()[0].loops.size(), before.loops.size());
    EXPECT_EQ(yemt::lastPresetIndexFrom(*yemt::readUiSettingsFile(yemt::uiSettingsFile()).settings), -1);
}

TEST_F(EditorPresets, AnApplyTheProcessorRefusesShowsAnErrorAndIsNotRemembered)
{
    // A window starting before its buffer, which the engine refuses. A file
    // can't hold one (its values are limited on reading), so the slot in memory
    // is given it.
    std::vector<yemt::Preset> slots(16, presetWithLoops(1, 2.0));
    slots[4] = presetWithLoops(2, 1.0);
    ASSERT_TRUE(yemt::writePresetsFile(yemt::presetsFile(), slots, false));
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    auto& inMemory = const_cast<std::vector<yemt::Preset>&>(editor.getPresets().getPresetSlots());
    inMemory[4].loops[1].values.loopStartSeconds = -5.0;

    EXPECT_FALSE(editor.getPresets().applyPreset(4, true));
    EXPECT_EQ(editor.getPresets().getCurrentPresetIndex(), 4);
    EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::error);
    EXPECT_FALSE(editor.getStatusText().isEmpty());
    EXPECT_EQ(loopCount(*processor), 1u); // the good loop
    EXPECT_EQ(yemt::lastPresetIndexFrom(*yemt::readUiSettingsFile(yemt::uiSettingsFile()).settings), -1);
}

// A "presets.json" the editor can't take whole says why on the status line
// when the editor opens, and the file is kept as "presets.json.bak" before a
// preset save replaces it; later saves leave that copy alone.
TEST_F(EditorPresets, ARefusedPresetsFileSaysWhyOnScreenAndIsKeptThroughLaterSaves)
{
    juce::Array<juce::var> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.add(yemt::presetToJson(presetWithLoops(1, 1.0)));
    const struct {
        juce::String file;
        juce::String says;
    } cases[] = {
        {"[{\"name\": oops", "\"presets.json\" could not be read ("},
        {R"([{"global": {}, "loops": []}, {"global": []}])",
         "\"presets.json\": preset 2 could not be read (it is the default)."},
        {juce::JSON::toString(juce::var(twenty), true, 15),
         "\"presets.json\": it holds 20 presets; the 16 slots take the first 16."},
    };
    auto processor = ProcessorHarness::makePrepared();
    const auto file = yemt::presetsFile();
    const auto kept = file.getSiblingFile("presets.json.bak");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        kept.deleteFile();
        ASSERT_TRUE(file.replaceWithText(c.file, false, false, nullptr));
        YEMTEditor editor(*processor);
        EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::error);
        EXPECT_TRUE(editor.getStatusText().startsWith(c.says)) << editor.getStatusText();
        EXPECT_TRUE(editor.getStatusText().endsWith(
            "It stays as it is until a preset is saved, which first keeps it as \"presets.json.bak\"."))
            << editor.getStatusText();

        for (int save = 0; save < 2; ++save) {
            ASSERT_TRUE(editor.getPresets().saveCurrentPreset());
            EXPECT_EQ(kept.loadFileAsString(), c.file);
        }
        YEMTEditor clean(*processor);
        EXPECT_TRUE(clean.getStatusText().isEmpty()) << clean.getStatusText();
        ASSERT_TRUE(clean.getPresets().saveCurrentPreset());
        EXPECT_EQ(kept.loadFileAsString(), c.file);
    }
}

} // namespace editor_presets_test

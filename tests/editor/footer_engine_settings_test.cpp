// Every global setting, row by row of its table: what the footer shows is what
// runs (the engine's level or reverb value, else the processor's applied
// setting) at start, after a preset, after a restored state (with an editor
// opened after it) and after a session archive. At start that is the
// processor's start row, not the engine's own prepare values; the editor's
// first view is the other row.
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "editor/settings/UiSettings.h"
#include "processor/YEMTProcessor.h"
#include "processor/control/ParameterTable.h"
#include "processor/state/StartupState.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace footer_engine_settings_test {

using namespace yemt::test;

double shown(const YEMTEditor& editor, const yemt::GlobalSettingDescriptor& row)
{
    return yemt::globalValue(row, editor.getFooter().getGlobalView());
}

double running(YEMTProcessor& processor, const yemt::GlobalSettingDescriptor& row)
{
    if (row.getter != nullptr) {
        const auto engine = row.getter(processor.getEngine());
        if (engine.status == yemt::EngineStatus::ok)
            return engine.value;
        return std::nan("");
    }
    return yemt::globalValue(row, processor.getGlobalSettings());
}

bool footerShowsWhatRuns(YEMTEditor& editor, YEMTProcessor& processor)
{
    for (const auto& row : yemt::kGlobalSettings)
        if (!(std::abs(shown(editor, row) - running(processor, row)) <= 1e-9))
            return false;
    return true;
}

// Blocks and editor ticks until the footer shows what runs (a generous
// number of rounds as the only limit), then every row compared. The first
// publication comes first: before it the footer and the engine may agree on
// what was there before the change.
void expectFooterShowsWhatRuns(YEMTEditor& editor, YEMTProcessor& processor, const std::string& moment)
{
    BlockRunner runner{256};
    runUntilPublished(processor, runner);
    editor.runTimerTick();
    for (int round = 0; round < 100 && !footerShowsWhatRuns(editor, processor); ++round) {
        runUntilPublished(processor, runner);
        editor.runTimerTick();
    }
    for (const auto& row : yemt::kGlobalSettings)
        EXPECT_NEAR(shown(editor, row), running(processor, row), 1e-9) << moment << ": " << row.stateKey;
}

// Settings no start holds: inside each range, off every start value.
yemt::GlobalSettings unusualGlobals()
{
    yemt::GlobalSettings g;
    for (const auto& row : yemt::kGlobalSettings) {
        double value = row.range.max; // a mode's last, a switch on
        if (row.kind == yemt::StoredKind::number) {
            value = row.range.min + 0.37 * (row.range.max - row.range.min);
            if (row.whole)
                value = std::round(value);
        }
        yemt::setGlobalValue(row, g, value);
    }
    return g;
}

void expectShows(const YEMTEditor& editor, const yemt::GlobalSettings& expected, const std::string& moment)
{
    for (const auto& row : yemt::kGlobalSettings)
        EXPECT_NEAR(shown(editor, row), yemt::globalValue(row, expected), 1e-9) << moment << ": " << row.stateKey;
}

class FooterEngineSettings : public ::testing::Test {
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    ProcessorHarness harness;
    const juce::File folder = juce::File::createTempFile("yemt-footer-engine");
};

TEST_F(FooterEngineSettings, AtStartTheEngineRunsTheProcessorsStartAndTheFooterShowsIt)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    expectShows(editor, yemt::editorStartGlobals(), "first view");
    for (const auto& row : yemt::kGlobalSettings)
        EXPECT_EQ(running(*processor, row), row.start.processor) << row.stateKey; // not the engine's own start
    expectFooterShowsWhatRuns(editor, *processor, "start");
    expectShows(editor, yemt::GlobalSettings(), "start");
}

TEST_F(FooterEngineSettings, APresetARestoredStateAndASessionArchiveRunWhatTheFooterShows)
{
    const auto unusual = unusualGlobals();

    // A preset's globals.
    {
        std::vector<yemt::Preset> slots(2);
        for (int i = 0; i < 2; ++i) {
            slots[static_cast<std::size_t>(i)].name = yemt::defaultPresetName(i);
            slots[static_cast<std::size_t>(i)].loops.push_back(yemt::initPresetLoop());
        }
        static_cast<yemt::GlobalSettings&>(slots[1]) = unusual;
        ASSERT_TRUE(yemt::writePresetsFile(yemt::presetsFile(), slots, false));
        auto processor = ProcessorHarness::makePrepared();
        YEMTEditor editor(*processor);
        expectFooterShowsWhatRuns(editor, *processor, "before the preset");
        ASSERT_TRUE(editor.getPresets().applyPreset(1, false));
        expectFooterShowsWhatRuns(editor, *processor, "preset");
        expectShows(editor, unusual, "preset");
    }

    // A state saved by one looper, restored into another: the engine runs what
    // the state held, and an editor shows it and leaves it running, whether
    // it opens after the restore (a remembered start-up preset beside it in a
    // stand-alone app), before it (the app's own order: the window first, the
    // last session swapped in after it has painted, the audio device last),
    // or is open when a state is loaded.
    {
        juce::MemoryBlock state;
        {
            auto source = ProcessorHarness::makePrepared();
            YEMTEditor editor(*source);
            editor.getFooter().setGlobalsFrom(unusual);
            expectFooterShowsWhatRuns(editor, *source, "before the save");
            source->getStateInformation(state);
        }
        const auto restore = [&state](YEMTProcessor& processor) {
            processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        };
        const auto prepare = [](YEMTProcessor& processor) {
            processor.setRateAndBufferSizeDetails(48000.0, 256);
            processor.prepareToPlay(48000.0, 256);
        };
        const auto expectRunsTheState = [&unusual](YEMTProcessor& processor, const std::string& moment) {
            BlockRunner runner{256};
            runUntilPublished(processor, runner);
            runUntilPublished(processor, runner);
            for (const auto& row : yemt::kGlobalSettings)
                EXPECT_NEAR(running(processor, row), yemt::globalValue(row, unusual), 1e-9)
                    << moment << ": " << row.stateKey;
        };
        const auto expectEditorAgrees = [&](YEMTEditor& editor, YEMTProcessor& processor, const std::string& moment) {
            expectFooterShowsWhatRuns(editor, processor, moment);
            expectShows(editor, unusual, moment);
            expectRunsTheState(processor, moment);
        };

        {
            auto processor = ProcessorHarness::makePrepared();
            restore(*processor);
            expectRunsTheState(*processor, "restore");
            YEMTEditor editor(*processor);
            expectEditorAgrees(editor, *processor, "editor opened after the restore");
        }
        {
            // The first part's presets: the first slot holds the start globals.
            yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "last_preset_index", 0);
            auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
            prepare(*processor);
            restore(*processor);
            YEMTEditor editor(*processor);
            expectEditorAgrees(editor, *processor, "stand-alone editor opened after the restore");
        }
        {
            auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
            yemt::StartupStateReader reader;
            reader.read = [&state](juce::MemoryBlock& chunk, juce::String&) {
                chunk = state;
                return true;
            };
            processor->deferStartupState(std::move(reader));
            YEMTEditor editor(*processor);
            editor.runTimerTick();
            processor->waitForPendingStartupState();
            editor.runStartupWork();
            editor.runTimerTick();
            prepare(*processor);
            expectEditorAgrees(editor, *processor, "the app's start-up restore");
        }
        {
            auto processor = ProcessorHarness::makePrepared();
            YEMTEditor editor(*processor);
            expectFooterShowsWhatRuns(editor, *processor, "before the restore");
            restore(*processor);
            expectEditorAgrees(editor, *processor, "a restore with the editor open");
        }
    }

    // A session archive saved by one looper, loaded into another.
    {
        const auto archive = folder.getChildFile("take.zip");
        {
            auto source = ProcessorHarness::makePrepared();
            YEMTEditor editor(*source);
            editor.getFooter().setGlobalsFrom(unusual);
            ASSERT_TRUE(editor.getSessions().saveSessionArchive(archive));
        }
        auto processor = ProcessorHarness::makePrepared();
        YEMTEditor editor(*processor);
        expectFooterShowsWhatRuns(editor, *processor, "before the archive");
        ASSERT_TRUE(editor.getSessions().loadSessionArchive(archive));
        expectFooterShowsWhatRuns(editor, *processor, "session archive");
        expectShows(editor, unusual, "session archive");
    }
}

} // namespace footer_engine_settings_test

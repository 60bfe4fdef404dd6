// A session never grows past what a save can carry: every way a musician
// makes a loop (N, C and V, a preset, a session archive, a grid key) is
// refused with the reason on screen when the state could not carry the
// result, and nothing of the session changes (a refused preset's globals
// neither); the quit's save says when it can't carry the session. The limit
// is scaled down to a few loops' worth of frames.
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "processor/YEMTProcessor.h"
#include "tests/grid/support/FakeSerialOsc.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <functional>

namespace unsavable_session_test {

using namespace yemt::test;

std::int64_t sessionFrames(const YEMTProcessor& p)
{
    std::int64_t frames = 0;
    for (const auto id : p.getVoiceHandles())
        frames += static_cast<std::int64_t>(p.getLoopBuffer(id, 0)->size());
    return frames;
}

// Every global value the footer shows, in the table's order.
std::vector<double> globalsShown(const YEMTEditor& editor)
{
    const auto view = editor.getFooter().getGlobalView();
    std::vector<double> values;
    for (const auto& row : yemt::kGlobalSettings)
        if (row.kind == yemt::StoredKind::number)
            values.push_back(view.*(row.appliedNumber));
    return values;
}

TEST(UnsavableSession, EveryWayToMakeALoopIsRefusedWithTheReasonWhenASaveCouldNotCarryIt)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared();
    auto editor = std::make_unique<YEMTEditor>(*processor);
    const auto folder = juce::File::createTempFile("yemt-unsavable");
    ASSERT_TRUE(folder.createDirectory());
    struct Cleanup {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } cleanup{folder};

    const auto first = processor->getVoiceHandles().front();
    const auto loopFrames = sessionFrames(*processor); // one new loop's buffer
    editor->setLoopSelection(first);
    ASSERT_TRUE(processor->createNewLoop().has_value());
    const auto archive = folder.getChildFile("two.zip");
    ASSERT_TRUE(editor->getSessions().saveSessionArchive(archive));

    // Room for the two loops there are and a little more, not a third.
    ProcessorProbe::setSavableSessionFrames(*processor, 2 * loopFrames + loopFrames / 2);
    const auto press = [&](juce::juce_wchar key) { editor->keyPressed(juce::KeyPress(key, {}, key)); };
    // Slot 1 holds three loops as long as the two there are, and globals of
    // its own.
    std::vector<yemt::Preset> slots;
    for (int i = 0; i < 16; ++i) {
        auto preset = yemt::initPresetGlobals();
        preset.inputDb = -7.0;
        preset.wetDb = -11.0;
        preset.lengthQuantizeBpm = 97.0;
        preset.name = yemt::defaultPresetName(i);
        preset.loops.assign(i == 0 ? 3 : 1, yemt::initPresetLoop());
        for (auto& loop : preset.loops)
            loop.allocationSeconds = static_cast<double>(loopFrames) / 48000.0;
        slots.push_back(preset);
    }
    ASSERT_TRUE(yemt::writePresetsFile(yemt::presetsFile(), slots, false));
    editor->getPresets().loadPresets();

    // A grid, its keys through serialosc, and the blocks that take them in.
    gridtest::FakeSerialOsc service;
    gridtest::FakeGridDevice grid128;
    grid128.id = "m1000123";
    grid128.type = "monome 128";
    grid128.cols = 16;
    grid128.rows = 8;
    const int device = service.addDevice(grid128);
    BlockRunner runner{256};
    const auto playUntil = [&](auto&& condition) {
        return dispatchMessagesUntil([&] {
            runner.run(*processor);
            return condition();
        });
    };
    processor->getGridController().restartWithSerialOscPort(service.servicePort());
    ASSERT_TRUE(playUntil([&] { return processor->getGridStatus().connected; }));
    const auto gridKey = [&](int x, int y, bool down) { service.sendKey(device, x, y, down ? 1 : 0); };

    struct Case {
        const char* name;
        std::function<void()> act;
        const char* statusStart;
        std::size_t loopsAfter;
    };
    const Case cases[] = {
        {"a new loop (N)", [&] { press('n'); }, "No new loop. The session would be too large to save", 2},
        {"a duplicate (C, V)",
         [&] {
             press('c');
             press('v');
             dispatchMessagesUntil([&] { return editor->getStatusText().isNotEmpty(); });
         },
         "The loop was not duplicated. The session would be too large to save", 2},
        {"a preset of three loops", [&] { EXPECT_FALSE(editor->getPresets().applyPreset(0, false)); },
         "Preset 1: The preset was not applied; the loops are as they were. The session would be too large", 2},
        {"an archive of two loops beside a tighter limit",
         [&] {
             ProcessorProbe::setSavableSessionFrames(*processor, loopFrames + loopFrames / 2);
             EXPECT_FALSE(editor->getSessions().loadSessionArchive(archive));
             ProcessorProbe::setSavableSessionFrames(*processor, 2 * loopFrames + loopFrames / 2);
         },
         "The session could not be loaded; nothing was changed (The archive's loops hold", 2},
        {"a loop made on the grid (the corner held, a bottom-row key)",
         [&] {
             gridKey(0, 0, true);
             ASSERT_TRUE(playUntil([&] { return processor->getGridController().state().assignModeTile() == 0u; }));
             gridKey(4, 7, true); // loop 5
             // The editor's timer tells what the audio thread refused.
             ASSERT_TRUE(playUntil([&] {
                 editor->runTimerTick();
                 return editor->getStatusText().isNotEmpty();
             }));
             gridKey(4, 7, false);
             gridKey(0, 0, false);
         },
         "The grid's new loop was not made. The session would be too large to save", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor->runTimerTick(); // the footer shows the looper's globals
        editor->clearStatusMessage();
        const auto globals = globalsShown(*editor);
        const auto before = processor->getVoiceHandles();
        c.act();
        EXPECT_TRUE(editor->getStatusText().startsWith(c.statusStart)) << editor->getStatusText();
        EXPECT_EQ(processor->getVoiceHandles().size(), c.loopsAfter);
        EXPECT_EQ(processor->getVoiceHandles(), before);
        EXPECT_EQ(globalsShown(*editor), globals);
        // Whatever was refused, the session still saves.
        juce::MemoryBlock chunk;
        juce::String error;
        EXPECT_TRUE(processor->saveStateChunk(chunk, &error)) << error;
    }

    // The quit's save carries the session, and says so when it can't.
    yemt::SettingsFile settings(folder.getChildFile("app.settings"));
    EXPECT_TRUE(yemt::saveForQuit(processor.get(), settings).quit);
    ProcessorProbe::setSavableSessionFrames(*processor, loopFrames);
    // A change since that save (the active loop's pan, moved as a host or the
    // footer moves it), or the quit finds the file holding the state already.
    processor->setParameterValue(0, 0.5);
    const auto refused = yemt::saveForQuit(processor.get(), settings);
    EXPECT_FALSE(refused.quit);
    EXPECT_TRUE(refused.problem.isNotEmpty());
}

} // namespace unsavable_session_test

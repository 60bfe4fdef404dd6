// The app reads the last session beside the window and swaps it in a moment
// later, replacing every loop. A take started in that moment (the R key, the
// tape's record button) went into a loop the swap then threw away, and a
// click in the loop area picked a loop about to go. The session now comes in
// first and the action acts on it.
#include "app/SettingsFileState.h"
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/app/support/SavedStateText.h"
#include "tests/editor/support/LoopAreaHarness.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace startup_session_actions_test {

using namespace yemt::test;

std::vector<int> numbersOf(const YEMTProcessor& processor)
{
    std::vector<int> out;
    for (const auto id : processor.getVoiceHandles())
        out.push_back(*processor.getLoopNumber(id));
    return out;
}

bool recordsOrWaitsToRecord(const YEMTProcessor& processor, yemt::VoiceHandle loop)
{
    return processor.getLoopState(loop).recording != 0 || processor.isLoopRecordArmed(loop);
}

TEST(StartupSessionActions, ATakeStartedBeforeTheLastSessionComesBackGoesIntoIt)
{
    ProcessorHarness harness;
    const auto file = harness.settingsFolder.getChildFile("YEMT.settings");
    std::string savedText;
    {
        auto last = ProcessorHarness::makePrepared();
        const auto second = last->createNewLoop();
        ASSERT_TRUE(second.has_value());
        ASSERT_TRUE(last->createNewLoop().has_value());
        // The editor had loop 2 chosen when the app quit.
        last->setActiveLoop(yemt::ActiveLoop{*second, true});
        last->drainAndPublishControlState();
        yemt::SettingsFile settings(file);
        juce::String error;
        ASSERT_TRUE(yemt::saveStateToSettings(*last, settings, &error)) << error;
        savedText = savedStateText(settings);
    }
    ASSERT_FALSE(savedText.empty());

    struct Case {
        const char* name;
        std::function<void(YEMTEditor&)> act;
        bool records;
    };
    const auto clickTheLoopArea = [](YEMTEditor& editor) {
        for (auto* child : editor.getChildren())
            if (auto* area = dynamic_cast<LoopManager*>(child)) {
                const auto centre = area->getLocalBounds().getCentre().toFloat();
                area->mouseDown(areaMouseEvent(*area, centre, centre));
                area->mouseUp(areaMouseEvent(*area, centre, centre));
                return;
            }
        FAIL() << "the editor has no loop area";
    };
    const Case cases[] = {
        {"the R key", [](YEMTEditor& editor) { editor.keyPressed(juce::KeyPress('r', {}, 'r')); }, true},
        {"the tape's record button",
         [](YEMTEditor& editor) { editor.getTopBar().onTapeClicked(yemt::TopBar::TapeButton::record); }, true},
        {"a click in the loop area", clickTheLoopArea, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yemt::SettingsFile settings(file);
        settings.setSavedState(savedText);
        yemt::handSavedStateToNextProcessor(settings);
        auto next = YEMTProcessor::createForWrapper({});
        next->setRateAndBufferSizeDetails(48000.0, 256);
        next->prepareToPlay(48000.0, 256);
        auto editor = std::make_unique<YEMTEditor>(*next);
        ASSERT_TRUE(next->hasPendingStartupState()) << "the session is still on its way";

        c.act(*editor);
        EXPECT_FALSE(next->hasPendingStartupState());
        EXPECT_EQ(numbersOf(*next), (std::vector<int>{1, 2, 3}));
        const auto taking = editor->getSelectedLoopId();
        ASSERT_TRUE(taking);
        ASSERT_TRUE(next->getLoopNumber(*taking).has_value()) << "a loop of the session";
        if (c.records)
            EXPECT_EQ(next->getLoopNumber(*taking), 2) << "the loop chosen when the session was saved";
        EXPECT_EQ(recordsOrWaitsToRecord(*next, *taking), c.records);

        // Whatever the restore still has to say arrives; the take stays.
        for (int i = 0; i < 20; ++i)
            juce::dispatchNextMessageOnSystemQueue(true);
        next->runPendingStartupRestore();
        EXPECT_EQ(numbersOf(*next), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(recordsOrWaitsToRecord(*next, *taking), c.records);
        editor.reset();
    }
}

} // namespace startup_session_actions_test

// The footer on the real editor over a real processor whose audio callback the
// test drives block by block (headless, no window, the editor's timer ticked
// by hand): edits go out as whole states, come back published and are
// followed; edits by host automation, a MIDI controller and a script-like
// queued state are taken in and never overwritten by the editor's older
// cache; keys and outside drags arrive as JUCE events; LFOs set in the footer
// move the engine.
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "processor/modulation/LfoMath.h"
#include "tests/editor/support/LoopAreaHarness.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace footer_editor_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr int kBlockFrames = 256;

class FooterEditor : public ::testing::Test {
protected:
    FooterEditor()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        publish();
        editor->getFooter().syncControlsTick();
    }

    yemt::VoiceHandle loop() const { return processor->getVoiceHandles().front(); }
    void block(const juce::MidiBuffer* midi = nullptr)
    {
        runner.buffer.clear();
        runner.midi.clear();
        if (midi != nullptr)
            runner.midi = *midi;
        processor->processBlock(runner.buffer, runner.midi);
    }
    // Blocks until the queued changes are published (the audio thread's
    // publication is throttled to 30 a second).
    void publish() { ASSERT_TRUE(runUntilQueuedPublished(*processor, runner)); }
    void publishAll() { runUntilPublished(*processor, runner); }
    yemt::LoopControlState published() { return *processor->getPublishedLoopControlState(loop()); }
    void selectParameter(int id)
    {
        for (int i = 0; i < yemt::kLoopParameterCount && editor->getFooter().getSelectedParameterId() != id; ++i)
            editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
        ASSERT_EQ(editor->getFooter().getSelectedParameterId(), id);
    }
    void press(int keyCode) { EXPECT_TRUE(editor->keyPressed(juce::KeyPress(keyCode))); }
    void pressLetter(char c)
    {
        EXPECT_TRUE(editor->keyPressed(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c))));
    }
    void hostSets(int hostIndex, float value)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(processor->getParameters()[hostIndex]);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
};

TEST_F(FooterEditor, AnEditIsPublishedFollowedAndNeverUndoneByAnOlderSnapshot)
{
    ASSERT_TRUE(editor->hasLoopSelection());
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::volumeDb); // the first entry of the loop order
    selectParameter(Id::playbackRate);
    press(juce::KeyPress::upKey);
    const double edited = std::pow(2.0, 0.1 / 12.0);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::playbackRate), edited, 1e-12);

    // Ticks before the audio thread took the edit keep it.
    for (int i = 0; i < 3; ++i) {
        editor->getFooter().syncControlsTick();
        EXPECT_NEAR(editor->getFooter().getParameterValue(Id::playbackRate), edited, 1e-12);
    }
    EXPECT_NEAR(published().playbackRate, 1.0, 1e-12);

    // The host hears of the edit too (its parameter has a step of 0.0001),
    // but the loop keeps the editor's value.
    publish();
    EXPECT_NEAR(published().playbackRate, edited, 1e-12);
    EXPECT_NEAR(processor->getLoopParameters(loop())->playbackRate, edited, 1e-12);
    EXPECT_NEAR(processor->getEngine().loopState(loop()).rate, edited, 1e-9);
    EXPECT_NEAR(processor->getParameterValue(7), edited, 1e-4);
    editor->getFooter().syncControlsTick();
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::playbackRate), edited, 1e-12);

    // A loop length beyond the host parameter's 60 s stays the loop's.
    selectParameter(Id::loopStartSeconds);
    editor->getFooter().setParameterValue(Id::loopStartSeconds, 0.0);
    editor->getFooter().pushActiveLoopToProcessor();
    selectParameter(Id::loopLengthSeconds);
    editor->getFooter().setParameterValue(Id::loopLengthSeconds, 75.0);
    editor->getFooter().adjustSelectedParameter(1);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::loopLengthSeconds), 75.1, 1e-9);
    publish();
    block();
    EXPECT_NEAR(published().loopLengthSeconds, 75.1, 1e-9);
    EXPECT_NEAR(processor->getEngine().loopState(loop()).windowLengthSeconds, 75.1, 1e-4);
    EXPECT_EQ(editor->getFooter().formatParameterValue(Id::playbackRate,
                                                       editor->getFooter().getParameterValue(Id::playbackRate)),
              "1.01 (+0.1 st)");
}

TEST_F(FooterEditor, OutsideEditsAreTakenInAndNotWrittenBack)
{
    const auto id = loop();
    ASSERT_NEAR(editor->getFooter().getParameterValue(Id::volumeDb), 0.0, 1e-9);

    // Host automation of the volume, then an editor edit of another value
    // before the editor's timer ran: the push carries the host's volume.
    hostSets(1, -12.0f);
    publishAll();
    ASSERT_NEAR(published().volumeDb, -12.0, 1e-4);
    selectParameter(Id::fadeTimeSeconds);
    press(juce::KeyPress::upKey);
    publish();
    EXPECT_NEAR(published().volumeDb, -12.0, 1e-4);
    EXPECT_NEAR(published().fadeTimeSeconds, 0.11, 1e-6);
    editor->getFooter().syncControlsTick();
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::volumeDb), -12.0, 1e-4);

    // A MIDI controller (91, the reverb send) on a loop that listens on any channel.
    editor->getFooter().setParameterValue(Id::midiChannelMode, 1);
    editor->getFooter().pushActiveLoopToProcessor();
    publish();
    ASSERT_EQ(static_cast<int>(processor->getLoopParameters(id)->midiChannelMode), 1);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 91, 127), 0);
    block(&midi);
    publishAll();
    const double send = published().sendBus1;
    ASSERT_GT(send, 0.9);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::sendBus1), 0.0, 1e-9); // the editor has not looked yet
    selectParameter(Id::tapeBias);
    press(juce::KeyPress::downKey);
    publish();
    EXPECT_NEAR(published().sendBus1, send, 1e-12);
    EXPECT_NEAR(published().tapeBias, -0.05, 1e-12);

    // A script queues a whole state of its own (as the live-coding host does).
    auto script = published();
    script.tapePregain = 3.0;
    processor->setLoopControlState(id, script);
    publish();
    selectParameter(Id::noteAttackSeconds);
    press(juce::KeyPress::upKey);
    publish();
    EXPECT_NEAR(published().tapePregain, 3.0, 1e-12);
    EXPECT_NEAR(published().noteAttackSeconds, 2.05, 1e-6);
    EXPECT_NEAR(published().volumeDb, -12.0, 1e-4);
    EXPECT_NEAR(published().tapeBias, -0.05, 1e-12);
    EXPECT_NEAR(processor->getLoopParameters(id)->tapePregain, 3.0, 1e-12);
    editor->getFooter().syncControlsTick();
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::tapePregain), 3.0, 1e-12);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::sendBus1), send, 1e-12);
    EXPECT_EQ(editor->getFooter().formatParameterValue(Id::tapePregain, 3.0), "x4.00");
}

TEST_F(FooterEditor, AScriptsLoopSettingsStandAgainstTheEditorsOlderCache)
{
    // A script sets the loop through the live-coding host (its calls run on
    // the message thread; here in place) while the editor's cache still
    // holds the values from before. The editor's next edit goes out as a
    // whole state: it must not carry those older values back.
    JuceRuntimeHostApi api{*processor, nullptr};
    const auto ids = api.listLoops().loopIds;
    ASSERT_FALSE(ids.empty());
    struct Row {
        int id;
        double yemt::LoopControlValues::*field;
        double scripted;
    };
    const Row rows[] = {
        {Id::pan, &yemt::LoopControlValues::pan, -0.5},
        {Id::volumeDb, &yemt::LoopControlValues::volumeDb, -10.0},
        {Id::bufferKeepGain, &yemt::LoopControlValues::bufferKeepGain, 0.25},
        {Id::inputWriteGain, &yemt::LoopControlValues::inputWriteGain, 0.5},
        {Id::playbackRate, &yemt::LoopControlValues::playbackRate, 0.5},
        {Id::sendBus1, &yemt::LoopControlValues::sendBus1, 0.4},
    };
    vova::LoopPatch patch;
    patch.pan = -0.5;
    patch.db = -10.0;
    patch.pre = 0.25;
    patch.rec = 0.5;
    patch.rate = 0.5;
    patch.rv_send = 0.4;
    for (const auto& row : rows)
        ASSERT_NE(editor->getFooter().getParameterValue(row.id), row.scripted) << row.id;
    ASSERT_TRUE(api.setLoop(ids.front(), patch).ok);

    // Before the editor's timer looks, an edit of another value, by key.
    selectParameter(Id::fadeTimeSeconds);
    press(juce::KeyPress::upKey);
    publish();
    publishAll();
    const auto parameters = processor->getLoopParameters(loop());
    ASSERT_TRUE(parameters);
    const yemt::LoopControlValues& stored = *parameters;
    const auto state = published();
    for (const auto& row : rows) {
        EXPECT_NEAR(stored.*row.field, row.scripted, 1e-9) << "stored, id " << row.id;
        EXPECT_NEAR(state.*row.field, row.scripted, 1e-9) << "published, id " << row.id;
    }
    EXPECT_NEAR(state.fadeTimeSeconds, 0.11, 1e-6);
    EXPECT_NEAR(processor->getEngine().loopState(loop()).rate, 0.5, 1e-9);

    // The timer takes the script's values in, and the next edit keeps them.
    editor->getFooter().syncControlsTick();
    for (const auto& row : rows)
        EXPECT_NEAR(editor->getFooter().getParameterValue(row.id), row.scripted, 1e-9) << "editor, id " << row.id;
    press(juce::KeyPress::upKey);
    publish();
    for (const auto& row : rows)
        EXPECT_NEAR(published().*row.field, row.scripted, 1e-9) << "after a second edit, id " << row.id;

    // With the editor's own edit still on its way: a script's value arriving
    // meanwhile and that edit both stand after the next edit.
    selectParameter(Id::tapeBias);
    press(juce::KeyPress::upKey); // pushed, not yet taken in
    const double bias = editor->getFooter().getParameterValue(Id::tapeBias);
    ASSERT_GT(bias, 0.0);
    vova::LoopPatch keep;
    keep.pre = 0.75;
    ASSERT_TRUE(api.setLoop(ids.front(), keep).ok);
    selectParameter(Id::fadeTimeSeconds);
    press(juce::KeyPress::upKey);
    const double fade = editor->getFooter().getParameterValue(Id::fadeTimeSeconds);
    publish();
    EXPECT_NEAR(published().tapeBias, bias, 1e-12);
    EXPECT_NEAR(published().bufferKeepGain, 0.75, 1e-12);
    EXPECT_NEAR(published().fadeTimeSeconds, fade, 1e-12);
    EXPECT_NEAR(published().pan, -0.5, 1e-12);

    // A script's set replacing an editor edit still queued keeps that edit.
    press(juce::KeyPress::upKey);
    const double laterFade = editor->getFooter().getParameterValue(Id::fadeTimeSeconds);
    ASSERT_GT(laterFade, fade);
    keep.pre = 0.5;
    ASSERT_TRUE(api.setLoop(ids.front(), keep).ok);
    publish();
    EXPECT_NEAR(published().fadeTimeSeconds, laterFade, 1e-12);
    EXPECT_NEAR(published().bufferKeepGain, 0.5, 1e-12);

    // Another loop set by a script, then chosen by its F-key before any
    // block: the selection's push carries the script's values.
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    publish();
    editor->getFooter().syncControlsTick();
    ASSERT_NE(editor->getFooter().findLoopControls(*second), nullptr);
    const auto secondId = api.listLoops().loopIds.back();
    vova::LoopPatch pan;
    pan.pan = 0.8;
    ASSERT_TRUE(api.setLoop(secondId, pan).ok);
    press(juce::KeyPress::F2Key);
    publish();
    publishAll();
    EXPECT_NEAR(processor->getPublishedLoopControlState(*second)->pan, 0.8, 1e-12);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::pan), 0.8, 1e-12);
}

TEST_F(FooterEditor, AnEditAndAHostChangeTakenInTheSameBlockBothStand)
{
    // The editor's state and the host's change arrive between two blocks; the
    // block takes the queue first and the host parameters right after.
    selectParameter(Id::fadeTimeSeconds);
    press(juce::KeyPress::upKey);
    hostSets(1, -7.0f);
    block();
    publishAll();
    EXPECT_NEAR(published().fadeTimeSeconds, 0.11, 1e-6);
    EXPECT_NEAR(published().volumeDb, -7.0, 1e-4);
    EXPECT_NEAR(processor->getLoopParameters(loop())->fadeTimeSeconds, 0.11, 1e-6);

    // The same with a window edit: the host change does not swallow it.
    selectParameter(Id::loopLengthSeconds);
    editor->getFooter().setParameterValue(Id::loopLengthSeconds, 12.0);
    editor->getFooter().pushActiveLoopToProcessor();
    hostSets(1, -5.0f);
    block();
    block();
    publishAll();
    EXPECT_NEAR(published().volumeDb, -5.0, 1e-4);
    EXPECT_NEAR(processor->getEngine().loopState(loop()).windowLengthSeconds, 12.0, 1e-4);
}

TEST_F(FooterEditor, GlobalEditsSurviveTicksUntilPublishedAndFollowTheProcessor)
{
    // Global mode: a double click on empty space clears the selection.
    editor->getFooter().restoreParameterCursors(0, 7); // index 7 of the global ids: Dry
    const auto blank = juce::Point<float>(3.0f, 3.0f);
    LoopManager* manager = nullptr;
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        if (auto* m = dynamic_cast<LoopManager*>(editor->getChildComponent(i)))
            manager = m;
    ASSERT_NE(manager, nullptr);
    manager->mouseDown(areaMouseEvent(*manager, blank, blank, 2));
    ASSERT_FALSE(editor->hasLoopSelection());
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::dryDb);
    EXPECT_EQ(editor->getFooter().getParameterLabel(Id::dryDb), "Dry");

    const double before = editor->getFooter().getParameterValue(Id::dryDb);
    press(juce::KeyPress::upKey);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::dryDb), before + 1, 1e-9);
    editor->getFooter().syncControlsTick(); // the applied settings are older still
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::dryDb), before + 1, 1e-9);
    publish();
    EXPECT_NEAR(processor->getGlobalSettings().dryDb, before + 1, 1e-9);
    editor->getFooter().syncControlsTick();
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::dryDb), before + 1, 1e-9);

    // LEFT/RIGHT never rest on Quantize BPM while quantisation is off.
    for (int i = 0; i < 40; ++i) {
        press(juce::KeyPress::rightKey);
        EXPECT_NE(editor->getFooter().getSelectedParameterId(), Id::lengthQuantizeBpm);
    }
    // The stored cursor is an index into the global ids, not a position in the LEFT/RIGHT order.
    editor->getFooter().restoreParameterCursors(3, 16);
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::rateScaleMode);
    EXPECT_EQ(editor->getFooter().getGlobalParameterCursor(), 16);
    editor->getFooter().restoreParameterCursors(1e300, -1e300);
    EXPECT_EQ(editor->getFooter().getLoopParameterCursor(), 46);
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::preset);
}

TEST_F(FooterEditor, KeysStepTheirLaddersAndMoveTheCursor)
{
    // The loop cursor is a kind of the loop order: kind 2 is Rate.
    editor->getFooter().restoreParameterCursors(2, 0);
    EXPECT_EQ(editor->getFooter().getLoopParameterCursor(), 2);
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::playbackRate);
    editor->getFooter().restoreParameterCursors(0, 0);

    // One loop, so no input slot has a source: LEFT from Volume wraps to Input Live.
    press(juce::KeyPress::leftKey);
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::inputLivePercent);
    press(juce::KeyPress::rightKey);
    EXPECT_EQ(editor->getFooter().getSelectedParameterId(), Id::volumeDb);
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('k', {}, 'k')));

    // Loop length: milliseconds below 2 s, tenths above, never across 2 s.
    selectParameter(Id::loopLengthSeconds);
    editor->getFooter().setParameterValue(Id::loopLengthSeconds, 1.999);
    editor->getFooter().pushActiveLoopToProcessor();
    editor->getFooter().adjustSelectedParameter(1);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::loopLengthSeconds), 2.0, 1e-12);
    editor->getFooter().adjustSelectedParameter(1);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::loopLengthSeconds), 2.1, 1e-12);
    editor->getFooter().adjustSelectedParameter(-1);
    editor->getFooter().adjustSelectedParameter(-1);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::loopLengthSeconds), 1.999, 1e-12);
    publish();
    block();
    EXPECT_NEAR(processor->getEngine().loopState(loop()).windowLengthSeconds, 1.999, 1e-4);

    // The keep filter: down from "All" to the top, up past the top back to "All".
    selectParameter(Id::bufferKeepFilterCutoffHz);
    EXPECT_EQ(editor->getFooter().formatParameterValue(
                  Id::bufferKeepFilterCutoffHz, editor->getFooter().getParameterValue(Id::bufferKeepFilterCutoffHz)),
              "All");
    editor->getFooter().adjustSelectedParameter(-1);
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::bufferKeepFilterCutoffHz), 20000, 1e-9);
    editor->getFooter().adjustSelectedParameter(1);
    EXPECT_EQ(editor->getFooter().getParameterValue(Id::bufferKeepFilterCutoffHz), 0.0);

    // The bass note by whole notes within C1..C4; its text is never above C4.
    selectParameter(Id::tapeBassFrequency);
    for (int i = 0; i < 40; ++i)
        editor->getFooter().adjustSelectedParameter(3);
    EXPECT_EQ(editor->getFooter().getParameterValue(Id::tapeBassFrequency), 60);
    EXPECT_EQ(editor->getFooter().formatParameterValue(Id::tapeBassFrequency, 60), "261.63Hz");
    publish();
    EXPECT_NEAR(published().tapeBassFrequency, 261.6255653005986, 1e-9);

    // Values from outside are clamped; a NaN sets nothing.
    selectParameter(Id::midiChannelMode);
    editor->getFooter().setParameterValue(Id::midiChannelMode, 1e300);
    EXPECT_EQ(editor->getFooter().getParameterValue(Id::midiChannelMode), 17);
    editor->getFooter().setParameterValue(Id::midiChannelMode, std::nan(""));
    EXPECT_EQ(editor->getFooter().getParameterValue(Id::midiChannelMode), 17);
}

TEST_F(FooterEditor, AnotherLoopStartsFromTheTypesDefaultsNotTheSelectedLoops)
{
    const auto first = loop();
    selectParameter(Id::pan);
    editor->getFooter().setParameterValue(Id::pan, 0.7);
    editor->getFooter().toggleSelectedParameterLfo();
    ASSERT_TRUE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    publish();

    // An LFO switched off keeps its range, which a later value widens.
    editor->getFooter().toggleSelectedParameterLfo();
    ASSERT_FALSE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    editor->getFooter().setParameterValue(Id::pan, -0.95);
    EXPECT_EQ(editor->getFooter().getLfoState(Id::pan).min, -0.95);
    EXPECT_GE(editor->getFooter().getLfoState(Id::pan).max, 0.7);
    editor->getFooter().toggleSelectedParameterLfo();
    publish();

    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    const auto* entry = editor->getFooter().getLoopControlsForLoop(*second);
    ASSERT_NE(entry, nullptr);
    EXPECT_NEAR(entry->pan, processor->getLoopParameters(*second)->pan, 1e-12);
    for (const auto& slot : entry->lfos) {
        EXPECT_FALSE(slot.enabled);
        EXPECT_FALSE(slot.initialized);
    }
    EXPECT_FALSE(entry->lengthChanged || entry->startChanged);
    EXPECT_TRUE(editor->getFooter().findLoopControls(first)->lfos[Id::pan].enabled);
}

TEST_F(FooterEditor, AnLfoSetInTheFooterMovesTheEngine)
{
    const auto id = loop();
    processor->getEngine().applyTransport(id, yemt::TransportAction::Play);
    selectParameter(Id::volumeDb);
    pressLetter('l');
    ASSERT_TRUE(editor->getFooter().isParameterLfoEnabled(Id::volumeDb));
    const auto slot = editor->getFooter().getLfoState(Id::volumeDb);
    EXPECT_NEAR(slot.min, -3.6, 1e-9);
    EXPECT_NEAR(slot.max, 3.6, 1e-9);
    // W raises the maximum by the step; UP with the LFO on lengthens the period.
    pressLetter('w');
    EXPECT_NEAR(editor->getFooter().getLfoState(Id::volumeDb).max, 4.6, 1e-9);
    const double period = editor->getFooter().getLfoState(Id::volumeDb).period;
    press(juce::KeyPress::upKey);
    EXPECT_GT(editor->getFooter().getLfoState(Id::volumeDb).period, period);
    // The period down to its shortest so the movement shows quickly.
    for (int i = 0; i < 60; ++i)
        editor->getFooter().adjustSelectedParameterLfo(-8, 2);
    EXPECT_NEAR(editor->getFooter().getLfoState(Id::volumeDb).period, 0.1, 1e-9);
    publish();
    ASSERT_TRUE(published().lfos[Id::volumeDb].enabled);

    // The engine's volume target moves while blocks run.
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < 4000 && highest - lowest < 3.0; ++i) {
        block();
        const double volume = processor->getEngine().loopState(id).targetVolumeDb;
        lowest = std::min(lowest, volume);
        highest = std::max(highest, volume);
        if (i % 8 == 7)
            juce::Thread::sleep(1);
    }
    EXPECT_GE(highest - lowest, 3.0);
    EXPECT_LE(highest, 4.6 + 1e-6);
    EXPECT_GE(lowest, -3.6 - 1e-6);

    // L again: off, and the published state follows.
    pressLetter('L');
    publish();
    EXPECT_FALSE(published().lfos[Id::volumeDb].enabled);
}

TEST_F(FooterEditor, OutsideDragsSetTheParameterAndThrottleWindowPushes)
{
    LoopManager* manager = nullptr;
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        if (auto* m = dynamic_cast<LoopManager*>(editor->getChildComponent(i)))
            manager = m;
    ASSERT_NE(manager, nullptr);
    const auto centre = manager->findLoopView(loop())->getBounds().toFloat().getCentre();
    const float h = static_cast<float>(manager->getHeight());
    // Empty space: the side of the area farther from the ring.
    const float x = centre.x > manager->getWidth() / 2.0f ? 2.0f : static_cast<float>(manager->getWidth()) - 2.0f;
    const auto drag = [&](float fromY, std::initializer_list<float> toY) {
        const juce::Point<float> down{x, fromY};
        manager->mouseDown(areaMouseEvent(*manager, down, down));
        for (const float y : toY)
            manager->mouseDrag(areaMouseEvent(*manager, {x, y}, down, 1, true));
        manager->mouseUp(areaMouseEvent(*manager, {x, *(toY.end() - 1)}, down));
    };

    selectParameter(Id::volumeDb);
    drag(h * 0.5f, {h * 0.3f, h * 0.25f});
    EXPECT_NEAR(editor->getFooter().getParameterValue(Id::volumeDb), 6.0, 1e-3);
    selectParameter(Id::playbackRate);
    drag(h * 0.5f, {h * 0.4f, h * 0.375f});
    EXPECT_EQ(editor->getFooter().getParameterValue(Id::playbackRate), 1.0);
    publish();
    EXPECT_NEAR(published().volumeDb, 6.0, 1e-3);
    EXPECT_NEAR(processor->getEngine().loopState(loop()).targetVolumeDb, 6.0, 1e-3);

    // Loop start: one window push for the first movement, none for a second
    // one right after, the last value when the mouse is released.
    selectParameter(Id::loopLengthSeconds);
    editor->getFooter().setParameterValue(Id::loopLengthSeconds, 10.0);
    editor->getFooter().pushActiveLoopToProcessor();
    publish();
    selectParameter(Id::loopStartSeconds);
    const juce::Point<float> down{x, h * 0.9f};
    manager->mouseDown(areaMouseEvent(*manager, down, down));
    const double started = yemt::FooterControls::nowSeconds();
    manager->mouseDrag(areaMouseEvent(*manager, {x, h * 0.8f}, down, 1, true));
    const auto afterFirst = processor->getLastQueuedControlSequence();
    manager->mouseDrag(areaMouseEvent(*manager, {x, h * 0.6f}, down, 1, true));
    if (yemt::FooterControls::nowSeconds() - started < 0.1)
        EXPECT_EQ(processor->getLastQueuedControlSequence(), afterFirst);
    const double start = editor->getFooter().getParameterValue(Id::loopStartSeconds);
    manager->mouseUp(areaMouseEvent(*manager, {x, h * 0.6f}, down));
    EXPECT_GT(processor->getLastQueuedControlSequence(), afterFirst);
    publish();
    EXPECT_NEAR(published().loopStartSeconds, start, 1e-12);
    EXPECT_NEAR(processor->getLoopParameters(loop())->loopStartSeconds, start, 1.0 / 48000); // the engine's frames
}

TEST_F(FooterEditor, ARingDragHoldsThePanLfoAndResumesItFromTheDroppedPan)
{
    selectParameter(Id::pan);
    editor->getFooter().toggleSelectedParameterLfo();
    ASSERT_TRUE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    publish();
    editor->getFooter().setSelectedPanVolume(-0.9, -3.0);
    EXPECT_FALSE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    publish();
    EXPECT_FALSE(published().lfos[Id::pan].enabled);
    editor->getFooter().resumeRingDragLfos(yemt::FooterControls::nowSeconds()); // still held: less than 0.2 s
    EXPECT_FALSE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    const double later = yemt::FooterControls::nowSeconds() + 0.3;
    editor->getFooter().resumeRingDragLfos(later);
    ASSERT_TRUE(editor->getFooter().isParameterLfoEnabled(Id::pan));
    // The dropped pan as the loop holds it: it went through the host's
    // parameter, a float.
    const auto slot = editor->getFooter().getLfoState(Id::pan);
    EXPECT_LE(slot.min, -0.9 + 1e-6);
    EXPECT_NEAR(yemt::lfoValueAt(slot, later), -0.9, 1e-6);
    publish();
    EXPECT_TRUE(published().lfos[Id::pan].enabled);
}

TEST_F(FooterEditor, TheEditorFollowsAnActiveLoopChosenElsewhereButKeepsItsOwnChoice)
{
    const auto first = loop();
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    LoopManager* manager = nullptr;
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        if (auto* m = dynamic_cast<LoopManager*>(editor->getChildComponent(i)))
            manager = m;
    ASSERT_NE(manager, nullptr);

    // The editor selects the second loop; before the processor publishes it,
    // ticks keep the editor's choice.
    manager->selectLoop(*second);
    editor->getFooter().syncControlsTick();
    EXPECT_EQ(manager->getSelectedLoopId(), second);
    publish();
    editor->getFooter().syncControlsTick();
    EXPECT_EQ(manager->getSelectedLoopId(), second);

    // A script (or the grid) makes the first loop active: the next tick follows.
    processor->setActiveLoop({first, true});
    publish();
    editor->getFooter().syncControlsTick();
    EXPECT_EQ(manager->getSelectedLoopId(), first);
    EXPECT_NE(editor->getFooter().findSelectedLoopControls(), nullptr);
    publish();
    editor->getFooter().syncControlsTick();
    EXPECT_EQ(manager->getSelectedLoopId(), first);

    // Two choices in a row, the audio thread late: it has taken and
    // published the first (the second loop) but not yet the second (the
    // first loop). That publication is the editor's own earlier choice and
    // is not followed, however many ticks come before the audio thread.
    manager->selectLoop(*second);
    publish();
    manager->selectLoop(first);
    for (int tick = 0; tick < 3; ++tick) {
        editor->getFooter().syncControlsTick();
        EXPECT_EQ(manager->getSelectedLoopId(), first) << "tick " << tick;
    }
    publish();
    editor->getFooter().syncControlsTick();
    EXPECT_EQ(manager->getSelectedLoopId(), first);
    EXPECT_EQ(processor->getPublishedActiveLoop().id, first);

    // A deleted loop leaves the cache at the next prune.
    ASSERT_NE(editor->getFooter().findLoopControls(*second), nullptr);
    ASSERT_TRUE(processor->deleteLoop(*second));
    editor->getFooter().pruneLoopControlCache();
    EXPECT_EQ(editor->getFooter().findLoopControls(*second), nullptr);
    EXPECT_EQ(editor->getFooter().getLoopControlCacheSize(), 1u);

    // Deleting the selected loop: leaving it queues no state for the dead loop.
    const auto third = processor->createNewLoop();
    ASSERT_TRUE(third);
    manager->selectLoop(*third);
    publish();
    ASSERT_TRUE(processor->deleteLoop(*third));
    manager->refresh(true);
    EXPECT_FALSE(manager->getSelectedLoopId().has_value());
    publishAll();
    EXPECT_FALSE(processor->getPublishedLoopControlState(*third).has_value());
}

TEST_F(FooterEditor, TheGlobalLfoSwitchesEveryLoopsPanAndVolumeLfosAndKeepsTheirRanges)
{
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    publish();
    editor->getFooter().syncControlsTick();
    editor->getFooter().setParameterValue(Id::globalLfo, 1);
    publish();
    for (const auto id : processor->getVoiceHandles()) {
        const auto state = *processor->getPublishedLoopControlState(id);
        EXPECT_TRUE(state.lfos[Id::pan].enabled && state.lfos[Id::volumeDb].enabled);
        EXPECT_LE(state.lfos[Id::volumeDb].min, state.volumeDb);
    }
    const auto range = editor->getFooter().findLoopControls(*second)->lfos[Id::volumeDb];
    editor->getFooter().setParameterValue(Id::globalLfo, 0);
    publish();
    for (const auto id : processor->getVoiceHandles()) {
        const auto state = *processor->getPublishedLoopControlState(id);
        EXPECT_FALSE(state.lfos[Id::pan].enabled || state.lfos[Id::volumeDb].enabled);
        EXPECT_TRUE(state.lfos[Id::volumeDb].initialized);
    }
    editor->getFooter().setParameterValue(Id::globalLfo, 1);
    const auto again = editor->getFooter().findLoopControls(*second)->lfos[Id::volumeDb];
    EXPECT_EQ(again.min, range.min);
    EXPECT_EQ(again.max, range.max);
    EXPECT_TRUE(again.enabled);
    // Re-phased to pass through the present value now.
    const double now = yemt::FooterControls::nowSeconds();
    EXPECT_NEAR(yemt::lfoValueAt(again, now), editor->getFooter().findLoopControls(*second)->volumeDb, 0.05);
}

} // namespace footer_editor_test

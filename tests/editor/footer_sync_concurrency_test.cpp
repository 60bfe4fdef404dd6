// The footer's edits and its 60 Hz sync on the message thread while the audio
// thread renders without pause and takes a MIDI controller on the reverb
// send, a host thread automates the volume and a script (its calls run on the
// message thread) sets the loop's keep level: no data race, the audio thread
// stays real-time clean, and once the others are quiet the editor's cache
// agrees with the processor, the host's, the controller's and the script's
// last values stand and the editor's last edit is in the processor.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace footer_sync_concurrency_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

TEST(FooterSyncConcurrency, EditsSyncsAndHostAutomationBesideARenderingAudioThread)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(128);
    YEMTEditor editor(*processor);
    const auto loop = processor->getVoiceHandles().front();
    ASSERT_TRUE(editor.hasLoopSelection());

    ASSERT_EQ(static_cast<int>(processor->getLoopParameters(loop)->midiChannelMode),
              1); // the first loop hears every channel

    std::atomic<bool> stopAudio{false};
    std::atomic<bool> audioClean{true};
    std::atomic<std::uint64_t> blocks{0};
    // Controller 91 (the reverb send) now and then, and once 127 on request.
    std::atomic<bool> controllerFinalDue{false};
    std::atomic<bool> controllerFinalSent{false};
    std::thread audio([&] {
        BlockRunner runner(128);
        juce::MidiBuffer controller;
        controller.ensureSize(64);
        RealtimeGuard guard;
        for (std::uint64_t n = 0; !stopAudio.load(); ++n) {
            runner.buffer.clear();
            controller.clear();
            const bool final = controllerFinalDue.load() && !controllerFinalSent.load();
            if (final || (!controllerFinalDue.load() && n % 8 == 0))
                controller.addEvent(juce::MidiMessage::controllerEvent(1, 91,
                                                                       final         ? 127
                                                                       : n % 16 == 0 ? 20
                                                                                     : 100),
                                    static_cast<int>(n % 100));
            processor->processBlock(runner.buffer, controller);
            if (final)
                controllerFinalSent.store(true);
            blocks.fetch_add(1);
            if (!guard.counts().clean())
                audioClean.store(false);
            std::this_thread::yield();
        }
    });
    const auto waitForBlocks = [&](std::uint64_t count) {
        const auto target = blocks.load() + count;
        for (int i = 0; i < 20000 && blocks.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };

    auto* volume = dynamic_cast<juce::RangedAudioParameter*>(processor->getParameters()[1]);
    const float hostFinal = -9.0f;
    std::atomic<bool> editorDone{false};
    std::thread host([&] {
        for (int i = 0; !editorDone.load(); ++i) {
            volume->setValueNotifyingHost(volume->convertTo0to1(i % 2 == 0 ? -20.0f : -4.0f));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The last word on the volume is the host's, after the editor's last edit.
        volume->setValueNotifyingHost(volume->convertTo0to1(hostFinal));
    });
    struct Join {
        std::atomic<bool>& stop;
        std::atomic<bool>& done;
        std::thread& a;
        std::thread& h;
        ~Join()
        {
            done.store(true);
            stop.store(true);
            if (h.joinable())
                h.join();
            if (a.joinable())
                a.join();
        }
    } join{stopAudio, editorDone, audio, host};

    // The message thread: steps, drags, LFO switches, script calls and timer ticks.
    JuceRuntimeHostApi script{*processor, nullptr};
    const auto scriptLoop = script.listLoops().loopIds.front();
    const auto setKeep = [&](double keep) {
        vova::LoopPatch patch;
        patch.pre = keep;
        ASSERT_TRUE(script.setLoop(scriptLoop, patch).ok);
    };
    editor.getFooter().restoreParameterCursors(2, 0); // Rate
    for (int i = 0; i < 300; ++i) {
        editor.getFooter().adjustSelectedParameter(i % 3 == 2 ? -1.0 : 1.0);
        if (i % 25 == 0)
            editor.getFooter().toggleSelectedParameterLfo();
        if (i % 40 == 0)
            editor.getFooter().setSelectedPanVolume(0.25, -3.0);
        if (i % 7 == 3)
            setKeep(i % 2 == 0 ? 0.6 : 0.8);
        if (i % 5 != 0)
            editor.getFooter().syncControlsTick();
    }
    const double scriptFinal = 0.3;
    setKeep(scriptFinal);
    if (editor.getFooter().isParameterLfoEnabled(Id::playbackRate))
        editor.getFooter().toggleSelectedParameterLfo();
    editor.getFooter().resumeRingDragLfos(yemt::FooterControls::nowSeconds() + 1.0);
    // Whole states queued before a host change may still land after it (the
    // queue and the host parameters are read one after the other in a block),
    // so the host's last word comes once the editor's states are in.
    const auto editorLast = processor->getLastQueuedControlSequence();
    for (int i = 0; i < 2000 && processor->getPublishedControlSequence() < editorLast; ++i)
        waitForBlocks(4);
    editorDone.store(true);
    host.join();
    controllerFinalDue.store(true);
    for (int i = 0; i < 2000 && !controllerFinalSent.load(); ++i)
        waitForBlocks(1);
    ASSERT_TRUE(controllerFinalSent.load());

    // Quiet: the host's last value reaches the published state, the editor follows it.
    for (int i = 0; i < 2000 && std::abs(processor->getPublishedLoopControlState(loop)->volumeDb - hostFinal) > 1e-3;
         ++i)
        waitForBlocks(4);
    ASSERT_NEAR(processor->getPublishedLoopControlState(loop)->volumeDb, hostFinal, 1e-3)
        << "host " << volume->convertFrom0to1(volume->getValue()) << " parameters "
        << processor->getLoopParameters(loop)->volumeDb << " lfo "
        << processor->getPublishedLoopControlState(loop)->lfos[1].enabled << " active "
        << processor->getPublishedActiveLoop().valid;
    for (int i = 0; i < 2000 && processor->getPublishedControlSequence() < processor->getLastQueuedControlSequence();
         ++i)
        waitForBlocks(4);
    waitForBlocks(8);
    editor.getFooter().syncControlsTick();
    editor.getFooter().restoreParameterCursors(5, 0); // Fade Time
    const double rate = editor.getFooter().getParameterValue(Id::playbackRate);
    const double fade = editor.getFooter().getParameterValue(Id::fadeTimeSeconds);
    editor.getFooter().adjustSelectedParameter(1.0);
    const auto wanted = processor->getLastQueuedControlSequence();
    for (int i = 0; i < 2000 && processor->getPublishedControlSequence() < wanted; ++i)
        waitForBlocks(4);
    waitForBlocks(8);
    stopAudio.store(true);
    audio.join();
    ASSERT_GE(processor->getPublishedControlSequence(), wanted);

    const auto published = *processor->getPublishedLoopControlState(loop);
    EXPECT_NEAR(published.fadeTimeSeconds, fade + 0.01, 1e-6);
    EXPECT_NEAR(published.volumeDb, hostFinal, 1e-3);
    EXPECT_NEAR(published.playbackRate, rate, 1e-4);
    EXPECT_NEAR(published.sendBus1, 1.0, 1e-9);
    EXPECT_NEAR(published.bufferKeepGain, scriptFinal, 1e-9);
    editor.getFooter().syncControlsTick();
    EXPECT_NEAR(editor.getFooter().getParameterValue(Id::volumeDb), hostFinal, 1e-3);
    EXPECT_NEAR(editor.getFooter().getParameterValue(Id::sendBus1), 1.0, 1e-9);
    EXPECT_NEAR(editor.getFooter().getParameterValue(Id::bufferKeepGain), scriptFinal, 1e-9);
    EXPECT_NEAR(editor.getFooter().getParameterValue(Id::fadeTimeSeconds), published.fadeTimeSeconds, 1e-12);
    EXPECT_NEAR(editor.getFooter().getParameterValue(Id::playbackRate), published.playbackRate, 1e-12);
    if (RealtimeGuard::available())
        EXPECT_TRUE(audioClean.load());
}

} // namespace footer_sync_concurrency_test

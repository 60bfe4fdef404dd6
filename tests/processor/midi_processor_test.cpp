// MIDI through a real processor's audio callback: messages in a juce::MidiBuffer
// (running status resolved by JUCE's parser, zero-velocity note-offs) reach
// the note heads of the listening loops at their pitch, mapped controllers
// change and publish the loop's control state, and notes never hang when their
// loop stops listening or is deleted.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <vector>

namespace midi_processor_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

class MidiCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = *processor->findLoopIdByNumber(1); // the first loop hears every channel
        second = *processor->createLoop(48000, nullptr, 1.0, std::nullopt, std::nullopt);
        processor->drainAndPublishControlState();
        setChannelMode(second, 3); // channel 2 only
        runner.run(*processor);
    }

    void setChannelMode(yemt::VoiceHandle loop, int mode)
    {
        auto state = *processor->getPublishedLoopControlState(loop);
        state.midiChannelMode = static_cast<yemt::MidiChannelMode>(mode);
        state.dirty = true;
        processor->setLoopControlState(loop, state);
        runner.run(*processor);
        runUntilPublished(*processor, runner);
    }

    // Runs one block with the bytes as MIDI, parsed the way JUCE's MIDI input
    // parses a device's stream (running status included).
    void play(std::initializer_list<std::uint8_t> stream)
    {
        const std::vector<std::uint8_t> bytes(stream);
        runner.buffer.clear();
        runner.midi.clear();
        int offset = 0;
        std::uint8_t lastStatus = 0;
        int position = 10;
        while (offset < static_cast<int>(bytes.size())) {
            int used = 0;
            const juce::MidiMessage message(bytes.data() + offset, static_cast<int>(bytes.size()) - offset, used,
                                            lastStatus, 0.0, false);
            ASSERT_GT(used, 0);
            lastStatus = message.getRawData()[0];
            runner.midi.addEvent(message, position);
            position += 7;
            offset += used;
        }
        processor->processBlock(runner.buffer, runner.midi);
        runner.run(*processor); // the queued note operations apply at the next block
    }

    struct Head {
        int note;
        bool releasing;
        double rate;
    };
    std::vector<Head> noteHeads(yemt::VoiceHandle loop)
    {
        std::vector<Head> heads;
        for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
            if (head.kind == yemt::kNoteHead)
                heads.push_back({head.note, head.releasing != 0, head.rate});
        return heads;
    }
    bool sounding(yemt::VoiceHandle loop, int note)
    {
        for (const auto& head : noteHeads(loop))
            if (head.note == note && !head.releasing)
                return true;
        return false;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    yemt::VoiceHandle first, second;
};

TEST_F(MidiCallback, RunningStatusAndZeroVelocityNoteOffsThroughTheMidiBuffer)
{
    // Note-on 60 then 72 on channel 2 in running status; the loop hearing any
    // channel and the one hearing channel 2 both play them, an octave apart.
    play({0x91, 60, 100, 72, 90});
    EXPECT_TRUE(sounding(first, 60));
    EXPECT_TRUE(sounding(first, 72));
    EXPECT_TRUE(sounding(second, 72));
    double rate60 = 0.0, rate72 = 0.0;
    for (const auto& head : noteHeads(first))
        (head.note == 60 ? rate60 : rate72) = head.rate;
    EXPECT_NEAR(rate72, 2.0 * rate60, 1e-9);

    // Running status note-ons with velocity 0 are note-offs.
    play({0x91, 60, 0, 72, 0});
    EXPECT_FALSE(sounding(first, 60));
    EXPECT_FALSE(sounding(first, 72));
    EXPECT_FALSE(sounding(second, 72));

    // Channel 1 reaches only the first loop.
    play({0x90, 64, 80});
    EXPECT_TRUE(sounding(first, 64));
    EXPECT_FALSE(sounding(second, 64));
    play({0x80, 64, 0});
    EXPECT_FALSE(sounding(first, 64));
}

TEST_F(MidiCallback, SustainAndAllNotesOffThroughTheCallback)
{
    play({0x90, 60, 100, 0xB0, 64, 127, 0x80, 60, 0});
    EXPECT_TRUE(sounding(first, 60));
    play({0xB0, 64, 0});
    EXPECT_FALSE(sounding(first, 60));

    play({0x90, 61, 100, 62, 100, 0xB0, 64, 100, 0x80, 61, 0});
    play({0xB0, 123, 0});
    EXPECT_FALSE(sounding(first, 61));
    EXPECT_FALSE(sounding(first, 62));
    EXPECT_FALSE(processor->getMidiInput().sustainDown(1));
}

TEST_F(MidiCallback, MappedControllersChangeAndPublishTheLoopState)
{
    const auto before = processor->getControlPublicationCount();
    play({0xB1, 10, 0, 74, 127, 91, 64}); // channel 2: both loops
    runUntilPublished(*processor, runner);
    EXPECT_GT(processor->getControlPublicationCount(), before);
    for (const auto loop : {first, second}) {
        const auto shown = *processor->getPublishedLoopControlState(loop);
        EXPECT_EQ(shown.pan, -1.0);
        EXPECT_NEAR(shown.postLowpassFrequencyHz, 18000.0, 1e-6);
        EXPECT_NEAR(shown.sendBus1, 64.0 / 127.0, 1e-12);
        EXPECT_EQ(processor->getLoopParameters(loop)->pan, -1.0);
        EXPECT_EQ(processor->getEngine().loopState(loop).targetPan, -1.0);
    }
    // Channel 1 and an unmapped controller leave the second loop alone.
    play({0xB0, 7, 0, 0xB1, 1, 127});
    EXPECT_EQ(processor->getEngine().loopState(first).targetVolumeDb, -160.0);
    EXPECT_EQ(processor->getEngine().loopState(second).targetVolumeDb, 0.0);
}

TEST_F(MidiCallback, NotesDoNotHangWhenTheirLoopStopsListeningOrGoes)
{
    play({0x91, 60, 100, 0xB1, 64, 127, 0x81, 60, 0}); // held by the pedal on channel 2
    ASSERT_TRUE(sounding(second, 60));
    setChannelMode(second, 4); // now channel 3: the pedal-up would never reach it
    EXPECT_FALSE(sounding(second, 60));
    EXPECT_TRUE(sounding(first, 60));

    ASSERT_TRUE(processor->deleteLoop(first));
    runner.run(*processor);
    play({0xB1, 64, 0}); // reaches no stale voice and changes nothing else
    EXPECT_FALSE(sounding(second, 60));
}

} // namespace midi_processor_test

// MIDI input against a real engine: which loops a channel reaches, note on
// and off to note heads, the sustain pedal, controller 123, the mapped
// controllers and their curves, and the release of notes that would
// otherwise hang (a loop whose channel mode changes, a loop deleted).
#include "engine/LoopEngine.h"
#include "processor/midi/MidiInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace midi_input_test {

using namespace yemt;
namespace Id = ControlParamId;

struct RecordingSink final : MidiInput::ControlSink {
    struct Change {
        VoiceHandle loop;
        MidiControlChange change;
    };
    std::vector<Change> changes;
    bool applyMidiControlChange(VoiceHandle loop, const MidiControlChange& change) override
    {
        changes.push_back({loop, change});
        return true;
    }
};

struct Midi : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(engine.prepare(EngineConfig{}), EngineStatus::ok);
        for (int i = 0; i < 3; ++i) {
            buffers.emplace_back(48000, 0.1);
            buffers.emplace_back(48000, 0.1);
            LoopCreateParams params;
            params.left = buffers[buffers.size() - 2].data();
            params.right = buffers.back().data();
            params.bufferFrames = 48000;
            params.lengthSeconds = 1.0;
            const auto created = engine.createLoop(params);
            ASSERT_EQ(created.status, EngineStatus::ok);
            loops.push_back({created.handle, MidiChannelMode::none});
        }
    }

    void setModes(int a, int b, int c)
    {
        loops[0].channelMode = static_cast<yemt::MidiChannelMode>(a);
        loops[1].channelMode = static_cast<yemt::MidiChannelMode>(b);
        loops[2].channelMode = static_cast<yemt::MidiChannelMode>(c);
        input.setLoops(loops.data(), static_cast<int>(loops.size()));
    }

    bool send(std::initializer_list<std::uint8_t> bytes)
    {
        const std::vector<std::uint8_t> data(bytes);
        return input.handleMessage(data.data(), static_cast<int>(data.size()));
    }

    void render()
    {
        std::vector<double> in(64, 0.0), outL(64), outR(64);
        engine.process({in.data(), in.data(), outL.data(), outR.data(), 64});
    }

    // note -> releasing flag of the loop's note heads after a block.
    std::vector<std::pair<int, bool>> heads(int loop)
    {
        render();
        std::vector<std::pair<int, bool>> out;
        for (const auto& head : engine.headSnapshots(loops[static_cast<std::size_t>(loop)].id).heads)
            if (head.kind == kNoteHead)
                out.emplace_back(head.note, head.releasing != 0);
        return out;
    }

    bool sounding(int loop, int note)
    {
        for (const auto& [n, releasing] : heads(loop))
            if (n == note && !releasing)
                return true;
        return false;
    }

    LoopEngine engine;
    std::vector<std::vector<double>> buffers;
    std::vector<MidiInput::Loop> loops;
    RecordingSink sink;
    MidiInput input{engine, sink};
};

TEST(MidiChannelModes, WhichLoopsAChannelReaches)
{
    struct Row {
        int mode;
        int channel;
        bool accepted;
    };
    const Row rows[] = {{0, 1, false}, {-3, 5, false}, {1, 1, true},   {1, 16, true},  {5, 4, true},
                        {5, 5, false}, {2, 1, true},   {17, 16, true}, {30, 16, true}, {17, 15, false}};
    for (const auto& r : rows)
        EXPECT_EQ(midiChannelModeAccepts(static_cast<MidiChannelMode>(r.mode), r.channel), r.accepted)
            << r.mode << " ch " << r.channel;
}

TEST(MidiControllers, EachMappedControllerWithItsCurve)
{
    struct Row {
        int controller;
        int id;
        double at0, at64, at127;
    };
    const double tol = 1e-9;
    const Row rows[] = {
        {7, Id::volumeDb, -160.0, 20.0 * std::log10(0.64), 12.0},
        {10, Id::pan, -1.0, 0.0, 1.0},
        {16, Id::noteStartPercent, 0.0, 6400.0 / 127.0, 100.0},
        {70, Id::noteSustainLevel, 0.0, 64.0 / 127.0, 1.0},
        {71, Id::postLowpassQ, 0.0, 64.0 / 127.0, 1.0},
        {72, Id::noteReleaseSeconds, 0.0, 1280.0 / 127.0, 20.0},
        {73, Id::noteAttackSeconds, 0.0, 1280.0 / 127.0, 20.0},
        {74, Id::postLowpassFrequencyHz, 20.0, 20.0 * std::pow(900.0, 64.0 / 127.0), 18000.0},
        {75, Id::noteDecaySeconds, 0.0, 1280.0 / 127.0, 20.0},
        {91, Id::sendBus1, 0.0, 64.0 / 127.0, 1.0},
    };
    for (const auto& r : rows) {
        const double expected[3] = {r.at0, r.at64, r.at127};
        const int values[3] = {0, 64, 127};
        for (int i = 0; i < 3; ++i) {
            const auto change = ccToControlChange(r.controller, values[i]);
            EXPECT_TRUE(change.mapped) << r.controller;
            EXPECT_EQ(change.controlId, r.id) << r.controller;
            EXPECT_NEAR(change.value, expected[i], tol * std::max(1.0, std::abs(expected[i])))
                << "cc " << r.controller << " at " << values[i];
        }
    }
    EXPECT_NEAR(ccToControlChange(7, 100).value, 0.0, 1e-12);
    EXPECT_NEAR(ccToControlChange(7, 50).value, -6.0206, 1e-4);
    EXPECT_EQ(ccToControlChange(7, 300).value, 12.0); // clamped to 127 first
    EXPECT_EQ(ccToControlChange(10, -5).value, -1.0);
    EXPECT_FALSE(ccToControlChange(1, 64).mapped);
    EXPECT_FALSE(ccToControlChange(64, 127).mapped);
}

TEST_F(Midi, NotesReachTheListeningLoopsWithTheirVelocity)
{
    setModes(1, 5, 0);     // any channel, channel 4, none
    send({0x93, 60, 100}); // channel 4
    send({0x90, 62, 90});  // channel 1
    EXPECT_TRUE(sounding(0, 60));
    EXPECT_TRUE(sounding(0, 62));
    EXPECT_TRUE(sounding(1, 60));
    EXPECT_FALSE(sounding(1, 62));
    EXPECT_TRUE(heads(2).empty());
    EXPECT_TRUE(input.noteHeld(4, 60));

    // Note-off, and note-on with velocity 0, release.
    send({0x83, 60, 0});
    send({0x90, 62, 0});
    EXPECT_FALSE(sounding(0, 60));
    EXPECT_FALSE(sounding(0, 62));
    EXPECT_FALSE(sounding(1, 60));
    EXPECT_FALSE(input.noteHeld(4, 60));

    // System and malformed messages are ignored.
    EXPECT_FALSE(send({0xF8}));
    EXPECT_FALSE(send({0x90, 200, 100}));
    EXPECT_FALSE(send({0x90, 61}));
    EXPECT_TRUE(heads(0).empty() || !sounding(0, 61));
}

TEST_F(Midi, SustainHoldsReleasedNotesUntilThePedalComesUp)
{
    setModes(1, 0, 0);
    send({0x90, 60, 100});
    send({0xB0, 64, 64}); // 64 counts as down
    EXPECT_TRUE(input.sustainDown(1));
    send({0x80, 60, 0});
    EXPECT_TRUE(sounding(0, 60));
    EXPECT_TRUE(input.noteSustained(1, 60));
    send({0xB0, 64, 63}); // 63 counts as up
    EXPECT_FALSE(sounding(0, 60));
    EXPECT_FALSE(input.noteSustained(1, 60));

    // A key pressed again takes its note back from the pedal: the pedal-up
    // does not release it, its own note-off does.
    send({0x90, 64, 100});
    send({0xB0, 64, 127});
    send({0x80, 64, 0});
    send({0x90, 64, 100});
    send({0xB0, 64, 0});
    EXPECT_TRUE(sounding(0, 64));
    send({0x80, 64, 0});
    EXPECT_FALSE(sounding(0, 64));
}

TEST_F(Midi, AllNotesOffReleasesHeldAndSustainedNotesAndLiftsThePedal)
{
    setModes(1, 3, 0); // loop 2 hears channel 2 only
    send({0x90, 60, 100});
    send({0x91, 61, 100});
    send({0xB0, 64, 127});
    send({0x90, 62, 100});
    send({0x80, 62, 0}); // sustained
    send({0xB0, 123, 0});
    EXPECT_FALSE(input.sustainDown(1));
    EXPECT_FALSE(sounding(0, 60));
    EXPECT_FALSE(sounding(0, 62));
    EXPECT_TRUE(sounding(0, 61)); // channel 2 is untouched
    EXPECT_TRUE(sounding(1, 61));
    EXPECT_FALSE(input.noteHeld(1, 60));
    EXPECT_FALSE(input.noteSustained(1, 62));
}

TEST_F(Midi, MappedControllersGoToEveryListeningLoopInOrder)
{
    setModes(1, 2, 4); // any, channel 1, channel 3
    EXPECT_TRUE(send({0xB0, 10, 127}));
    ASSERT_EQ(sink.changes.size(), 2u);
    EXPECT_TRUE(loopIdEquals(sink.changes[0].loop, loops[0].id));
    EXPECT_TRUE(loopIdEquals(sink.changes[1].loop, loops[1].id));
    EXPECT_EQ(sink.changes[0].change.controlId, Id::pan);
    EXPECT_EQ(sink.changes[0].change.value, 1.0);
    EXPECT_FALSE(send({0xB0, 1, 64})); // unmapped: nothing
    EXPECT_EQ(sink.changes.size(), 2u);
}

TEST_F(Midi, NotesOfALoopThatStopsListeningAreReleased)
{
    // A loop whose channel mode changes while it sounds would never get the
    // note-off (it no longer hears the channel): the change releases it.
    setModes(2, 2, 0);
    send({0x90, 60, 100});
    send({0xB0, 64, 127});
    send({0x80, 60, 0}); // held by the pedal
    ASSERT_TRUE(sounding(0, 60));
    setModes(0, 2, 0);
    EXPECT_FALSE(sounding(0, 60));
    EXPECT_TRUE(sounding(1, 60)); // loop 2 still listens; the pedal still holds it
    // A change that still hears the channel keeps the note.
    setModes(0, 1, 0);
    EXPECT_TRUE(sounding(1, 60));
    send({0xB0, 64, 0});
    EXPECT_FALSE(sounding(1, 60));
}

TEST_F(Midi, NotesOfADeletedOrReplacedLoopAreForgotten)
{
    setModes(1, 1, 0);
    send({0x90, 60, 100});
    send({0xB0, 64, 127});
    send({0x80, 60, 0});
    ASSERT_TRUE(sounding(0, 60));
    input.forgetLoop(loops[0].id); // replaced in place
    EXPECT_FALSE(sounding(0, 60));
    EXPECT_TRUE(sounding(1, 60));
    // A loop gone from the list: its notes are released with it.
    auto remaining = std::vector<MidiInput::Loop>{loops[0], loops[2]};
    input.setLoops(remaining.data(), 2);
    EXPECT_FALSE(sounding(1, 60));
    // The device stopping releases what the pedal held.
    input.setLoops(loops.data(), 3);
    send({0x90, 61, 100});
    send({0x80, 61, 0});
    ASSERT_TRUE(sounding(0, 61));
    input.reset();
    EXPECT_FALSE(sounding(0, 61));
    EXPECT_FALSE(input.sustainDown(1));
}

TEST_F(Midi, ControllerValuesReachTheEngine)
{
    LoopControlValues values;
    const auto id = loops[0].id;
    EXPECT_EQ(applyMidiControlToEngine(engine, id, values, ccToControlChange(7, 0), 0.0, 0.0), EngineStatus::ok);
    EXPECT_EQ(applyMidiControlToEngine(engine, id, values, ccToControlChange(10, 0), 0.0, 0.0), EngineStatus::ok);
    render();
    const auto state = engine.loopState(id);
    EXPECT_EQ(state.targetVolumeDb, -160.0); // controller 7 at 0 silences (gain 0)
    EXPECT_EQ(state.targetPan, -1.0);
    EXPECT_EQ(values.volumeDb, 0.0); // the caller stores the value
    EXPECT_EQ(midiControlField(Id::volumeDb), &LoopControlValues::volumeDb);
    EXPECT_EQ(midiControlField(Id::noteStartPercent), &LoopControlValues::noteStartPercent);
    EXPECT_EQ(midiControlField(Id::tapeBias), nullptr);
    EXPECT_EQ(applyMidiControlToEngine(engine, id, values, ccToControlChange(73, 127), 0.05, 0.05), EngineStatus::ok);
    EXPECT_EQ(applyMidiControlToEngine(engine, VoiceHandle{9, 9}, values, ccToControlChange(91, 1), 0.05, 0.05),
              EngineStatus::invalid_voice_id);
    const MidiControlChange unknown{Id::tapeBias, 1.0, true};
    EXPECT_EQ(applyMidiControlToEngine(engine, VoiceHandle{9, 9}, values, unknown, 0.05, 0.05), EngineStatus::ok);
}

} // namespace midi_input_test

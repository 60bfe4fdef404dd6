#pragma once
// MIDI input: notes play each listening loop through its note heads, the
// sustain pedal (controller 64) holds released notes, controller 123 releases
// a channel, and ten mapped controllers set loop values.
//
// Threads: MidiInput lives on the audio thread. handleMessage, setLoops and
// forgetLoop run there (or on the message thread while the audio callback is
// stopped or processing is suspended: prepareToPlay, releaseResources, loop
// removal). Fixed tables only: nothing allocates, locks or does I/O. The
// engine's note calls are queued operations, safe from the audio thread.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"
#include "processor/loops/LoopSlotTable.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace yemt {

class LoopEngine;

// Whether a loop of the MIDI channel mode takes the channel (1..16); a stored
// number below none takes none, one above channel16 channel 16.
bool midiChannelModeAccepts(MidiChannelMode mode, int channel);

// One controller message mapped to a loop value, in that value's unit.
struct MidiControlChange {
    int controlId = -1; // ControlParamId
    double value = 0.0;
    bool mapped = false;
};

// Controllers 7 (volume), 10 (pan), 16 (note start), 70 (sustain level), 71
// (low-pass Q), 72 (release), 73 (attack), 74 (low-pass cutoff), 75 (decay),
// 91 (reverb send); the value is clamped to 0..127 first. Others: not mapped.
MidiControlChange ccToControlChange(int controller, int value);

// The loop value a mapped controller sets; null for any other id.
double LoopControlValues::*midiControlField(int controlId);

// Hands a mapped change to the loop's voice with the given ramps; the note
// envelope goes whole, from current (the loop's control values) with the
// changed value in place. The status of the engine call; ok with nothing done
// for an id outside the map. current is not changed: the caller stores the
// value once the engine took it.
EngineStatus applyMidiControlToEngine(LoopEngine& engine, VoiceHandle loop, const LoopControlValues& current,
                                      const MidiControlChange& change, double panRampSeconds, double volumeRampSeconds);

class MidiInput {
public:
    // Where mapped controllers go: the owner applies the change to the loop's
    // control state (and the engine); true when the state changed.
    class ControlSink {
    public:
        virtual bool applyMidiControlChange(VoiceHandle loop, const MidiControlChange& change) = 0;

    protected:
        ~ControlSink() = default;
    };

    struct Loop {
        VoiceHandle id = VoiceHandle::invalid();
        MidiChannelMode channelMode = MidiChannelMode::none;
    };

    MidiInput(LoopEngine& engine, ControlSink& sink) : engine(engine), sink(sink) {}

    // The loops in list order with their current channel modes, before the
    // block's messages. Notes still sounding on a loop that is gone, or whose
    // new mode no longer hears the channel they came from, are released: they
    // would never get their note-off.
    void setLoops(const Loop* loops, int count);

    // One message (raw bytes, running status already resolved); true when a
    // mapped controller changed a loop's control state. System messages,
    // malformed and unsupported messages are ignored.
    bool handleMessage(const std::uint8_t* data, int size);

    // Whether handleMessage could act on the message: a note-on, note-off or
    // controller message of three bytes. Any thread.
    static bool playsMessage(const std::uint8_t* data, int size);

    // Releases every note this input started on the loop (a loop deleted or
    // replaced); the channel tables stay.
    void forgetLoop(VoiceHandle loop);

    // Forgets the pedal and every key, releasing the notes this input still
    // has sounding (the audio device starts or stops).
    void reset();

    bool sustainDown(int channel) const { return sustainDownByChannel[index(channel)]; }
    bool noteHeld(int channel, int note) const { return held[index(channel)][static_cast<std::size_t>(note)]; }
    bool noteSustained(int channel, int note) const
    {
        return sustained[index(channel)][static_cast<std::size_t>(note)];
    }

private:
    // The notes this input has sounding on one loop, and the channels they came from.
    struct Sounding {
        VoiceHandle id = VoiceHandle::invalid();
        std::bitset<128> notes;
        std::uint16_t channels = 0;
    };

    static std::size_t index(int channel) { return static_cast<std::size_t>(channel - 1) & 15u; }
    void noteOn(int channel, int note, int velocity);
    void noteOffToListeners(int channel, int note);
    void noteOffOn(VoiceHandle loop, int note);
    void releaseAll(Sounding& sounding);
    bool controlChange(int channel, int controller, int value);

    LoopEngine& engine;
    ControlSink& sink;
    std::array<Loop, kLoopSlotCount> loops{};
    int loopCount = 0;
    std::array<bool, 16> sustainDownByChannel{};
    std::array<std::bitset<128>, 16> held{};
    std::array<std::bitset<128>, 16> sustained{};
    std::array<Sounding, kLoopSlotCount> sounding{};
};

} // namespace yemt

/*
 * Turns raw MIDI messages into engine note calls and loop value changes. handleMessage sorts a
 * message into note-on, note-off or controller; notes go to the engine for the loops whose channel
 * mode accepts the channel, and mapped controllers go to the sink. The key and pedal state is kept
 * per channel, while the sounding table records per loop slot which notes were started, so that
 * setLoops, forgetLoop and reset can release them without a note-off. setLoops has to run before
 * messages can reach a loop.
 */
#include "processor/midi/MidiInput.h"

#include "engine/LoopEngine.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace Id = ControlParamId;

bool midiChannelModeAccepts(MidiChannelMode mode, int channel)
{
    // The order comparison covers stored numbers below none as well, so they never reach the
    // arithmetic further down.
    if (mode <= MidiChannelMode::none)
        return false;
    if (mode == MidiChannelMode::anyChannel)
        return true;
    const auto number = [](MidiChannelMode m) { return static_cast<int>(m); };
    // This relies on the channel modes being numbered consecutively: channel1 gives 0 + 1 = 1,
    // channel16 gives 15 + 1 = 16. The min makes a larger stored number behave as channel16.
    return channel == number(std::min(mode, MidiChannelMode::channel16)) - number(MidiChannelMode::channel1) + 1;
}

MidiControlChange ccToControlChange(int controller, int value)
{
    // v is a double so that the divisions below keep their fractions.
    const double v = std::clamp(value, 0, 127);
    switch (controller) {
    // Value 100 is unity gain. Above it the level rises linearly in dB up to +12 at 127; below it
    // the value acts as a linear gain, so 50 gives about -6 dB and 1 gives -40 dB. Value 0 has no
    // logarithm and keeps -160 dB.
    case 7: {
        double db = -160.0;
        if (v > 100.0)
            db = (v - 100.0) / 27.0 * 12.0;
        else if (v >= 1.0)
            db = 20.0 * std::log10(v / 100.0);
        return {Id::volumeDb, db, true};
    }
    // The two halves are scaled separately because 64 is the centre: 0 gives -1, 64 gives exactly
    // 0 and 127 gives exactly 1.
    case 10: return {Id::pan, v <= 64.0 ? (v - 64.0) / 64.0 : (v - 64.0) / 63.0, true};
    case 16: return {Id::noteStartPercent, 100.0 * v / 127.0, true};
    case 70: return {Id::noteSustainLevel, v / 127.0, true};
    case 71: return {Id::postLowpassQ, v / 127.0, true};
    case 72: return {Id::noteReleaseSeconds, 20.0 * v / 127.0, true};
    case 73: return {Id::noteAttackSeconds, 20.0 * v / 127.0, true};
    // An exponential sweep, so equal controller steps are equal frequency ratios: 0 gives 20 Hz
    // and 127 gives 20 * 900 = 18000 Hz.
    case 74: return {Id::postLowpassFrequencyHz, 20.0 * std::pow(900.0, v / 127.0), true};
    case 75: return {Id::noteDecaySeconds, 20.0 * v / 127.0, true};
    case 91: return {Id::sendBus1, v / 127.0, true};
    default: return {};
    }
}

// Has to cover the same ids that ccToControlChange produces: a mapped id without a case here would
// be taken as unknown, and applyMidiControlToEngine would return ok without calling the engine.
double LoopControlValues::*midiControlField(int controlId)
{
    switch (controlId) {
    case Id::pan: return &LoopControlValues::pan;
    case Id::volumeDb: return &LoopControlValues::volumeDb;
    case Id::sendBus1: return &LoopControlValues::sendBus1;
    case Id::postLowpassFrequencyHz: return &LoopControlValues::postLowpassFrequencyHz;
    case Id::postLowpassQ: return &LoopControlValues::postLowpassQ;
    case Id::noteAttackSeconds: return &LoopControlValues::noteAttackSeconds;
    case Id::noteDecaySeconds: return &LoopControlValues::noteDecaySeconds;
    case Id::noteSustainLevel: return &LoopControlValues::noteSustainLevel;
    case Id::noteReleaseSeconds: return &LoopControlValues::noteReleaseSeconds;
    case Id::noteStartPercent: return &LoopControlValues::noteStartPercent;
    default: return nullptr;
    }
}

EngineStatus applyMidiControlToEngine(LoopEngine& engine, VoiceHandle loop, const LoopControlValues& current,
                                      const MidiControlChange& change, double panRampSeconds, double volumeRampSeconds)
{
    const auto field = midiControlField(change.controlId);
    if (field == nullptr)
        return EngineStatus::ok;
    const double value = change.value;
    VoiceParameterUpdate update;
    switch (change.controlId) {
    case Id::pan:
        update.pan = value;
        update.panRampSeconds = panRampSeconds;
        update.hasPan = 1;
        return engine.applyParameterUpdate(loop, update);
    case Id::volumeDb:
        update.volumeDb = volumeDbToEngineDb(value);
        update.volumeRampSeconds = volumeRampSeconds;
        update.hasVolumeDb = 1;
        return engine.applyParameterUpdate(loop, update);
    case Id::sendBus1: return engine.setReverbSend(loop, value);
    case Id::postLowpassFrequencyHz: return engine.setPostLowpassHz(loop, value);
    case Id::postLowpassQ: return engine.setPostLowpassQ(loop, value);
    default: break; // the note envelope, sent whole below
    }
    // Yields the new value for the one member being changed and the loop's current value for the
    // others. The note settings travel as one group under hasNote, so a field left out would go to
    // the engine with its default instead of the loop's setting.
    const auto pick = [&](double LoopControlValues::*member) { return member == field ? value : current.*member; };
    update.note.attackSeconds = pick(&LoopControlValues::noteAttackSeconds);
    update.note.decaySeconds = pick(&LoopControlValues::noteDecaySeconds);
    update.note.sustainLevel = pick(&LoopControlValues::noteSustainLevel);
    update.note.releaseSeconds = pick(&LoopControlValues::noteReleaseSeconds);
    update.note.startMode = engineNoteStartMode(current.noteMode);
    update.note.startSpreadPercent = pick(&LoopControlValues::noteStartPercent);
    update.note.resetEverySeconds = current.resetEverySeconds;
    update.note.resetToPercent = current.resetToPercent;
    update.hasNote = 1;
    return engine.applyParameterUpdate(loop, update);
}

void MidiInput::setLoops(const Loop* list, int count)
{
    // A count beyond the table is cut off, and loops past the limit hear no MIDI.
    loopCount = std::clamp(count, 0, static_cast<int>(kLoopSlotCount));
    std::copy(list, list + loopCount, loops.begin());
    for (auto& entry : sounding) {
        if (entry.notes.none())
            continue;
        // Matching is by id and not by slot or list position, so reordering the list releases
        // nothing, while a new loop in a reused slot does not pass for the old one.
        const Loop* now = nullptr;
        for (int i = 0; i < loopCount; ++i)
            if (loopIdEquals(loops[static_cast<std::size_t>(i)].id, entry.id))
                now = &loops[static_cast<std::size_t>(i)];
        bool stillHeard = now != nullptr;
        // Bit channel - 1 of the mask stands for the channel. The notes are not stored per
        // channel, so one recorded channel that the new mode rejects releases the loop's notes as
        // a whole.
        for (int channel = 1; stillHeard && channel <= 16; ++channel)
            if ((entry.channels >> (channel - 1)) & 1u)
                stillHeard = midiChannelModeAccepts(now->channelMode, channel);
        if (!stillHeard)
            releaseAll(entry);
    }
}

bool MidiInput::playsMessage(const std::uint8_t* data, int size)
{
    if (data == nullptr || size < 3)
        return false;
    // The low four bits carry the channel, so masking them leaves the kind: 0x93, a note-on for
    // channel 4, becomes 0x90.
    const std::uint8_t kind = data[0] & 0xF0u;
    return kind == 0x80 || kind == 0x90 || kind == 0xB0;
}

bool MidiInput::handleMessage(const std::uint8_t* data, int size)
{
    if (!playsMessage(data, size))
        return false;
    const std::uint8_t status = data[0];
    const std::uint8_t kind = status & 0xF0u;
    const int channel = (status & 0x0F) + 1;
    const int first = data[1];
    const int second = data[2];
    // A data byte above 127 is malformed, and as a note number it would index past the 128-bit
    // tables.
    if (first > 127)
        return false;
    if (kind == 0xB0)
        return controlChange(channel, first, second);
    // By MIDI convention a note-on with velocity 0 is a note-off, so it takes the other branch.
    if (kind == 0x90 && second > 0)
        noteOn(channel, first, std::min(second, 127));
    else
        noteOffToListeners(channel, first);
    return false;
}

void MidiInput::noteOn(int channel, int note, int velocity)
{
    const auto c = index(channel);
    const auto n = static_cast<std::size_t>(note);
    // The key is recorded even if no loop listens, since the tables describe the keyboard and not
    // the loops.
    held[c][n] = true;
    // A key pressed again takes its note back from the pedal.
    sustained[c][n] = false;
    for (int i = 0; i < loopCount; ++i) {
        const auto& loop = loops[static_cast<std::size_t>(i)];
        if (!midiChannelModeAccepts(loop.channelMode, channel) || !LoopSlotTable<bool>::fits(loop.id))
            continue;
        engine.noteOn(loop.id, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
        auto& entry = sounding[loop.id.slot];
        if (!loopIdEquals(entry.id, loop.id)) {
            // The slot's earlier loop is gone; its voice went with it.
            entry = Sounding{};
            entry.id = loop.id;
        }
        entry.notes.set(n);
        entry.channels = static_cast<std::uint16_t>(entry.channels | (1u << c));
    }
}

// Sends the note-off whatever the table says, but clears the note bit only if the slot still
// belongs to this loop, so a stale handle cannot erase the notes of the slot's newer owner.
void MidiInput::noteOffOn(VoiceHandle loop, int note)
{
    engine.noteOff(loop, static_cast<std::uint8_t>(note));
    if (LoopSlotTable<bool>::fits(loop)) {
        auto& entry = sounding[loop.slot];
        if (loopIdEquals(entry.id, loop))
            entry.notes.reset(static_cast<std::size_t>(note));
    }
}

void MidiInput::noteOffToListeners(int channel, int note)
{
    const auto c = index(channel);
    const auto n = static_cast<std::size_t>(note);
    held[c][n] = false;
    // With the pedal down the engine hears nothing yet: the note moves from held to sustained and
    // its note-off is sent when the pedal rises.
    if (sustainDownByChannel[c]) {
        sustained[c][n] = true;
        return;
    }
    sustained[c][n] = false;
    for (int i = 0; i < loopCount; ++i) {
        const auto& loop = loops[static_cast<std::size_t>(i)];
        if (midiChannelModeAccepts(loop.channelMode, channel))
            noteOffOn(loop.id, note);
    }
}

bool MidiInput::controlChange(int channel, int controller, int value)
{
    const auto c = index(channel);
    if (controller == 64) {
        // Values 64 to 127 mean pedal down, 0 to 63 pedal up. Repeated down messages change
        // nothing else, and a repeated up message finds no sustained notes left to release.
        sustainDownByChannel[c] = value >= 64;
        if (value < 64) {
            for (int note = 0; note < 128; ++note) {
                if (!sustained[c][static_cast<std::size_t>(note)])
                    continue;
                sustained[c].reset(static_cast<std::size_t>(note));
                for (int i = 0; i < loopCount; ++i) {
                    const auto& loop = loops[static_cast<std::size_t>(i)];
                    if (midiChannelModeAccepts(loop.channelMode, channel))
                        noteOffOn(loop.id, note);
                }
            }
        }
        return false;
    }
    if (controller == 123) {
        sustainDownByChannel[c] = false;
        // Takes the union before both tables are cleared, so keys still down and notes kept by the
        // pedal are released together, each once. The pedal flag is cleared as well, so later
        // note-offs act at once.
        const auto released = held[c] | sustained[c];
        held[c].reset();
        sustained[c].reset();
        for (int note = 0; note < 128; ++note) {
            if (!released[static_cast<std::size_t>(note)])
                continue;
            for (int i = 0; i < loopCount; ++i) {
                const auto& loop = loops[static_cast<std::size_t>(i)];
                if (midiChannelModeAccepts(loop.channelMode, channel))
                    noteOffOn(loop.id, note);
            }
        }
        return false;
    }
    const auto change = ccToControlChange(controller, value);
    if (!change.mapped)
        return false;
    bool changed = false;
    for (int i = 0; i < loopCount; ++i) {
        const auto& loop = loops[static_cast<std::size_t>(i)];
        // The call stands to the left of ||, so it runs for each accepting loop; with the operands
        // swapped, the first change would keep the remaining loops from getting the value.
        if (midiChannelModeAccepts(loop.channelMode, channel))
            changed = sink.applyMidiControlChange(loop.id, change) || changed;
    }
    return changed;
}

void MidiInput::releaseAll(Sounding& entry)
{
    for (int note = 0; note < 128; ++note)
        if (entry.notes[static_cast<std::size_t>(note)])
            engine.noteOff(entry.id, static_cast<std::uint8_t>(note));
    // Clears the id and channel mask along with the notes, so the slot starts empty for its next
    // loop.
    entry = Sounding{};
}

void MidiInput::forgetLoop(VoiceHandle loop)
{
    if (!LoopSlotTable<bool>::fits(loop))
        return;
    auto& entry = sounding[loop.slot];
    if (loopIdEquals(entry.id, loop))
        releaseAll(entry);
}

void MidiInput::reset()
{
    // Forgetting the pedal and the keys would leave what they hold sounding
    // for good: release it first.
    for (auto& entry : sounding)
        if (entry.notes.any())
            releaseAll(entry);
    // The loop list is left as it is; only keys, pedal and sounding notes are forgotten.
    sustainDownByChannel.fill(false);
    for (auto& notes : held)
        notes.reset();
    for (auto& notes : sustained)
        notes.reset();
}

} // namespace yemt

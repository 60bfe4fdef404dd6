#include "processor/control/LoopParameters.h"

#include <algorithm>

namespace yemt {

LoopParameters makeLoopParameters(const LoopControlValues& values)
{
    LoopParameters p;
    static_cast<LoopControlValues&>(p) = values;
    p.tapeStopMode = std::clamp(values.tapeStopMode, 0, kLastTapeStopMode);
    p.midiChannelMode = std::clamp(values.midiChannelMode, MidiChannelMode::none, MidiChannelMode::channel16);
    p.noteMode = std::clamp(values.noteMode, NoteMode::fromPlayPosition, NoteMode::fromWindowStart);
    p.recordMode = std::clamp(values.recordMode, RecordMode::continuous, RecordMode::fixedLength);
    p.inputLivePercent =
        values.inputLivePercent < 0.0 ? 0.0 : (values.inputLivePercent > 100.0 ? 100.0 : values.inputLivePercent);
    return p;
}

} // namespace yemt

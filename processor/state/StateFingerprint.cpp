/*
 * Compares two fingerprints field by field, with the loops in order. The header fields are listed
 * by hand, so a field added to StateLoopHeader must be added here too, or chunks that differ only
 * in it would count as equal.
 */
#include "processor/state/StateFingerprint.h"

namespace yemt {

bool StateFingerprint::Loop::operator==(const Loop& other) const
{
    const auto& a = header;
    const auto& b = other.header;
    return buffer == other.buffer && writes == other.writes && a.frameCount == b.frameCount
           && a.sampleRateHz == b.sampleRateHz && a.sourceSampleRateHz == b.sourceSampleRateHz
           && a.loopStartFrame == b.loopStartFrame && a.loopEndFrame == b.loopEndFrame
           && a.contentStartFrame == b.contentStartFrame && a.contentEndFrame == b.contentEndFrame
           && a.loopNumber == b.loopNumber && a.playing == b.playing;
}

bool StateFingerprint::operator==(const StateFingerprint& other) const
{
    return version == other.version && mainJson == other.mainJson && gridPatternsJson == other.gridPatternsJson
           && tileAssignmentsJson == other.tileAssignmentsJson && loops == other.loops;
}

} // namespace yemt

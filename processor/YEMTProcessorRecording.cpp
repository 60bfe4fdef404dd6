// The processor's record calls, delegated to the record controller (see
// recording/RecordController.h for the thread rules).
#include "processor/YEMTProcessor.h"

// Neither this nor the calls below take a lock or check the thread here, so the caller must
// already be on a thread the controller allows. The controller's bool comes back unchanged.
bool YEMTProcessor::toggleRecord(yemt::VoiceHandle id)
{
    return recorder.toggleRecord(id);
}
bool YEMTProcessor::startRecording(yemt::VoiceHandle id)
{
    return recorder.startRecording(id);
}
bool YEMTProcessor::stopRecording(yemt::VoiceHandle id)
{
    return recorder.stopRecording(id);
}
bool YEMTProcessor::forceRecordOff(yemt::VoiceHandle id)
{
    return recorder.forceRecordOff(id);
}
bool YEMTProcessor::changeTransport(std::vector<TransportChange>& changes)
{
    // An empty list succeeds without reaching the controller, because the || stops at the first
    // true. Otherwise the whole list goes over in one call: two changes arrive as a pointer and a
    // count of 2. The pointer is to the caller's own elements, not a copy, so the vector must not
    // be resized while the call runs.
    return changes.empty() || recorder.changeTransport(changes.data(), changes.size());
}
bool YEMTProcessor::armRecording(yemt::VoiceHandle id)
{
    return recorder.armRecording(id);
}
bool YEMTProcessor::armChainedRecording(yemt::VoiceHandle id)
{
    return recorder.armChainedRecording(id);
}
bool YEMTProcessor::cancelRecordArm(yemt::VoiceHandle id)
{
    return recorder.cancelRecordArm(id);
}
bool YEMTProcessor::cancelChainedRecordArm(yemt::VoiceHandle id)
{
    return recorder.cancelChainedRecordArm(id);
}
void YEMTProcessor::resetRecordChain()
{
    recorder.resetRecordChain();
}
void YEMTProcessor::clearRecordArmsOfKind(yemt::RecordArmKind kind)
{
    recorder.clearRecordArmsOfKind(kind);
}
void YEMTProcessor::clearRecordArmFlags()
{
    recorder.clearRecordArmFlags();
}
void YEMTProcessor::pruneRecordArms()
{
    recorder.pruneRecordArms();
}
void YEMTProcessor::startArmedRecordings()
{
    recorder.startArmedRecordings();
}
void YEMTProcessor::drainEngineEvents()
{
    recorder.drainEngineEvents();
}
bool YEMTProcessor::prepareRecordStart(yemt::VoiceHandle id)
{
    return recorder.prepareRecordStart(id);
}
std::uint64_t YEMTProcessor::recordLengthFrames(yemt::VoiceHandle id) const
{
    return recorder.recordLengthFrames(id);
}
bool YEMTProcessor::isLoopRecordArmed(yemt::VoiceHandle id) const
{
    return recorder.isLoopRecordArmed(id);
}
bool YEMTProcessor::isRecordThresholdActive() const
{
    return recorder.isRecordThresholdActive();
}
double YEMTProcessor::getRecordThresholdGain() const
{
    return recorder.getRecordThresholdGain();
}
yemt::RecordMode YEMTProcessor::getLoopRecordMode(yemt::VoiceHandle id) const
{
    return recorder.getLoopRecordMode(id);
}
bool YEMTProcessor::hasRecordArms() const
{
    return recorder.hasRecordArms();
}
// The result can be empty, so test it before using the handle.
std::optional<yemt::VoiceHandle> YEMTProcessor::getRecordChainLoop() const
{
    return recorder.getRecordChainLoop();
}

// The state and window are the caller's readings, passed on without asking the engine again, so
// they should be fresh and belong to this id.
bool YEMTProcessor::autoTruncateRecordedTake(yemt::VoiceHandle id, const yemt::LoopState& state,
                                             const yemt::LoopWindowResult& window, std::uint64_t cycles)
{
    return recorder.autoTruncateRecordedTake(id, state, window, cycles);
}

void YEMTProcessor::syncLoopsToHostTransport()
{
    // The playhead is fetched on every call instead of being kept: JUCE allows it to be null, and
    // its position is only meaningful during processBlock.
    hostTransport.follow(getPlayHead(), engine, registry);
}

#include "processor/bridges/HostTransportFollower.h"

namespace yemt {

void HostTransportFollower::follow(juce::AudioPlayHead* playHead, LoopEngine& engine, const LoopRegistry& registry)
{
    if (playHead == nullptr) {
        known = false;
        return;
    }
    // A block without a position leaves the transport as it was: an LV2 host
    // sends the position only when it changes (a roll, a stop, a locate),
    // and JUCE's LV2 wrapper reports none in the blocks between. Forgetting
    // it there made the next change only remembered, never followed.
    const auto position = playHead->getPosition();
    if (!position.hasValue()) {
        // Such a host says nothing until its transport first changes: the
        // first position after silent blocks is a roll from a stop, to be
        // followed, not only learnt.
        if (!known) {
            wasPlaying = false;
            known = true;
        }
        return;
    }
    const bool playing = position->getIsPlaying();
    if (!known) {
        wasPlaying = playing;
        known = true;
        return;
    }
    if (playing == wasPlaying)
        return;
    wasPlaying = playing;
    for (const auto& record : registry.records()) {
        const bool follows = registry.readParameters(
            record.id, [](const LoopParameters* p) { return p != nullptr && p->dawSyncEnabled; });
        if (!follows)
            continue;
        const auto state = engine.loopState(record.id);
        if (state.status != EngineStatus::ok)
            continue;
        if (playing && state.playing == 0)
            engine.applyTransport(record.id, TransportAction::Play);
        else if (!playing && state.playing != 0)
            engine.applyTransport(record.id, TransportAction::Stop);
    }
}

} // namespace yemt

#pragma once
// Follows the host's transport: when the host starts or stops playing, every
// loop with DAW sync on starts or stops with it. A position in the first
// block is only remembered, so opening a session changes nothing; a block
// without a position (the host reports it only when it changes) changes
// nothing either, and a host silent from the start counts as stopped, so its
// first roll is followed.
//
// Threads: follow() runs on the audio thread at the start of each block;
// reset() on the message thread while processing is suspended (bring-up).

#include "engine/LoopEngine.h"
#include "processor/loops/LoopRegistry.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace yemt {

class HostTransportFollower {
public:
    void follow(juce::AudioPlayHead* playHead, LoopEngine& engine, const LoopRegistry& registry);
    void reset() { known = false; }

private:
    bool wasPlaying = false;
    bool known = false;
};

} // namespace yemt

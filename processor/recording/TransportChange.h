#pragma once
// One loop's part of a transport command (play, stop, rate, jump, clear),
// carried out by the record controller's owner of the record state: the audio
// thread at the start of a block, or a thread that keeps the callback out.

#include "engine/EngineTypes.h"

#include <optional>

namespace yemt {

// Carried out in this order: the rate, then the action, then the jump, then
// the clearing of the loop's audio; a refused step ends the change.
struct TransportChange {
    VoiceHandle loop = VoiceHandle::invalid();
    std::optional<double> rate;
    std::optional<TransportAction> action;
    std::optional<double> windowFraction; // where to jump in the window, 0..1
    bool clear = false;
    // The outcome: the engine's refusal, else ok.
    EngineStatus status = EngineStatus::ok;
};

} // namespace yemt

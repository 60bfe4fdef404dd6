#pragma once
// A loop's state as the engine publishes it, or nothing for a loop the
// engine does not know (deleted meanwhile, not yet made). Any thread that may
// read the engine's published loop states.
#include "engine/LoopEngine.h"

#include <optional>

namespace yemt {

inline std::optional<LoopState> knownLoopState(const LoopEngine& engine, VoiceHandle id)
{
    const auto state = engine.loopState(id);
    if (state.status != EngineStatus::ok)
        return std::nullopt;
    return state;
}

} // namespace yemt

/*
 * Maps status codes and head states to string literals, so callers never free the result; a value
 * outside the switch gets a fallback name instead of null.
 */
#include "engine/EngineTypes.h"

namespace yemt {

const char* engineStatusName(EngineStatus status)
{
    switch (status) {
    case EngineStatus::ok: return "ok";
    case EngineStatus::invalid_argument: return "invalid_argument";
    case EngineStatus::invalid_voice_id: return "invalid_voice_id";
    case EngineStatus::capacity_exceeded: return "capacity_exceeded";
    case EngineStatus::null_pointer: return "null_pointer";
    case EngineStatus::queue_overflow: return "queue_overflow";
    case EngineStatus::invalid_state: return "invalid_state";
    }
    return "unknown_status";
}

// Takes a raw byte because PlayHead keeps its state as one; 2 gives "Playing", matching HeadState,
// whose own overload casts down to this one.
const char* headStateName(uint8_t state)
{
    switch (state) {
    case 0: return "Stopped";
    case 1: return "FadeIn";
    case 2: return "Playing";
    case 3: return "FadeOut";
    default: return "Unknown";
    }
}

const char* headStateName(HeadState state)
{
    return headStateName(static_cast<uint8_t>(state));
}

} // namespace yemt

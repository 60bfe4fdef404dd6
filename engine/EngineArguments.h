#pragma once
// Shared argument checks of the engine's setters: a refused handle or a value that
// is not finite changes nothing.

#include "engine/EngineTypes.h"

#include <cmath>

namespace yemt {

template <typename Apply>
EngineStatus applyIfFinite(EngineStatus handleStatus, double value, Apply apply)
{
    if (handleStatus != EngineStatus::ok)
        return handleStatus;
    if (!std::isfinite(value))
        return EngineStatus::invalid_argument;
    apply();
    return EngineStatus::ok;
}

} // namespace yemt

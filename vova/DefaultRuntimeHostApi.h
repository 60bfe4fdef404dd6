#pragma once
// The in-memory host API: loops, tempo and engine values kept in memory,
// no audio. The runtime uses it when it is given no host API, so scripts and
// the message protocol work without a looper behind them.
#include "vova/RuntimeHostApi.h"

#include <memory>

namespace vova {

std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi();

} // namespace vova

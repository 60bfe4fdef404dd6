#pragma once
// The 47 automatable host parameters, in their fixed host order: the rows of
// the table of parameters that carry one, and the fifteen input slots. They
// act on the active loop. Immutable data; any thread.

#include "processor/control/ParameterTable.h"

#include <array>

namespace yemt {

constexpr int kHostParameterCount = 47;

const std::array<HostParameterSpec, kHostParameterCount>& hostParameterTable();

// The control id that host parameter index drives; -1 for indices outside 0..46.
int hostParameterToControlParamId(int hostIndex);

} // namespace yemt

#pragma once
// The 47 automatable host parameters, in their fixed host order. They act on the
// active loop. Immutable data; any thread.

#include <array>

namespace yemt {

struct HostParameterSpec {
    const char* id;   // e.g. "loop_pan"; registered with version 1
    const char* name; // e.g. "Pan"
    float minimum;
    float maximum;
    float interval;
    float defaultValue;
};

constexpr int kHostParameterCount = 47;

const std::array<HostParameterSpec, kHostParameterCount>& hostParameterTable();

// The control id that host parameter index drives; -1 for indices outside 0..46.
int hostParameterToControlParamId(int hostIndex);

} // namespace yemt

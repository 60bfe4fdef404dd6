#pragma once
// How often modulation may move loop windows: "YEMT_CONTROL_PROFILE" selects
// "smooth" (1) or "lowcpu"/"low_cpu" (2), compared lower-cased and untrimmed;
// anything else, unset or empty, is the default profile (0). Message thread.

#include <cstdint>

std::uint8_t readControlProfileFromEnvironment();

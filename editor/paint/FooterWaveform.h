#pragma once
// The footer's waveform strip as bar heights: one bar per pixel column, the
// largest absolute overview point the column covers. Pure; any thread.

#include <array>
#include <vector>

namespace yemt {

// Bar heights 0..1 for width columns over the buffer range lo..hi (fractions);
// empty when the range is not drawable (not finite or at most 1e-6 wide).
std::vector<float> waveformColumnPeaks(const std::array<float, 2048>& points, double lo, double hi, int width);

} // namespace yemt

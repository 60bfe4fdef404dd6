#include "editor/paint/FooterWaveform.h"

#include <algorithm>
#include <cmath>

namespace yemt {

std::vector<float> waveformColumnPeaks(const std::array<float, 2048>& points, double a, double b, int width)
{
    const double ca = std::clamp(a, 0.0, 1.0), cb = std::clamp(b, 0.0, 1.0);
    const double lo = std::min(ca, cb), span = std::max(ca, cb) - lo;
    if (!std::isfinite(span) || span <= 1e-6 || width <= 0)
        return {};
    constexpr int last = 2047;
    std::vector<float> peaks(static_cast<std::size_t>(width), 0.0f);
    const double w = std::max(width, 1);
    for (int k = 0; k < width; ++k) {
        const int i = std::min(last, static_cast<int>(std::floor((k / w * span + lo) * last)));
        const int j = std::min(last, static_cast<int>(std::ceil(((k + 1) / w * span + lo) * last)));
        float v = 0.0f;
        for (int p = i; p <= std::max(i, j); ++p)
            v = std::max(v, std::abs(points[static_cast<std::size_t>(p)]));
        peaks[static_cast<std::size_t>(k)] = std::clamp(v, 0.0f, 1.0f);
    }
    return peaks;
}

} // namespace yemt

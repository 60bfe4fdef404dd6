#pragma once
// The pitch of a tone heard through JACK, from the median time between its
// rising zero crossings. On a loaded machine JACK's cycles overrun: a take
// recorded then, or a block heard then, holds a few broken periods, and each
// adds a crossing or two; a plain count of crossings drifted past its
// tolerance (930 a second for a 440 Hz take at load 40), the median does not
// see them. Fed on the JACK thread: room for the periods is made before.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace yemt::test {

class PitchMeter {
public:
    explicit PitchMeter(std::size_t maxPeriods = std::size_t{1} << 16) { periods.reserve(maxPeriods); }

    void reset()
    {
        periods.clear();
        samples = 0;
        lastRise = -1.0;
        previous = 0.0f;
    }

    void add(float sample)
    {
        if (previous < 0.0f && sample >= 0.0f) {
            // Where between the two samples the wave crossed zero.
            const double rise = static_cast<double>(samples) - 1.0 + previous / (previous - sample);
            if (lastRise >= 0.0 && periods.size() < periods.capacity())
                periods.push_back(rise - lastRise);
            lastRise = rise;
        }
        previous = sample;
        ++samples;
    }

    // Hz, or 0 when fewer than three periods were heard.
    double hz(double sampleRate)
    {
        if (periods.size() < 3)
            return 0.0;
        const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
        std::nth_element(periods.begin(), middle, periods.end());
        return *middle > 0.0 ? sampleRate / *middle : 0.0;
    }

private:
    std::vector<double> periods;
    long long samples = 0;
    double lastRise = -1.0;
    float previous = 0.0f;
};

} // namespace yemt::test

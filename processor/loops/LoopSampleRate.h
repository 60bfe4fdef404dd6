#pragma once
// The one fallback for turning seconds into frames when a rate is not known
// yet: the first of the given rates that is above 0, else 48 kHz. Any thread.

namespace yemt {

constexpr double kFallbackSampleRateHz = 48000.0;

constexpr double firstUsableSampleRateHz(double preferredHz, double otherHz = 0.0)
{
    return preferredHz > 0.0 ? preferredHz : (otherHz > 0.0 ? otherHz : kFallbackSampleRateHz);
}

} // namespace yemt

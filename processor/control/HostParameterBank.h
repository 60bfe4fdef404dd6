#pragma once
// The 47 host parameters: registration with the processor, their values and
// gestures, and which of them moved since the audio thread last looked.
//
// Threads: registration on the message thread in the constructor; values and
// gestures from any thread (JUCE's parameters are atomics, the announced
// values too); takeSnapshot and takeChanges on the audio thread only (the
// last seen values are its own).

#include "processor/control/HostParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace yemt {

class HostParameterBank {
public:
    HostParameterBank();

    // Registers the 47 parameters in host order (the processor owns them).
    void registerWith(juce::AudioProcessor& processor);
    float value(std::uint8_t index) const;
    // Clamped to the parameter's range; notifies the host.
    void setValue(std::uint8_t index, double value);
    // setValue for a value the active loop already has: takeChanges passes
    // over the value the parameter then reads, once.
    void announce(std::uint8_t index, double value);
    void beginGesture(std::uint8_t index);
    void endGesture(std::uint8_t index);

    // Remembers every current value, so the next loop sees only later moves.
    void takeSnapshot();
    // f(controlParamId, value) for every parameter that moved since the last
    // look (by more than 0.0001); true when any did.
    template <typename F>
    bool takeChanges(F&& f)
    {
        bool any = false;
        for (int i = 0; i < kHostParameterCount; ++i) {
            const float current = value(static_cast<std::uint8_t>(i));
            if (std::abs(current - lastValues[i]) <= 0.0001f)
                continue;
            lastValues[i] = current;
            if (announced[i].exchange(std::numeric_limits<float>::quiet_NaN()) == current)
                continue;
            f(hostParameterToControlParamId(i), static_cast<double>(current));
            any = true;
        }
        return any;
    }

private:
    juce::AudioParameterFloat* parameters[kHostParameterCount] = {};
    float lastValues[kHostParameterCount] = {};
    // The value announce left in each parameter; NaN when none is pending.
    std::atomic<float> announced[kHostParameterCount];
};

} // namespace yemt

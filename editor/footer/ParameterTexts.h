#pragma once
// The footer's words: the label of every ControlParamId and its value as text
// with its unit, the names of the mode values, and the small text helpers of
// dropped text. Pure functions; the editor's message thread calls them.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace yemt {

// What a value text needs besides the value: the length quantisation (loop
// length and reset time then read in beats) and the current preset's name.
struct ValueTextContext {
    std::uint8_t lengthQuantizeMode = 0;
    double quantizeBpm = 120.0;
    juce::String presetName;
};

// The label of an id; an input slot (28..42) names the loop that feeds it, or
// its slot number + 1 when no loop does.
juce::String parameterLabel(int id, std::optional<int> inputSourceLoopNumber);
juce::String formatParameterValue(int id, double value, const ValueTextContext& context);

juce::String midiChannelModeName(int mode);
juce::String noteModeName(int mode);
juce::String recordModeName(int mode);
juce::String tapeStopModeName(int mode);
// "1.00 (+0.0 st)": the rate and its semitones.
juce::String formatRateValue(double rate);

// Dropped text: a one-line preview of at most 180 characters for the log; the
// text without one pair of matching outer quotes; a "file://" URL's local path.
juce::String dropPreviewText(const juce::String& text);
juce::String stripMatchingQuotes(const juce::String& text);
std::optional<juce::String> fileUrlToLocalPath(const juce::String& text);

} // namespace yemt

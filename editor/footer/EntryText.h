#pragma once
// Texts typed into the footer's entry field: numbers with units and the
// trimmed numbers the field shows. Pure functions of their arguments; any
// thread. (Dropped texts are read with the helpers of ParameterTexts.h.)

#include <juce_core/juce_core.h>

#include <optional>

namespace yemt {

// The leading number of a trimmed text ("250 ms", "x1.5", "50%"); only spaces,
// letters, "%", "/" and "_" may follow it. With allowLeadingX a leading "x" is
// dropped. The unit that followed, trimmed and lower-cased, goes to unit.
std::optional<double> parseNumberWithUnits(const juce::String& text, bool allowLeadingX, juce::String* unit = nullptr);
// At most 6 decimals, trailing zeros and point removed; "-0" prints as "0".
juce::String formatTrimmedNumber(double value, int decimals);
// The decimals the entry field shows for a step: 2 for a non-finite step, 3
// below 1e-12, else how many times (1..6) it must be scaled by 10 to be whole.
int entryDecimalsForStep(double step);

} // namespace yemt

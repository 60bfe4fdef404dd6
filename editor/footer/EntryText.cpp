/*
 * Turns typed footer text into a number with an optional unit and turns numbers back into short
 * text; the helpers share no state.
 */
#include "editor/footer/EntryText.h"

#include <cmath>
#include <cstdlib>

namespace yemt {

std::optional<double> parseNumberWithUnits(const juce::String& text, bool allowLeadingX, juce::String* unit)
{
    auto t = text.trim();
    if (allowLeadingX && (t.startsWithChar('x') || t.startsWithChar('X')))
        t = t.substring(1);
    if (t.isEmpty())
        return std::nullopt;
    const std::string s = t.toStdString();
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // An end equal to the start means strtod found no number; spelled-out infinities and NaN do
    // parse and are refused here.
    if (end == s.c_str() || !std::isfinite(value))
        return std::nullopt;
    for (const char* c = end; *c != '\0'; ++c) {
        const auto ch = static_cast<unsigned char>(*c);
        if (!(std::isalpha(ch) || ch == ' ' || ch == '%' || ch == '/' || ch == '_'))
            return std::nullopt;
    }
    if (unit != nullptr)
        *unit = juce::String(end).trim().toLowerCase();
    return value;
}

juce::String formatTrimmedNumber(double value, int decimals)
{
    auto text = juce::String(value, juce::jlimit(0, 6, decimals), false);
    // Without a point nothing is trimmed, or 100 would become 1.
    if (text.containsChar('.')) {
        text = text.trimCharactersAtEnd("0");
        text = text.trimCharactersAtEnd(".");
    }
    if (text.isEmpty() || text == "-0")
        return "0";
    return text;
}

int entryDecimalsForStep(double step)
{
    if (!std::isfinite(step))
        return 2;
    if (std::abs(step) < 1e-12)
        return 3;
    // A step of 0.25 becomes 2.5 and then 25, which gives 2 decimals; a step of 5 gives 0 and is
    // raised to 1.
    int d = 0;
    double scaled = std::abs(step);
    while (d < 6 && std::abs(scaled - std::round(scaled)) > 1e-9) {
        scaled *= 10.0;
        ++d;
    }
    return juce::jmax(d, 1);
}

} // namespace yemt

#include "editor/footer/ParameterTexts.h"

#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "engine/Clamp.h"
#include "processor/control/ParameterTable.h"
#include "processor/modulation/ValueFunctions.h"

#include <cmath>
#include <cstdio>

namespace yemt {

namespace {

// The nearest integer (halves to even) as text; any double is safe: the value
// is limited in double before it becomes an integer, NaN reads 0.
juce::String rounded(double v)
{
    if (std::isnan(v))
        return "0";
    return juce::String(static_cast<juce::int64>(std::nearbyint(std::clamp(v, -1e15, 1e15))));
}

int roundedInt(double v, int lo, int hi)
{
    return roundHalfToEvenClamped(v, lo, hi, lo);
}

juce::String fixed(double v, int decimals)
{
    return juce::String(v, decimals);
}

juce::String beats(double seconds, double bpm)
{
    const double b = std::round(std::isnan(bpm) ? 120.0 : std::clamp(bpm, 1.0, 300.0));
    return fixed(b * seconds / 60.0, 3) + " beats";
}

} // namespace

juce::String parameterLabel(int id, std::optional<int> inputSourceLoopNumber)
{
    if (const auto slot = inputSlotOfControlParamId(id))
        return "Input Loop " + juce::String(inputSourceLoopNumber.value_or(*slot + 1));
    const char* label = parameterLabelOf(id);
    return label != nullptr ? juce::String(label) : juce::String("PARAM");
}

juce::String formatParameterValue(int id, double v, const ValueTextContext& context)
{
    if (inputSlotOfControlParamId(id))
        return rounded(v) + "%";
    const bool quantized = context.lengthQuantizeMode != 0;
    switch (id) {
    case 1: return v <= -159.999999999 ? juce::String("-inf dB") : fixed(v, 1) + "dB";
    case 2:
    case 3:
    case 8:
    case 21: return rounded(v * 100.0) + "%";
    case 4:
        if (quantized)
            return beats(v, context.quantizeBpm);
        return v <= 2.000000001 ? rounded(v * 1000.0) + " ms" : fixed(v, 1) + "s";
    case 5: return fixed(v, 1) + "s";
    case 6: return formatRateValue(v);
    case 7:
    case 19:
    case 20:
    case 22: return fixed(v, 2) + "s";
    case 9: return tapeStopModeName(roundedInt(v, -1, 4));
    case 11: return "x" + fixed(v + 1.0, 2);
    case 12: return fixed(noteNumberToFrequency(roundHalfToEvenClamped(v, 24, 60, 36)), 2) + "Hz";
    case 13: return "+" + fixed(v, 1) + "dB";
    case 15:
    case 17:
    case 57:
    case 58:
    case 59: return fixed(v, 1) + "Hz";
    case 23:
    case 44:
    case 46: return rounded(v) + "%";
    case 24:
    case 49:
    case 62:
    case 64: return v >= 0.5 ? "ON" : "OFF";
    case 25: return midiChannelModeName(roundedInt(v, -1, 18));
    case 26: return noteModeName(roundedInt(v, -1, 2));
    case 27: return recordModeName(roundedInt(v, -1, 2));
    case 43:
        if (v <= 1e-9)
            return "Off";
        return quantized ? beats(v, context.quantizeBpm) : fixed(v, 3) + "s";
    case 45:
        if (isKeepFilterOff(v))
            return "All";
        return v > 999.0 ? fixed(v / 1000.0, 1) + "k" : rounded(v) + "Hz";
    case 47: return context.presetName;
    case 48: return lengthQuantizeModeName(context.lengthQuantizeMode);
    case 50: return v <= -119.999999 ? juce::String("OFF") : fixed(v, 1) + " dBFS";
    case 51: return rounded(v) + " BPM";
    case 52:
    case 53:
    case 54: return fixed(v, 1) + "dB";
    case 55: return fixed(v, 1) + "ms";
    case 56:
    case 65: return fixed(v, 1) + "%";
    case 60: return fixed(v, 2) + "Hz";
    case 61: return fixed(v, 2) + "ms";
    case 63: return rateScaleModeName(static_cast<std::uint8_t>(roundedInt(v, 0, 3)));
    default: return fixed(v, 2);
    }
}

juce::String midiChannelModeName(int mode)
{
    if (mode <= 0)
        return "NONE";
    if (mode == 1)
        return "ANY";
    return "CH " + juce::String(std::min(mode, 17) - 1);
}

juce::String noteModeName(int mode)
{
    return mode > 0 ? "One-shot" : "Mellotron";
}

juce::String recordModeName(int mode)
{
    return mode > 0 ? "Once" : "Continuous";
}

juce::String tapeStopModeName(int mode)
{
    switch (mode) {
    case 1: return "Start";
    case 2: return "Stop";
    default: return mode <= 0 ? "None" : "Start+Stop";
    }
}

juce::String formatRateValue(double rate)
{
    double semitones = ratioToSemitones(std::abs(rate));
    if (std::abs(semitones) < 0.05)
        semitones = 0.0;
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%+.1f st)", rate, semitones);
    return text;
}

juce::String dropPreviewText(const juce::String& text)
{
    auto preview = text.trim().replaceCharacters("\r\n\t", "   ");
    if (preview.length() > 180)
        preview = preview.substring(0, 180) + "...";
    return preview;
}

juce::String stripMatchingQuotes(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.length() >= 2) {
        const auto first = trimmed[0];
        if ((first == '"' || first == '\'') && trimmed[trimmed.length() - 1] == first)
            return trimmed.substring(1, trimmed.length() - 1).trim();
    }
    return trimmed;
}

std::optional<juce::String> fileUrlToLocalPath(const juce::String& text)
{
    if (!text.startsWithIgnoreCase("file://"))
        return std::nullopt;
    // JUCE reads a file URL only with a lower-case scheme; the parameters
    // are part of the path here.
    const auto url = juce::URL::createWithoutParsing("file" + text.trim().substring(4));
    if (!url.getScheme().equalsIgnoreCase("file"))
        return std::nullopt;
    const auto path = url.getLocalFile().getFullPathName();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace yemt

/*
 * Builds the footer's labels and value texts and tidies text taken in from outside.
 * formatParameterValue looks up an id's kind of text and formats the number with small local
 * helpers or one of the mode-name functions; what the number alone can't tell, such as the
 * quantise mode, BPM and preset name, comes from the context. The last three functions shorten a
 * text for preview, strip quotes and turn a file URL into a path. Nothing is kept between calls.
 */
#include "editor/footer/ParameterTexts.h"

#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "engine/Clamp.h"
#include "processor/control/ParameterTable.h"
#include "processor/control/ValueFunctions.h"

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
    // Uses the same whole BPM as quantizedLengthStep, so lengths on the grid read evenly: 0.5 s at
    // 120 BPM is "1.000 beats".
    const double b = wholeQuantizeBpm(bpm);
    return fixed(b * seconds / 60.0, 3) + " beats";
}

} // namespace

juce::String parameterLabel(int id, std::optional<int> inputSourceLoopNumber)
{
    // Slots count from 0 and loops are shown from 1, so without a given source loop slot 0 reads
    // "Input Loop 1".
    if (const auto slot = inputSlotOfControlParamId(id))
        return "Input Loop " + juce::String(inputSourceLoopNumber.value_or(*slot + 1));
    const char* label = parameterLabelOf(id);
    return label != nullptr ? juce::String(label) : juce::String("PARAM");
}

juce::String formatParameterValue(int id, double v, const ValueTextContext& context)
{
    // Input slots are answered before the table's text kind is consulted.
    if (inputSlotOfControlParamId(id))
        return rounded(v) + "%";
    const bool quantized = context.lengthQuantizeMode != 0;
    // A kind that breaks out instead of returning is shown as a plain number with two decimals.
    switch (valueTextOf(id)) {
    case ValueText::decimal: break;
    // The -160 dB floor of dragValueToVolumeDb reads as silence; the small margin absorbs
    // rounding.
    case ValueText::gainDb: return v <= -159.999999999 ? juce::String("-inf dB") : fixed(v, 1) + "dB";
    case ValueText::decibels: return fixed(v, 1) + "dB";
    case ValueText::boostDb: return "+" + fixed(v, 1) + "dB";
    case ValueText::thresholdDbfs: return v <= -119.999999 ? juce::String("OFF") : fixed(v, 1) + " dBFS";
    case ValueText::shareOfOne: return rounded(v * 100.0) + "%";
    case ValueText::percent: return rounded(v) + "%";
    case ValueText::percentTenths: return fixed(v, 1) + "%";
    case ValueText::loopLength:
        if (quantized)
            return beats(v, context.quantizeBpm);
        // The unit changes where the unquantised steps do: 2 s reads "2000 ms", 2.1 s reads
        // "2.1s".
        return v <= 2.000000001 ? rounded(v * 1000.0) + " ms" : fixed(v, 1) + "s";
    case ValueText::resetEvery:
        // Tested before the quantised form, so a switched-off reset never reads as zero beats.
        if (v <= 1e-9)
            return "Off";
        return quantized ? beats(v, context.quantizeBpm) : fixed(v, 3) + "s";
    case ValueText::seconds: return fixed(v, 1) + "s";
    case ValueText::secondsHundredths: return fixed(v, 2) + "s";
    case ValueText::milliseconds: return fixed(v, 1) + "ms";
    case ValueText::millisecondsHundredths: return fixed(v, 2) + "ms";
    case ValueText::hertz: return fixed(v, 1) + "Hz";
    case ValueText::hertzHundredths: return fixed(v, 2) + "Hz";
    case ValueText::keepFrequency:
        if (isKeepFilterOff(v))
            return "All";
        // From just above 999 the value is in thousands: 999 reads "999Hz", 1500 reads "1.5k".
        return v > 999.0 ? fixed(v / 1000.0, 1) + "k" : rounded(v) + "Hz";
    // Here v is a note number, not a frequency; it is rounded to a note and shown as that note's
    // frequency.
    case ValueText::bassNote: return fixed(noteNumberToFrequency(roundHalfToEvenClamped(v, 24, 60, 36)), 2) + "Hz";
    case ValueText::rate: return formatRateValue(v);
    // Stored as the amount above unity: 0 reads "x1.00", 0.5 reads "x1.50".
    case ValueText::drive: return "x" + fixed(v + 1.0, 2);
    case ValueText::bpm: return rounded(v) + " BPM";
    case ValueText::onOff: return v >= 0.5 ? "ON" : "OFF";
    case ValueText::tapeStop: return tapeStopModeName(roundedInt(v, -1, 4));
    case ValueText::midiChannel: return midiChannelModeName(roundedInt(v, -1, 18));
    case ValueText::noteMode: return noteModeName(roundedInt(v, -1, 2));
    case ValueText::recordMode: return recordModeName(roundedInt(v, -1, 2));
    // Taken from the context; v is ignored, as it is for the preset name.
    case ValueText::lengthQuantize: return lengthQuantizeModeName(context.lengthQuantizeMode);
    case ValueText::rateScale: return rateScaleModeName(static_cast<std::uint8_t>(roundedInt(v, 0, 3)));
    case ValueText::presetName: return context.presetName;
    }
    return fixed(v, 2);
}

juce::String midiChannelModeName(int mode)
{
    if (mode <= 0)
        return "NONE";
    if (mode == 1)
        return "ANY";
    // Channels are stored one higher than shown: 2 reads "CH 1", 17 reads "CH 16", and larger
    // modes also read "CH 16".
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
    // Covers both ends: 0 and below are "None", 3 and above "Start+Stop".
    default: return mode <= 0 ? "None" : "Start+Stop";
    }
}

juce::String formatRateValue(double rate)
{
    // The interval comes from the size alone, so -0.5 reads "-0.50 (-12.0 st)". A rate of 0 gives
    // 0 semitones rather than minus infinity.
    double semitones = ratioToSemitones(std::abs(rate));
    // Anything that would round to zero is made zero, which avoids showing "-0.0".
    if (std::abs(semitones) < 0.05)
        semitones = 0.0;
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f (%+.1f st)", rate, semitones);
    return text;
}

juce::String dropPreviewText(const juce::String& text)
{
    // The characters are replaced one for one, so the second string needs three spaces; a CR LF
    // pair becomes two spaces.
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
        // Removes one pair only, and only if both ends use the same quote. The length check keeps
        // a lone quote from counting as both ends.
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
    // An empty path is reported as no result, so a returned value always holds some text.
    const auto path = url.getLocalFile().getFullPathName();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace yemt

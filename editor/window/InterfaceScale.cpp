/*
 * Works out how large the editor is drawn and which window settings the environment may override.
 * Scale figures come from the display's reported scale, from the room in its usable area, or from
 * an override variable, and are limited to fixed ranges. Text that does not parse completely is
 * treated as if the variable were unset. The parsing and fitting functions work on values passed
 * in, while thin wrappers fetch those values from the environment or the desktop. The scale
 * override and the debug switches are read once and kept for the life of the process.
 */
#include "editor/window/InterfaceScale.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace yemt {
namespace {

// True for an empty string, so a number with nothing after it passes.
bool onlyWhiteSpace(const char* text)
{
    for (; *text != '\0'; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// A positive decimal integer that fits 32 bits, followed only by white space.
std::optional<std::int32_t> parsePositiveInt(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // "1280 " passes; "1280px", "0" and "-5" do not. The INT32_MAX test matters where long has 64
    // bits and ERANGE comes too late.
    if (end == text || errno == ERANGE || !onlyWhiteSpace(end) || value <= 0 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool switchOn(const char* name)
{
    const char* value = std::getenv(name);
    // Only the first character decides: "1" and "false" switch on, "0" and "01" do not.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

} // namespace

std::optional<float> parseUiScaleOverride(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // strtof also accepts "inf" and "nan", and overflows to infinity, so the value must be finite
    // before it is limited. "3" becomes 2.0, "0.1" becomes 0.25, and "150%" is refused.
    if (end == text || !onlyWhiteSpace(end) || !std::isfinite(value) || value <= 0.0f)
        return std::nullopt;
    return juce::jlimit(0.25f, 2.0f, value);
}

std::optional<float> getUiScaleOverride()
{
    static const std::optional<float> value = parseUiScaleOverride(std::getenv("YEMT_UI_SCALE"));
    return value;
}

float primaryDisplayScale()
{
    auto& desktop = juce::Desktop::getInstance();
    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
        return static_cast<float>(display->scale);
    return desktop.getGlobalScaleFactor();
}

// A scale near 2 is dropped to 1 when the known density is too low for it: 2.0 at 96 dpi gives
// 1.0, at 220 dpi it stays. A density of zero or less counts as unknown and changes nothing.
float sanitizeDisplayScale(float scale, double primaryDpi)
{
    return (scale >= 1.9f && primaryDpi > 0.0 && primaryDpi < 170.0) ? 1.0f : scale;
}

// A display scale of 2 is full size: 1.5 gives 0.75, 1 gives 0.5, and 3 is held at 1.
float displayDerivedScale(float scale)
{
    return juce::jlimit(0.5f, 1.0f, scale / 2.0f);
}

float areaFitScale(std::optional<juce::Rectangle<int>> userArea)
{
    if (!userArea.has_value())
        return 1.0f;
    const auto w = static_cast<float>(userArea->getWidth());
    const auto h = static_cast<float>(userArea->getHeight());
    float scale = 0.68f;
    // Areas up to 740 high start from the fixed 0.68. Taller ones take the tightest of four
    // ratios; at 1920 by 1080, h / 1205 contributes about 0.896.
    if (h > 740.0f)
        scale = juce::jlimit(
            0.5f, 1.0f,
            juce::jmin(h * 0.9f / kEditorBaseHeight, w * 0.9f / kEditorBaseWidth, h / 1205.0f, w / 1920.0f));
    // Applied again because 0.68 and the lower limit of 0.5 may both exceed what fits in 90
    // percent of the area. The final floor of 0.25 wins even over this.
    const float onScreen = juce::jmin(h * 0.9f / kEditorBaseHeight, w * 0.9f / kEditorBaseWidth);
    return juce::jmax(0.25f, juce::jmin(scale, onScreen));
}

float areaFitScale(const juce::Displays::Display* display)
{
    if (display == nullptr)
        return areaFitScale(std::optional<juce::Rectangle<int>>{});
    return areaFitScale(std::optional<juce::Rectangle<int>>{display->userArea});
}

float textScaleForUiScale(float uiScale)
{
    // Text shrinks half as fast as the interface: 0.5 gives 0.75, and from 0.4 down it stays at
    // 0.7.
    return juce::jlimit(0.7f, 1.0f, 0.5f * uiScale + 0.5f);
}

juce::Point<int> scaledEditorSize(float uiScale)
{
    return {static_cast<int>(std::nearbyint(kEditorBaseWidth * static_cast<double>(uiScale))),
            static_cast<int>(std::nearbyint(kEditorBaseHeight * static_cast<double>(uiScale)))};
}

StandaloneWindowOverrides readStandaloneWindowOverrides(bool isStandalone, const EnvironmentLookup& lookup,
                                                        juce::Point<int> largest)
{
    StandaloneWindowOverrides overrides;
    if (!isStandalone)
        return overrides;
    // The lower limit of 1 keeps the maximum usable even when the given size is zero or negative.
    const int maxWidth = juce::jlimit(1, kMaxWindowEdge, largest.x);
    const int maxHeight = juce::jlimit(1, kMaxWindowEdge, largest.y);
    if (const auto width = parsePositiveInt(lookup("WINDOW_WIDTH"))) {
        // Too large a request is cut, not refused: 5000 with a largest width of 1920 gives 1920.
        // Width and height are independent, so one may be set alone.
        overrides.width = juce::jmin(*width, maxWidth);
        overrides.hasWidth = true;
    }
    if (const auto height = parsePositiveInt(lookup("WINDOW_HEIGHT"))) {
        overrides.height = juce::jmin(*height, maxHeight);
        overrides.hasHeight = true;
    }
    const char* hide = lookup("HIDE_CONTROLS");
    overrides.hideControls = hide != nullptr && std::string_view(hide) == "1";
    return overrides;
}

StandaloneWindowOverrides readStandaloneWindowOverrides(bool isStandalone)
{
    return readStandaloneWindowOverrides(
        isStandalone, [](const char* name) -> const char* { return std::getenv(name); }, largestDisplaySize());
}

// The two maxima may come from different displays: 1920 by 1080 beside 1080 by 1920 gives 1920 by
// 1920. With no usable display the edge limit stands in for both.
juce::Point<int> largestDisplaySize()
{
    int width = 0, height = 0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays) {
        width = juce::jmax(width, display.totalArea.getWidth());
        height = juce::jmax(height, display.totalArea.getHeight());
    }
    if (width <= 0 || height <= 0)
        return {kMaxWindowEdge, kMaxWindowEdge};
    return {juce::jmin(width, kMaxWindowEdge), juce::jmin(height, kMaxWindowEdge)};
}

bool isUiScaleDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_UI_SCALE");
    return on;
}

bool isUiTimingDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_UI_TIMING");
    return on;
}

bool isKeyDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_KEYS");
    return on;
}

bool isFooterWaveformDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_FOOTER_WAVEFORM");
    return on;
}

} // namespace yemt

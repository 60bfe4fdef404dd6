#pragma once
// The editor's interface scale, chosen once when the editor is built: fitted to
// the primary display unless "YEMT_UI_SCALE" forces it, with the stand-alone
// window's size overrides ("WINDOW_WIDTH", "WINDOW_HEIGHT") and "HIDE_CONTROLS".
// The pure functions take their inputs as arguments so that tests can drive
// them; the environment readers read each variable once per process.
// Message thread, except the cached readers, which any thread may call.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace yemt {

constexpr int kEditorBaseWidth = 840;
constexpr int kEditorBaseHeight = 760;
// The largest window edge an override may ask for, whatever the displays say.
constexpr int kMaxWindowEdge = 16384;

// "YEMT_UI_SCALE" as text: a number (C strtof) followed only by white space,
// positive and finite, clamped to 0.25..2; none otherwise (also for null).
std::optional<float> parseUiScaleOverride(const char* text);
// The environment's override, read on the first call and kept (thread-safe).
std::optional<float> getUiScaleOverride();

float primaryDisplayScale();
// 1 for a scale of 1.9 or more on a display that reports under 170 dpi (a
// mis-reported HiDPI factor); the scale otherwise.
float sanitizeDisplayScale(float scale, double primaryDpi);
float displayDerivedScale(float scale);

// The scale that fits the editor to a display's user area (none: 1). The
// designed rule (0.68 on areas up to 740 high, else a fraction of a 1920 x 1205
// area, 0.5..1) is capped so that the editor still takes at most 90 % of the
// area's width and height: on a screen smaller than the designed minimum the
// window stays on screen (never below 0.25).
float areaFitScale(std::optional<juce::Rectangle<int>> userArea);
float areaFitScale(const juce::Displays::Display* display);

float textScaleForUiScale(float uiScale);

// round(840 x scale) by round(760 x scale), ties to even.
juce::Point<int> scaledEditorSize(float uiScale);

struct StandaloneWindowOverrides {
    std::int32_t width = 0;
    bool hasWidth = false;
    std::int32_t height = 0;
    bool hasHeight = false;
    bool hideControls = false;
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Outside the stand-alone wrapper: nothing. In it: "WINDOW_WIDTH" and
// "WINDOW_HEIGHT" as decimal integers above 0 followed only by white space,
// each clamped to the given largest size (itself at most 16384), and
// hideControls when "HIDE_CONTROLS" is exactly "1".
StandaloneWindowOverrides readStandaloneWindowOverrides(bool isStandalone, const EnvironmentLookup& lookup,
                                                        juce::Point<int> largestDisplaySize);
// The same from the process environment and the connected displays.
StandaloneWindowOverrides readStandaloneWindowOverrides(bool isStandalone);

// The largest width and height among the connected displays (each at most
// 16384; 16384 when there is no display).
juce::Point<int> largestDisplaySize();

// Diagnostic switches: set, not empty and not starting with '0'; read once.
bool isUiScaleDebugEnabled();        // "YEMT_DEBUG_UI_SCALE"
bool isUiTimingDebugEnabled();       // "YEMT_DEBUG_UI_TIMING"
bool isKeyDebugEnabled();            // "YEMT_DEBUG_KEYS": each key the editor gets, logged with the
                                     // selected loop afterwards, so a driven app can wait on each key
bool isFooterWaveformDebugEnabled(); // "YEMT_DEBUG_FOOTER_WAVEFORM"

} // namespace yemt

using yemt::StandaloneWindowOverrides;

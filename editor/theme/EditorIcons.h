#pragma once
// The top bar's icons and the interface font. Icons are paths normalised to the
// unit square, so a button scales them to its own size: some are drawn in code
// or parsed from SVG path data on a 24-unit design box and stroked 2 units wide,
// the others come from the SVG files compiled into the program (stroke-only
// artwork, whose drawable outline already is the filled stroke).
// Message thread (JUCE's SVG reader and typeface cache).

#include <juce_gui_basics/juce_gui_basics.h>

namespace yemt {

// Moved to the origin and stretched to fill the unit square exactly (aspect
// not kept); empty for an empty path or one without width or height.
juce::Path normaliseOutlinePath(const juce::Path& path);
// Stroked 2 units wide (curved joints, rounded caps), then normalised.
juce::Path normaliseIconPath(const juce::Path& path);

// SVG path data parsed and normalised; an empty path with a "[theme]" log
// line when the data is empty or does not parse.
juce::Path loadIconFromPathData(const juce::String& iconName, const char* pathData);

juce::Path makeSunIconPath();
juce::Path makeMoonIconPath();
juce::Path makeMaximizeIconPath();
juce::Path makeMinimizeIconPath();
juce::Path makeTerminalIconPath();
juce::Path makeGridIconPath();

// The outline of an embedded SVG file ("play.svg"...), normalised; empty with
// a "[theme]" log line when it is missing, unreadable or has no outline.
juce::Path loadSvgIconPath(const juce::String& fileName);

// A typeface made from an embedded font file; null when there is none.
juce::Typeface::Ptr loadEmbeddedTypeface(const juce::String& fileName);

// The interface's fonts are bold. JUCE 7 forgets an in-memory typeface as soon
// as a font asks for a style of its own (it looks the name up among the
// system's fonts instead), so the typeface is the bold face itself, loaded from
// its own file, and the font takes its style from it. Without a typeface: the
// toolkit's default font, bold.
juce::Font makeInterfaceFont(const juce::Typeface::Ptr& typeface, float height);

} // namespace yemt

using yemt::loadEmbeddedTypeface;
using yemt::loadSvgIconPath;

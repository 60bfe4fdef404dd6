/*
 * Builds the icon paths and the interface font. Icons drawn in code or parsed from path data are
 * stroked first and then fitted to the unit square, while embedded SVG files are only fitted, as
 * their outline is already a filled shape. A failed icon comes back as an empty path and a failed
 * typeface as null, so callers test for those; the font maker accepts the null itself.
 */
#include "editor/theme/EditorIcons.h"

#include "processor/files/EmbeddedResources.h"

namespace yemt {
namespace {

const char* const kMaximizePathData =
    "M8 3H5a2 2 0 0 0-2 2v3M16 3h3a2 2 0 0 1 2 2v3M8 21H5a2 2 0 0 1-2-2v-3M16 21h3a2 2 0 0 0 2-2v-3";
const char* const kMinimizePathData =
    "M8 3v3a2 2 0 0 1-2 2H3M21 8h-3a2 2 0 0 1-2-2V3M3 16h3a2 2 0 0 1 2 2v3M16 21v-3a2 2 0 0 1 2-2h3";
const char* const kMoonPathData = "M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z";
const char* const kTerminalPathData = "M4 17L10 11L4 5M12 19L20 19";

} // namespace

juce::Path normaliseOutlinePath(const juce::Path& path)
{
    if (path.isEmpty())
        return {};
    const auto bounds = path.getBounds();
    // Guards the divisions below: a bare horizontal line has no height. normaliseIconPath strokes
    // first, which gives such a line some.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return {};
    juce::Path result(path);
    // The move comes before the scaling, so the offset is still in the path's own units. With
    // bounds at (2, 4) sized 20 x 10, the point (12, 9) moves to (10, 5) and ends at (0.5, 0.5).
    result.applyTransform(juce::AffineTransform::translation(-bounds.getX(), -bounds.getY())
                              .scaled(1.0f / bounds.getWidth(), 1.0f / bounds.getHeight()));
    return result;
}

juce::Path normaliseIconPath(const juce::Path& path)
{
    juce::Path stroked;
    // Stroking has to come before normalising: 2 units suit a 24-unit drawing, but would be twice
    // the size of a whole unit-square icon.
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, path, {}, 1.0f);
    return normaliseOutlinePath(stroked);
}

juce::Path loadIconFromPathData(const juce::String& iconName, const char* pathData)
{
    if (pathData == nullptr || *pathData == '\0') {
        juce::Logger::writeToLog("[theme] missing icon path data for " + iconName);
        return {};
    }
    const auto parsed = juce::Drawable::parseSVGPath(pathData);
    if (parsed.isEmpty()) {
        juce::Logger::writeToLog("[theme] failed to parse icon " + iconName);
        return {};
    }
    return normaliseIconPath(parsed);
}

juce::Path makeSunIconPath()
{
    juce::Path sun;
    // A circle of radius 5 around (12, 12), which the stroke turns into a ring reaching 6 units
    // out. The straight rays begin 9 units out, or 8 with their round caps, which leaves a gap of
    // 2.
    sun.addEllipse(7.0f, 7.0f, 10.0f, 10.0f);
    const float rays[8][4] = {
        {12.0f, 1.0f, 12.0f, 3.0f},       {12.0f, 21.0f, 12.0f, 23.0f},   {4.22f, 4.22f, 5.64f, 5.64f},
        {18.36f, 18.36f, 19.78f, 19.78f}, {1.0f, 12.0f, 3.0f, 12.0f},     {21.0f, 12.0f, 23.0f, 12.0f},
        {4.22f, 19.78f, 5.64f, 18.36f},   {18.36f, 5.64f, 19.78f, 4.22f},
    };
    for (const auto& ray : rays) {
        // Each ray opens its own sub-path; otherwise a line would join it to the end of the one
        // before.
        sun.startNewSubPath(ray[0], ray[1]);
        sun.lineTo(ray[2], ray[3]);
    }
    return normaliseIconPath(sun);
}

juce::Path makeMoonIconPath()
{
    return loadIconFromPathData("moon", kMoonPathData);
}
juce::Path makeMaximizeIconPath()
{
    return loadIconFromPathData("maximize", kMaximizePathData);
}
juce::Path makeMinimizeIconPath()
{
    return loadIconFromPathData("minimize", kMinimizePathData);
}
juce::Path makeTerminalIconPath()
{
    return loadIconFromPathData("terminal", kTerminalPathData);
}

juce::Path makeGridIconPath()
{
    // Four 7-unit squares at 3 and 14 stand 4 units apart; the stroke takes 1 unit from each side,
    // leaving a visible gap of 2.
    juce::Path grid;
    for (const float x : {3.0f, 14.0f})
        for (const float y : {3.0f, 14.0f})
            grid.addRectangle(x, y, 7.0f, 7.0f);
    return normaliseIconPath(grid);
}

juce::Path loadSvgIconPath(const juce::String& fileName)
{
    int size = 0;
    const char* data = findEmbeddedResourceByFileName(fileName, size);
    if (data == nullptr || size <= 0) {
        juce::Logger::writeToLog("[theme] missing svg resource " + fileName);
        return {};
    }
    const auto xml = juce::parseXML(juce::String::fromUTF8(data, size));
    // XML that does not parse gives a null drawable too, so both failures end in the same log
    // line.
    const auto drawable = xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
    if (drawable == nullptr) {
        juce::Logger::writeToLog("[theme] failed to create svg drawable for " + fileName);
        return {};
    }
    const auto outline = drawable->getOutlineAsPath();
    if (outline.isEmpty()) {
        juce::Logger::writeToLog("[theme] empty svg outline for " + fileName);
        return {};
    }
    // Not normaliseIconPath: that would stroke the edges of an outline that is already filled, and
    // thicken the icon.
    return normaliseOutlinePath(outline);
}

juce::Typeface::Ptr loadEmbeddedTypeface(const juce::String& fileName)
{
    int size = 0;
    const char* data = findEmbeddedResourceByFileName(fileName, size);
    // Null without a log line; makeInterfaceFont turns it into the default bold font.
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}

juce::Font makeInterfaceFont(const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font(height, juce::Font::bold);
    return juce::Font(typeface).withHeight(height);
}

} // namespace yemt

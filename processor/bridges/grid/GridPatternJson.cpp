/*
 * Converts key patterns and tile assignments to JSON-style objects and back, with the tile number
 * as member name. Writing skips patterns that have no length or no events. Reading expects damaged
 * input: each member or event is checked by itself, and a bad one is dropped while the rest is
 * kept. Patterns that survive come out with events in time order and a length that covers the last
 * event, whatever the input said.
 */
#include "processor/bridges/grid/GridPatternJson.h"

#include <algorithm>
#include <cmath>

namespace yemt::grid {

namespace {

// A member read as a number the way juce::var converts it (missing 0, bool 0
// or 1, text the number it starts with); nothing when that is not finite.
std::optional<double> finiteNumber(const juce::var& object, const juce::Identifier& name)
{
    const double value = static_cast<double>(object.getProperty(name, juce::var()));
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// An integer member limited to lo..hi, checked as a double first and then
// truncated toward zero.
std::optional<int> boundedInteger(const juce::var& object, const juce::Identifier& name, int lo, int hi)
{
    const auto value = finiteNumber(object, name);
    if (!value)
        return std::nullopt;
    // Limiting first keeps the conversion within int range: for a note, 1e300 becomes 127 and 60.9
    // becomes 60.
    return static_cast<int>(std::trunc(std::clamp(*value, static_cast<double>(lo), static_cast<double>(hi))));
}

std::optional<GridPatternEvent> readEvent(const juce::var& element)
{
    // Arrays are turned away by name here and in the readers below, so that only objects with
    // named members get through.
    if (!element.isObject() || element.isArray())
        return std::nullopt;
    const auto time = finiteNumber(element, "timeSeconds");
    const auto type = boundedInteger(element, "type", 0, 3);
    const auto note = boundedInteger(element, "midiNote", 0, 127);
    const auto a = finiteNumber(element, "normalizedA");
    const auto b = finiteNumber(element, "normalizedB");
    // A missing member reads as 0 and passes, so an event may leave out fields; a negative time or
    // a number that is not finite drops the whole event.
    if (!time || *time < 0.0 || !type || !note || !a || !b)
        return std::nullopt;
    GridPatternEvent event;
    event.timeSeconds = *time;
    event.action.type = static_cast<std::uint8_t>(*type);
    event.action.midiNote = static_cast<std::uint8_t>(*note);
    event.action.normalizedA = *a;
    event.action.normalizedB = *b;
    return event;
}

} // namespace

std::optional<std::uint32_t> tileFromMemberName(const juce::String& name)
{
    auto text = name.getCharPointer();
    while (text.isWhitespace())
        ++text;
    bool negative = false;
    // The sign is stepped over either way, but only a minus is remembered.
    if (*text == '-' || *text == '+')
        negative = text.getAndAdvance() == '-';
    std::uint64_t tile = 0;
    // Reading stops at the first character that is not a digit, and leading zeros add nothing, so
    // "01" and "1" are the same tile.
    for (; text.isDigit(); ++text) {
        tile = tile * 10 + static_cast<std::uint64_t>(*text - '0');
        if (tile >= kMaxTiles)
            return std::nullopt; // no grid has this tile (and no digit string overflows)
    }
    // "-0" still counts as tile 0; other negative numbers name no tile.
    if (negative && tile != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(tile);
}

juce::var gridPatternsToVar(const std::vector<StoredGridPattern>& patterns)
{
    auto* object = new juce::DynamicObject();
    // The holder shares ownership of the object from here on, which keeps it alive until it is
    // returned; the raw pointer is only used to fill it.
    const juce::var holder(object);
    for (const auto& pattern : patterns) {
        // Written as a negated comparison so that a NaN length is skipped as well.
        if (!(pattern.durationSeconds > 0.0) || pattern.events.empty())
            continue;
        juce::Array<juce::var> events;
        events.ensureStorageAllocated(static_cast<int>(pattern.events.size()));
        for (const auto& event : pattern.events) {
            auto* e = new juce::DynamicObject();
            e->setProperty("timeSeconds", event.timeSeconds);
            e->setProperty("type", static_cast<int>(event.action.type));
            e->setProperty("midiNote", static_cast<int>(event.action.midiNote));
            e->setProperty("normalizedA", event.action.normalizedA);
            e->setProperty("normalizedB", event.action.normalizedB);
            events.add(juce::var(e));
        }
        auto* p = new juce::DynamicObject();
        p->setProperty("durationSeconds", pattern.durationSeconds);
        p->setProperty("events", events);
        object->setProperty(juce::String(pattern.tile), juce::var(p));
    }
    return holder;
}

std::vector<StoredGridPattern> gridPatternsFromVar(const juce::var& value)
{
    std::vector<StoredGridPattern> result;
    auto* object = value.getDynamicObject();
    if (object == nullptr || value.isArray())
        return result;
    // Counted across all members, not per pattern, because the limit applies to the patterns
    // together.
    std::size_t eventsKept = 0;
    for (const auto& member : object->getProperties()) {
        const auto tile = tileFromMemberName(member.name.toString());
        if (!tile || !member.value.isObject() || member.value.isArray())
            continue;
        StoredGridPattern pattern;
        pattern.tile = *tile;
        // A length that is not a finite number counts as none: the events
        // then give it.
        pattern.durationSeconds = finiteNumber(member.value, "durationSeconds").value_or(0.0);
        if (const auto* events = member.value.getProperty("events", juce::var()).getArray()) {
            for (const auto& element : *events) {
                // More events than every pattern together may hold are not kept.
                if (eventsKept >= GridPatternStore::kMaxEvents)
                    break;
                if (const auto event = readEvent(element)) {
                    pattern.events.push_back(*event);
                    ++eventsKept;
                }
            }
        }
        // This comes before the removal below, so a later member without usable events does not
        // wipe out an earlier pattern for the same tile.
        if (pattern.events.empty())
            continue;
        // A later member for the same tile (say "1" and "01") replaces the earlier.
        result.erase(std::remove_if(result.begin(), result.end(), [&](const auto& p) { return p.tile == *tile; }),
                     result.end());
        // Events with equal times keep the order they were stored in, so a press and release at
        // the same instant do not change places.
        std::stable_sort(pattern.events.begin(), pattern.events.end(),
                         [](const auto& a, const auto& b) { return a.timeSeconds < b.timeSeconds; });
        // The last event is the latest after the sort. A stored length of 1.0 with a last event at
        // 1.5 becomes 1.5; a longer stored length is kept, with its silent tail.
        pattern.durationSeconds = std::max(pattern.durationSeconds, pattern.events.back().timeSeconds);
        // Below a millisecond a pattern would wrap dozens of times a block.
        pattern.durationSeconds = std::max(pattern.durationSeconds, GridPatternStore::kMinDurationSeconds);
        result.push_back(std::move(pattern));
    }
    return result;
}

juce::var tileAssignmentsToVar(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& assignments)
{
    auto* object = new juce::DynamicObject();
    const juce::var holder(object);
    for (const auto& [tile, loopNumber] : assignments)
        object->setProperty(juce::String(tile), static_cast<int>(loopNumber));
    return holder;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> tileAssignmentsFromVar(const juce::var& value)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    auto* object = value.getDynamicObject();
    if (object == nullptr || value.isArray())
        return result;
    for (const auto& member : object->getProperties()) {
        const auto tile = tileFromMemberName(member.name.toString());
        const auto& number = member.value;
        // Stricter than the pattern members above: text and booleans are not converted, so "3" in
        // quotes gives no assignment.
        if (!tile || !(number.isInt() || number.isInt64() || number.isDouble()))
            continue;
        // Checked as a double: a hostile 1e300 never reaches an integer conversion.
        const double n = static_cast<double>(number);
        // Loop numbers start at 1, and 0 stands for no assignment, so anything smaller than 1 is
        // dropped instead of being raised to 1.
        if (!std::isfinite(n) || n < 1.0)
            continue;
        // Fractions are cut off and large values limited: 2.9 gives loop 2 and 300 gives 255.
        // Whether such a loop exists is not checked here.
        result.emplace_back(*tile, static_cast<std::uint32_t>(std::min(std::trunc(n), 255.0)));
    }
    return result;
}

} // namespace yemt::grid

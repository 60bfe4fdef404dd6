#pragma once
// The JSON forms of the grid's patterns and tile assignments, as the state
// chunk (its second and third texts) and a session's "session_global.json"
// ("gridPatternsByTile", "monomeLoopAssignmentsByTile") hold them. Pure
// conversions between juce::var and plain values; message thread.
//
// Readers take what they can and skip the rest member by member: a member
// name reads as the decimal number it starts with, numbers are range-checked
// as doubles before they become integers, and non-finite values are skipped,
// so no hostile value reaches an integer conversion or plays a pattern
// millions of times a block.

#include "processor/bridges/grid/GridPatterns.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace yemt::grid {

// {"0": {"durationSeconds": 2.0, "events": [{"timeSeconds": 0.0, "type": 0,
// "midiNote": 60, "normalizedA": 0.0, "normalizedB": 0.0}, ...]}, ...}: only
// patterns with a length and events.
juce::var gridPatternsToVar(const std::vector<StoredGridPattern>& patterns);
// Events sorted by time (stably), lengths at least the last event's time and
// never below GridPatternStore::kMinDurationSeconds; tiles without a usable
// event are left out; a later member for the same tile replaces the earlier.
std::vector<StoredGridPattern> gridPatternsFromVar(const juce::var& value);

// {"1": 3, ...}: tile to loop number.
juce::var tileAssignmentsToVar(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& assignments);
// (tile, loop number) in member order, loop numbers from 1 to 255 (those of
// loops that do not exist are the caller's to drop).
std::vector<std::pair<std::uint32_t, std::uint32_t>> tileAssignmentsFromVar(const juce::var& value);

// A member name as a tile: leading white space and a sign allowed, the
// digits up to the first other character (none reads as 0); nothing for a
// negative tile or one no grid has.
std::optional<std::uint32_t> tileFromMemberName(const juce::String& name);

} // namespace yemt::grid

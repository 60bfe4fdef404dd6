#pragma once
// Debug switches read once per process from the environment: on when the
// variable is set, not empty, and does not start with '0'.

namespace yemt {

bool isOverrunDebugEnabled();     // "YEMT_DEBUG_OVERRUNS"
bool isDuplicateDebugEnabled();   // "YEMT_DEBUG_DUPLICATE"
bool isGridPatternDebugEnabled(); // "YEMT_DEBUG_MONOME_PATTERN"
// In a plug-in host, every "[tag]" line to the error stream, not only failures.
bool isLogDebugEnabled(); // "YEMT_DEBUG_LOG"

} // namespace yemt

using yemt::isDuplicateDebugEnabled;
using yemt::isGridPatternDebugEnabled;
using yemt::isLogDebugEnabled;
using yemt::isOverrunDebugEnabled;

#pragma once
// Opening the files the program reads by itself (its settings, marker, presets,
// session archives) only when they are regular files, after following links: a
// FIFO under the name would block the reader until some other program writes
// to it, a device such as /dev/zero would never end, and a directory can't be
// read at all. The check is made on the descriptor that is then read, so the
// name can't be swapped in between, and the open itself never waits.
// Any thread; no shared state.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace yemt {

// A stream over the file, or null with the reason: "missing file", "not a
// regular file" or "unreadable file".
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::String& error);

// The system's handle of a stream openRegularFile made, for a copy the system
// makes itself (platform::NewFile::copyFrom); -1 for any other stream.
std::intptr_t nativeHandleOf(juce::InputStream& stream);

// Whether the name leads to a regular file that can be opened for reading;
// for readers that open the file by its name themselves (JUCE's ZIP reader).
bool isReadableRegularFile(const juce::File& file);

// The whole file, at most maxBytes of it; false with the reason (those of
// openRegularFile, or "text too large (N bytes)") otherwise. Only the size the
// file had when it was opened is read.
bool readRegularFile(const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& out, juce::String& error);

} // namespace yemt

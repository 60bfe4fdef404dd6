#pragma once
// Where each entry of a zip archive lies in its file: from its local header to
// the end of its compressed data, read from the central directory the way
// JUCE's zip reader finds and reads it (which keeps the offsets to itself).
// Two entries whose spans overlap share compressed bytes: a small file whose
// names each inflate the same data again. No writer makes such an archive.
//
// Any thread; reads only the stream it is given.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

struct ZipEntrySpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0; // one past the last byte
};

// Empty when the archive has no central directory JUCE's reader would find.
std::optional<std::vector<ZipEntrySpan>> readZipEntrySpans(juce::InputStream& archive);

// True when any two spans share a byte.
bool zipEntrySpansOverlap(std::vector<ZipEntrySpan> spans);

#pragma once
// The eleven files compiled into the program: the interface font (its regular
// and bold faces), eight icons and the first-run sample. The data is immutable and lives for the whole process;
// any thread may look it up.

#include <juce_core/juce_core.h>

namespace yemt {

struct EmbeddedResourceInfo {
    const char* resourceName; // e.g. "flute_wav"
    const char* fileName;     // the source file, e.g. "flute.wav"
};

constexpr int kEmbeddedResourceCount = 11;

// Table order: regular font, bold font, play, square, fast-forward, rewind, circle, smile, download, x, flute.
const EmbeddedResourceInfo& embeddedResourceInfo(int index);

// The 32-bit hash the lookup matches names by: h = h * 31 + c over the name's
// bytes taken as signed chars, wrapping.
juce::int32 embeddedResourceNameHash(const char* name);

// By resource name; the match is by hash alone. Null and size 0 when unknown,
// null or empty.
const char* lookupNamedResource(const char* resourceName, int& dataSizeInBytes);

// By source file name (exact, case-sensitive), through lookupNamedResource.
const char* findEmbeddedResourceByFileName(const juce::String& fileName, int& dataSizeInBytes);

} // namespace yemt

using yemt::findEmbeddedResourceByFileName;
using yemt::lookupNamedResource;

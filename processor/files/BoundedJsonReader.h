#pragma once
// The one entry point through which every JSON text this program reads (the
// first-run marker, settings, presets, archives) is parsed.
//
// juce::JSON::parse recurses once per nesting level and has no limit, so a
// corrupted or hostile file of a few thousand brackets overflows the stack and
// takes the process down at every start; it also assumes valid UTF-8. This reader
// checks size, encoding and nesting first and only then hands the text to JUCE.
// Any thread; no shared state.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace yemt {

struct BoundedJsonLimits {
    int maxNestingDepth = 128;
    std::size_t maxBytes = 16u * 1024u * 1024u;
};

struct BoundedJsonResult {
    // Why the text was refused; empty when it was parsed (value may still be any
    // JSON value, not only an object).
    juce::String error;
    juce::var value;

    bool ok() const { return error.isEmpty(); }
    bool isObject() const { return ok() && value.getDynamicObject() != nullptr; }
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const void* data, std::size_t size);

// Deepest bracket nesting outside string literals; stops counting (and returns
// limit + 1) as soon as the limit is passed.
int jsonNestingDepth(const char* text, std::size_t size, int limit);

BoundedJsonResult parseBoundedJson(const void* utf8, std::size_t size, const BoundedJsonLimits& limits = {});
BoundedJsonResult parseBoundedJson(const juce::String& text, const BoundedJsonLimits& limits = {});
// Only a regular file is read (see RegularFile.h); missing, unreadable and
// other files are errors too ("missing file", "unreadable file", "not a
// regular file").
BoundedJsonResult readBoundedJsonFile(const juce::File& file, const BoundedJsonLimits& limits = {});

} // namespace yemt

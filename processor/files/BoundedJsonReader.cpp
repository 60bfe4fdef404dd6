/*
 * Turns bytes, a juce::String or a file into a juce::var, with both other forms ending in the byte
 * version of parseBoundedJson. That one runs its checks from cheap to costly: the size limit
 * bounds the scans after it, and the nesting is measured in a flat loop before the recursive
 * parser starts. The first check that fails ends the work and leaves its reason in the result's
 * error, with no value.
 */
#include "processor/files/BoundedJsonReader.h"

#include "processor/files/RegularFile.h"

#include <cstdint>

namespace yemt {

bool isValidUtf8(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;
        // The lead byte gives the number of continuation bytes and the smallest code point that
        // needs this length. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which is valid; C0 80
        // gives 0, below 0x80, and is refused as overlong.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false; // stray continuation byte or 0xF8..0xFF
        }
        // Refuses a sequence cut off by the end of the data, so the loop below can't read past it.
        if (size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts both bracket kinds alike and does not check that they match; that is left to the parser.
int jsonNestingDepth(const char* text, std::size_t size, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return limit + 1;
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket must not take the depth below zero, or it would hide later
            // opening ones: "]][[" still counts as 2.
            if (depth > 0)
                --depth;
        }
    }
    return deepest;
}

BoundedJsonResult parseBoundedJson(const void* utf8, std::size_t size, const BoundedJsonLimits& limits)
{
    BoundedJsonResult result;
    // Checked before the byte-order mark is skipped, so the mark counts towards the limit.
    if (size > limits.maxBytes) {
        result.error = "text too large (" + juce::String(static_cast<juce::int64>(size)) + " bytes)";
        return result;
    }
    const char* text = static_cast<const char*>(utf8);
    // A UTF-8 byte-order mark is allowed and skipped, as JUCE's file reader does.
    if (size >= 3 && static_cast<std::uint8_t>(text[0]) == 0xEF && static_cast<std::uint8_t>(text[1]) == 0xBB
        && static_cast<std::uint8_t>(text[2]) == 0xBF) {
        text += 3;
        size -= 3;
    }
    if (!isValidUtf8(text, size)) {
        result.error = "invalid UTF-8";
        return result;
    }
    // NUL is valid UTF-8, but a juce::String ends at the first one, so the text behind it would be
    // lost unnoticed.
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\0') {
            result.error = "NUL byte in text";
            return result;
        }
    }
    // A depth equal to the limit passes: with 128, the 129th level is refused.
    if (jsonNestingDepth(text, size, limits.maxNestingDepth) > limits.maxNestingDepth) {
        result.error = "nesting deeper than " + juce::String(limits.maxNestingDepth);
        return result;
    }
    // The length is narrowed to int, so a caller that raises maxBytes must keep it within int's
    // range.
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(text, static_cast<int>(size)), result.value);
    if (parsed.failed()) {
        result.value = juce::var();
        result.error = "parse error: " + parsed.getErrorMessage();
    }
    return result;
}

BoundedJsonResult parseBoundedJson(const juce::String& text, const BoundedJsonLimits& limits)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes() includes the terminating NUL; without the -1 the NUL check would refuse every
    // string.
    return parseBoundedJson(utf8.getAddress(), utf8.sizeInBytes() - 1, limits);
}

BoundedJsonResult readBoundedJsonFile(const juce::File& file, const BoundedJsonLimits& limits)
{
    BoundedJsonResult result;
    juce::MemoryBlock bytes;
    // ok() looks only at the error text, so the reader's reason goes straight into this result.
    if (!readRegularFile(file, limits.maxBytes, bytes, result.error))
        return result;
    return parseBoundedJson(bytes.getData(), bytes.getSize(), limits);
}

} // namespace yemt

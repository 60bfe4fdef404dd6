/*
 * Scans raw XML bytes and returns a phrase for the first limit broken, or an empty string.
 * References are counted over the whole text first, even inside comments and CDATA. The scan then
 * jumps from one '<' to the next, and the characters after it decide whether the markup is
 * skipped, refused or counted as a tag.
 */
#include "processor/state/XmlShape.h"

#include <algorithm>
#include <cstring>

namespace yemt {

namespace {

// Needs at <= size, since the unsigned subtraction would wrap otherwise.
bool startsWith(const char* text, std::size_t size, std::size_t at, const char* prefix)
{
    const auto length = std::strlen(prefix);
    return size - at >= length && std::memcmp(text + at, prefix, length) == 0;
}

// The position just after `terminator` at or after `from`, or `size`.
std::size_t skipPast(const char* text, std::size_t size, std::size_t from, const char* terminator)
{
    const auto length = std::strlen(terminator);
    for (auto at = from; at + length <= size; ++at)
        if (std::memcmp(text + at, terminator, length) == 0)
            return at + length;
    return size;
}

} // namespace

juce::String xmlShapeProblem(const char* text, std::size_t size, const XmlShapeLimits& limits)
{
    if (std::count(text, text + size, '&') > limits.maxReferences)
        return "XML of more than " + juce::String(limits.maxReferences) + " character references";
    int depth = 0;
    int elements = 0;
    std::size_t at = 0;
    while (at < size) {
        const auto* next = static_cast<const char*>(std::memchr(text + at, '<', size - at));
        if (next == nullptr)
            break;
        at = static_cast<std::size_t>(next - text);
        // Comments and CDATA are tested before the bare "<!", which they also begin with; in the
        // other order they would be refused as declarations.
        if (startsWith(text, size, at, "<!--")) {
            at = skipPast(text, size, at + 4, "-->");
        } else if (startsWith(text, size, at, "<![CDATA[")) {
            at = skipPast(text, size, at + 9, "]]>");
        } else if (startsWith(text, size, at, "<!")) {
            return "an XML document type declaration";
        } else if (startsWith(text, size, at, "<?")) {
            at = skipPast(text, size, at + 2, "?>");
        } else if (startsWith(text, size, at, "</")) {
            // A stray end tag leaves the depth at 0, so it can't go negative and hide later
            // nesting.
            if (depth > 0)
                --depth;
            at = skipPast(text, size, at + 2, ">");
        } else {
            if (++elements > limits.maxElements)
                return "XML of more than " + juce::String(limits.maxElements) + " elements";
            // A self-closing tag counts as a level until its "/>" is reached: with maxDepth 64,
            // one inside 64 open elements is refused.
            if (++depth > limits.maxDepth)
                return "XML nested deeper than " + juce::String(limits.maxDepth) + " levels";
            // To the tag's end, past quoted values that may hold "/>" or ">".
            char quote = 0;
            for (++at; at < size; ++at) {
                const char c = text[at];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    if (text[at - 1] == '/')
                        --depth;
                    break;
                }
            }
            ++at;
        }
    }
    return {};
}

} // namespace yemt

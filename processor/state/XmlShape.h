#pragma once
// A look at XML text before JUCE's parser sees it. juce::XmlDocument recurses
// once per nesting level and has no limit, so a settings file of a few
// hundred thousand nested elements overflowed the stack at every start; it
// copies the text read so far for every character reference it expands (a
// value of a few megabytes of them takes minutes), and expands entities of a
// document type declaration. One linear pass over the bytes finds how deep
// the elements nest, how many there are and how many references, and refuses
// any declaration; quoted attribute values, comments, CDATA and
// processing instructions are skipped as the parser skips them. Its counts are
// never below the parser's (text the parser would refuse may count more).
// Any thread; no shared state.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace yemt {

struct XmlShapeLimits {
    int maxDepth = 64;
    int maxElements = 4096;
    int maxReferences = 1024; // "&amp;", "&#65;"...
};

// Empty when the text keeps within the limits; else what it holds, as a
// phrase ("XML nested deeper than 64 levels").
juce::String xmlShapeProblem(const char* text, std::size_t size, const XmlShapeLimits& limits);

} // namespace yemt

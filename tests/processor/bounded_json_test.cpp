// The shared JSON reader refuses what would crash or confuse juce::JSON::parse
// (deep nesting, invalid UTF-8, oversized files) with a clear error, and parses
// everything else exactly as JUCE does.
#include "processor/files/BoundedJsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace bounded_json_test {

using yemt::parseBoundedJson;

// Checks the reader from its parts to the whole: first the UTF-8 validator and the nesting counter
// on their own, then parseBoundedJson on refused and accepted texts, and last the file reader,
// which adds the checks for presence and size. Tables of named cases print the name on failure, so
// one loop serves many inputs. The tests share no state, and limits are passed per call.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(BoundedJsonReader, Utf8ValidationFollowsTheStrictRules)
{
    // The overlong cases spell '/' (0x2F) in two and three bytes, ED A0 80 would be U+D800, and F4
    // 90 80 80 would be U+110000, one past the last code point.
    const Utf8Case cases[] = {
        {"ascii", "plain", true},
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x8E\xB5", true},
        {"stray continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "ok\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"0xFF byte", "\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yemt::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

TEST(BoundedJsonReader, NestingIsCountedOutsideStringsOnly)
{
    // The escaped quote doesn't end the string, so the brackets after it are still text and only
    // the outer brace counts: depth 1.
    const std::string inString = R"({"a": "[[[[{{{{\"[[["})";
    EXPECT_EQ(yemt::jsonNestingDepth(inString.data(), inString.size(), 100), 1);
    // Two arrays, an object and the array inside it are open at once: 4.
    const std::string nested = R"([[{"a": [1]}]])";
    EXPECT_EQ(yemt::jsonNestingDepth(nested.data(), nested.size(), 100), 4);
    // With a limit of 10 the count comes back as 11, one past the limit, not 1000.
    const std::string deep(1000, '[');
    EXPECT_EQ(yemt::jsonNestingDepth(deep.data(), deep.size(), 10), 11);
}

TEST(BoundedJsonReader, HostileTextsAreRefusedWithoutCrashing)
{
    // 50,000 nested brackets overflow juce::JSON::parse's recursion.
    const std::string deepArrays = std::string(50000, '[') + std::string(50000, ']');
    const std::string deepObjects = [] {
        std::string s;
        for (int i = 0; i < 50000; ++i)
            s += "{\"a\":";
        s += "1";
        s += std::string(50000, '}');
        return s;
    }();
    // The NUL case gives its length, 8 characters plus the NUL, because a std::string made from
    // the bare literal would stop before it.
    const struct {
        const char* name;
        std::string text;
        const char* errorStart;
    } cases[] = {
        {"deep arrays", deepArrays, "nesting deeper than"},
        {"deep objects", deepObjects, "nesting deeper than"},
        {"invalid UTF-8 in a string", "{\"k\": \"\xC0\xAF\"}", "invalid UTF-8"},
        {"NUL byte", std::string("{\"k\": 1}\0", 9), "NUL byte"},
        {"not JSON", "{\"k\": }", "parse error"},
    };
    for (const auto& c : cases) {
        const auto result = parseBoundedJson(c.text.data(), c.text.size());
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.error.startsWith(c.errorStart)) << c.name << ": " << result.error;
        // A refused text must leave no partial value behind.
        EXPECT_TRUE(result.value.isVoid()) << c.name;
    }
}

TEST(BoundedJsonReader, NestingAtTheLimitIsStillParsed)
{
    // The limit is inclusive: 8 levels parse, 9 are refused.
    yemt::BoundedJsonLimits limits;
    limits.maxNestingDepth = 8;
    const std::string atLimit = std::string(8, '[') + std::string(8, ']');
    EXPECT_TRUE(parseBoundedJson(atLimit.data(), atLimit.size(), limits).ok());
    const std::string over = std::string(9, '[') + std::string(9, ']');
    EXPECT_FALSE(parseBoundedJson(over.data(), over.size(), limits).ok());
}

TEST(BoundedJsonReader, ValidTextsParseAsJuceDoes)
{
    const auto withBom = std::string("\xEF\xBB\xBF") + R"({"caf\u00e9": "é", "n": [1, 2.5, true]})";
    const auto result = parseBoundedJson(withBom.data(), withBom.size());
    ASSERT_TRUE(result.isObject()) << result.error;
    EXPECT_EQ(result.value["café"].toString(), juce::String(juce::CharPointer_UTF8("\xC3\xA9")));
    EXPECT_EQ(static_cast<double>(result.value["n"][1]), 2.5);
    EXPECT_TRUE(result.value["n"][2].isBool());

    // JUCE's parser takes only an object or an array at the top.
    const auto scalar = parseBoundedJson(juce::String("42"));
    EXPECT_TRUE(scalar.error.startsWith("parse error")) << scalar.error;
    EXPECT_FALSE(scalar.isObject());
}

TEST(BoundedJsonReader, FilesAreCheckedForPresenceAndSize)
{
    // TemporaryFile only picks a name and creates nothing, so the first read finds no file.
    const juce::TemporaryFile temp(".json");
    const auto file = temp.getFile();
    EXPECT_EQ(yemt::readBoundedJsonFile(file).error, "missing file");

    ASSERT_TRUE(file.replaceWithText(R"({"a": 1})"));
    EXPECT_TRUE(yemt::readBoundedJsonFile(file).isObject());

    yemt::BoundedJsonLimits small;
    // The text written above is 8 bytes, twice this limit.
    small.maxBytes = 4;
    const auto tooLarge = yemt::readBoundedJsonFile(file, small);
    EXPECT_TRUE(tooLarge.error.startsWith("text too large")) << tooLarge.error;
}

} // namespace bounded_json_test

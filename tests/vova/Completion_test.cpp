// Code completion: the prefix at the cursor, the alias scanner (checked
// against the regular expressions it replaces) and LuaRuntime::complete.
#include "tests/vova/RuntimeFixture.h"

#include "vova/Completion.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace vova::test {
namespace Completion_test {

// The alias rules as two regular expressions: fine on short texts, which is
// all they are used for here (on long documents they overflow the stack).
std::map<std::string, std::string> aliasesByRegex(const std::string& text)
{
    // The identifier after the dot or colon may stand on a later line, as \s also matches line
    // breaks.
    static const std::regex member(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*)");
    static const std::regex plain(R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*))");
    std::map<std::string, std::string> aliases;
    // Members go first and overwrite, so the last member declaration of a name wins.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), member); it != std::sregex_iterator(); ++it)
        aliases[(*it)[1].str()] = (*it)[2].str();
    // This pattern matches member declarations as well, but emplace keeps a name that is already
    // there. A plain declaration therefore never replaces a member one, wherever it stands, and
    // among plain ones the first wins.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), plain); it != std::sregex_iterator(); ++it)
        aliases.emplace((*it)[1].str(), (*it)[2].str());
    return aliases;
}

TEST(CompletionScannerTest, AliasScannerFindsExactlyWhatTheRegularExpressionsFind)
{
    // Chosen so that random joins often come close to a declaration: split keywords, several kinds
    // of white space, digits that may not start a name, and a letter outside ASCII.
    const char* pieces[] = {"local", " ",      "  ",       "\n",  "\n\n", "\t", "\r\n", "=", "a",
                            "b",     "s",      "string",   ".",   ":",    "x1", "_y",   "9", "-",
                            "(",     "local ", "\nlocal ", " = ", "len",  "\v", "é"};
    // The fixed seed repeats the same texts on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        ASSERT_EQ(scanLocalAliases(text), aliasesByRegex(text)) << "text: [" << text << "]";
    }
}

TEST(CompletionScannerTest, AliasRulesForRepeatedAndOddDeclarations)
{
    struct Case {
        const char* text;
        std::map<std::string, std::string> aliases;
    };
    // In the case with 'b.' at the line end, the member pattern runs over the break and takes the
    // second 'local' as the member name, which uses up the start of the next declaration. Only the
    // plain pass then finds c. In the case with two 'local' words the first leads nowhere, as no
    // equals sign follows, and the search has to resume at the second.
    const Case cases[] = {
        {"local t = string\nlocal t = table", {{"t", "string"}}},
        {"local t = string.len\nlocal t = table.insert", {{"t", "table"}}},
        {"local t = table.insert\nlocal t = string", {{"t", "table"}}},
        {"local s = string", {{"s", "string"}}},
        {"  \n\t local s = string . len", {{"s", "string"}}},
        {"x = 1 local s = string", {}},
        {"local a, b = string, table", {}},
        {"local a = b.\nlocal c = d.e", {{"a", "b"}, {"c", "d"}}},
        {"local\n\nlocal x = y", {{"x", "y"}}},
        {"locals = string", {}},
        {"local function f() end", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanLocalAliases(c.text), c.aliases) << c.text;
}

TEST(CompletionScannerTest, PrefixAtCursor)
{
    struct Case {
        const char* code;
        int line;
        int column;
        const char* prefix;
    };
    const Case cases[] = {
        {"pri", 1, 4, "pri"},
        {"x = string.fo", 1, 14, "string.fo"},
        {"string.", 1, 8, "string."},
        {"a.b:c", 1, 6, "a.b:c"},
        {"pri", 0, 4, ""},
        {"pri", 1, 0, ""},
        {"abc\ndef", 2, 99, "def"},
        {"abc\ndef", 9, 3, "de"},
        {"abc\r\ndef", 1, 99, ""}, // the carriage return belongs to the line
        {"x = \xc3\xa9t\xc3\xa9", 1, 99, ""},
        {"\xc3\xa9tat", 1, 6, "tat"},
        {"print(y.z", 1, 10, "y.z"},
        {"", 1, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(identifierPrefixAtCursor(c.code, c.line, c.column), c.prefix) << c.code;
}

// Documents of this shape used to overflow the stack or take seconds.
TEST(CompletionScannerTest, LongDocumentsAreScannedWithoutRecursion)
{
    const std::string spaces(100000, ' ');
    EXPECT_TRUE(scanLocalAliases(spaces + "local").empty());
    const std::string feeds(100000, '\n');
    EXPECT_EQ(scanLocalAliases(feeds + "local s = string" + feeds).at("s"), "string");
    std::string declarations;
    for (int i = 0; i < 20000; ++i)
        declarations += "local v" + std::to_string(i) + " = t" + std::to_string(i) + ".f\n";
    EXPECT_EQ(scanLocalAliases(declarations).size(), 20000u);
    // Every line opens a declaration that never reaches its equals sign, so the scanner has to
    // give up and start again 50000 times.
    std::string half;
    for (int i = 0; i < 50000; ++i)
        half += "local\n";
    EXPECT_TRUE(scanLocalAliases(half).empty());
}

class CompletionTest : public RuntimeFixture {
protected:
    // Returns each item as label:kind, in the order the runtime gave them, so that callers can
    // check the sorting too.
    std::vector<std::string> labels(const std::string& code, int line, int column, int maxItems = 64)
    {
        CompletionRequest request;
        request.code = code;
        request.line = line;
        request.column = column;
        request.maxItems = maxItems;
        std::vector<std::string> result;
        for (const CompletionItem& item : runtime().complete(request))
            result.push_back(item.label + ":" + item.kind);
        return result;
    }

    bool has(const std::vector<std::string>& items, const std::string& item)
    {
        return std::find(items.begin(), items.end(), item) != items.end();
    }
};

TEST_F(CompletionTest, GlobalsMembersAndAliases)
{
    EXPECT_TRUE(has(labels("pri", 1, 4), "print:function"));
    EXPECT_EQ(labels("string.fo", 1, 10), std::vector<std::string>{"format:function"});
    EXPECT_EQ(labels("local s = string\ns.fo", 2, 5), std::vector<std::string>{"format:function"});
    // An alias made from a member stands for the table it was taken from, so s offers the members
    // of string here, not something about len.
    EXPECT_EQ(labels("local s = string.len\ns.fo", 2, 5), std::vector<std::string>{"format:function"});
    // The first plain declaration wins, so t is still string, which has nothing beginning with
    // 'ins'. With member declarations, as in the next check, the last one wins and t becomes
    // table.
    EXPECT_EQ(labels("local t = string\nlocal t = table\nt.ins", 3, 6), std::vector<std::string>{});
    EXPECT_EQ(labels("local t = string.len\nlocal t = table.insert\nt.ins", 3, 6),
              std::vector<std::string>{"insert:function"});
    EXPECT_TRUE(has(labels("cl", 1, 3), "clock:module"));
    run("my_number = 5");
    EXPECT_EQ(labels("my_n", 1, 5), std::vector<std::string>{"my_number:variable"});
    // A colon looks up members just as a dot does, and the label leaves out the part before it.
    EXPECT_EQ(labels("o:cre", 1, 6), std::vector<std::string>{"create:function"});
    auto all = labels("string.", 1, 8, 500);
    EXPECT_TRUE(has(all, "rep:function"));
    for (auto& item : all)
        item = item.substr(0, item.find(':'));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST_F(CompletionTest, OnlyOneLevelAndDottedGlobals)
{
    EXPECT_TRUE(labels("string.format.x", 1, 16).empty());
    // Everything before the last separator is looked up as one global name. That finds the key
    // 'a.b' here, but no global called 'string.format' above.
    run("_G['a.b'] = {c1 = 1}");
    EXPECT_EQ(labels("a.b.c", 1, 6), std::vector<std::string>{"c1:variable"});
    // There is no table q, so the whole prefix is matched against the global names, dot included.
    run("_G['q.r'] = 1");
    EXPECT_EQ(labels("q.r", 1, 4), std::vector<std::string>{"q.r:variable"});
    EXPECT_TRUE(labels("nosuch.x", 1, 9).empty());
    EXPECT_TRUE(labels(".pri", 1, 5).empty()); // a leading separator: only globals holding it
}

TEST_F(CompletionTest, LimitsCutDuringTraversalThenSort)
{
    run("for i = 1, 50 do _G['zz_item' .. i] = i end");
    // The walk stops at three items and sorts afterwards. Which three are found depends on the
    // table's own order, so only their number and sorting can be checked.
    auto three = labels("zz_", 1, 4, 3);
    ASSERT_EQ(three.size(), 3u);
    // With the kind attached, 'zz_item10:' would sort before 'zz_item1:', because '0' comes before
    // the colon.
    for (auto& item : three)
        item = item.substr(0, item.find(':')); // sorted by label alone
    EXPECT_TRUE(std::is_sorted(three.begin(), three.end()));
    // A limit of zero or less still yields one item.
    EXPECT_EQ(labels("zz_", 1, 4, 0).size(), 1u);
    EXPECT_EQ(labels("zz_", 1, 4, -7).size(), 1u);
    EXPECT_EQ(labels("zz_", 1, 4, 1000).size(), 50u);
    EXPECT_EQ(labels("", 1, 1, 0).size(), 1u);
    EXPECT_EQ(labels("zz_item1", 0, 5, 1000), labels("", 1, 1, 1000)); // line 0: empty prefix
}

TEST_F(CompletionTest, MetatablesAddNothingAndNonStringKeysAreSkipped)
{
    // Only the table's own string keys are offered: inherited is left out, and so are the keys 1
    // and true. A key with a zero byte inside is shown only up to that byte.
    run("t = setmetatable({own = 1, [1] = 'x', [true] = 2}, {__index = {inherited = 1}}) "
        "_G['with\\0zero'] = 1");
    EXPECT_EQ(labels("t.", 1, 3), std::vector<std::string>{"own:variable"});
    EXPECT_TRUE(has(labels("with", 1, 5), "with:variable"));
}

TEST_F(CompletionTest, RaisingGlobalIndexGivesNoItemsAndLeavesTheStack)
{
    // Looking up a missing global now raises inside the completion itself. The request has to
    // swallow that and clear the stack, and a hundred rounds would add up anything left behind.
    run("setmetatable(_G, {__index = function(_, k) error('no ' .. k) end})");
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(labels("nosuch.fo", 1, 10).empty());
        EXPECT_TRUE(has(labels("pri", 1, 4), "print:function"));
    }
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

// Stopping a table walk early leaves its key and value on the Lua stack unless they are removed,
// which a single request might not show.
TEST_F(CompletionTest, RepeatedRequestsAtTheLimitLeaveTheStack)
{
    for (int i = 0; i < 1000; ++i)
        labels("", 1, 1, 2);
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

TEST_F(CompletionTest, LongDocumentCompletesWithoutCrashing)
{
    const std::string document = std::string(100000, ' ') + "\n" + std::string(10000, '\n') + "local s = string\ns.fo";
    EXPECT_EQ(labels(document, 10003, 5), std::vector<std::string>{"format:function"});
}

} // namespace Completion_test
} // namespace vova::test

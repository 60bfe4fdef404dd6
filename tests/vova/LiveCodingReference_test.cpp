// docs/live-coding.md is the scripts' reference. Every function and table a
// new interpreter gives a script must have an entry there, and every example
// in it must run: the names are read from the interpreter itself, so a
// function added without an entry fails here, and so does an example that no
// longer runs.
//
// An entry is a level-3 heading ("### "); each name in backticks in it is
// documented, read up to its argument list, with "a:b" taken as "a.b". An
// example is a fenced block opened with "```lua"; each heading's section
// holds at least one. A line "print(...) -- text" says what it prints: the
// text, its words as print separates them, is one of the example's console
// lines, in the order the comments come. The README and the other documents
// are held to the same: any ```lua block in them runs too.
#include "tests/support/TestFolders.h"
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vova::test {
namespace LiveCodingReference_test {

struct Example {
    std::string heading;
    int line = 0;
    std::string code;
    std::vector<std::string> expectedLines; // from "print(...) -- text", in order
};

struct Section {
    std::string heading;
    int line = 0;
    int examples = 0;
};

struct Reference {
    std::set<std::string> names;
    std::vector<Section> sections;
    std::vector<Example> examples;
};

// The names in backticks in one heading, each up to its argument list.
std::vector<std::string> headingNames(const std::string& heading)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = heading.find('`', at)) != std::string::npos) {
        const std::size_t end = heading.find('`', at + 1);
        if (end == std::string::npos)
            break;
        std::string name = heading.substr(at + 1, end - at - 1);
        name = name.substr(0, name.find('('));
        for (char& c : name)
            if (c == ':')
                c = '.';
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (!name.empty())
            names.push_back(name);
        at = end + 1;
    }
    return names;
}

// The words of a line, one space between each: print separates its
// arguments with tabs, a comment with spaces.
std::string words(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    std::string out;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// What a "print(...) -- text" line says it prints.
std::optional<std::string> statedOutput(const std::string& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 6, "print(") != 0)
        return std::nullopt;
    const auto comment = line.rfind(") -- ");
    if (comment == std::string::npos)
        return std::nullopt;
    return words(line.substr(comment + 5));
}

Reference readReference(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    Reference reference;
    std::string text;
    int number = 0;
    bool inExample = false;
    bool inOtherFence = false;
    Example example;
    while (std::getline(in, text)) {
        ++number;
        if (inExample) {
            if (text.rfind("```", 0) == 0) {
                reference.examples.push_back(example);
                inExample = false;
            } else {
                example.code += text + "\n";
                if (auto expected = statedOutput(text))
                    example.expectedLines.push_back(*expected);
            }
            continue;
        }
        if (inOtherFence) {
            inOtherFence = text.rfind("```", 0) != 0;
            continue;
        }
        if (text.rfind("```lua", 0) == 0) {
            inExample = true;
            example = Example{reference.sections.empty() ? std::string("(before any entry)")
                                                         : reference.sections.back().heading,
                              number + 1,
                              {},
                              {}};
            if (!reference.sections.empty())
                ++reference.sections.back().examples;
            continue;
        }
        if (text.rfind("```", 0) == 0) {
            inOtherFence = true;
            continue;
        }
        if (text.rfind("### ", 0) == 0) {
            reference.sections.push_back({text.substr(4), number, 0});
            for (const auto& name : headingNames(text))
                reference.names.insert(name);
        }
    }
    EXPECT_FALSE(inExample) << path << ": an example is not closed";
    return reference;
}

std::string referencePath()
{
    return std::string(yemt::test::sourceFolder()) + "/docs/live-coding.md";
}

// Every name the interpreter gives a script, one a line: the globals that
// plain Lua 5.4 does not have (and print, which the runtime replaces), and
// every function and table under the runtime's own tables, walked by their
// string keys (a table met before, an alias, is named but not walked again;
// the metatables' "__" keys are not a script's to call). A sprocket's
// methods are reached through one made for the purpose.
constexpr const char* kListNames = R"lua(
local standard = {}
for name in string.gmatch([[_G _VERSION assert collectgarbage coroutine debug dofile error getmetatable io
  ipairs load loadfile math next os package pairs pcall print rawequal rawget rawlen rawset require select
  setmetatable string table tonumber tostring type utf8 warn xpcall]], "%S+") do
  standard[name] = true
end
local seen, out = {}, { "print" }
local function walk(path, t)
  seen[t] = true
  local keys = {}
  for k, v in pairs(t) do
    if type(k) == "string" and k:sub(1, 2) ~= "__" and (type(v) == "function" or type(v) == "table") then
      keys[#keys + 1] = k
    end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do
    local v = rawget(t, k)
    out[#out + 1] = path .. "." .. k
    if type(v) == "table" and not seen[v] then walk(path .. "." .. k, v) end
  end
end
local globals = { "o", "vova", "clock", "metro", "util", "musicutil", "sequins", "lattice" }
local listed = {}
for _, name in ipairs(globals) do listed[name] = true end
local others = {}
for k in pairs(_G) do
  if type(k) == "string" and not standard[k] and not listed[k] then others[#others + 1] = k end
end
table.sort(others)
for _, name in ipairs(others) do globals[#globals + 1] = name end
for _, name in ipairs(globals) do
  local value = rawget(_G, name)
  out[#out + 1] = name
  if type(value) == "table" and not seen[value] then walk(name, value) end
end
walk("sprocket", getmetatable(lattice:new():new_sprocket({})))
for _, name in ipairs(out) do print(name) end
)lua";

class LiveCodingReference : public RuntimeFixture {
protected:
    // Each example on a fresh interpreter over the in-memory looper, then two
    // seconds of its clocks and metros, whose callbacks must not fail.
    void runExamples(const std::string& file, const std::vector<Example>& examples)
    {
        for (const auto& example : examples) {
            SCOPED_TRACE(file + ":" + std::to_string(example.line) + " (" + example.heading + ")");
            build(nullptr);
            console.clear();
            errors.clear();
            const RunResult result = runtime().runChunk(example.code, "=example");
            EXPECT_TRUE(result.ok) << result.message << "\n" << result.traceback << "\n" << example.code;
            for (int step = 0; step < 40 && result.ok; ++step)
                advanceAndPump(0.05);
            EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front()) << "\n" << example.code;
            for (const auto& line : console)
                EXPECT_NE(line.stream, "stderr") << line.text;

            std::vector<std::string> lines;
            for (const auto& line : printed())
                lines.push_back(words(line));
            auto from = lines.begin();
            for (const auto& expected : example.expectedLines) {
                const auto found = std::find(from, lines.end(), expected);
                std::ostringstream seen;
                for (const auto& line : lines)
                    seen << "\n  " << line;
                EXPECT_TRUE(found != lines.end())
                    << "the example says it prints \"" << expected << "\"; its console, in order:" << seen.str();
                if (found != lines.end())
                    from = found + 1;
            }
        }
    }
};

TEST_F(LiveCodingReference, EveryFunctionAndTableHasAnEntry)
{
    const Reference reference = readReference(referencePath());
    run(kListNames);
    const std::vector<std::string> names = printed();
    ASSERT_GT(names.size(), 100u) << "the walk found too few names to be the runtime's";
    std::vector<std::string> missing;
    for (const auto& name : names)
        if (reference.names.count(name) == 0)
            missing.push_back(name);
    std::ostringstream list;
    for (const auto& name : missing)
        list << "\n  " << name;
    EXPECT_TRUE(missing.empty()) << "docs/live-coding.md has no entry (a \"### `name(...)`\" heading) for:"
                                 << list.str();
}

TEST_F(LiveCodingReference, EveryEntryHasAnExampleAndEveryExampleRuns)
{
    const Reference reference = readReference(referencePath());
    ASSERT_FALSE(reference.sections.empty());
    for (const auto& section : reference.sections)
        EXPECT_GT(section.examples, 0) << "docs/live-coding.md:" << section.line << " \"" << section.heading
                                       << "\" has no ```lua example";

    ASSERT_FALSE(reference.examples.empty());
    runExamples("docs/live-coding.md", reference.examples);
}

// A script shown in the README or another document runs as well.
TEST_F(LiveCodingReference, ExamplesInTheOtherDocumentsRun)
{
    const std::filesystem::path source(yemt::test::sourceFolder());
    std::vector<std::filesystem::path> documents{source / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md" && entry.path().filename() != "live-coding.md")
            documents.push_back(entry.path());
    ASSERT_GE(documents.size(), 4u) << "the README and the documents beside the reference";
    for (const auto& document : documents) {
        ASSERT_TRUE(std::filesystem::is_regular_file(document)) << document;
        runExamples(std::filesystem::relative(document, source).string(), readReference(document.string()).examples);
    }
}

} // namespace LiveCodingReference_test
} // namespace vova::test

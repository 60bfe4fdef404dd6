#include "vova/Completion.h"

#include <algorithm>
#include <optional>

namespace vova {
namespace {

// The white space of the C locale, which is what \s means to a regex.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isPrefixChar(char c)
{
    return isIdentifierChar(c) || c == '.' || c == ':';
}

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    return pos;
}

// End of the identifier that starts at pos, or nullopt when none does.
std::optional<std::size_t> identifierEnd(std::string_view text, std::size_t pos)
{
    if (pos >= text.size() || !isIdentifierStart(text[pos]))
        return std::nullopt;
    ++pos;
    while (pos < text.size() && isIdentifierChar(text[pos]))
        ++pos;
    return pos;
}

struct Declaration {
    std::string_view name;
    std::string_view target;
    std::size_t end = 0;
};

// `local NAME = TARGET` (plain) or `local NAME = TARGET [.:] MEMBER` (member
// form), starting exactly at pos. Every piece is a maximal run of its
// character class, so there is one way to read it: no backtracking.
std::optional<Declaration> declarationAt(std::string_view text, std::size_t pos, bool memberForm)
{
    if (text.substr(pos, 5) != "local")
        return std::nullopt;
    std::size_t p = pos + 5;
    const std::size_t nameStart = skipSpace(text, p);
    if (nameStart == p)
        return std::nullopt;
    const auto nameEnd = identifierEnd(text, nameStart);
    if (!nameEnd)
        return std::nullopt;
    p = skipSpace(text, *nameEnd);
    if (p >= text.size() || text[p] != '=')
        return std::nullopt;
    const std::size_t targetStart = skipSpace(text, p + 1);
    const auto targetEnd = identifierEnd(text, targetStart);
    if (!targetEnd)
        return std::nullopt;
    Declaration declaration{text.substr(nameStart, *nameEnd - nameStart),
                            text.substr(targetStart, *targetEnd - targetStart), *targetEnd};
    if (!memberForm)
        return declaration;
    p = skipSpace(text, *targetEnd);
    if (p >= text.size() || (text[p] != '.' && text[p] != ':'))
        return std::nullopt;
    const auto memberEnd = identifierEnd(text, skipSpace(text, p + 1));
    if (!memberEnd)
        return std::nullopt;
    declaration.end = *memberEnd;
    return declaration;
}

// Every declaration that begins the text or follows a line feed (with only
// white space between), left to right, each search going on after the
// previous match. A line feed inside a white-space run leads to the same
// place as any other line feed of that run, so each run is tried once.
template <typename Visit>
void forEachDeclaration(std::string_view text, bool memberForm, Visit visit)
{
    std::size_t pos = skipSpace(text, 0);
    if (auto found = declarationAt(text, pos, memberForm)) {
        visit(*found);
        pos = found->end;
    }
    while (pos < text.size()) {
        while (pos < text.size() && !isSpace(text[pos]))
            ++pos;
        bool runHasLineFeed = false;
        while (pos < text.size() && isSpace(text[pos])) {
            runHasLineFeed = runHasLineFeed || text[pos] == '\n';
            ++pos;
        }
        if (!runHasLineFeed)
            continue;
        if (auto found = declarationAt(text, pos, memberForm)) {
            visit(*found);
            pos = found->end;
        }
    }
}

} // namespace

std::size_t cursorOffset(std::string_view code, std::int32_t line, std::int32_t column)
{
    if (line < 1 || column < 1)
        return code.size();
    std::size_t lineStart = 0;
    for (std::int32_t current = 1; current < line; ++current) {
        const std::size_t feed = code.find('\n', lineStart);
        if (feed == std::string_view::npos)
            break; // past the last line: stay on the last line
        lineStart = feed + 1;
    }
    std::size_t lineEnd = code.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
        lineEnd = code.size();
    const std::size_t lineLength = lineEnd - lineStart;
    return lineStart + std::min<std::size_t>(static_cast<std::size_t>(column) - 1, lineLength);
}

std::string identifierPrefixAtCursor(std::string_view code, std::int32_t line, std::int32_t column)
{
    if (line < 1 || column < 1)
        return {};
    const std::size_t cursor = cursorOffset(code, line, column);
    std::size_t start = cursor;
    while (start > 0 && isPrefixChar(code[start - 1]))
        --start;
    return std::string(code.substr(start, cursor - start));
}

std::map<std::string, std::string> scanLocalAliases(std::string_view text)
{
    std::map<std::string, std::string> aliases;
    forEachDeclaration(text, true, [&](const Declaration& declaration) {
        aliases[std::string(declaration.name)] = std::string(declaration.target);
    });
    forEachDeclaration(text, false, [&](const Declaration& declaration) {
        aliases.emplace(std::string(declaration.name), std::string(declaration.target));
    });
    return aliases;
}

} // namespace vova

#pragma once
// Code completion types and the text scanning half of completion. The half
// that reads the interpreter lives in LuaRuntime::complete.
//
// Everything here is linear in the length of the code: the browser sends the
// whole document on every keystroke, so nothing may backtrack or recurse per
// character.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vova {

struct CompletionRequest {
    std::string requestId;   // echoed by the dispatcher, unused here
    std::string code;        // the whole text of the edited file
    std::int32_t line = 1;   // cursor line, 1-based
    std::int32_t column = 1; // cursor column, 1-based, in bytes of the line
    std::string filename;    // unused here
    std::int32_t maxItems = 64;
};

struct CompletionItem {
    std::string label;
    std::string kind; // "function", "module" (a table) or "variable"
    std::string detail;
    std::string insertText;
};

// Byte offset of the cursor in code; code.size() when line or column is
// below 1 (the whole code lies in front of the cursor then).
std::size_t cursorOffset(std::string_view code, std::int32_t line, std::int32_t column);

// The chain of identifier characters (letters, digits, '_', '.', ':') that
// ends at the cursor; empty when line or column is below 1.
std::string identifierPrefixAtCursor(std::string_view code, std::int32_t line, std::int32_t column);

// Aliases declared as `local x = y` or `local x = y.z` / `y:z` at the start
// of a line. A member-form declaration wins over a plain one; among member
// forms the last wins, among plain forms the first.
std::map<std::string, std::string> scanLocalAliases(std::string_view text);

} // namespace vova

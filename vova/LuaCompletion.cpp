// The half of code completion that reads the interpreter: the keys of the
// global table, or of the global table named in front of a "." or ":".
#include "vova/LuaRuntime.h"
#include "vova/LuaSupport.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vova {
namespace {

// Carries the request into the protected call and the results out of it, by pointer. The name,
// prefix and item list are borrowed from the caller and must outlive that call.
struct KeyCollection {
    const char* baseName = nullptr; // nullptr: the global table itself
    std::string_view prefix;
    std::size_t limit = 1;
    std::vector<CompletionItem>* items = nullptr;
    bool outOfMemory = false;
};

const char* kindOf(int luaType)
{
    if (luaType == LUA_TFUNCTION)
        return "function";
    if (luaType == LUA_TTABLE)
        return "module";
    return "variable";
}

// Building the label or growing the vector can throw, and a C++ exception must not travel through
// Lua's C frames. The failure is turned into false here and reported through outOfMemory.
bool appendItem(KeyCollection& collection, const char* label, std::size_t length, int valueType) noexcept
{
    try {
        collection.items->push_back(CompletionItem{std::string(label, length), kindOf(valueType), {}, {}});
        return true;
    } catch (...) {
        return false;
    }
}

// Runs inside a protected call: the base name is looked up with ordinary
// global access, so a script's __index on _G may run (and raise) here.
int collectKeys(lua_State* L)
{
    auto& collection = *static_cast<KeyCollection*>(lua_touserdata(L, 1));
    // The registry slot gives the global table without running script code; only a named base goes
    // through a lookup that may.
    if (collection.baseName == nullptr)
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    else
        lua_getglobal(L, collection.baseName);
    // A base that is missing or not a table ends the call normally with no items, which the caller
    // can tell apart from a lookup that raised.
    if (!lua_istable(L, -1))
        return 0;
    const int table = lua_gettop(L);
    lua_pushnil(L);
    // The limit is tested before lua_next, so a full list stops without fetching another pair. It
    // counts matches in table order; sorting comes afterwards.
    while (collection.items->size() < collection.limit && lua_next(L, table) != 0) {
        // The type is tested before lua_tolstring because that call converts a number key in
        // place, which would confuse the next lua_next.
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            // The label stops at the first zero byte: the key "ab\0cd" is offered as "ab".
            const std::size_t labelLength = strnlen(key, length);
            const std::string_view label(key, labelLength);
            if (label.substr(0, collection.prefix.size()) == collection.prefix
                && !appendItem(collection, key, labelLength, lua_type(L, -1))) {
                collection.outOfMemory = true;
                return 0;
            }
        }
        // Drops the value and keeps the key, which lua_next needs to find the following pair.
        lua_pop(L, 1);
    }
    return 0;
}

// nullopt when a script error (or a lack of memory) stopped the reading.
std::optional<std::vector<CompletionItem>> collect(lua_State* L, const char* baseName, std::string_view prefix,
                                                   int limit)
{
    std::vector<CompletionItem> items;
    if (L == nullptr)
        return std::nullopt;
    KeyCollection collection;
    collection.baseName = baseName;
    collection.prefix = prefix;
    // At least one item is allowed, so a zero or negative limit cannot turn into a huge unsigned
    // one.
    collection.limit = static_cast<std::size_t>(std::max(limit, 1));
    collection.items = &items;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, collectKeys);
    lua_pushlightuserdata(L, &collection);
    LuaFailure failure;
    const bool ok = callProtected(L, 1, 0, failure);
    // Puts the stack back to its height on entry, whether the call succeeded or failed.
    lua_settop(L, top);
    if (!ok || collection.outOfMemory)
        return std::nullopt;
    std::sort(items.begin(), items.end(),
              [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
    return items;
}

} // namespace

// A failed reading looks the same as no match here: both give an empty list.
std::vector<CompletionItem> LuaRuntime::collectGlobalCompletions(const std::string& prefix, int limit)
{
    return collect(state_, nullptr, prefix, limit).value_or(std::vector<CompletionItem>{});
}

std::vector<CompletionItem> LuaRuntime::collectMemberCompletions(const std::string& base, const std::string& prefix,
                                                                 int limit)
{
    return collect(state_, base.c_str(), prefix, limit).value_or(std::vector<CompletionItem>{});
}

// Splits the text at the cursor on its last separator and asks for members first: "o.cr" looks for
// keys starting with "cr" in the global "o". Local aliases are tried only when that reading
// succeeds but finds nothing.
std::vector<CompletionItem> LuaRuntime::complete(const CompletionRequest& request)
{
    try {
        const int limit = request.maxItems < 2 ? 1 : request.maxItems;
        const std::string prefix = identifierPrefixAtCursor(request.code, request.line, request.column);
        const std::size_t separator = prefix.find_last_of(".:");
        if (separator == std::string::npos || separator == 0)
            return collectGlobalCompletions(prefix, limit);
        const std::string base = prefix.substr(0, separator);
        const std::string member = prefix.substr(separator + 1);

        const auto members = collect(state_, base.c_str(), member, limit);
        if (!members)
            return {}; // the lookup raised: nothing, rather than a guess
        if (!members->empty())
            return *members;

        const std::string_view code(request.code);
        // Only the code before the cursor is scanned, so a local declared further down does not
        // count as an alias.
        const auto aliases = scanLocalAliases(code.substr(0, cursorOffset(code, request.line, request.column)));
        const auto alias = aliases.find(base);
        if (alias != aliases.end())
            return collectMemberCompletions(alias->second, member, limit);
        return collectGlobalCompletions(prefix, limit);
    } catch (...) {
        // Whatever was thrown on the way, the caller gets an empty list instead of an exception.
        return {};
    }
}

} // namespace vova

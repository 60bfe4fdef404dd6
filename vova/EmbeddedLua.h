#pragma once
// The Lua files compiled into the program: the four core modules that
// `require` always takes from here, the clock and metro boot script and the
// prelude.
#include <string_view>
#include <vector>

namespace vova {

struct EmbeddedLuaModule {
    std::string_view moduleName; // what scripts pass to require
    std::string_view chunkName;  // names the file in error positions
    std::string_view source;
};

// A file by its short name ("lattice", "clock_metro", "prelude"...); empty
// when there is none. Generated at build time.
std::string_view embeddedLuaFile(std::string_view name);

// lattice, musicutil, sequins, util, in this order.
const std::vector<EmbeddedLuaModule>& embeddedCoreModules();

} // namespace vova

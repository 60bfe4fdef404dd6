/*
 * Builds the list of core modules once, on the first call, and hands out the same vector by
 * reference from then on.
 */
#include "vova/EmbeddedLua.h"

namespace vova {

const std::vector<EmbeddedLuaModule>& embeddedCoreModules()
{
    static const std::vector<EmbeddedLuaModule> modules = {
        {"lattice", "@core/lattice.lua", embeddedLuaFile("lattice")},
        {"musicutil", "@core/musicutil.lua", embeddedLuaFile("musicutil")},
        {"sequins", "@core/sequins.lua", embeddedLuaFile("sequins")},
        {"util", "@core/util.lua", embeddedLuaFile("util")},
    };
    return modules;
}

} // namespace vova

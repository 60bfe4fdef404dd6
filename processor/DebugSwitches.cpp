/*
 * Each switch stores its first answer in a function-local static, which C++ initialises once even
 * when threads race, so later calls skip the environment lookup.
 */
#include "processor/DebugSwitches.h"

#include <cstdlib>

namespace yemt {
namespace {

bool switchOn(const char* name)
{
    const char* value = std::getenv(name);
    // Only the first character counts: "01" is off, "false" is on.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

} // namespace

bool isOverrunDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_OVERRUNS");
    return on;
}

bool isDuplicateDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_DUPLICATE");
    return on;
}

bool isGridPatternDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_MONOME_PATTERN");
    return on;
}

bool isLogDebugEnabled()
{
    static const bool on = switchOn("YEMT_DEBUG_LOG");
    return on;
}

} // namespace yemt

/*
 * Maps an environment variable to a small profile number, falling back to 0 for text it does not
 * know.
 */
#include "processor/control/ControlProfile.h"

#include <juce_core/juce_core.h>

std::uint8_t readControlProfileFromEnvironment()
{
    const auto value = juce::SystemStats::getEnvironmentVariable("YEMT_CONTROL_PROFILE", {}).toLowerCase();
    if (value == "smooth")
        return 1;
    if (value == "lowcpu" || value == "low_cpu")
        return 2;
    return 0;
}

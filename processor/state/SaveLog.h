#pragma once
// The "[save] " lines of the state's save and restore.

#include <juce_core/juce_core.h>

namespace yemt {

inline void logSave(const juce::String& text)
{
    juce::Logger::writeToLog("[save] " + text);
}

} // namespace yemt

#pragma once
// The saved state a settings file holds, as text ("" when it holds none); a
// read that fails is a test failure.
#include "app/SettingsFileState.h"

#include <gtest/gtest.h>

#include <string>

namespace yemt::test {

inline std::string savedStateText(SettingsFile& settings)
{
    std::string text;
    juce::String error;
    if (auto state = settings.getSavedState())
        EXPECT_TRUE(state->read(text, error)) << error;
    return text;
}

} // namespace yemt::test

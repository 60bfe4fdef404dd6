#include "processor/files/SettingsDirectory.h"

namespace yemt {

namespace {

// juce::File asserts on a relative path and then treats it as relative to the
// root folder; resolve it against the working directory instead.
juce::File fileFromUserPath(const juce::String& path)
{
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

} // namespace

juce::File getSettingsDirectory()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable("YEMT_SETTINGS_DIR", {});
    if (fromEnvironment.isNotEmpty()) {
        const auto folder = fileFromUserPath(fromEnvironment);
        if (!folder.isDirectory())
            folder.createDirectory(); // failure shows up in the file operations that follow
        return folder;
    }

    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("YEMT");
    if (appData.isDirectory() || appData.createDirectory().wasOk())
        return appData;

    const auto local = juce::File::getCurrentWorkingDirectory().getChildFile("YEMT");
    local.createDirectory();
    return local;
}

} // namespace yemt

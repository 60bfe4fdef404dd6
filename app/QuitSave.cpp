#include "app/QuitSave.h"

#include "app/SettingsFileState.h"
#include "processor/YEMTProcessor.h"

namespace yemt {

namespace {

constexpr const char* kNotSavedTitle = "The looper's state could not be saved";

QuitDecision askUser(const juce::String& problem)
{
    juce::Logger::writeToLog("[save] not saved for the quit: " + problem);
    return {false, kNotSavedTitle, problem};
}

} // namespace

QuitDecision saveForQuit(YEMTProcessor* processor, SettingsFile& settings)
{
    // The usual way makes the whole state first, then writes it: for a large
    // session most of the quit. Written as it is made, nothing is left to do.
    if (processor != nullptr && saveStateIntoSettingsFileForQuit(*processor, settings))
        return {true, {}, {}};
    juce::String error;
    if (processor != nullptr && !saveStateToSettings(*processor, settings, &error))
        return askUser(error + ".");
    if (settings.needsToBeSaved() && !settings.saveBeforeQuitting(&error))
        return askUser("The settings file " + settings.getFile().getFullPathName() + " could not be written: " + error
                       + ". It keeps the state saved before.");
    return {true, {}, {}};
}

QuitDecision saveElsewhereForQuit(YEMTProcessor& processor, const juce::File& file)
{
    const auto outcome = saveStateToFile(processor, file);
    if (!outcome.ok)
        return askUser(outcome.message);
    juce::Logger::writeToLog("[save] state saved for the quit to " + file.getFullPathName());
    return {true, outcome.title, outcome.message};
}

} // namespace yemt

#include "app/QuitSave.h"

#include "app/SettingsFileState.h"
#include "processor/YEMTProcessor.h"

#include <iostream>

namespace yemt {

namespace {

constexpr const char* kNotSavedTitle = "The looper's state could not be saved";

QuitDecision askUser(const juce::String& problem)
{
    juce::Logger::writeToLog("[save] not saved for the quit: " + problem);
    return {false, kNotSavedTitle, problem, {}};
}

// Brings in what the editor and the looper still had under way, waiting for
// it until the deadline; what it could not is named in the answer and said
// where a quit by signal is seen too.
juce::StringArray finishOperations(YEMTProcessor& processor, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    juce::StringArray notKept;
    // The archive first: it replaces the loops the others would add to.
    if (auto* editor = dynamic_cast<QuitWaiter*>(processor.getActiveEditor()))
        notKept.addArray(editor->finishOperationsForQuit(deadline));
    notKept.addArray(processor.finishLoopOperationsForQuit(deadline));
    if (!notKept.isEmpty()) {
        const auto text = notKept.joinIntoString("; ");
        juce::Logger::writeToLog("[save] not kept at the quit (not done within "
                                 + juce::String(static_cast<double>(wait.count()) / 1000.0, 1) + " s): " + text);
        std::cerr << "YEMT: quitting without what was still under way, not in the saved state: " << text << std::endl;
    }
    return notKept;
}

QuitDecision save(YEMTProcessor* processor, SettingsFile& settings)
{
    // The usual way makes the whole state first, then writes it: for a large
    // session most of the quit. Written as it is made, nothing is left to do.
    if (processor != nullptr && saveStateIntoSettingsFileForQuit(*processor, settings))
        return {true, {}, {}, {}};
    juce::String error;
    if (processor != nullptr && !saveStateToSettings(*processor, settings, &error))
        return askUser(error + ".");
    if (settings.needsToBeSaved() && !settings.saveBeforeQuitting(&error))
        return askUser("The settings file " + settings.getFile().getFullPathName() + " could not be written: " + error
                       + ". It keeps the state saved before.");
    return {true, {}, {}, {}};
}

} // namespace

QuitDecision saveForQuit(YEMTProcessor* processor, SettingsFile& settings, std::chrono::milliseconds wait)
{
    juce::StringArray notKept;
    if (processor != nullptr)
        notKept = finishOperations(*processor, wait);
    auto decision = save(processor, settings);
    decision.notKept = std::move(notKept);
    return decision;
}

QuitDecision saveElsewhereForQuit(YEMTProcessor& processor, const juce::File& file)
{
    const auto outcome = saveStateToFile(processor, file);
    if (!outcome.ok)
        return askUser(outcome.message);
    juce::Logger::writeToLog("[save] state saved for the quit to " + file.getFullPathName());
    return {true, outcome.title, outcome.message, {}};
}

} // namespace yemt

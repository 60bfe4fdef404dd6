#pragma once
// What quitting the stand-alone app does with the looper's state: it goes into
// the settings file, and the file is written there and then, while the window
// is still open to say that it could not be (a full disk). The close button
// then offers to save the session into a state file elsewhere, to quit anyway
// or to keep running; a quit by signal says so on stderr and ends with a
// failure status. Nothing quits silently without its loops.
// Message thread.

#include <juce_core/juce_core.h>

class YEMTProcessor;

namespace yemt {

class SettingsFile;

struct QuitDecision {
    // Everything is on the disk: quit. Otherwise tell the user what went
    // wrong and ask kQuitQuestion.
    bool quit = false;
    juce::String title;
    juce::String problem;
};

constexpr const char* kQuitQuestion = "Save the session to a state file elsewhere (another disk), quit anyway (the "
                                      "next start restores the state saved before), or keep running?";

// The choices when the state could not be saved, in the order of JUCE's
// yes/no/cancel box (answers 1, 2 and 0).
constexpr const char* kQuitSaveElsewhere = "Save elsewhere...";
constexpr const char* kQuitAnyway = "Quit anyway";
constexpr const char* kQuitKeepRunning = "Keep running";

// Saves the looper's state (when there is a looper) into the settings and
// writes the settings file. On failure the file on the disk is as it was and
// the settings still hold the new state, for a later write.
QuitDecision saveForQuit(YEMTProcessor* processor, SettingsFile& settings);

// The answer "save elsewhere": the session into the state file the user
// chose; quit once it is there, else ask again.
QuitDecision saveElsewhereForQuit(YEMTProcessor& processor, const juce::File& file);

} // namespace yemt

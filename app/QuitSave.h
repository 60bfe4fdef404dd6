#pragma once
// What quitting the stand-alone app does with the looper's state: it goes into
// the settings file, and the file is written there and then, while the window
// is still open to say that it could not be (a full disk). The close button
// then offers to save the session into a state file elsewhere, to quit anyway
// or to keep running; a quit by signal says so on stderr and ends with a
// failure status. Nothing quits silently without its loops.
// Message thread.

#include <juce_core/juce_core.h>

#include <chrono>

class YEMTProcessor;

namespace yemt {

class SettingsFile;

struct QuitDecision {
    // Everything is on the disk: quit. Otherwise tell the user what went
    // wrong and ask kQuitQuestion.
    bool quit = false;
    juce::String title;
    juce::String problem;
    // What was still under way when the quit came and not done within its
    // wait (a file being loaded, decoded or copied): not in the saved state.
    juce::StringArray notKept;
};

// How long a quit waits for a loop operation still under way (a state file
// or session archive being read, a dropped file being decoded, a duplicate
// being copied) before it saves without it and says so. A musician who quits
// right after starting one waits for it; a load of gigabytes on a slow disk
// is not waited for without end.
constexpr std::chrono::milliseconds kQuitWaitForOperations{20000};

constexpr const char* kQuitQuestion = "Save the session to a state file elsewhere (another disk), quit anyway (the "
                                      "next start restores the state saved before), or keep running?";

// The choices when the state could not be saved, in the order of JUCE's
// yes/no/cancel box (answers 1, 2 and 0).
constexpr const char* kQuitSaveElsewhere = "Save elsewhere...";
constexpr const char* kQuitAnyway = "Quit anyway";
constexpr const char* kQuitKeepRunning = "Keep running";

// Saves the looper's state (when there is a looper) into the settings and
// writes the settings file. On failure the file on the disk is as it was and
// the settings still hold the new state, for a later write. The loop
// operations still under way are waited for first (up to `wait`) and brought
// in; what did not finish is in notKept and said on stderr and in the log.
QuitDecision saveForQuit(YEMTProcessor* processor, SettingsFile& settings,
                         std::chrono::milliseconds wait = kQuitWaitForOperations);

// The answer "save elsewhere": the session into the state file the user
// chose; quit once it is there, else ask again.
QuitDecision saveElsewhereForQuit(YEMTProcessor& processor, const juce::File& file);

} // namespace yemt

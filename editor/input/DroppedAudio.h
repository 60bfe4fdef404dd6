#pragma once
// DroppedAudio: audio dropped on the window (one file, or a text naming a path
// or a file URL) imported into the selected loop. The header is checked at
// once; the decoding runs beside the message thread and the loop takes the
// audio when it is done, with a status message for each outcome.
//
// Threads: message thread only; the import's end arrives on it too. The
// window stays the drop target and hands the drops on.

#include "engine/EngineTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class LoopManager;
namespace yemt {
class Looper;
}

namespace yemt {

struct LoopControlState;

class DroppedAudio {
public:
    DroppedAudio(yemt::Looper& looper, LoopManager& loopManager);

    // ---- what the window around it does ----
    // A refused drop or a failed import: shown as an error with the result burst.
    std::function<void(const juce::String& text, double seconds)> onError = [](const juce::String&, double) {};
    // The import's progress and its success.
    std::function<void(const juce::String& text, double seconds)> onInfo = [](const juce::String&, double) {};
    // The controls a loop gets with its imported audio: those the footer shows.
    std::function<LoopControlState()> importControls;
    // The import gave the loop a new handle (or the selection follows it).
    std::function<void(VoiceHandle imported)> selectImportedLoop = [](VoiceHandle) {};
    // The loop area was refreshed after an import the selection did not follow.
    std::function<void()> onLoopsRefreshed = [] {};

    bool isInterestedInFileDrag(const juce::StringArray& files);
    void filesDropped(const juce::StringArray& files, int x, int y);
    bool isInterestedInTextDrag(const juce::String& text);
    void textDropped(const juce::String& text, int x, int y);
    void handleDroppedFiles(const juce::StringArray& files, const juce::String& kind);
    std::optional<juce::File> resolveDroppedTextPath(const juce::String& text, juce::String& error,
                                                     juce::String& firstCandidate) const;
    // True when the file's import started: it is decoded beside the message
    // thread and reaches the loop later, with its own status message.
    bool importDroppedAudio(const juce::File& file, const juce::String& kind);
    // The import's end: `handle` is the loop's, new when it was recreated for
    // the file's length.
    void finishDroppedImport(const juce::File& file, VoiceHandle target, bool ok, VoiceHandle handle,
                             const juce::String& error);
    // The host and wrapper this window runs in, logged once at construction.
    void logDropHost() const;

private:
    yemt::Looper& looper;
    LoopManager& loopManager;

    JUCE_DECLARE_WEAK_REFERENCEABLE(DroppedAudio)
    JUCE_DECLARE_NON_COPYABLE(DroppedAudio)
};

} // namespace yemt

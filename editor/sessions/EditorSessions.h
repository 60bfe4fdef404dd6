#pragma once
// EditorSessions: the editor's side of session archives: the file dialogs of
// the O and I holds, the global and per-loop "ui" objects an archive keeps for
// the editor, and the result each save or load shows.
//
// Threads: message thread only, but for the I hold's load, which reads and
// decodes the archive on a thread of its own (SessionArchive::prepareLoad)
// and replaces the loops back on the message thread; the processor suspends
// its audio around the parts that need it.
//
// It knows the processor and the archive; the footer's globals, cursors and
// loop controls, the loop views and the status line the editor hands it as
// the functions below.

#include "editor/footer/FooterParameterModel.h"
#include "editor/sessions/SessionArchive.h"
#include "processor/loops/BackgroundHandover.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace yemt {
class Looper;
}
namespace yemt::test {
struct EditorProbe;
}

class EditorSessions {
public:
    explicit EditorSessions(yemt::Looper& looper);
    ~EditorSessions();

    // The footer's globals, cursors and selected loop as an archive stores
    // them. A load replaces the globals (they go on to the processor) and the
    // cursors (a kind of the loop order, an index into the global ids).
    std::function<yemt::GlobalSettings()> readGlobals = [] { return yemt::editorStartGlobals(); };
    std::function<void(const yemt::GlobalSettings&)> onGlobalsRead = [](const yemt::GlobalSettings&) {};
    std::function<int()> readLoopCursor = [] { return 0; };
    std::function<int()> readGlobalCursor = [] { return 0; };
    std::function<void(double loopKind, double globalIndex)> onCursorsRead = [](double, double) {};
    std::function<std::optional<yemt::VoiceHandle>()> readSelectedLoop = [] {
        return std::optional<yemt::VoiceHandle>{};
    };
    // The footer's cache of loop controls: a loop's entry when there is one,
    // the controls a loop without one starts from, an entry made for a loop
    // the processor knows (null for one it does not), and a restored entry on
    // its way to the processor.
    std::function<const yemt::EditorLoopControlState*(yemt::VoiceHandle)> cachedLoopControls =
        [](yemt::VoiceHandle) -> const yemt::EditorLoopControlState* { return nullptr; };
    std::function<yemt::EditorLoopControlState()> defaultLoopControls = [] { return yemt::EditorLoopControlState{}; };
    std::function<yemt::EditorLoopControlState*(yemt::VoiceHandle)> loopControlsToRestore =
        [](yemt::VoiceHandle) -> yemt::EditorLoopControlState* { return nullptr; };
    std::function<void(yemt::VoiceHandle, yemt::EditorLoopControlState&)> onLoopControlsRestored =
        [](yemt::VoiceHandle, yemt::EditorLoopControlState&) {};
    // A load replaced the loops: the ring views follow before the "ui"
    // objects are read, and the selection, the cache and the processor's
    // active loop after (the archive's selected loop, when it had one).
    std::function<void()> onLoopsReplaced = [] {};
    std::function<void(std::optional<yemt::VoiceHandle> selected)> onRestored = [](std::optional<yemt::VoiceHandle>) {};
    std::function<void(const juce::String& text, double seconds)> onError = [](const juce::String&, double) {};
    // The result burst of a save ("saving") or a load ("loading").
    std::function<void(const juce::String& verb, bool failed)> onResult = [](const juce::String&, bool) {};

    // The O and I holds open these dialogs; the chosen file goes to
    // saveSessionArchive or loadSessionArchive, which show the result burst.
    void chooseSessionArchiveToSave();
    void chooseSessionArchiveToLoad();
    void onSessionArchiveSaveChosen(const juce::FileChooser& chooser);
    void onSessionArchiveLoadChosen(const juce::FileChooser& chooser);
    bool saveSessionArchive(juce::File file);
    // Loads the archive before it returns.
    bool loadSessionArchive(const juce::File& file, const SessionArchive::Limits& limits = {});
    // The I hold's load: the session plays and the window answers while the
    // archive is read and decoded; the loops are replaced and the result shown
    // once it is. False, and the status line says why, while one is under way.
    bool startSessionArchiveLoad(const juce::File& file, const SessionArchive::Limits& limits = {});
    bool isLoadingSessionArchive() const { return loading.has_value(); }
    // At a quit, before the state is saved: the I hold's load under way is
    // waited for until the deadline and its loops brought in now; when it is
    // not read by then, what it was (for the quit to say it was not kept).
    std::optional<juce::String> finishSessionArchiveLoadForQuit(yemt::BackgroundHandover::Deadline deadline);

    juce::var writeSessionGlobalJson() const;
    void readSessionGlobalJson(const juce::var& value);
    juce::var writeLoopUiJsonMap() const;
    // The loops whose window an archive takes from this editor (loopIdKey):
    // those the musician changed here that the processor has not taken in.
    std::vector<std::uint64_t> loopWindowsEditedHere() const;
    void readLoopUiJsonMap(const juce::var& value);
    juce::var writeLoopUiJson(yemt::VoiceHandle loopId, const yemt::EditorLoopControlState& controls) const;
    // bufferSeconds bounds the window read (0: the engine's own checks only).
    yemt::EditorLoopControlState readLoopUiJson(const yemt::EditorLoopControlState& controls, const juce::var& value,
                                                double bufferSeconds = 0.0) const;

private:
    bool isStandalone() const;
    bool finishSessionArchiveLoad(SessionArchive::PreparedLoad* prepared, SessionArchive::LoadResult& result);
    // What the I hold's worker read, handed over once (its message, or a quit).
    struct PendingLoad {
        std::shared_ptr<SessionArchive::PreparedLoad> prepared;
        SessionArchive::LoadResult result;
        yemt::BackgroundHandover handover;
    };
    void completeSessionArchiveLoad(const std::shared_ptr<PendingLoad>& pending);
    void cancelSessionArchiveLoad();
    std::optional<yemt::LoopState> getEngineLoopState(yemt::VoiceHandle id) const;

    yemt::Looper& looper;
    std::unique_ptr<juce::FileChooser> sessionLoadChooser, sessionSaveChooser;
    // The file of the load under way, its worker (joined once it handed its
    // result over, or cancelled and joined when the editor closes) and its
    // cancel flag.
    std::optional<juce::File> loading;
    std::thread loadWorker;
    std::shared_ptr<std::atomic<bool>> loadCancelled;
    std::shared_ptr<PendingLoad> pendingLoad;
    // Test seam (set through the tests' probe): called (true for saving)
    // instead of opening a dialog.
    std::function<void(bool save)> testSessionChooser;

    friend struct yemt::test::EditorProbe;
    JUCE_DECLARE_WEAK_REFERENCEABLE(EditorSessions)
    JUCE_DECLARE_NON_COPYABLE(EditorSessions)
};

#pragma once
// FooterControls: the values the footer shows and edits (the two parameter
// cursors, the selected loop's view, the global view and the LFO slots), the
// cache of every loop's controls, and their sync with the processor: the
// pushes of whole states to the processor and the host, and the 60 Hz fold
// of what the processor published back into the cache.
//
// Threads: message thread only. It reads the processor's published snapshots
// and the engine's lock-free queries, and queues its edits through the
// processor's control queue; it never blocks the audio thread.
//
// An edit travels as a whole state through the processor's queue and comes
// back in a later snapshot. Until the snapshot has taken the latest push of a
// loop (or of the globals), the cache keeps its own values: folding an older
// snapshot would show the edit undone and the next push would write the old
// values back.

#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "engine/EngineTypes.h"
#include "processor/loops/LoopSlotTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class EditorPresets;
class LoopManager;
namespace yemt {
class Looper;
}

namespace yemt {

class FooterControls {
public:
    // The globals the footer shows and edits. Until the processor's arrive,
    // the editor's start values (the same a fresh preset holds).
    struct GlobalView : GlobalSettings {
        GlobalView() : GlobalSettings(GlobalSettings::Start::editorFirstView) {}
        bool globalLfoEnabled = false;
    };

    // The loop area gives the selection and shows pan and volume on the
    // rings; the presets give the Preset parameter.
    FooterControls(yemt::Looper& looper, LoopManager& loopManager, EditorPresets& presets);

    // ---- what the window around it does ----
    // A repaint of the whole window, and of an area of it.
    std::function<void()> onRepaint = [] {};
    std::function<void(juce::Rectangle<int>)> onRepaintArea = [](juce::Rectangle<int>) {};
    // The sync changed values the Ctrl overview may be showing.
    std::function<void()> onValuesFollowed = [] {};
    // The selection settled on a loop (or on none).
    std::function<void()> onSelectionSettled = [] {};
    // The cache dropped the loops not in the list.
    std::function<void(const std::vector<VoiceHandle>&)> onLoopsPruned = [](const std::vector<VoiceHandle>&) {};

    // ---- cursors ----
    bool hasLoopSelection() const;
    int getSelectedParameterId() const;
    void selectAdjacentLoopParameter(int direction);
    void selectAdjacentGlobalParameter(int direction);
    void ensureValidLoopParameterSelection();
    // Before a key is handled: the loop cursor on a parameter the loop has,
    // the global cursor off Quantize BPM while quantisation is off.
    void ensureValidParameterSelection();
    // The cursors as session archives store them: a kind of the loop order and
    // an index into the global ids. Restoring clamps numbers from outside.
    int getLoopParameterCursor() const { return loopParameterCursor; }
    int getGlobalParameterCursor() const { return globalParameterCursor; }
    void setParameterCursor(bool loopMode, int cursor)
    {
        (loopMode ? loopParameterCursor : globalParameterCursor) = cursor;
    }
    void restoreParameterCursors(double loopKind, double globalIndex);

    // ---- ranges and values ----
    double parameterMin(int id) const;
    double parameterMax(int id) const;
    double loopWindowLimit(int id, double bufferSeconds) const;
    double getSelectedLoopBufferSeconds() const;
    double getLoopBufferSeconds(std::optional<VoiceHandle> loop) const;
    double getParameterValue(int id) const;
    std::optional<double> getLoopControlValue(int id) const;
    void setParameterValue(int id, double value);
    bool isParameterLfoEnabled(int id) const;
    const LfoState* findParameterLfo(int id) const;
    void toggleSelectedParameterLfo();
    void adjustSelectedParameterLfo(double x, int which); // 0 minimum, 1 maximum, 2 period
    void enableAllPanVolumeLfos();
    bool isLengthQuantizeActive() const { return globalView.lengthQuantizeMode != 0; }
    double quantizedLengthStep() const;
    double snapLengthToQuantize(double seconds) const;
    double snapResetEveryToQuantize(double seconds) const;
    EditorLoopControlState makeDefaultLoopControls() const;
    void fromProcessorLoopControls(const LoopControlState& p, EditorLoopControlState& e, bool* changed) const;
    LoopControlState toProcessorLoopControls(const EditorLoopControlState& e) const;
    const GlobalView& getGlobalView() const { return globalView; }
    // Globals read from a preset or a session archive, then pushed.
    void setGlobalsFrom(const GlobalSettings& globals);
    const EditorLoopControlState& getSelectedLoopView() const { return selectedLoopView; }
    const LfoState& getLfoState(int id) const
    {
        return lfoStates[static_cast<std::size_t>(juce::jlimit(0, ControlParamId::count - 1, id))];
    }

    // ---- parameter labels and value texts ----
    juce::String getParameterLabel(int id) const;
    juce::String formatParameterValue(int id, double value) const;

    // ---- control cache and processor sync ----
    EditorLoopControlState* getLoopControlsForLoop(VoiceHandle loop);
    EditorLoopControlState* findSelectedLoopControls();
    const EditorLoopControlState* findLoopControls(VoiceHandle loop) const;
    std::size_t getLoopControlCacheSize() const { return loopControlCache.size(); }
    void loadSelectedLoopControls();
    void loadLoopControlsIntoView(const EditorLoopControlState& e);
    void storeSelectedLoopControls();
    void queueLoopControls(VoiceHandle loop, EditorLoopControlState& entry);
    void pushActiveLoopToProcessor();
    void pushGlobalControls();
    void pushParameterToHost(int id);
    // An edited value to where it goes: the loop's state and the host, or the globals.
    void pushEditedParameter(int id);
    void pruneLoopControlCache();
    void onLoopSelectionChanged();
    // True when a value, the selection or the cursor changed.
    bool syncGlobalsFromProcessor();
    void resumeRingDragLfos(double now);
    void setSelectedPanVolume(double pan, double volumeDb);
    // One tick of the 60 Hz timer's control work (ring-drag LFOs, the sync).
    // The overview rebuild is left out while nothing shows it.
    bool syncControlsTick(bool rebuildOverview = true);

    static double nowSeconds();

protected:
    // Before an entry goes out as a whole state: the published state and the
    // loop's stored values folded in; true when the entry or its LFOs changed.
    bool followLoopBeforeEdit(VoiceHandle loop, EditorLoopControlState& entry);
    void followSelectedLoopBeforeEdit();
    void repaintFooter() { onRepaint(); }
    void repaintFooter(juce::Rectangle<int> area)
    {
        if (!area.isEmpty())
            onRepaintArea(area);
    }

    yemt::Looper& looper;
    LoopManager& loopManager;
    EditorPresets& presets;

    EditorLoopControlState selectedLoopView;
    GlobalView globalView;
    // The drag outside the rings pushes a moving window at most every 1/8 s.
    bool dragPushArmed = false;
    double dragPushSeconds = 0.0;
    double dragPushedStart = 0.0;
    double dragPushedLength = 0.0;

private:
    struct RingDragLfoHold {
        bool active = false;
        bool panLfoWasOn = false;
        bool volumeLfoWasOn = false;
        double lastDragSeconds = 0.0;
    };
    struct LoopKeyHash {
        std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(loopIdKeyHash(key)); }
    };
    template <typename Value>
    using LoopKeyMap = std::unordered_map<std::uint64_t, Value, LoopKeyHash>;

    void setLoopControlValue(int id, double value);
    void applyLoopControlValue(EditorLoopControlState& entry, int id, double value, double bufferSeconds) const;
    void setGlobalLfoEnabled(bool enabled);
    void pushLfoEdit(int id);
    LfoState* editableLfo(int id);
    // The published state of one loop folded into its entry, unless an edit of
    // the editor is still on its way; true when the entry changed.
    bool followPublishedLoop(VoiceHandle loop, EditorLoopControlState& entry, bool* lfosChanged);
    bool followPublishedLoop(const LoopControlState* published, EditorLoopControlState& entry, bool* lfosChanged);
    bool publishedHasTaken(std::uint64_t sequence) const;

    int loopParameterCursor = 0;
    int globalParameterCursor = 0;
    std::array<LfoState, ControlParamId::count> lfoStates{};
    LoopKeyMap<EditorLoopControlState> loopControlCache;
    LoopKeyMap<RingDragLfoHold> ringDragLfoHolds;
    VoiceHandle selectedLoopId{0, 0};
    bool hasSelectedLoop = false;
    bool followingProcessor = false;
    // The editor's own choice of loop holds until the processor has taken
    // the request that carried it (the queue sequence it got): a publication
    // older than that, even one of an earlier choice of the editor's, is not
    // followed.
    bool pendingFollow = false;
    std::uint64_t activeLoopRequestSequence = 0;
    std::uint64_t globalsPushedSequence = 0;
    juce::Random lfoRandom;

    JUCE_DECLARE_NON_COPYABLE(FooterControls)
};

} // namespace yemt

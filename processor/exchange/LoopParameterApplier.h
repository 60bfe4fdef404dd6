#pragma once
// Pushes a loop's control values into its engine voice in one fixed order,
// stores what was applied in the registry, and sets the loops' input routing.
//
// Threads: the message thread (editor, presets, import, duplicate, host API)
// and the audio thread (host parameters, modulation). Engine setters are safe
// from any thread and window changes go through the engine's command ring; the
// stored parameters are edited without a lock (see LoopParameterStore.h). Routing reads
// the record list, so it runs where the list may be read (see LoopRegistry.h).

#include "engine/LoopEngine.h"
#include "processor/control/ControlState.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSlotTable.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace yemt {

struct LoopApplyRequest {
    LoopControlValues values;
    WindowChange window = WindowChange::none;
    bool applyAll = false;
};

class LoopParameterApplier {
public:
    LoopParameterApplier(LoopEngine& engine, LoopRegistry& registry);

    // The engine must be prepared. status, when not null, gets one line of
    // engine status codes (built only when asked: the audio thread passes null).
    bool apply(VoiceHandle id, const LoopApplyRequest& request, juce::String* status);
    void applyInputRouting(VoiceHandle id, const LoopControlValues& values);
    // Every route and live input again: from the loop's control state where it
    // has one, else from its stored parameters.
    void reapplyRouting(const LoopSlotTable<LoopControlState>& loopControls);

private:
    LoopEngine& engine;
    LoopRegistry& registry;
};

} // namespace yemt

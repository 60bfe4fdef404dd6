#pragma once
// The main state JSON: the control state as the published snapshot holds it
// (active loop, global values, the 66 global LFO slots, and every loop's
// control values with its 47 LFO slots), schema version 5; versions 1 to 4 are
// read, their global LFO slot numbers moved to where version 5 has them.
//
// Pure functions over plain data, so they are tested without a processor: the
// writer takes the snapshot and the loop list, the reader the text and what it
// needs of the processor (the loop list, each loop's stored parameters, the
// published and applied globals) and returns the control state to queue.
// Message thread (any thread, no shared state).

#include "engine/EngineTypes.h"
#include "processor/exchange/ControlSnapshot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yemt {

constexpr int kStateJsonSchemaVersion = 5;

// One loop of the processor's loop list, in list order (ascending loop number).
struct StateJsonLoop {
    VoiceHandle id = VoiceHandle::invalid();
    int loopNumber = 0;
    // The loop's buffer, which bounds the window read for it; 0 when unknown.
    double bufferSeconds = 0.0;
};

// Multi-line JSON with at most 15 decimal places.
juce::String writeStateJson(const PublishedControlState& snapshot, const std::vector<StateJsonLoop>& loops);

struct StateJsonReadContext {
    std::vector<StateJsonLoop> loops;
    ControlBlock publishedGlobals;
    GlobalSettings applied;
    // The loop's stored parameters as control values; empty when it has none.
    std::function<std::optional<LoopControlValues>(VoiceHandle)> loopValues;
};

// The control state the text describes, to be queued as one full snapshot;
// null (and the reason in `error`) when the text is not a JSON object or the
// bounded reader refuses it (invalid UTF-8, nesting too deep, too large).
std::unique_ptr<PublishedControlState> readStateJson(const std::string& utf8, const StateJsonReadContext& context,
                                                     juce::String* error = nullptr);

// A global LFO slot number of an older schema version moved to version 5.
int migrateGlobalLfoSlot(int slot, int schemaVersion);

} // namespace yemt

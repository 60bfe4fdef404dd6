#pragma once
// What the grid's keys need of the looper beyond the engine itself: its loop
// records and numbers, the active loop, the record arms, the stored loop
// parameters and the control state. The processor answers.
//
// Audio thread, inside the block's grid pass (the grid state's and the
// pattern store's locks held): none of these may allocate a loop's buffers,
// free them, or wait on another thread.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"
#include "processor/control/LoopParameters.h"
#include "processor/loops/LoopSamples.h"

#include <optional>

namespace yemt {

class GridHost {
public:
    // Whether the engine is prepared to take loops, and its rate.
    virtual bool loopsReady() const = 0;
    virtual double loopFramesPerSecond() const = 0;
    virtual std::optional<int> loopNumberOf(VoiceHandle loop) const = 0;
    virtual std::optional<VoiceHandle> loopNumbered(int loopNumber) const = 0;
    // A new loop with this number on these buffers (a new loop's window). The
    // buffers become its own; left with the caller when the engine refuses.
    virtual std::optional<VoiceHandle> makeLoopOnBuffers(int loopNumber, LoopSamples& left, LoopSamples& right) = 0;
    // The grid's delete: false when the loop stays.
    virtual bool deleteLoop(VoiceHandle loop) = 0;
    // The loop the editor and the host parameters act on, and the overview shows.
    virtual void chooseLoop(VoiceHandle loop) = 0;
    virtual void toggleRecord(VoiceHandle loop) = 0;
    virtual void patchLoopParameters(VoiceHandle loop, const LoopParametersPatch& patch) = 0;
    // Drains the queued control changes and publishes the snapshot.
    virtual void publishControlState() = 0;
    virtual GlobalSettings globalSettings() const = 0;

protected:
    ~GridHost() = default;
};

} // namespace yemt

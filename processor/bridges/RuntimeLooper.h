#pragma once
// The looper as the live-coding runtime's host API reaches it: the verbs of
// the editor's Looper, and the few a script has beyond them (the engine's
// setters it calls itself, the copy made on its own thread, its own loop
// parameters). The processor hands one in when it starts the runtime.
//
// Threads: the host API carries its calls onto the message thread, and every
// function here runs there but two, which the runtime's worker calls:
// isShuttingDown (an atomic read, asked before a call is carried) and
// duplicateLoopCopiedHere, which copies the audio on that thread and runs its
// two short steps through onMessageThread. The worker reaches the looper
// outside a carried call only there, so the copy is counted first, in the
// carried call that finds its source (beginScriptCopy): from then on the
// processor's destructor waits for it, and the worker's next call reaches a
// looper that is still there.
#include "engine/EngineTypes.h"
#include "processor/Looper.h"
#include "processor/control/ControlState.h"
#include "processor/control/LoopParameters.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yemt {

class LoopEngine;

class RuntimeLooper : public Looper {
public:
    virtual LoopEngine& getEngine() = 0;
    virtual bool isShuttingDown() const = 0;

    // Empty with the processor's reason in `why` (when it gives one): a
    // script's error carries it.
    virtual std::optional<VoiceHandle> createNewLoopWithReason(std::string& why) = 0;
    // False once the processor is going: no copy may start. Every true is
    // ended by the duplicateLoopCopiedHere call it was taken for.
    virtual bool beginScriptCopy() = 0;
    virtual std::optional<VoiceHandle>
    duplicateLoopCopiedHere(VoiceHandle source,
                            const std::function<bool(const std::function<void()>&)>& onMessageThread,
                            std::string& why) = 0;
    virtual void forgetLoopState(VoiceHandle loop) = 0;
    virtual bool startRecording(VoiceHandle loop) = 0;

    virtual void patchLoopParameters(VoiceHandle loop, const LoopParametersPatch& patch) = 0;
    virtual void applyGlobalSettingsPatch(const GlobalSettingsPatch& patch) = 0;
};

} // namespace yemt

// Making and ending a processor, and its editor.
#include "processor/YEMTProcessor.h"

#include "processor/control/ControlProfile.h"
#include "processor/state/StartupState.h"

YEMTProcessor::YEMTProcessor(EditorMaker makeEditor)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      editorMaker(std::move(makeEditor))
{
    // The work buffers hold one engine block; longer device blocks are rendered
    // in pieces, so the audio thread never grows them.
    for (auto* buffer : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        buffer->assign(static_cast<std::size_t>(kEngineMaxBlockFrames), 0.0);

    hostParameters.registerWith(*this);
    grid.guardBufferFrees(loopCopyLock);
    prepareEngineAndDefaults(kEngineSampleRate, kEngineMaxBlockFrames);
    if (drainPendingControlUpdates())
        markControlStateDirty();
    ensureGridRuntimeStarted();
    controlProfile = readControlProfileFromEnvironment();
    publishControlState();
    juce::Logger::writeToLog("[lifecycle] processor ctor complete");
}

YEMTProcessor::~YEMTProcessor()
{
    juce::Logger::writeToLog("[lifecycle] processor dtor begin");
    shuttingDown.store(true);
    // A duplicate being copied ends here; its hand-over never runs.
    *processorAlive = false;
    if (duplicateWorker.joinable())
        duplicateWorker.join();
    cancelBackgroundImport();
    // A restore on its way ends here; its swap never runs.
    cancelStateRestore();
    if (runtimeHost.exists()) {
        juce::Logger::writeToLog("[lifecycle] processor dtor stopping vova runtime host");
        runtimeHost.stop();
    }
    // A script's copy on an interpreter thread the runtime gave up on.
    scriptCopies.closeAndWait();
    juce::Logger::writeToLog("[lifecycle] processor dtor complete");
    // Members go in reverse order: the grid runtime first (it joins its thread,
    // so no grid callback reaches this object afterwards), the engine last.
}

juce::StringArray YEMTProcessor::finishLoopOperationsForQuit(yemt::BackgroundHandover::Deadline deadline)
{
    yemt::assertMessageThread();
    juce::StringArray notKept;
    finishStateRestoreForQuit(deadline, notKept);
    finishImportForQuit(deadline, notKept);
    finishDuplicateForQuit(deadline, notKept);
    return notKept;
}

juce::AudioProcessorEditor* YEMTProcessor::createEditor()
{
    yemt::assertMessageThread();
    juce::Logger::writeToLog("[lifecycle] createEditor wrapper=" + wrapperTypeNameOf(wrapperType)
                             + " shuttingDown=" + (shuttingDown.load() ? "1" : "0"));
    if (editorMaker == nullptr)
        return nullptr;
    noteMicPermissionRequest();
    maybeStartVovaRuntime();
    ensureGridRuntimeStarted();
    return editorMaker(*this).release();
}

std::unique_ptr<YEMTProcessor> YEMTProcessor::createForWrapper(EditorMaker makeEditor)
{
    auto processor = std::make_unique<YEMTProcessor>(std::move(makeEditor));
    if (auto saved = yemt::takeStateForNewProcessor())
        processor->deferStartupState(std::move(*saved));
    return processor;
}

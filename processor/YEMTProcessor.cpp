#include "processor/YEMTProcessor.h"

#include "editor/YEMTEditor.h"

#include "processor/ControlProfile.h"
#include "processor/GridRuntimeInclude.h"
#include "processor/state/StartupState.h"
#include "vova/VovaRuntimeHost.h"

YEMTProcessor::YEMTProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    loops.reserve(yemt::kLoopSlotCount);
    pendingStorage[0] = std::make_unique<PendingControlUpdate>();
    pendingStorage[1] = std::make_unique<PendingControlUpdate>();
    pending = pendingStorage[0].get();
    draining = pendingStorage[1].get();
    snapshotPool = yemt::ControlSnapshotPool::create();
    // The work buffers hold one engine block; longer device blocks are rendered
    // in pieces, so the audio thread never grows them.
    for (auto* buffer : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        buffer->assign(static_cast<std::size_t>(kEngineMaxBlockFrames), 0.0);

    registerHostParameters();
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
    if (vovaRuntimeHost != nullptr) {
        juce::Logger::writeToLog("[lifecycle] processor dtor stopping vova runtime host");
        vovaRuntimeHost->stop();
        vovaRuntimeHost.reset();
    }
    juce::Logger::writeToLog("[lifecycle] processor dtor complete");
    // Members go in reverse order: the grid runtime first (it joins its thread,
    // so no grid callback reaches this object afterwards), the engine last.
}

bool YEMTProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    if (input != output)
        return false;
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* YEMTProcessor::createEditor()
{
    juce::Logger::writeToLog("[lifecycle] createEditor wrapper=" + wrapperTypeNameOf(wrapperType)
                             + " shuttingDown=" + (shuttingDown.load() ? "1" : "0"));
    noteMicPermissionRequest();
    maybeStartVovaRuntime();
    ensureGridRuntimeStarted();
    return new YEMTEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new YEMTProcessor();
    if (auto saved = yemt::takeStateForNewProcessor())
        processor->restoreStartupState(*saved);
    return processor;
}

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

// ---- host parameters ----

float YEMTProcessor::getParameterValue(std::uint8_t index) const
{
    return hostParameters.value(index);
}

void YEMTProcessor::setParameterValue(std::uint8_t index, double value)
{
    hostParameters.setValue(index, value);
}

void YEMTProcessor::setPanAndVolumeParameters(double pan, double volumeDb)
{
    setParameterValue(0, pan);
    setParameterValue(1, volumeDb);
}

void YEMTProcessor::beginParameterGesture(std::uint8_t index)
{
    hostParameters.beginGesture(index);
}

void YEMTProcessor::endParameterGesture(std::uint8_t index)
{
    hostParameters.endGesture(index);
}

void YEMTProcessor::beginPanVolumeGesture()
{
    beginParameterGesture(0);
    beginParameterGesture(1);
}

void YEMTProcessor::endPanVolumeGesture()
{
    endParameterGesture(0);
    endParameterGesture(1);
}

// ---- accessors ----

double YEMTProcessor::getLoadPercentage() const
{
    return juce::jlimit(0.0, 100.0, loadMeasurer.getLoadAsPercentage());
}

YEMTProcessor::GlobalSettings YEMTProcessor::getGlobalSettings() const
{
    return globalSettings.get();
}

std::optional<YEMTProcessor::LoopParameters> YEMTProcessor::getLoopParameters(yemt::VoiceHandle id) const
{
    auto result = registry.storedParameters(id);
    if (result && engineReady) {
        const auto window = engine.loopWindowSeconds(id);
        if (window.status == yemt::EngineStatus::ok) {
            result->loopStartSeconds = window.start;
            const double length = window.end - window.start;
            result->loopLengthSeconds = length > 0.0 ? length : 0.0;
        }
    }
    return result;
}

// ---- loop registry ----

const YEMTProcessor::LoopRecord* YEMTProcessor::findLoopRecord(yemt::VoiceHandle id) const
{
    return registry.find(id);
}

std::optional<int> YEMTProcessor::getLoopNumber(yemt::VoiceHandle id) const
{
    return registry.loopNumber(id);
}

std::optional<yemt::VoiceHandle> YEMTProcessor::findLoopIdByNumber(int loopNumber) const
{
    return registry.findByNumber(loopNumber);
}

std::optional<int> YEMTProcessor::getInputSlotLoopNumber(yemt::VoiceHandle id, int slot) const
{
    return registry.inputSlotLoopNumber(id, slot);
}

void YEMTProcessor::sortLoopRecords()
{
    registry.sort();
}

const yemt::LoopSamples* YEMTProcessor::getLoopBuffer(yemt::VoiceHandle id, int channel) const
{
    return registry.buffer(id, channel);
}

void YEMTProcessor::publishVoiceHandles()
{
    registry.publishOrder();
    yemt::grid::GridLoopList list;
    for (const auto& record : registry.records()) {
        if (list.count == list.entries.size())
            break;
        list.entries[list.count++] = {record.id, record.loopNumber};
    }
    grid.publishLoops(list);
}

yemt::VoiceHandleList YEMTProcessor::loadVoiceHandles() const
{
    return registry.loadOrder();
}

std::vector<yemt::VoiceHandle> YEMTProcessor::getVoiceHandles() const
{
    const auto list = loadVoiceHandles();
    return std::vector<yemt::VoiceHandle>(list.handles.begin(), list.handles.begin() + list.count);
}

void YEMTProcessor::ensureGridRuntimeStarted()
{
    grid.ensureStarted();
}

std::unique_ptr<YEMTProcessor> YEMTProcessor::createForWrapper(EditorMaker makeEditor)
{
    auto processor = std::make_unique<YEMTProcessor>(std::move(makeEditor));
    if (auto saved = yemt::takeStateForNewProcessor())
        processor->deferStartupState(std::move(*saved));
    return processor;
}

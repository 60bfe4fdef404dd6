// The processor's own lookups and small accessors: the member files beside
// this one build on them, and they reach only into the parts, never into
// another member file.
#include "processor/YEMTProcessor.h"

bool YEMTProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    if (input != output)
        return false;
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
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

yemt::LoopState YEMTProcessor::loopState(yemt::VoiceHandle loop)
{
    return engine.loopState(loop);
}

double YEMTProcessor::blockClockSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

bool YEMTProcessor::isAudioCallbackRunning() const
{
    // A block is due within a few block lengths of the last one; an audio
    // device that stopped (or a caller that renders no more) sends none. The
    // margin lets a busy machine be late with a block without a copy taking
    // the callback lock for it.
    const double since = blockClockSeconds() - lastBlockStartSeconds.load(std::memory_order_relaxed);
    return since < std::max(0.05, 8.0 * lastBlockSeconds.load(std::memory_order_relaxed));
}

// The audio entry points. processBlock runs on the audio thread and touches no
// heap, no mutex and no file; prepareToPlay and releaseResources run on the
// message thread while the callback is stopped.
#include "processor/YEMTProcessor.h"

#include "processor/ControlProfile.h"
#include "processor/GridRuntimeInclude.h"

#include <algorithm>

namespace {

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

} // namespace

void YEMTProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    juce::Logger::writeToLog("[lifecycle] prepareToPlay wrapper=" + wrapperTypeNameOf(wrapperType)
                             + " sampleRate=" + juce::String(sampleRate, 3) + " block=" + juce::String(samplesPerBlock));
    loadMeasurer.reset(sampleRate, samplesPerBlock);
    std::fill(&midiSustainDown[0], &midiSustainDown[0] + 16, false);
    std::fill(&midiHeldNotes[0][0], &midiHeldNotes[0][0] + 16 * 128, false);
    std::fill(&midiSustainedNotes[0][0], &midiSustainedNotes[0][0] + 16 * 128, false);
    prepareEngineAndDefaults(sampleRate, samplesPerBlock);
    if (drainPendingControlUpdates())
        markControlStateDirty();
    controlProfile = readControlProfileFromEnvironment();
    if (publishPending.load())
        publishControlState();
    ensureGridRuntimeStarted();
}

void YEMTProcessor::releaseResources()
{
    juce::Logger::writeToLog("[lifecycle] releaseResources wrapper=" + wrapperTypeNameOf(wrapperType));
    std::fill(&midiSustainDown[0], &midiSustainDown[0] + 16, false);
    std::fill(&midiHeldNotes[0][0], &midiHeldNotes[0][0] + 16 * 128, false);
    std::fill(&midiSustainedNotes[0][0], &midiSustainedNotes[0][0] + 16 * 128, false);
}

void YEMTProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int frames = buffer.getNumSamples();
    const juce::ScopedNoDenormals noDenormals;
    const juce::AudioProcessLoadMeasurer::ScopedTimer timer(loadMeasurer, frames);

    const int outputChannels = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < outputChannels; ++channel)
        buffer.clear(channel, 0, frames);
    if (!engineReady)
        return;

    const double now = nowSeconds();

    // Control phase: queued changes, host parameters. Grid modulation and the
    // LFOs join here.
    controlPhaseOwner = this;
    bool changed = drainPendingControlUpdates();
    changed = applyHostParameterChanges() || changed;
    controlPhaseOwner = nullptr;
    if (changed)
        markControlStateDirty();

    // At most 30 publications a second from the audio thread.
    if (publishPending.load() && now >= nextPublishTime) {
        if (publishControlState())
            nextPublishTime = now + 1.0 / 30.0;
    }

    if (gridRuntime != nullptr || gridFlags.any())
        syncGridConnection();

    renderPieces(buffer, frames);

    // Keep the engine's event ring from filling up; what the events mean to the
    // loops (record ends, chains) is handled by record arming.
    for (;;) {
        const auto drained = engine.drainEvents(engineEventScratch.data(), engineEventScratch.size());
        if (drained.status != yemt::EngineStatus::ok || drained.value < engineEventScratch.size())
            break;
    }
}

void YEMTProcessor::renderPieces(juce::AudioBuffer<float>& buffer, int frames)
{
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;
    const float* inLeft = buffer.getReadPointer(0);
    const float* inRight = buffer.getReadPointer(channels > 1 ? 1 : 0);
    // The work buffers hold one engine block; a longer device block is rendered
    // in pieces of that size (the engine refuses longer ones).
    for (int start = 0; start < frames; start += kEngineMaxBlockFrames) {
        const int count = std::min(kEngineMaxBlockFrames, frames - start);
        for (int i = 0; i < count; ++i) {
            inputLeft[static_cast<std::size_t>(i)] = inLeft[start + i];
            inputRight[static_cast<std::size_t>(i)] = inRight[start + i];
        }
        yemt::EngineAudioBlock block;
        block.inputLeft = inputLeft.data();
        block.inputRight = inputRight.data();
        block.outputLeft = outputLeft.data();
        block.outputRight = outputRight.data();
        block.frames = static_cast<std::uint32_t>(count);
        if (engine.process(block) != yemt::EngineStatus::ok)
            return;  // the rest of the block keeps its input
        float* outLeft = buffer.getWritePointer(0);
        for (int i = 0; i < count; ++i)
            outLeft[start + i] = static_cast<float>(outputLeft[static_cast<std::size_t>(i)]);
        if (channels > 1) {
            float* outRight = buffer.getWritePointer(1);
            for (int i = 0; i < count; ++i)
                outRight[start + i] = static_cast<float>(outputRight[static_cast<std::size_t>(i)]);
        }
    }
}

// The audio entry points. processBlock runs on the audio thread and touches no
// heap, no mutex and no file; prepareToPlay and releaseResources run on the
// message thread while the callback is stopped.
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"
#include "processor/control/ControlProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void YEMTProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    yemt::assertMessageThread();
    juce::Logger::writeToLog("[lifecycle] prepareToPlay wrapper=" + wrapperTypeNameOf(wrapperType) + " sampleRate="
                             + juce::String(sampleRate, 3) + " block=" + juce::String(samplesPerBlock));
    loadMeasurer.reset(sampleRate, samplesPerBlock);
    midiInput.reset();
    prepareEngineAndDefaults(sampleRate, samplesPerBlock);
    if (drainPendingControlUpdates())
        markControlStateDirty();
    controlProfile = readControlProfileFromEnvironment();
    if (controlExchange.isPublishPending())
        publishControlState();
    ensureGridRuntimeStarted();
}

void YEMTProcessor::releaseResources()
{
    yemt::assertMessageThread();
    juce::Logger::writeToLog("[lifecycle] releaseResources wrapper=" + wrapperTypeNameOf(wrapperType));
    midiInput.reset();
}

void YEMTProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const yemt::AudioCallbackMark::Scope audioCallbackScope(audioCallback);
    const int frames = buffer.getNumSamples();
    const bool overrunDebug = isOverrunDebugEnabled();
    const double startSeconds = overrunDebug ? blockClockSeconds() : 0.0;
    const juce::ScopedNoDenormals noDenormals;
    const juce::AudioProcessLoadMeasurer::ScopedTimer timer(loadMeasurer, frames);

    const int outputChannels = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < outputChannels; ++channel)
        buffer.clear(channel, 0, frames);
    if (!engineReady)
        return;
    // The record state is this thread's for the block.
    yemt::RecordController::AudioBlock recordBlock(recorder);

    syncLoopsToHostTransport();
    const double hostRate = getSampleRate();
    const double sr = yemt::firstUsableSampleRateHz(hostRate);
    const double now = blockClockSeconds();
    const double blockSeconds = frames > 0 ? frames / sr : 0.0;
    lastBlockStartSeconds.store(now, std::memory_order_relaxed);
    lastBlockSeconds.store(blockSeconds, std::memory_order_relaxed);

    // Control phase: the one queue from outside taken (values and record
    // commands in one swap), host parameters, grid modulation, LFOs.
    bool changed = false;
    {
        const yemt::ControlExchange::ControlPhase phase(controlExchange);
        changed = drainPendingControlUpdates();
        changed = applyHostParameterChanges() || changed;
        changed = applyGridModulationEvents(now) || changed;
        changed = applyModulation(sr, now) || changed;
    }
    // Then the record and transport commands taken with the values, in the
    // order they were queued: every value queued before one is in force when
    // it runs, and what was queued together lands in this block.
    recordBlock.runCommands();
    if (changed)
        markControlStateDirty();
    controlExchange.publishThrottled(now);

    {
        // The grid's keys make, delete and choose loops: their control state
        // changes are the audio thread's own, made without waiting.
        const yemt::ControlExchange::ControlPhase phase(controlExchange);
        grid.runBlock(now, blockSeconds);
    }

    // Pieces: split at the record-threshold crossing and at every MIDI event,
    // the buffer's and the devices' merged by frame (the buffer's first).
    // Once the engine refuses a piece the rest of the block keeps its input,
    // but MIDI events still reach their handler, so no note-off is lost.
    // An empty block has no frame to start a take at.
    int trigger = frames > 0 && hasRecordArms() ? findRecordTrigger(buffer, frames) : -1;
    int cursor = 0;
    bool rendering = true;
    bool midiChanged = false;
    syncMidiLoops();
    const auto renderTo = [&](int end) {
        if (rendering && end > cursor)
            rendering = renderRange(buffer, cursor, end);
        cursor = std::max(cursor, end);
    };
    const auto play = [&](int position, const juce::uint8* data, int size) {
        if (trigger >= 0 && trigger <= position) {
            renderTo(trigger);
            if (rendering)
                startArmedRecordings();
            trigger = -1;
        }
        renderTo(position);
        midiChanged = handleMidiMessage(data, size, position) || midiChanged;
    };
    deviceMidi.beginBlock(now, frames, sr);
    yemt::DeviceMidiEvent deviceEvent;
    int deviceFrame = 0;
    bool deviceEventDue = deviceMidi.next(deviceEvent, deviceFrame);
    for (auto it = midi.cbegin(); it != midi.cend() || deviceEventDue;) {
        if (it != midi.cend()) {
            const auto metadata = *it;
            const int position = juce::jlimit(0, frames, metadata.samplePosition);
            if (!deviceEventDue || position <= deviceFrame) {
                play(position, metadata.data, metadata.numBytes);
                ++it;
                continue;
            }
        }
        play(deviceFrame, deviceEvent.bytes, deviceEvent.size);
        deviceEventDue = deviceMidi.next(deviceEvent, deviceFrame);
    }
    if (trigger >= 0) {
        renderTo(trigger);
        if (rendering)
            startArmedRecordings();
    }
    renderTo(frames);
    if (!rendering)
        return;

    if (midiChanged)
        markControlStateDirty();
    drainEngineEvents();
    overview.noteAudioBlock();
    if (overrunDebug && frames > 0)
        reportOverrun(startSeconds, frames, sr);
}

void YEMTProcessor::bringQueuedValuesIntoForce()
{
    // The block's control phase in its place, for a record controller taking
    // the queue while no block renders (it keeps the callback out).
    bool changed = takeInQueuedValues();
    if (engineReady) {
        const yemt::ControlExchange::ControlPhase phase(controlExchange);
        changed = applyModulation(yemt::firstUsableSampleRateHz(getSampleRate()), blockClockSeconds()) || changed;
    }
    if (changed)
        markControlStateDirty();
}

int YEMTProcessor::findRecordTrigger(const juce::AudioBuffer<float>& buffer, int frames) const
{
    if (!isRecordThresholdActive())
        return 0;
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return -1;
    const double gain = getRecordThresholdGain();
    const float* left = buffer.getReadPointer(0);
    const float* right = buffer.getReadPointer(channels > 1 ? 1 : 0);
    for (int i = 0; i < frames; ++i)
        if (std::max(std::abs(static_cast<double>(left[i])), std::abs(static_cast<double>(right[i]))) >= gain)
            return i;
    return -1;
}

bool YEMTProcessor::renderRange(juce::AudioBuffer<float>& buffer, int begin, int end)
{
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return true;
    const float* inLeft = buffer.getReadPointer(0);
    const float* inRight = buffer.getReadPointer(channels > 1 ? 1 : 0);
    // The work buffers hold one engine block; a longer range is rendered in
    // pieces of that size (the engine refuses longer ones).
    for (int start = begin; start < end; start += kEngineMaxBlockFrames) {
        const int count = std::min(kEngineMaxBlockFrames, end - start);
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
            return false;
        float* outLeft = buffer.getWritePointer(0);
        for (int i = 0; i < count; ++i)
            outLeft[start + i] = static_cast<float>(outputLeft[static_cast<std::size_t>(i)]);
        if (channels > 1) {
            float* outRight = buffer.getWritePointer(1);
            for (int i = 0; i < count; ++i)
                outRight[start + i] = static_cast<float>(outputRight[static_cast<std::size_t>(i)]);
        }
    }
    return true;
}

void YEMTProcessor::reportOverrun(double startSeconds, int frames, double sampleRate)
{
    const double blockSeconds = frames / sampleRate;
    const double endSeconds = blockClockSeconds();
    const double elapsed = endSeconds - startSeconds;
    if (elapsed <= blockSeconds || endSeconds < nextOverrunReportTime)
        return;
    // stderr only with the debug switch on; fprintf formats without the heap.
    std::fprintf(stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                 blockSeconds * 1000.0, elapsed * 1000.0, elapsed / blockSeconds, sampleRate, frames,
                 static_cast<int>(std::lround(getLoadPercentage())));
    nextOverrunReportTime = endSeconds + 0.1;
}

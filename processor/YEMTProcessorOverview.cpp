// The processor's side of the waveform overview: which loop it follows, and
// its rebuild from that loop's left buffer and window. Message thread, except
// selectOverviewLoop (also the audio thread, through grid keys).
#include "processor/YEMTProcessor.h"

void YEMTProcessor::selectOverviewLoop(std::optional<yemt::VoiceHandle> loop)
{
    overview.select(loop ? yemt::loopIdKey(*loop) : yemt::OverviewPublisher::kNone);
}

void YEMTProcessor::updateOverview()
{
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    const auto due = overview.beginRebuild(now);
    if (!due)
        return;
    rebuildOverview();
    overview.finishRebuild(*due, now);
}

void YEMTProcessor::rebuildOverview()
{
    const auto rebuild = overview.current();
    if (rebuild.key == yemt::OverviewPublisher::kNone)
        return;
    const LoopRecord* record = nullptr;
    for (const auto& candidate : registry.records())
        if (yemt::loopIdKey(candidate.id) == rebuild.key)
            record = &candidate;
    if (record == nullptr)
        return;

    yemt::OverviewWindow window;
    const auto seconds = engine.loopWindowSeconds(record->id);
    if (seconds.status == yemt::EngineStatus::ok) {
        const auto state = engine.loopState(record->id);
        window.known = state.status == yemt::EngineStatus::ok;
        window.startSeconds = seconds.start;
        window.endSeconds = seconds.end;
        window.bufferSeconds = state.bufferSeconds;
    }
    const std::size_t frames = std::min(record->left.size(), record->right.size());
    const double* left = record->left.data();
    if (record->untouchedBufferIdentity != 0) {
        // Still the silence it was allocated as: reading it would only make
        // its untouched pages real (2,048 of them in an 80 s loop).
        const auto buffers = engine.loopBufferState(record->id);
        if (buffers.status == yemt::EngineStatus::ok && buffers.identity == record->untouchedBufferIdentity
            && buffers.writes == 0)
            left = nullptr;
    }
    if (yemt::buildWaveformOverview(overviewScratch, left, frames, getSampleRate(), window))
        overview.publish(overviewScratch, rebuild);
}

std::optional<yemt::WaveformOverview> YEMTProcessor::getOverview(yemt::VoiceHandle loop) const
{
    return overview.get(yemt::loopIdKey(loop));
}

#include "editor/transport/TapeTransport.h"

#include "editor/loops/EngineLoopState.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

constexpr double kDoublePressSeconds = 0.3;
constexpr double kRateLimit = 4.0;

bool isUnitRate(double rate)
{
    return std::abs(rate - 1.0) <= 1e-6;
}

} // namespace

TapeTransport::TapeTransport(YEMTProcessor& p) : processor(p) {}

std::vector<VoiceHandle> TapeTransport::tapeTargets() const
{
    if (const auto sel = selectedLoop())
        return {*sel};
    return processor.getVoiceHandles();
}

void TapeTransport::tapePlay()
{
    const double now = clockSeconds();
    const bool doublePress = lastTapePlaySeconds >= 0.0 && now - lastTapePlaySeconds <= kDoublePressSeconds;
    lastTapePlaySeconds = doublePress ? -1.0 : now;
    if (const auto sel = selectedLoop()) {
        playLoopWithTapeRate(*sel, doublePress);
    } else {
        for (const auto handle : processor.getVoiceHandles()) {
            const auto state = knownLoopState(processor.getEngine(), handle);
            if (!state)
                continue;
            const bool plain = state->playing != 0 && state->recording == 0 && isUnitRate(state->setRate);
            if (!plain || doublePress)
                playLoopWithTapeRate(handle, doublePress);
        }
    }
    onTransportChanged();
}

void TapeTransport::playLoopWithTapeRate(VoiceHandle loop, bool resetRate)
{
    auto& engine = processor.getEngine();
    const auto state = knownLoopState(engine, loop);
    if (!state)
        return;
    const double r = getRememberedTapeRate(loop);
    double x;
    if (state->recording != 0) {
        processor.stopRecording(loop);
        x = resolveLoopPlaybackRate(processor, loop, r);
    } else if (resetRate) {
        setLoopTapeRate(loop, 1.0);
        engine.applyTransport(loop, TransportAction::Play);
        x = 1.0;
    } else if (state->playing != 0) {
        x = resolveLoopPlaybackRate(processor, loop, state->setRate);
    } else {
        x = resolveLoopPlaybackRate(processor, loop, r);
        setLoopTapeRate(loop, x);
        engine.setRate(loop, x);
        engine.applyTransport(loop, TransportAction::Play);
    }
    rememberTapeRate(loop, x);
}

void TapeTransport::tapeStop()
{
    auto& engine = processor.getEngine();
    for (const auto handle : tapeTargets()) {
        const auto state = knownLoopState(engine, handle);
        const bool wasStopped = state && state->playing == 0 && state->recording == 0;
        if (state) {
            rememberTapeRate(handle, resolveLoopPlaybackRate(processor, handle, state->setRate));
            if (state->recording != 0)
                processor.stopRecording(handle);
            if (state->playing != 0)
                engine.applyTransport(handle, TransportAction::Stop);
        }
        // A second press on a stopped loop goes back to its window's start.
        if (wasStopped)
            engine.seekToWindowFraction(handle, 0.0);
    }
    onTransportChanged();
}

void TapeTransport::stepTapeRates(bool forward)
{
    auto& engine = processor.getEngine();
    for (const auto handle : tapeTargets()) {
        const auto state = knownLoopState(engine, handle);
        if (!state)
            continue;
        const double current = state->setRate;
        double rate;
        if (forward)
            rate = state->playing != 0 && current > 0.0 ? current + 0.1 : 1.1;
        else
            rate = state->playing != 0 && current < 0.0 ? current - 0.1 : -1.0;
        rate = juce::jlimit(-kRateLimit, kRateLimit, rate);
        setLoopTapeRate(handle, rate);
        engine.applyTransport(handle, TransportAction::Play);
        tapeRates[loopIdKey(handle)] = rate;
    }
    onTransportChanged();
}

void TapeTransport::tapeFastForward()
{
    stepTapeRates(true);
}

void TapeTransport::tapeRewind()
{
    stepTapeRates(false);
}

void TapeTransport::tapeRecord()
{
    if (const auto sel = selectedLoop())
        processor.toggleRecord(*sel);
    onTransportChanged();
}

bool TapeTransport::setLoopTapeRate(VoiceHandle loop, double rate)
{
    return storeLoopRate(loop, juce::jlimit(-kRateLimit, kRateLimit, rate));
}

void TapeTransport::rememberTapeRate(VoiceHandle loop, double rate)
{
    tapeRates[loopIdKey(loop)] = juce::jlimit(-kRateLimit, kRateLimit, rate);
}

double TapeTransport::getRememberedTapeRate(VoiceHandle loop) const
{
    const auto it = tapeRates.find(loopIdKey(loop));
    return it == tapeRates.end() ? 1.0 : it->second;
}

void TapeTransport::forgetRatesOfLoopsNotIn(const std::vector<VoiceHandle>& live)
{
    for (auto it = tapeRates.begin(); it != tapeRates.end();) {
        const auto key = it->first;
        const bool kept = std::any_of(live.begin(), live.end(), [key](VoiceHandle h) { return loopIdKey(h) == key; });
        it = kept ? std::next(it) : tapeRates.erase(it);
    }
}

void TapeTransport::togglePlay()
{
    auto& engine = processor.getEngine();
    if (const auto sel = selectedLoop()) {
        const auto state = knownLoopState(engine, *sel);
        if (state && state->playing == 0) {
            engine.setRate(*sel, resolveLoopPlaybackRate(processor, *sel, 1.0));
            engine.applyTransport(*sel, TransportAction::Play);
        } else {
            engine.applyTransport(*sel, TransportAction::TogglePlay);
        }
        return;
    }
    const auto handles = processor.getVoiceHandles();
    std::size_t playing = 0;
    for (const auto handle : handles)
        if (const auto state = knownLoopState(engine, handle); state && state->playing != 0)
            ++playing;
    const bool allPlay = !handles.empty() && playing == handles.size();
    for (const auto handle : handles) {
        const auto state = knownLoopState(engine, handle);
        if (allPlay) {
            engine.applyTransport(handle, TransportAction::Stop);
        } else if (!state || state->playing == 0) {
            engine.setRate(handle, resolveLoopPlaybackRate(processor, handle, 1.0));
            engine.applyTransport(handle, TransportAction::Play);
        }
    }
}

void TapeTransport::toggleRecord()
{
    if (const auto sel = selectedLoop())
        processor.toggleRecord(*sel);
}

void TapeTransport::jumpToEighth(int eighth)
{
    const double fraction = eighth * 0.125;
    auto& engine = processor.getEngine();
    if (const auto sel = selectedLoop())
        engine.seekToWindowFraction(*sel, fraction);
    else
        for (const auto handle : processor.getVoiceHandles())
            engine.seekToWindowFraction(handle, fraction);
}

} // namespace yemt

/*
 * Turns presses of the tape buttons and keys into calls on the looper, for the selected loop or
 * else for all loops. A play, stop or speed press reads each loop's known state, gathers the
 * changes in one vector and hands them to the looper together at the end. Stopping a recording
 * does not wait for that batch: it goes straight to the looper while the vector is still being
 * filled. Remembered rates are kept here per loop, so a stop can save the rate that a later tape
 * play resumes. The keyboard's play starts loops from a rate of 1 and leaves that memory alone.
 */
#include "editor/transport/TapeTransport.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

constexpr double kDoublePressSeconds = 0.3;
constexpr double kRateLimit = 4.0;

// The tolerance absorbs rounding: 1.0000005 counts as 1x, a single speed step to 1.1 does not.
bool isUnitRate(double rate)
{
    return std::abs(rate - 1.0) <= 1e-6;
}

TransportChange act(VoiceHandle loop, TransportAction action)
{
    TransportChange change;
    change.loop = loop;
    change.action = action;
    return change;
}

TransportChange playAt(VoiceHandle loop, double rate)
{
    auto change = act(loop, TransportAction::Play);
    change.rate = rate;
    return change;
}

// Only the position is set; action and rate keep the defaults of TransportChange.
TransportChange jump(VoiceHandle loop, double fraction)
{
    TransportChange change;
    change.loop = loop;
    change.windowFraction = fraction;
    return change;
}

} // namespace

TapeTransport::TapeTransport(Looper& l) : looper(l) {}

std::vector<VoiceHandle> TapeTransport::tapeTargets() const
{
    if (const auto sel = selectedLoop())
        return {*sel};
    return looper.getVoiceHandles();
}

void TapeTransport::tapePlay()
{
    const double now = clockSeconds();
    const bool doublePress = lastTapePlaySeconds >= 0.0 && now - lastTapePlaySeconds <= kDoublePressSeconds;
    // A double press clears the time, so a third quick press starts a new count. Presses at 10.0,
    // 10.2 and 10.4 s are single, double, single.
    lastTapePlaySeconds = doublePress ? -1.0 : now;
    std::vector<TransportChange> changes;
    if (const auto sel = selectedLoop()) {
        playLoopWithTapeRate(*sel, doublePress, changes);
    } else {
        for (const auto handle : looper.getVoiceHandles()) {
            const auto state = knownLoopState(looper, handle);
            if (!state)
                continue;
            // Without a selection, loops already playing at 1x are left out of a single press; a
            // double press takes them in too.
            const bool plain = state->playing != 0 && state->recording == 0 && isUnitRate(state->setRate);
            if (!plain || doublePress)
                playLoopWithTapeRate(handle, doublePress, changes);
        }
    }
    looper.changeTransport(changes);
    onTransportChanged();
}

void TapeTransport::playLoopWithTapeRate(VoiceHandle loop, bool resetRate)
{
    std::vector<TransportChange> changes;
    playLoopWithTapeRate(loop, resetRate, changes);
    looper.changeTransport(changes);
}

// Cases are tried in order: recording wins over the reset, and the reset over playing or stopped.
// A loop that is already playing gets no change, only its present rate remembered. An unknown loop
// is skipped, with its remembered rate untouched.
void TapeTransport::playLoopWithTapeRate(VoiceHandle loop, bool resetRate, std::vector<TransportChange>& changes)
{
    const auto state = knownLoopState(looper, loop);
    if (!state)
        return;
    const double r = getRememberedTapeRate(loop);
    double x;
    if (state->recording != 0) {
        looper.stopRecording(loop);
        // No Play is added here; the loop's remembered rate is only resolved and stored again.
        x = resolveLoopPlaybackRate(looper, loop, r);
    } else if (resetRate) {
        // The rate goes out as the stored control, so the Play that follows carries none.
        setLoopTapeRate(loop, 1.0);
        changes.push_back(act(loop, TransportAction::Play));
        x = 1.0;
    } else if (state->playing != 0) {
        x = resolveLoopPlaybackRate(looper, loop, state->setRate);
    } else {
        x = resolveLoopPlaybackRate(looper, loop, r);
        // The same resolved rate goes to the control and into the Play change, so the footer's
        // copy and the transport agree.
        setLoopTapeRate(loop, x);
        changes.push_back(playAt(loop, x));
    }
    rememberTapeRate(loop, x);
}

void TapeTransport::tapeStop()
{
    std::vector<TransportChange> changes;
    for (const auto handle : tapeTargets()) {
        const auto state = knownLoopState(looper, handle);
        // Taken from the state before this press acts, so the press that stops a loop does not
        // also rewind it.
        const bool wasStopped = state && state->playing == 0 && state->recording == 0;
        if (state) {
            // Saved before the stop, so the next tape play resumes at this rate. A loop stopped at
            // 1.3 starts again from 1.3.
            rememberTapeRate(handle, resolveLoopPlaybackRate(looper, handle, state->setRate));
            if (state->recording != 0)
                looper.stopRecording(handle);
            if (state->playing != 0)
                changes.push_back(act(handle, TransportAction::Stop));
        }
        // A second press on a stopped loop goes back to its window's start.
        if (wasStopped)
            changes.push_back(jump(handle, 0.0));
    }
    looper.changeTransport(changes);
    onTransportChanged();
}

// A press against the present direction, or on a stopped loop, does not step but starts afresh:
// forward at 1.1, backward at -1.0. From 1.5, rewind gives -1.0, then -1.1; fast forward then
// gives 1.1.
void TapeTransport::stepTapeRates(bool forward)
{
    std::vector<TransportChange> changes;
    for (const auto handle : tapeTargets()) {
        const auto state = knownLoopState(looper, handle);
        if (!state)
            continue;
        const double current = state->setRate;
        double rate;
        if (forward)
            rate = state->playing != 0 && current > 0.0 ? current + 0.1 : 1.1;
        else
            rate = state->playing != 0 && current < 0.0 ? current - 0.1 : -1.0;
        // Limited before use, so the control and the remembered rate hold the same value: 3.95
        // plus a step ends at 4.0.
        rate = juce::jlimit(-kRateLimit, kRateLimit, rate);
        setLoopTapeRate(handle, rate);
        changes.push_back(act(handle, TransportAction::Play));
        tapeRates[loopIdKey(handle)] = rate;
    }
    looper.changeTransport(changes);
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
        looper.toggleRecord(*sel);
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

// A loop with no entry counts as 1x, so its first tape play needs no setup.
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
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = kept ? std::next(it) : tapeRates.erase(it);
    }
}

void TapeTransport::togglePlay()
{
    if (const auto sel = selectedLoop()) {
        const auto state = knownLoopState(looper, *sel);
        // A loop whose state is unknown falls through to TogglePlay, which leaves the choice to
        // the looper.
        if (state && state->playing == 0)
            looper.changeTransport(playAt(*sel, resolveLoopPlaybackRate(looper, *sel, 1.0)));
        else
            looper.changeTransport(act(*sel, TransportAction::TogglePlay));
        return;
    }
    const auto handles = looper.getVoiceHandles();
    std::size_t playing = 0;
    for (const auto handle : handles)
        if (const auto state = knownLoopState(looper, handle); state && state->playing != 0)
            ++playing;
    // With no loops this is false and the batch stays empty. A loop of unknown state counts as not
    // playing, so it prevents the stop and is sent a Play below.
    const bool allPlay = !handles.empty() && playing == handles.size();
    std::vector<TransportChange> changes;
    for (const auto handle : handles) {
        const auto state = knownLoopState(looper, handle);
        if (allPlay)
            changes.push_back(act(handle, TransportAction::Stop));
        else if (!state || state->playing == 0)
            changes.push_back(playAt(handle, resolveLoopPlaybackRate(looper, handle, 1.0)));
    }
    looper.changeTransport(changes);
}

void TapeTransport::toggleRecord()
{
    if (const auto sel = selectedLoop())
        looper.toggleRecord(*sel);
}

void TapeTransport::jumpToEighth(int eighth)
{
    // Eighth 3 gives 0.375 of the window, and 0 its start.
    const double fraction = eighth * 0.125;
    std::vector<TransportChange> changes;
    for (const auto handle : tapeTargets())
        changes.push_back(jump(handle, fraction));
    looper.changeTransport(changes);
}

} // namespace yemt

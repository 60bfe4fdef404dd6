#pragma once
// The applied global settings (levels, quantisation, reverb, record chain,
// auto truncation, record threshold).
//
// Threads: written by the audio thread (the global pass of modulation) and by
// the live-coding host API on the message thread, read on both. Every access
// copies whole fields under a spin lock held for the copy only, so no field is
// ever seen half written.

#include "processor/control/ControlState.h"

#include <juce_core/juce_core.h>

namespace yemt {

class GlobalSettingsStore {
public:
    GlobalSettings get() const;
    // Stores the patch's set values but the record chain flag, which has side
    // effects the caller owns; the tempo is clamped to 1..300 and rounded, the
    // threshold clamped to -120..0 dB.
    void applyValues(const GlobalSettingsPatch& patch);
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);
    void setRecordThresholdDb(double db);
    // f(GlobalSettings&) under the lock.
    template <typename F>
    void edit(F&& f)
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        f(settings);
    }

private:
    GlobalSettings settings;
    mutable juce::SpinLock lock;
};

} // namespace yemt

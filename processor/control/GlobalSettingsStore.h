#pragma once
// The applied global settings (levels, quantisation, reverb, record chain,
// auto truncation, record threshold).
//
// Threads: written by the audio thread (the global pass of modulation) and by
// the live-coding host API on the message thread, read on both. Each field is
// an atomic of its own, so the audio thread never waits for a writer and no
// field is ever seen half written; a reader may see some of one patch's
// fields before the rest (each applies at the latest in the next block).

#include "processor/control/ControlState.h"

#include <atomic>
#include <cstdint>

namespace yemt {

class GlobalSettingsStore {
public:
    GlobalSettingsStore();

    GlobalSettings get() const;
    // Stores the patch's set values but the record chain flag, which has side
    // effects the caller owns; the tempo is clamped to 1..300 and rounded, the
    // threshold clamped to -120..0 dB.
    void applyValues(const GlobalSettingsPatch& patch);
    void setRecordChainEnabled(bool enabled);
    void setAutoTruncationEnabled(bool enabled);
    void setRecordThresholdDb(double db);
    // f(GlobalSettings&) on a copy; only the fields it changed are stored, so
    // another thread's change to another field meanwhile survives.
    template <typename F>
    void edit(F&& f)
    {
        const GlobalSettings before = get();
        GlobalSettings after = before;
        f(after);
        storeChanged(before, after);
    }

private:
    void storeChanged(const GlobalSettings& before, const GlobalSettings& after);

    // Calls visit(atomic field, field of a, field of b) for every field.
    template <typename Store, typename A, typename B, typename Visit>
    static void visitFields(Store& store, A& a, B& b, Visit&& visit)
    {
        visit(store.inputDb, a.inputDb, b.inputDb);
        visit(store.dryDb, a.dryDb, b.dryDb);
        visit(store.wetDb, a.wetDb, b.wetDb);
        visit(store.lengthQuantizeMode, a.lengthQuantizeMode, b.lengthQuantizeMode);
        visit(store.rateScaleMode, a.rateScaleMode, b.rateScaleMode);
        visit(store.lengthQuantizeBpm, a.lengthQuantizeBpm, b.lengthQuantizeBpm);
        visit(store.reverbPredelayMs, a.reverbPredelayMs, b.reverbPredelayMs);
        visit(store.reverbInputAmountPercent, a.reverbInputAmountPercent, b.reverbInputAmountPercent);
        visit(store.reverbInputLowpassHz, a.reverbInputLowpassHz, b.reverbInputLowpassHz);
        visit(store.reverbInputHighpassHz, a.reverbInputHighpassHz, b.reverbInputHighpassHz);
        visit(store.reverbDampingHz, a.reverbDampingHz, b.reverbDampingHz);
        visit(store.reverbModFrequencyHz, a.reverbModFrequencyHz, b.reverbModFrequencyHz);
        visit(store.reverbModDepthMs, a.reverbModDepthMs, b.reverbModDepthMs);
        visit(store.reverbShimmerPercent, a.reverbShimmerPercent, b.reverbShimmerPercent);
        visit(store.recordChainEnabled, a.recordChainEnabled, b.recordChainEnabled);
        visit(store.autoTruncationEnabled, a.autoTruncationEnabled, b.autoTruncationEnabled);
        visit(store.recordThresholdDb, a.recordThresholdDb, b.recordThresholdDb);
    }

    std::atomic<double> inputDb, dryDb, wetDb;
    std::atomic<std::uint8_t> lengthQuantizeMode, rateScaleMode;
    std::atomic<double> lengthQuantizeBpm;
    std::atomic<double> reverbPredelayMs, reverbInputAmountPercent, reverbInputLowpassHz, reverbInputHighpassHz;
    std::atomic<double> reverbDampingHz, reverbModFrequencyHz, reverbModDepthMs, reverbShimmerPercent;
    std::atomic<bool> recordChainEnabled, autoTruncationEnabled;
    std::atomic<double> recordThresholdDb;

    static_assert(std::atomic<double>::is_always_lock_free && std::atomic<std::uint8_t>::is_always_lock_free
                      && std::atomic<bool>::is_always_lock_free,
                  "the audio thread reads these without waiting");
};

} // namespace yemt

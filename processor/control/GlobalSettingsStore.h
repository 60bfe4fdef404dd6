#pragma once
// The applied global settings (levels, quantisation, reverb, record chain,
// auto truncation, record threshold), one per row of the table of global
// settings.
//
// Threads: written by the audio thread (the global pass of modulation) and by
// the live-coding host API on the message thread, read on both. Each value is
// an atomic of its own, so the audio thread never waits for a writer and no
// value is ever seen half written; a reader may see some of one patch's
// values before the rest (each applies at the latest in the next block).

#include "processor/control/ParameterTable.h"

#include <atomic>

namespace yemt {

class GlobalSettingsStore {
public:
    GlobalSettingsStore();

    GlobalSettings get() const;
    // Stores the patch's set values but the record chain flag, which has side
    // effects the caller owns; the tempo and the threshold are held to their
    // ranges (heldGlobalValue).
    void applyValues(const GlobalSettingsPatch& patch);
    // One value, held as applyValues holds it.
    void set(const GlobalSettingDescriptor& row, double value);
    // f(GlobalSettings&) on a copy; only the values it changed are stored, so
    // another thread's change to another value meanwhile survives.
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

    // By row of kGlobalSettings; a mode is its number, a switch 0 or 1.
    std::array<std::atomic<double>, kGlobalSettings.size()> values;

    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread reads these without waiting");
};

} // namespace yemt

// The global settings written by the audio thread's modulation pass and by
// the message thread at once: the audio thread never waits, no field is ever
// seen half written or with a value nobody stored, and an edit of one field
// never undoes another thread's change to another field.
#include "processor/control/GlobalSettingsStore.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace global_settings_concurrency_test {

using yemt::GlobalSettings;
using yemt::GlobalSettingsPatch;
using yemt::GlobalSettingsStore;

TEST(GlobalSettingsConcurrency, BothThreadsChangesSurviveAndTheAudioThreadNeverWaits)
{
    GlobalSettingsStore store;
    constexpr int kRounds = 20000;
    std::atomic<bool> audioClean{true};
    std::atomic<int> oddValues{0};

    std::thread audio([&] {
        yemt::test::RealtimeGuard guard;
        for (int i = 0; i < kRounds; ++i) {
            GlobalSettingsPatch patch;
            patch.inputDb = (i % 2 == 0) ? -12.0 : -3.0;
            patch.reverbDampingHz = 3000.0 + (i % 7);
            store.applyValues(patch);
            const GlobalSettings seen = store.get();
            const double shimmer = seen.reverbShimmerPercent;
            if (shimmer != 0.0 && shimmer != 25.0 && shimmer != 50.0 && shimmer != 75.0)
                oddValues.fetch_add(1);
        }
        // The audio thread's last word on its own fields.
        GlobalSettingsPatch last;
        last.inputDb = -1.5;
        store.applyValues(last);
        if (!guard.counts().clean())
            audioClean.store(false);
    });
    for (int i = 0; i < kRounds; ++i) {
        store.edit([&](GlobalSettings& g) { g.reverbShimmerPercent = (i % 2 == 0) ? 25.0 : 50.0; });
        store.set(*yemt::findGlobalSetting(yemt::ControlParamId::recordThresholdDb), -60.0 - (i % 3));
        const GlobalSettings seen = store.get();
        if (seen.inputDb != -6.0 && seen.inputDb != -12.0 && seen.inputDb != -3.0 && seen.inputDb != -1.5)
            oddValues.fetch_add(1);
    }
    store.edit([](GlobalSettings& g) { g.reverbShimmerPercent = 75.0; });
    audio.join();

    const GlobalSettings final = store.get();
    EXPECT_EQ(final.inputDb, -1.5);              // the audio thread's
    EXPECT_EQ(final.reverbShimmerPercent, 75.0); // the message thread's
    EXPECT_EQ(final.recordThresholdDb, -61.0);   // (kRounds - 1) % 3 == 1
    EXPECT_EQ(oddValues.load(), 0);
    if (yemt::test::RealtimeGuard::available())
        EXPECT_TRUE(audioClean.load());
}

TEST(GlobalSettingsConcurrency, AnEditStoresOnlyWhatItChanged)
{
    GlobalSettingsStore store;
    // A copy taken, then another writer changes a field, then the edit lands:
    // the other writer's field is kept because the edit did not touch it.
    store.edit([&](GlobalSettings& g) {
        GlobalSettingsPatch other;
        other.wetDb = -20.0;
        store.applyValues(other);
        g.dryDb = -9.0;
    });
    const GlobalSettings settings = store.get();
    EXPECT_EQ(settings.wetDb, -20.0);
    EXPECT_EQ(settings.dryDb, -9.0);
    EXPECT_EQ(settings.inputDb, GlobalSettings{}.inputDb);
}

} // namespace global_settings_concurrency_test

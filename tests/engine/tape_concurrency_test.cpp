// The tape stage and the tape stop driven from a control thread while the
// audio thread renders (this file runs under the thread sanitizer).

#include "engine/dsp/TapeStage.h"
#include "engine/dsp/TapeStop.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace yemt {
namespace tape_concurrency_test {

constexpr double kRate = 48000.0;
constexpr double kFadeSeconds = 0.5;

TEST(TapeStop, ModeAndPlaybackChangesFromAnotherThreadKeepTheFactorInRange)
{
    TapeStop stop;
    std::atomic<bool> done{false};
    std::thread control([&] {
        std::uint8_t mode = 0;
        bool playing = true;
        while (!done.load()) {
            stop.setMode(tapeStopModeFromByte(mode));
            stop.playbackChanged(playing);
            mode = std::uint8_t((mode + 1) % 5); // 4 counts as none
            playing = !playing;
        }
        stop.setMode(TapeStopMode::Stop);
        stop.playbackChanged(false);
    });
    test::RealtimeGuard guard;
    for (int block = 0; block < 2000; ++block) {
        stop.applyRequests(0.005, kRate);
        for (int i = 0; i < 64; ++i) {
            const double f = stop.next();
            ASSERT_GE(f, TapeStop::kMinFactor);
            ASSERT_LE(f, 1.0);
        }
    }
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
    done = true;
    control.join();
    // The last request (stop in mode 2) is heard in the next block.
    stop.applyRequests(kFadeSeconds, kRate);
    stop.next();
    EXPECT_EQ(stop.mode(), TapeStopMode::Stop);
    EXPECT_TRUE(stop.isRamping() || stop.factor() == TapeStop::kMinFactor);
    EXPECT_EQ(stop.target(), TapeStop::kMinFactor);
}

TEST(TapeStage, SettingsMovedFromAnotherThreadKeepTheOutputBounded)
{
    TapeStage tape;
    tape.setSampleRate(kRate);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        while (!done.load()) {
            tape.setPregain(16.0 * u(rng));
            tape.setBias(4.0 * u(rng) - 2.0);
            tape.setBassBoostDb(24.0 * u(rng));
            tape.setBassFrequency(30.0 + 240.0 * u(rng));
            tape.setBassQ(0.25 + 3.75 * u(rng));
        }
    });
    double peak = 0.0;
    for (int block = 0; block < 2000; ++block) {
        tape.applyPendingSettings();
        for (int i = 0; i < 64; ++i) {
            double l = std::sin(0.01 * (block * 64 + i)), r = -l;
            tape.process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        }
    }
    done = true;
    mover.join();
    // Saturated to +-1 before a shelf of at most +24 dB (16 x), plus the
    // transients of a shelf whose coefficients jump between blocks.
    EXPECT_LT(peak, 1000.0);
}

} // namespace tape_concurrency_test
} // namespace yemt

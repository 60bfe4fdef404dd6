// Post filter settings moved from a control thread while the audio thread
// filters: the hand-over must be race-free (this file runs under the thread
// sanitizer) and never leave a torn, unstable coefficient set in the path.

#include "engine/dsp/PostFilterStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace yemt {
namespace post_filter_concurrency_test {

TEST(PostFilter, SettingsMovedFromAnotherThreadNeverMakeTheFilterBlowUp)
{
    PostFilterStage stage;
    stage.setSampleRate(48000.0);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> hz(10.0, 18000.0);
        std::uniform_real_distribution<double> q(0.1, 2.0);
        while (!done.load()) {
            stage.setHighpassHz(hz(rng));
            stage.setHighpassQ(q(rng));
            stage.setLowpassHz(hz(rng));
            stage.setLowpassQ(q(rng));
        }
    });

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    double peak = 0.0;
    for (int block = 0; block < 2000; ++block) {
        stage.applyPendingSettings();
        for (int i = 0; i < 64; ++i) {
            double l = noise(rng), r = noise(rng);
            stage.process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        }
    }
    done = true;
    mover.join();
    // Jumping coefficients make transients, but only a torn (unstable)
    // coefficient set grows without bound. Run under the thread sanitizer,
    // this test also proves that the hand-over is race-free.
    EXPECT_LT(peak, 1.0e4);
}

} // namespace post_filter_concurrency_test
} // namespace yemt

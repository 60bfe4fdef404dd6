// The reverb send bus's setters called from a control thread while the audio
// thread processes (this file runs under the thread sanitizer): values reach
// the audio thread and nothing races.

#include "tests/engine/dsp_signals/ReverbBusDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace yemt {
namespace reverb_bus_concurrency_test {

using test::BusDriver;
using test::noise;

TEST(ReverbSendBus, SettersFromAnotherThreadReachTheAudioThread)
{
    BusDriver d(128);
    d.bus.setVoiceSendLevel(0, 1.0);
    std::atomic<bool> done{false};
    std::thread control([&] {
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        while (!done.load()) {
            d.bus.setPredelayMs(300.0 * u(rng));
            d.bus.setDampingHz(10.0 + 19990.0 * u(rng));
            d.bus.setShimmerPercent(200.0 * u(rng));
            d.bus.setModDepthSlewSeconds(u(rng));
            d.bus.setVoiceSendLevel(0, u(rng));
        }
        d.bus.setDampingSlewSeconds(0.0);
        d.bus.setDampingHz(1234.0);
    });
    d.seconds(0.5, noise(8));
    done = true;
    control.join();
    d.block(noise(8));
    EXPECT_DOUBLE_EQ(d.bus.parameterValue(ReverbParameter::Damping), 1234.0);
    for (double v : d.left)
        ASSERT_TRUE(std::isfinite(v));
}

} // namespace reverb_bus_concurrency_test
} // namespace yemt

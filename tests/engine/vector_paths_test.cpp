// The engine's vector paths against its per-sample reference rendering: ten
// seconds of every benchmark loop scene (bench/engine/EngineScenes.h), rendered
// once with every tape stage per sample through the library exp and once as it
// plays, stay within 1e-9 of each other sample by sample, finite, free of
// denormals and sounding.
//
// The reverb bus renders in 32-bit floats: a difference of 1e-13 at its input
// may round a float the other way (6e-8 at unit level) and its tank keeps it,
// so the full scene is held to 1e-9 with its reverb send off and to the
// reverb's float resolution with it on.

#include "bench/engine/EngineScenes.h"
#include "engine/dsp/TapeStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace yemt {
namespace {

std::vector<double> renderTenSeconds(scenes::Load load, bool mixedRates, uint32_t block, bool reverb, bool reference)
{
    TapeStage::useScalarReference(reference);
    auto scene = std::make_unique<scenes::LoopScene>(block, load, mixedRates);
    if (!reverb)
        for (VoiceHandle h : scene->loops)
            scene->engine.setReverbSend(h, 0.0);
    std::vector<double> out;
    const uint32_t blocks = uint32_t(10 * scenes::kRate) / block;
    out.reserve(size_t(2) * blocks * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        scene->renderBlock();
        for (uint32_t i = 0; i < block; ++i) {
            out.push_back(scene->outL[i]);
            out.push_back(scene->outR[i]);
        }
    }
    TapeStage::useScalarReference(false);
    return out;
}

TEST(EngineVectorPaths, EveryLoopSceneStaysWithinABillionthOfThePerSampleRendering)
{
    struct Case {
        const char* name;
        scenes::Load load;
        bool mixedRates;
        uint32_t block;
        bool reverb;
        double bound;
    };
    for (const Case& c : {Case{"rate 1", scenes::Load::Playing, false, 1024, false, 1e-9},
                          Case{"mixed rates", scenes::Load::Playing, true, 256, false, 1e-9},
                          Case{"overdubbing", scenes::Load::Overdubbing, true, 1024, false, 1e-9},
                          Case{"full scene, reverb send off", scenes::Load::Full, true, 256, false, 1e-9},
                          Case{"full scene", scenes::Load::Full, true, 1024, true, 1e-5}}) {
        const std::vector<double> reference = renderTenSeconds(c.load, c.mixedRates, c.block, c.reverb, true);
        const std::vector<double> fast = renderTenSeconds(c.load, c.mixedRates, c.block, c.reverb, false);
        ASSERT_EQ(reference.size(), fast.size());
        double worst = 0.0, peak = 0.0;
        for (size_t i = 0; i < fast.size(); ++i) {
            ASSERT_TRUE(std::isfinite(fast[i])) << c.name << " sample " << i;
            ASSERT_TRUE(fast[i] == 0.0 || std::fabs(fast[i]) >= 1e-300) << c.name << " denormal at " << i;
            worst = std::max(worst, std::fabs(fast[i] - reference[i]));
            peak = std::max(peak, std::fabs(reference[i]));
        }
        EXPECT_LE(worst, c.bound) << c.name;
        EXPECT_GT(peak, 0.1) << c.name << " rendered silence";
    }
}

} // namespace
} // namespace yemt

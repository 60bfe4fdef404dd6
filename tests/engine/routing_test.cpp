// Loops taking input from the engine's live input and from each other's outputs of
// the previous block.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace yemt {
namespace routing_test {

using test::LoopHarness;

TEST(Routing, GainsAreClampedAndALoopCannotFeedItself)
{
    // The harness has 16 slots, so the handle to slot 20 lies outside them.
    LoopHarness h(16, 256);
    const VoiceHandle a = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    const VoiceHandle b = h.addLoop(48000, 0.0, 1.0, [](uint32_t) { return 0.0; });
    EXPECT_EQ(h.engine.setRouteGain(a, a, 1.0, 1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setRouteGain(a, VoiceHandle{20, 1}, 1.0, 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(h.engine.setRouteGain(a, b, std::nan(""), 1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setLiveInputGain(a, 2.0, -1.0), EngineStatus::ok);
    // The engine call above shows just a status, so the clamping is read from a matrix of its own:
    // 2.0 becomes 1.0 and -1.0 becomes 0.0, and neither is refused.
    RoutingMatrix m(16);
    m.setLiveInputGain(3, 2.0, -1.0);
    EXPECT_EQ(m.liveInputGain(3).left, 1.0);
    EXPECT_EQ(m.liveInputGain(3).right, 0.0);
    EXPECT_EQ(m.setRouteGain(3, 3, 1.0, 1.0), EngineStatus::invalid_argument);
    EXPECT_EQ(m.setRouteGain(3, 20, 1.0, 1.0), EngineStatus::invalid_voice_id);
}

TEST(Routing, DestinationHearsTheSourceExactlyOneBlockLater)
{
    RoutingMatrix m(4);
    const uint32_t active[] = {0, 1};
    std::vector<double> out[2][2], in[2][2];
    for (auto& side : out)
        for (auto& ch : side)
            ch.assign(256, 0.0);
    for (auto& side : in)
        for (auto& ch : side)
            ch.assign(256, 0.0);
    // Slots 2 and 3 have no buffers. The mix may touch only the slots listed in active.
    double* outL[4] = {out[0][0].data(), out[1][0].data(), nullptr, nullptr};
    double* outR[4] = {out[0][1].data(), out[1][1].data(), nullptr, nullptr};
    double* inL[4] = {in[0][0].data(), in[1][0].data(), nullptr, nullptr};
    double* inR[4] = {in[0][1].data(), in[1][1].data(), nullptr, nullptr};
    std::vector<double> live(256, 0.5);
    // The matrix takes the destination first, so this sends voice 0 to voice 1. The engine's
    // setRouteGain takes the source first; swapping the two by mistake would reverse the route
    // without an error.
    m.setRouteGain(1, 0, 1.0, 0.5);
    m.setLiveInputGain(1, 0.25, 0.0);
    // Each sample holds its own index, so a value heard later tells which frame it came from.
    for (uint32_t j = 0; j < 256; ++j)
        out[0][0][j] = out[0][1][j] = double(j);
    // First block since prepare: routes carry silence.
    ASSERT_EQ(m.mixVoiceInputs(128, live.data(), live.data(), outL, outR, inL, inR, active, 2), EngineStatus::ok);
    EXPECT_EQ(in[1][0][5], 0.125);
    // Storing the outputs after the mix is what makes the one-block delay: the next mix reads
    // these 128 frames.
    m.rememberOutputs(128);
    // A longer block: past the previous length every sample hears its last sample.
    ASSERT_EQ(m.mixVoiceInputs(256, live.data(), live.data(), outL, outR, inL, inR, active, 2), EngineStatus::ok);
    // Live input gives 0.5 * 0.25 = 0.125 and the route adds sample 5. The right side has no live
    // gain and a route gain of 0.5, hence 2.5. Frame 200 lies past the 128 stored, so it hears
    // sample 127.
    EXPECT_EQ(in[1][0][5], 0.125 + 5.0);
    EXPECT_EQ(in[1][1][5], 2.5);
    EXPECT_EQ(in[1][0][200], 0.125 + 127.0);
    EXPECT_EQ(in[0][0][5], 0.0);
}

TEST(Routing, LoopRecordsAnotherLoopsOutputOneBlockLater)
{
    LoopHarness h(4, 128);
    // A plays; B, muted so the engine's output is A's alone, records what it hears
    // with keep 0 and no live input.
    const VoiceHandle a = h.addLoop(
        48000, 0.0, 1.0, [](uint32_t i) { return 0.5 * std::sin(i * 0.01); }, 0.0);
    const VoiceHandle b = h.addLoop(
        48000, 0.0, 1.0, [](uint32_t) { return 0.0; }, 0.0);
    h.engine.setRouteGain(a, b, 1.0, 1.0);
    // With keep at 0 the recording replaces the old content, so B's buffer can be compared exactly
    // with A's output.
    h.engine.setKeepGain(b, 0.0);
    h.engine.setVolumeGain(b, 0.0);
    h.engine.applyTransport(a, TransportAction::Play);
    h.engine.applyTransport(b, TransportAction::PlayAndRecord);
    const test::Rendered out = h.render(128 * 40, 128);
    // B hears A's sample t at t + 128 and writes it 8 frames behind its head.
    const auto& bBuffer = h.buffers[1].left;
    // Frame f is written when the head is at f + 8, and what B hears then left A 128 frames
    // earlier: frame 1000 holds A's output 880.
    for (uint32_t f = 1000; f < 4000; ++f)
        ASSERT_EQ(bBuffer[f], out.left[f + 8 - 128]) << f;
}

TEST(Routing, ReleasingALoopClearsItsRoutesForTheNextLoopInItsSlot)
{
    LoopHarness h(4, 128);
    const VoiceHandle a = h.addLoop(
        48000, 0.0, 1.0, [](uint32_t) { return 0.5; }, 0.0);
    const VoiceHandle b = h.addLoop(
        48000, 0.0, 1.0, [](uint32_t) { return 0.0; }, 0.0);
    // Both inputs of b are opened fully before its release. If either setting outlived it, c would
    // record A's 0.5 or the live 0.3.
    h.engine.setRouteGain(a, b, 1.0, 1.0);
    h.engine.setLiveInputGain(b, 1.0, 1.0);
    h.engine.releaseLoop(b);
    const VoiceHandle c = h.addLoop(
        48000, 0.0, 1.0, [](uint32_t) { return 0.0; }, 0.0);
    // The test means something only if c really takes over b's slot, so this is checked first.
    ASSERT_EQ(c.slot, b.slot);
    h.engine.setKeepGain(c, 0.0);
    h.engine.applyTransport(a, TransportAction::Play);
    h.engine.applyTransport(c, TransportAction::PlayAndRecord);
    std::vector<double> in(128 * 20, 0.3);
    h.render(128 * 20, 128, in, in);
    // The harness's buffers follow the order in which loops were added, not their slots, so c's is
    // the third.
    for (double x : h.buffers[2].left)
        ASSERT_EQ(x, 0.0);
}

} // namespace routing_test
} // namespace yemt

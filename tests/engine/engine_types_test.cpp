// The engine's value types: status names, handle checks and generations, the
// parameter ramp and the dB conversion.

#include "engine/EngineTypes.h"
#include "engine/LinearRamp.h"
#include "engine/Voice.h"
#include "engine/VoiceSlotTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace yemt {

namespace test {
// Moves a free slot's generation (to reach the wrap-around without four
// thousand million allocations).
struct VoiceSlotProbe {
    // Writes the slot's counter directly, bypassing allocate() and release(). Use it only on a
    // free slot, since changing a taken one would make its handle stale.
    static void setGeneration(VoiceSlotTable& table, uint32_t slot, uint32_t generation)
    {
        table.slots[slot].generation.store(generation);
    }
};
} // namespace test

namespace engine_types_test {

TEST(EngineStatusNames, EveryCodeHasItsTextAndUnknownValuesReadUnknown)
{
    // 7 is the first value past the known codes and 255 the largest a byte holds, so both edges of
    // the unknown range are covered.
    const struct {
        uint8_t value;
        const char* name;
    } cases[] = {{0, "ok"},
                 {1, "invalid_argument"},
                 {2, "invalid_voice_id"},
                 {3, "capacity_exceeded"},
                 {4, "null_pointer"},
                 {5, "queue_overflow"},
                 {6, "invalid_state"},
                 {7, "unknown_status"},
                 {255, "unknown_status"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::string(engineStatusName(EngineStatus(c.value))), c.name) << int(c.value);
    EXPECT_EQ(std::string(headStateName(uint8_t(3))), "FadeOut");
    EXPECT_EQ(std::string(headStateName(uint8_t(9))), "Unknown");
}

TEST(VoiceHandles, ReleasedSlotIsRetakenWithANewGenerationAndTheOldHandleIsRefused)
{
    VoiceSlotTable table(16);
    VoiceHandle handles[16];
    for (auto& h : handles) {
        const HandleResult r = table.allocate();
        ASSERT_EQ(r.status, EngineStatus::ok);
        h = r.handle;
    }
    EXPECT_EQ(table.allocate().status, EngineStatus::capacity_exceeded);
    // A full table reports failure in the handle as well as in the status, so a caller that looks
    // only at the handle still sees it.
    EXPECT_EQ(table.allocate().handle, VoiceHandle::invalid());
    ASSERT_EQ(table.release(handles[5]), EngineStatus::ok);
    EXPECT_EQ(table.release(handles[5]), EngineStatus::invalid_voice_id);
    // Slot 5 is the only free one, so it must be the one returned. Its generation has gone from 1
    // to 2, which is what makes the old handle fail.
    const HandleResult again = table.allocate();
    ASSERT_EQ(again.status, EngineStatus::ok);
    EXPECT_EQ(again.handle.slot, 5u);
    EXPECT_EQ(again.handle.generation, 2u);
    EXPECT_FALSE(table.isValid(handles[5]));
    EXPECT_TRUE(table.isValid(again.handle));
    EXPECT_EQ(table.readPosition(handles[5]).status, EngineStatus::invalid_voice_id);

    // In order: generation 0 on a taken slot, a slot far out of range, the first slot past 0 to
    // 15, and a taken slot with a generation it never had.
    const VoiceHandle refused[] = {{3, 0}, {0xFFFFFFFFu, 1}, {16, 1}, {3, 7}};
    for (const VoiceHandle& h : refused)
        EXPECT_FALSE(table.isValid(h)) << h.slot << "/" << h.generation;
}

TEST(VoiceHandles, GenerationAfterTheLargestWrapsToOneNeverZero)
{
    VoiceSlotTable table(2);
    test::VoiceSlotProbe::setGeneration(table, 1, 0xFFFFFFFEu);
    // Takes slot 0 and keeps it, so every later allocate() in this test can only return slot 1.
    table.allocate();
    HandleResult r = table.allocate();
    ASSERT_EQ(r.handle.slot, 1u);
    ASSERT_EQ(r.handle.generation, 0xFFFFFFFEu);
    table.release(r.handle);
    r = table.allocate();
    EXPECT_EQ(r.handle.generation, 0xFFFFFFFFu);
    table.release(r.handle);
    // Adding one to 0xFFFFFFFF would give 0, a generation that isValid() refuses, so the counter
    // has to skip to 1.
    r = table.allocate();
    EXPECT_EQ(r.handle.generation, 1u);
    EXPECT_TRUE(table.isValid(r.handle));
}

TEST(VoiceHandles, PackedFormPutsTheSlotLowAndTheGenerationHigh)
{
    const VoiceHandle h{3, 9};
    // The 9 is widened before the shift, because shifting a 32-bit value by 32 is undefined. The
    // result is 0x0000000900000003.
    EXPECT_EQ(h.packed(), (uint64_t(9) << 32) | 3u);
    EXPECT_EQ(VoiceHandle::fromPacked(h.packed()), h);
}

TEST(PublishedPosition, NonFinitePositionIsRefusedAndTheLastOneStays)
{
    VoiceSlotTable table(1);
    const VoiceHandle h = table.allocate().handle;
    ASSERT_EQ(table.publishPosition(h, 1.5, 100), EngineStatus::ok);
    EXPECT_EQ(table.publishPosition(h, std::nan(""), 200), EngineStatus::invalid_argument);
    EXPECT_EQ(table.publishPosition(h, INFINITY, 200), EngineStatus::invalid_argument);
    // A refused call must leave the whole record alone: the sample time stays 100 as well, not 200
    // beside the old position.
    const PositionResult p = table.readPosition(h);
    EXPECT_EQ(p.positionSeconds, 1.5);
    EXPECT_EQ(p.sampleTime, 100u);
}

TEST(PublishedPosition, ControlRecordHoldsUntilTheAudioThreadHasAppliedItsTicket)
{
    VoiceSlotTable table(1);
    const VoiceHandle h = table.allocate().handle;
    table.publishPosition(h, 1.0, 10, 0);
    const uint64_t ticket = table.takeTicket(h.slot);
    table.publishControlPosition(h, 7.0, 12, ticket);
    EXPECT_EQ(table.readPosition(h).positionSeconds, 7.0);
    // Sample time 20 is later than the control record's 12, yet the control record still wins: the
    // ticket decides, not the time.
    table.publishPosition(h, 1.1, 20, ticket - 1); // a block rendered before the jump
    EXPECT_EQ(table.readPosition(h).positionSeconds, 7.0);
    table.publishPosition(h, 7.01, 30, ticket); // the block that applied it
    EXPECT_EQ(table.readPosition(h).positionSeconds, 7.01);
}

TEST(LinearRampBehaviour, StepsOneSnapsAndAHalfSecondRampEndsExactlyOnTarget)
{
    LinearRamp r(0.0);
    r.setTarget(0.75);
    EXPECT_EQ(r.next(), 0.75); // steps 1: at once

    LinearRamp slow(0.0);
    // 0.5 s at 48000 Hz is 24000 steps. The loop below takes one more, to show that the value
    // stays on the target after arriving.
    slow.setRampSeconds(0.5, 48000.0);
    slow.setTarget(1.0);
    double last = 0.0;
    int samplesToTarget = 0;
    for (int i = 1; i <= 24001; ++i) {
        const double v = slow.next();
        EXPECT_GE(v, last);
        last = v;
        // Exact equality is intended: the last step must land on 1.0 itself, without the rounding
        // error of 24000 additions.
        if (v == 1.0 && samplesToTarget == 0)
            samplesToTarget = i;
    }
    EXPECT_EQ(samplesToTarget, 24000);
    EXPECT_EQ(last, 1.0);
}

TEST(LinearRampBehaviour, NewRampTimeRestartsFromWhereTheRampStands)
{
    LinearRamp r(0.0);
    r.setRampSeconds(1.0, 1000.0); // 1000 steps
    r.setTarget(1.0);
    for (int i = 0; i < 250; ++i)
        r.next();
    EXPECT_NEAR(r.currentValue(), 0.25, 1e-12);
    // The remaining 0.75 is spread over the new 100 steps, so the next value is 0.2575. That call
    // and the 99 after it complete the ramp.
    r.setRampSeconds(0.1, 1000.0); // 100 steps from 0.25
    EXPECT_NEAR(r.next(), 0.25 + 0.75 / 100.0, 1e-12);
    for (int i = 0; i < 99; ++i)
        r.next();
    EXPECT_EQ(r.currentValue(), 1.0);
}

TEST(LinearRampBehaviour, NegativeOrNaNTimeIsImmediateAndLongTimesAreCapped)
{
    const double times[] = {-1.0, std::nan(""), 0.0};
    for (double t : times) {
        LinearRamp r(0.0);
        r.setTarget(0.5);
        r.setRampSeconds(t, 48000.0);
        // The value is read without calling next(), so the target must already have been taken
        // over. One step is the minimum, even for a NaN time.
        EXPECT_EQ(r.currentValue(), 0.5) << t;
        EXPECT_EQ(r.rampSteps(), 1u) << t;
    }
    LinearRamp capped(0.0);
    // Uncapped, this would be 4.8e13 steps, far more than a uint32_t can hold, so the limit must
    // apply before the conversion.
    capped.setRampSeconds(1e9, 48000.0);
    EXPECT_EQ(capped.rampSteps(), uint32_t(kMaxRampSeconds * 48000.0));
}

TEST(VoiceRandom, SeedFollowsTheVoiceNumber)
{
    // Exact seeds are pinned, so a change to the seeding shows up here rather than as different
    // random sequences in the voices.
    EXPECT_EQ(Voice::seedRandom(0), 0x9E3779B9u);
    EXPECT_EQ(Voice::seedRandom(1), 0xB2A50E0Cu);
}

TEST(DecibelConversion, KnownValues)
{
    // Minus infinity must give exactly zero, so that a muted level is true silence and not a very
    // small gain.
    EXPECT_EQ(dbToGain(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(dbToGain(0.0), 1.0);
    // The gain is 10 to the power dB/20, so -6 dB is slightly more than one half.
    EXPECT_NEAR(dbToGain(-6.0), 0.501187233627272, 1e-15);
    EXPECT_NEAR(dbToGain(12.0), 3.9810717055349722, 1e-15);
}

} // namespace engine_types_test
} // namespace yemt

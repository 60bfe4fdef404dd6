// The in-memory host API on its own: ids, positions, tempo and engine values.
#include "vova/DefaultRuntimeHostApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vova::test {
namespace DefaultRuntimeHostApi_test {

// Checks the in-memory host by calling it directly, with no script or interpreter between. Each
// test makes its own host, so ids start again at 1 and no loop or tempo carries over from another
// test. Calls report through ok, error and loopId; what they changed is read back through getLoop,
// getBpm or getEngine.
LoopCreateOptions lengthOf(double seconds)
{
    LoopCreateOptions options;
    options.seconds = seconds;
    return options;
}

TEST(DefaultRuntimeHostApiTest, IdsCountUpAndAreNeverReused)
{
    auto host = makeDefaultRuntimeHostApi();
    EXPECT_TRUE(host->listLoops().ok);
    EXPECT_TRUE(host->listLoops().loopIds.empty());
    EXPECT_EQ(host->createLoop({}).loopId, 1);
    EXPECT_EQ(host->createLoop({}).loopId, 2);
    EXPECT_TRUE(host->deleteLoop(1).ok);
    // Braces around a lone 2 make a list holding the id 2, whereas parentheses would make a vector
    // of two zeros.
    EXPECT_EQ(host->listLoops().loopIds, std::vector<std::int32_t>{2});
    EXPECT_EQ(host->createLoop({}).loopId, 3);
    EXPECT_TRUE(host->deleteLoop(2).ok);
    EXPECT_EQ(host->createLoop({}).loopId, 4);
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma between 3 and 4.
    EXPECT_EQ(host->listLoops().loopIds, (std::vector<std::int32_t>{3, 4}));
}

TEST(DefaultRuntimeHostApiTest, EveryLoopOperationRefusesAnUnknownId)
{
    auto host = makeDefaultRuntimeHostApi();
    host->createLoop({});
    host->deleteLoop(1);
    // With loop 1 created and deleted, these are an id below the first, a deleted one, the next to
    // be handed out, a negative one and the largest possible.
    const std::int32_t ids[] = {0, 1, 2, -1, std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t id : ids) {
        EXPECT_EQ(host->duplicateLoop(id).error, kInvalidLoopIdError);
        EXPECT_EQ(host->deleteLoop(id).error, kInvalidLoopIdError);
        EXPECT_EQ(host->clearLoop(id).error, kInvalidLoopIdError);
        EXPECT_EQ(host->setLoop(id, {}).error, kInvalidLoopIdError);
        EXPECT_EQ(host->getLoop(id).error, kInvalidLoopIdError);
        EXPECT_EQ(host->recordLoop(id, true).error, kInvalidLoopIdError);
        EXPECT_EQ(host->playLoop(id, true).error, kInvalidLoopIdError);
        EXPECT_EQ(host->jumpLoop(id, 1).error, kInvalidLoopIdError);
        EXPECT_EQ(host->jumpLoopNormalized(id, 0.5).error, kInvalidLoopIdError);
    }
    EXPECT_EQ(host->createLoop({}).loopId, 2); // failures took no id
}

TEST(DefaultRuntimeHostApiTest, JumpsWrapIntoTheLoopOrKeepOddTimesAsGiven)
{
    struct Case {
        double length;
        double to;
        bool normalized;
        double pos;
        double posNorm;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Plain jumps wrap by the length: 9 in a loop of 4 lands on 1, or 0.25 of it, and -1 lands on
    // 3. Normalized jumps are not wrapped: 1.5 gives 6 seconds. A zero length leaves nothing to
    // wrap by or divide by, so 3 stays 3 with a normalized position of 0.
    const Case cases[] = {
        {4, 9, false, 1, 0.25},      {4, -1, false, 3, 0.75}, {4, 4, false, 0, 0},     {4, 1.5, true, 6, 1.5},
        {4, -0.25, true, -1, -0.25}, {0, 3, false, 3, 0},     {4, inf, false, inf, 0}, {0, 0.5, true, 0, 0.5},
    };
    for (const Case& c : cases) {
        auto host = makeDefaultRuntimeHostApi();
        const std::int32_t id = host->createLoop(lengthOf(c.length)).loopId;
        ASSERT_TRUE(c.normalized ? host->jumpLoopNormalized(id, c.to).ok : host->jumpLoop(id, c.to).ok);
        const LoopState state = host->getLoop(id).state;
        EXPECT_DOUBLE_EQ(state.pos, c.pos) << c.length << " " << c.to;
        EXPECT_DOUBLE_EQ(state.pos_norm, c.posNorm) << c.length << " " << c.to;
    }
    // NaN equals nothing, itself included, so it cannot be a row compared with EXPECT_DOUBLE_EQ
    // and needs isnan.
    auto host = makeDefaultRuntimeHostApi();
    host->createLoop(lengthOf(4));
    host->jumpLoop(1, std::nan(""));
    EXPECT_TRUE(std::isnan(host->getLoop(1).state.pos));
    EXPECT_EQ(host->getLoop(1).state.pos_norm, 0.0);
}

TEST(DefaultRuntimeHostApiTest, SetLoopAppliesPresentFieldsOnlyAndDuplicateCopiesThem)
{
    auto host = makeDefaultRuntimeHostApi();
    host->createLoop(lengthOf(10));
    LoopPatch patch;
    patch.seconds = 8;
    patch.db = -6;
    patch.rate_lfo.active = true;
    patch.pan_lfo.max = 0.5;
    ASSERT_TRUE(host->setLoop(1, patch).ok);
    // An empty patch must leave every value checked below as the first patch set it.
    ASSERT_TRUE(host->setLoop(1, LoopPatch{}).ok);
    const LoopState state = host->getLoop(1).state;
    EXPECT_EQ(state.seconds, 8);
    // Shortening the loop from 10 to 8 seconds moves seconds alone; the allocated length stays at
    // 10.
    EXPECT_EQ(state.alloc_seconds, 10);
    EXPECT_EQ(state.db, -6);
    EXPECT_EQ(state.pre, 1);
    EXPECT_TRUE(state.rate_lfo.active);
    EXPECT_EQ(state.rate_lfo.min, 1);
    EXPECT_EQ(state.pan_lfo.max, 0.5);
    EXPECT_EQ(state.pan_lfo.period, 2);
    const std::int32_t copy = host->duplicateLoop(1).loopId;
    const LoopState copied = host->getLoop(copy).state;
    EXPECT_EQ(copied.loop_id, copy);
    EXPECT_EQ(copied.db, -6);
    EXPECT_EQ(copied.seconds, 8);
    EXPECT_TRUE(host->clearLoop(1).ok);
    // Clearing a loop keeps its settings, so the level is still -6.
    EXPECT_EQ(host->getLoop(1).state.db, -6);
}

TEST(DefaultRuntimeHostApiTest, TempoMustBeAboveZeroAndEngineValuesStartAtZero)
{
    auto host = makeDefaultRuntimeHostApi();
    // NaN makes every ordered comparison false, so a test for bpm <= 0 would let it through; the
    // check must ask whether bpm is above zero.
    for (double bpm : {0.0, -1.0, std::nan("")}) {
        const BpmResult refused = host->setBpm(bpm);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, kBpmNotPositiveError);
        EXPECT_EQ(refused.bpm, 0.0);
    }
    // 120 is the starting tempo, and the three refused calls left it alone.
    EXPECT_EQ(host->getBpm().bpm, 120.0);
    EXPECT_EQ(host->setBpm(95.5).bpm, 95.5);
    EngineState engine = host->getEngine().state;
    EXPECT_EQ(engine.bpm, 95.5);
    EXPECT_EQ(engine.in_db, 0.0);
    EXPECT_EQ(engine.rv_shimmer_slew, 0.0);
    EnginePatch patch;
    patch.wet_db = -3;
    patch.rv_mod_depth = 12;
    EXPECT_TRUE(host->setEngine(patch).ok);
    engine = host->getEngine().state;
    EXPECT_EQ(engine.wet_db, -3);
    EXPECT_EQ(engine.rv_mod_depth, 12);
    EXPECT_EQ(engine.dry_db, 0);
}

} // namespace DefaultRuntimeHostApi_test
} // namespace vova::test

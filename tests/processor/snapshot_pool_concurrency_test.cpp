// The lock-free snapshot pool: a pinned snapshot is never refilled, a writer
// that finds no free snapshot publishes nothing rather than waiting, and
// readers never see a half-written snapshot.
#include "processor/exchange/ControlSnapshotPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace snapshot_pool_concurrency_test {

using yemt::ControlSnapshotPool;
using yemt::PublishedControlState;

// Marks every field a reader checks with the same number.
void stamp(PublishedControlState& s, double value)
{
    s.globals.inputDb = value;
    // Every slot gets the same number, so whichever slots a reader visits, one left over from
    // another publish shows up as a mismatch.
    for (std::uint32_t slot = 0; slot < yemt::kLoopSlotCount; ++slot) {
        yemt::LoopControlState state;
        state.pan = value;
        state.loopInputPercentByLoopNumber.fill(value);
        s.loopStates.assign(yemt::VoiceHandle{slot, 1}, state);
    }
}

// Takes the number from the globals, hands it back through value, and compares every visited loop
// state with it. Exact comparison of doubles works because stamp copies the number and never
// computes with it. If no loop state is visited, the result is true.
bool consistent(const PublishedControlState& s, double& value)
{
    // -1.0 lies below every number the tests stamp, so a snapshot without an input level can't be
    // mistaken for a stamped one.
    value = s.globals.inputDb.value_or(-1.0);
    bool ok = true;
    s.loopStates.forEach([&](yemt::VoiceHandle, const yemt::LoopControlState& state) {
        ok = ok && state.pan == value && state.loopInputPercentByLoopNumber[15] == value;
    });
    return ok;
}

TEST(ControlSnapshotPool, APinnedSnapshotKeepsItsContent)
{
    auto pool = ControlSnapshotPool::create();
    ASSERT_TRUE(pool->publish([](PublishedControlState& s) { stamp(s, 1.0); }));
    const auto held = pool->load();
    // Runs from 2 to 49, so 48 publishes must each find a free snapshot while held stays pinned.
    // The newest then reads 49 and held still reads 1.
    for (int i = 2; i < 50; ++i)
        ASSERT_TRUE(pool->publish([i](PublishedControlState& s) { stamp(s, i); }));
    double value = 0;
    EXPECT_TRUE(consistent(*held, value));
    EXPECT_EQ(value, 1.0);
    EXPECT_TRUE(consistent(*pool->load(), value));
    EXPECT_EQ(value, 49.0);
}

TEST(ControlSnapshotPool, WriterGivesUpWhenEverySnapshotIsPinned)
{
    auto pool = ControlSnapshotPool::create();
    std::vector<std::shared_ptr<const PublishedControlState>> pins;
    // The snapshot that is current before any publish is pinned first. The loop adds
    // kSnapshotCount - 1 more, each loaded right after its publish, so in the end every snapshot
    // is pinned.
    pins.push_back(pool->load());
    for (int i = 1; i < ControlSnapshotPool::kSnapshotCount; ++i) {
        ASSERT_TRUE(pool->publish([i](PublishedControlState& s) { stamp(s, i); }));
        pins.push_back(pool->load());
    }
    EXPECT_FALSE(pool->publish([](PublishedControlState& s) { stamp(s, 99); }));
    double value = 0;
    EXPECT_TRUE(consistent(*pool->load(), value));
    // The refused publish left the last successful one current, and that was stamped
    // kSnapshotCount - 1.
    EXPECT_EQ(value, ControlSnapshotPool::kSnapshotCount - 1.0);

    // Index 0 is the initial snapshot, so index 3 holds the one stamped 3. Dropping that single
    // pin is enough for the next publish to succeed.
    pins.erase(pins.begin() + 3);
    EXPECT_TRUE(pool->publish([](PublishedControlState& s) { stamp(s, 99); }));
    EXPECT_TRUE(consistent(*pool->load(), value));
    EXPECT_EQ(value, 99.0);
}

TEST(ControlSnapshotPool, SnapshotsOutliveThePoolOwner)
{
    // Declared outside the block so that it outlives pool. The snapshot's memory must stay valid
    // for as long as a loaded pointer exists.
    std::shared_ptr<const PublishedControlState> held;
    {
        auto pool = ControlSnapshotPool::create();
        pool->publish([](PublishedControlState& s) { stamp(s, 7.0); });
        held = pool->load();
    }
    double value = 0;
    EXPECT_TRUE(consistent(*held, value));
    EXPECT_EQ(value, 7.0);
}

TEST(ControlSnapshotPool, ReadersNeverSeeAHalfWrittenSnapshot)
{
    auto pool = ControlSnapshotPool::create();
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            // Kept per thread, since each reader has to see rising numbers only in its own
            // sequence of reads.
            double last = -1;
            while (running.load()) {
                double value = 0;
                // Readers 0 and 2 go through read() and reader 1 through load(), so both ways of
                // reading run against the same writer.
                const bool ok = (r % 2 == 0)
                                    ? pool->read([&](const PublishedControlState& s) { return consistent(s, value); })
                                    : consistent(*pool->load(), value);
                // The writer stamps 1 to 20000 in rising order, so a number below the previous one
                // means that the reader was given an older snapshot again.
                if (!ok || value < last)
                    ++torn;
                last = value;
                ++reads;
            }
        });
    }
    int published = 0;
    // A refused publish is allowed and isn't retried. That number is skipped, and the readers only
    // require that numbers never fall.
    for (int i = 1; i <= 20000; ++i)
        published += pool->publish([i](PublishedControlState& s) { stamp(s, i); }) ? 1 : 0;
    // Must come before the joins, because the readers loop until they see it.
    running = false;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    // More than half of the 20000 attempts must get through, and at least one read must have
    // happened, or a torn count of 0 would prove nothing.
    EXPECT_GT(published, 10000);
    EXPECT_GT(reads.load(), 0);
}

} // namespace snapshot_pool_concurrency_test

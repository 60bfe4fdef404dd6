// The overview across threads: publication from the message thread never
// tears what a reader copies out, and the audio thread's part (selection
// changes from grid keys, the per-block revision) neither allocates nor waits.
#include "processor/overview/WaveformOverview.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace waveform_overview_concurrency_test {

using namespace yemt;

WaveformOverview filled(float value)
{
    WaveformOverview overview;
    overview.points.fill(value);
    return overview;
}

TEST(OverviewPublisher, AudioSideIsLockFreeAndPublishingNeverTears)
{
    OverviewPublisher publisher;
    publisher.select(7);
    std::atomic<bool> running{true};
    std::atomic<int> torn{0};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (running.load()) {
            if (const auto overview = publisher.get(7)) {
                ++seen;
                for (const float p : overview->points)
                    if (p != overview->points[0])
                        ++torn;
            }
        }
    });
    int published = 0;
    for (int i = 0; i < 20000 || seen.load() < 100; ++i) {
        const auto rebuild = publisher.beginRebuild(i * 0.1);
        if (rebuild) {
            published += publisher.publish(filled(static_cast<float>(i % 2) - 0.5f), *rebuild) ? 1 : 0;
            publisher.finishRebuild(*rebuild, i * 0.1);
        }
        publisher.noteAudioBlock();
    }
    running = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(published, 0);

    if (yemt::test::RealtimeGuard::available()) {
        // What the audio thread calls: selection changes (grid keys) and the
        // per-block revision, clearing included.
        yemt::test::RealtimeGuard guard;
        for (int i = 0; i < 1000; ++i) {
            publisher.select(i % 3 == 0 ? OverviewPublisher::kNone : std::uint64_t(i % 5));
            publisher.noteAudioBlock();
        }
        EXPECT_REALTIME_CLEAN(guard);
    }
}

} // namespace waveform_overview_concurrency_test

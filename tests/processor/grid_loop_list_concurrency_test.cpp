// The loop list the grid thread reads while the audio thread creates and
// deletes loops: every copy it takes is one whole publication, handles and
// loop numbers in step, never a list half old and half new.
#include "processor/bridges/grid/GridLoopList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace grid_loop_list_concurrency_test {

using namespace yemt::grid;

TEST(GridLoopListConcurrency, TheGridThreadSeesOnlyWholePublications)
{
    PublishedGridLoopList published;
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> torn{0};
    std::atomic<std::uint32_t> reads{0};

    std::thread gridThread([&] {
        while (!done.load()) {
            const auto list = published.load();
            reads.fetch_add(1);
            // Each publication n holds loops 1..count with slot number - 1,
            // all of generation n, in ascending loop number.
            const auto generation = list.count > 0 ? list.entries[0].voice.generation : 0;
            for (std::uint32_t i = 0; i < list.count; ++i) {
                const auto& entry = list.entries[i];
                if (entry.loopNumber != i + 1 || entry.voice.slot != i || entry.voice.generation != generation)
                    torn.fetch_add(1);
            }
            if (list.count > list.entries.size())
                torn.fetch_add(1);
        }
    });

    // The audio thread's side: loops come and go, each change published whole.
    for (std::uint32_t n = 1; n <= 200000; ++n) {
        GridLoopList list;
        list.count = 1 + n % 16;
        for (std::uint32_t i = 0; i < list.count; ++i)
            list.entries[i] = {yemt::VoiceHandle{i, n}, i + 1};
        published.publish(list);
        if (n % 1000 == 0 && reads.load() == 0)
            std::this_thread::yield();
    }
    // Let the reader take at least one copy after the last publication.
    const auto before = reads.load();
    while (reads.load() < before + 2)
        std::this_thread::yield();
    done = true;
    gridThread.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
}

} // namespace grid_loop_list_concurrency_test

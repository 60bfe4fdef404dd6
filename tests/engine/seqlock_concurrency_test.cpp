// A published record read while its one writer keeps rewriting it: a read of
// only the part of its tail in use (as its head counts it) is always one whole
// write, head and tail together, and never an older one than the read before.
// Run under ThreadSanitizer, this also proves the read free of data races.

#include "engine/SeqlockValue.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace yemt {
namespace seqlock_concurrency_test {

struct Record {
    std::uint64_t serial = 0;
    std::uint32_t count = 0; // entries of tail in use
    std::uint32_t pad = 0;
    std::uint64_t tail[64] = {};
};

constexpr std::size_t kHead = offsetof(Record, tail);

std::size_t bytesUsed(const Record& r)
{
    return kHead + sizeof(std::uint64_t) * std::min<std::size_t>(r.count, 64);
}

TEST(SeqlockValue, AReadOfTheTailInUseIsAlwaysOneWholeWrite)
{
    SeqlockValue<Record> published;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Record r;
        for (std::uint64_t serial = 1; !done.load(); ++serial) {
            r.serial = serial;
            // Growing and shrinking, so that a tail once longer lies stale beyond it.
            r.count = static_cast<std::uint32_t>(serial * 7 % 65);
            for (std::uint32_t i = 0; i < r.count; ++i)
                r.tail[i] = serial * 1000 + i;
            published.write(r, bytesUsed(r));
        }
    });
    int torn = 0, older = 0;
    std::uint64_t last = 0, writesSeen = 0;
    // Reads go on until they have met a few hundred writes (the writer may
    // start late on a loaded machine), the hang limit only a safety net.
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    for (int reads = 0; (reads < 5000 || writesSeen < 300) && std::chrono::steady_clock::now() < deadline; ++reads) {
        Record r;
        published.readUsed(r, kHead, bytesUsed);
        older += r.serial < last ? 1 : 0;
        writesSeen += r.serial != last ? 1 : 0;
        last = r.serial;
        bool whole = r.serial == 0 || r.count == r.serial * 7 % 65;
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(r.count, 64) && whole; ++i)
            whole = r.tail[i] == r.serial * 1000 + i;
        torn += whole ? 0 : 1;
    }
    done.store(true);
    writer.join();
    EXPECT_GE(writesSeen, 300u);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(older, 0);
}

} // namespace seqlock_concurrency_test
} // namespace yemt

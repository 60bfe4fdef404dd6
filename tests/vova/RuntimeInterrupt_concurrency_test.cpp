// Interrupting running Lua from another thread: the stop and reset
// requests that keep an endless script from blocking the worker and
// shutdown.
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vova::test {
namespace RuntimeInterrupt_concurrency_test {

// A helper thread cuts short Lua that would never return by itself, while the test thread sits
// inside runChunk: once through requestStop, then through requestInterrupt for each of several
// endless scripts. The helper sleeps first, so that the chunk is normally under way when the
// request lands, and is joined before the outcome is checked.
bool endsWith(const std::string& text, const std::string& end)
{
    // The size test must come first: for a text shorter than the ending the subtraction would wrap
    // round and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(RuntimeFixture, EndlessChunkIsInterruptedByStopFromAnotherThread)
{
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runtime().requestStop();
    });
    const RunResult result = runtime().runChunk("while true do end", "loop");
    stopper.join();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(endsWith(result.message, "interrupted: runtime stopping")) << result.message;
    EXPECT_TRUE(runtime().stopRequested());
}

TEST_F(RuntimeFixture, InterruptCannotBeSwallowedByPcallInALoop)
{
    const char* endless[] = {
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function() while true do end end) end",
        "local co = coroutine.wrap(function() while true do end end) while true do pcall(co) end",
        "while true do local ok = pcall(string.rep, 'x', 10) end",
    };
    for (const char* code : endless) {
        std::thread interrupter([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            runtime().requestInterrupt();
        });
        const RunResult result = runtime().runChunk(code, "loop");
        interrupter.join();
        EXPECT_FALSE(result.ok) << code;
        runtime().reset(); // clears the interrupt
        // One runtime serves all the scripts, so it has to work again before the next one starts.
        EXPECT_EQ(eval("1 + 1"), "2") << code;
    }
}

} // namespace RuntimeInterrupt_concurrency_test
} // namespace vova::test

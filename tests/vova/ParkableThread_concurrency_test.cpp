// A thread given up on is parked only while it runs the interpreter's own
// code: anywhere else it may hold a lock that other threads need, and a
// thread parked there would keep it for ever.
#include "tests/support/HangLimit.h"
#include "vova/LuaRuntime.h"
#include "vova/ParkableThread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ParkableThread_concurrency_test {

TEST(ParkableThread, IsParkedOnlyOnceItRunsTheInterpreterAndHoldsNoLockThen)
{
    auto parkable = std::make_shared<vova::ParkableThread>();
    std::atomic<std::uint64_t> spins{0};
    std::atomic<bool> intoLua{false};
    std::mutex held; // held while the thread spins outside the interpreter
    std::thread thread([&] {
        parkable->enter("test-parkable");
        {
            std::lock_guard<std::mutex> lock(held);
            while (!intoLua.load())
                spins.fetch_add(1);
        }
        vova::LuaRuntime runtime;
        runtime.runChunk("local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end "
                         "collectgarbage()",
                         "stuck");
        parkable->leave();
    });
    parkable->setHandle(thread.native_handle());
    parkable->giveUp(std::chrono::hours(1)); // only this test asks it to park
    // Given up, it runs only where nothing else wants a processor: on a busy
    // machine that can be never, and it would never reach the interpreter to
    // be parked there. Where it parks is what is tested here, not when, so
    // it gets its ordinary share back (where the process may raise a
    // priority again; elsewhere it waits for an idle processor).
    sched_param ordinary{};
    pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &ordinary);

    for (int ask = 0; ask < 20; ++ask) {
        parkable->nudge();
        const std::uint64_t seen = spins.load();
        while (spins.load() < seen + 10000)
            std::this_thread::yield();
        ASSERT_FALSE(parkable->hasStopped()) << "parked outside the interpreter, holding a lock";
    }
    intoLua.store(true);
    {
        std::lock_guard<std::mutex> lock(held); // let go of, not parked with
    }
    // Each ask lands wherever the thread is. Asked once a millisecond (the
    // parker asks every 10 to 100): each ask is a queued real-time signal,
    // and a thread asked without a pause has a backlog of them to take before
    // it runs again, which on a busy machine outlasted any limit. The hang
    // limit only turns one that never parks into a failure.
    const auto hangLimit = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (!parkable->hasStopped() && std::chrono::steady_clock::now() < hangLimit) {
        parkable->nudge();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(parkable->hasStopped());
    thread.detach(); // parked for good
}

} // namespace ParkableThread_concurrency_test

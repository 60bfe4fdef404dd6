// A thread given up on is parked only while it runs the interpreter's own
// code: anywhere else it may hold a lock that other threads need, and a
// thread parked there would keep it for ever.
#include "vova/LuaRuntime.h"
#include "vova/ParkableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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
    const auto safetyNet = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!parkable->hasStopped() && std::chrono::steady_clock::now() < safetyNet) {
        parkable->nudge();
        std::this_thread::yield();
    }
    EXPECT_TRUE(parkable->hasStopped());
    thread.detach(); // parked for good
}

} // namespace

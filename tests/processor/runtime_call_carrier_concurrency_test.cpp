// The runtime's host calls carried onto the message thread: in place without
// a message manager, on the message loop that the test's main thread runs
// while the caller is another thread, and released (never hung, never
// touching a caller that left) when the runtime host cancels during
// shutdown or the loop is quitting.
#include "processor/bridges/RuntimeCallCarrier.h"
#include "tests/support/HangLimit.h"

#include "tests/processor/support/MessageLoopStep.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace runtime_call_carrier_concurrency_test {

using Outcome = RuntimeCallCarrier::Outcome;
using Clock = std::chrono::steady_clock;

// Runs the message loop on this thread until done() holds or the hang limit
// passes; true when done() held.
template <typename Done>
bool dispatchUntil(Done done)
{
    const auto deadline = Clock::now() + yemt::test::kHangLimit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(RuntimeCallCarrier, WithoutAMessageManagerCallsRunInPlace)
{
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    RuntimeCallCarrier carrier;
    auto sameThread = std::async(std::launch::async, [&] {
        std::thread::id ranOn;
        const Outcome outcome = carrier.call([&] { ranOn = std::this_thread::get_id(); });
        return outcome == Outcome::ran && ranOn == std::this_thread::get_id();
    });
    EXPECT_TRUE(sameThread.get());
    carrier.cancelAll();
    bool ran = false;
    EXPECT_EQ(carrier.call([&] { ran = true; }), Outcome::refused);
    EXPECT_FALSE(ran);
}

class WithMessageLoop : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(WithMessageLoop, CallsFromAWorkerRunOnTheMessageThreadOneAfterAnother)
{
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
    RuntimeCallCarrier carrier;
    constexpr int kCalls = 200;
    std::atomic<int> onMessageThread{0};
    int counter = 0; // touched only by the bodies
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            const Outcome outcome = carrier.call([&] {
                if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    onMessageThread.fetch_add(1);
                ++counter;
            });
            EXPECT_EQ(outcome, Outcome::ran);
        }
        finished = true;
    });
    EXPECT_TRUE(dispatchUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(onMessageThread.load(), kCalls);
    EXPECT_EQ(counter, kCalls);

    // A call made on the message thread itself runs at once.
    bool ranHere = false;
    EXPECT_EQ(carrier.call([&] { ranHere = true; }), Outcome::ran);
    EXPECT_TRUE(ranHere);
}

// Shutdown: the message thread is busy elsewhere (in the processor's
// destructor, stopping the runtime) while a call is posted; cancelling must
// release the caller, and the stale message must not run its body later.
TEST_F(WithMessageLoop, CancellingReleasesAPostedCallWhoseBodyThenNeverRuns)
{
    for (int round = 0; round < 20; ++round) {
        auto carrier = std::make_unique<RuntimeCallCarrier>();
        std::atomic<bool> bodyRan{false};
        auto result = std::async(std::launch::async, [&] {
            int onCallersStack = 0; // what a late body would write into
            return carrier->call([&] {
                ++onCallersStack;
                bodyRan = true;
            });
        });
        // Wait until the call waits on the message thread, without running it.
        const auto deadline = Clock::now() + yemt::test::kHangLimit;
        while (carrier->waitingCalls() == 0 && Clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(carrier->waitingCalls(), 1u);
        carrier->cancelAll();
        ASSERT_EQ(result.wait_for(yemt::test::kHangLimit), std::future_status::ready);
        EXPECT_EQ(result.get(), Outcome::refused);
        // The runtime host destroys the carrier; the message runs after.
        carrier.reset();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        EXPECT_FALSE(bodyRan.load());
    }
}

TEST_F(WithMessageLoop, OnceAQuitIsPostedCallsFromOtherThreadsAreRefused)
{
    RuntimeCallCarrier carrier;
    juce::MessageManager::getInstance()->stopDispatchLoop();
    bool ran = false;
    auto result = std::async(std::launch::async, [&] { return carrier.call([&] { ran = true; }); });
    ASSERT_EQ(result.wait_for(yemt::test::kHangLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), Outcome::refused);
    EXPECT_FALSE(ran);
}

} // namespace runtime_call_carrier_concurrency_test

// Scripts acting on a real processor through its own runtime: the message
// loop runs on the test's main thread, the runtime's worker on its own, and a
// WebSocket client sends the scripts. Destroying the processor while a
// script's call waits for the message thread neither hangs nor crashes.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/web/support/RawSocket.h"

#include "tests/processor/support/MessageLoopStep.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;
using yemt::test::RawWebSocket;
using yemt::test::ScopedEnv;
using Clock = std::chrono::steady_clock;

// The processor's runtime on a port of its own.
class RuntimeOnProcessor : public ::testing::Test {
protected:
    ProcessorHarness harness;
    const std::string basePort = std::to_string(20000 + getpid() % 20000);
    const ScopedEnv port{"YEMT_VOVA_RUNTIME_PORT", basePort.c_str()};
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);

    int startRuntime()
    {
        const juce::String url = processor->getRuntimeWebUiUrl();
        return url.fromLastOccurrenceOf(":", false, false).getIntValue();
    }

    // Delivers messages (and renders blocks) on this, the message thread,
    // until done holds or the hang limit passes.
    template <typename Done>
    bool serveUntil(Done done)
    {
        BlockRunner runner(256);
        const auto deadline = Clock::now() + yemt::test::kHangLimit;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            if (!juce::dispatchNextMessageOnSystemQueue(true)) {
                runner.run(*processor);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }
};

bool endsRequest(const std::vector<std::string>& texts, const std::string& requestId)
{
    for (const std::string& text : texts) {
        const json m = json::parse(text, nullptr, false);
        if (m.value("requestId", "") == requestId && m.value("state", "") == "idle")
            return true;
    }
    return false;
}

std::string request(const std::string& requestId, const std::string& code)
{
    return json{{"type", "run_segment"}, {"requestId", requestId}, {"code", code}}.dump();
}

TEST_F(RuntimeOnProcessor, AScriptCreatesAndSetsARealLoop)
{
    processor->prepareToPlay(48000.0, 256);
    const int runtimePort = startRuntime();
    ASSERT_GT(runtimePort, 0);
    const int loopsBefore = processor->getLoopCount();

    std::atomic<bool> done{false};
    std::vector<std::string> texts;
    std::thread client([&] {
        RawWebSocket socket;
        if (socket.connect(runtimePort)) {
            socket.sendText(request("r", "local id = o.create{seconds = 4} assert(o.set(id, {rate = 0.5, pan = 5})) "
                                         "local s = o.get(id) print(#o.list(), s.rate, s.pan)"));
            texts =
                socket.readTextsUntil([](const auto& all) { return endsRequest(all, "r"); }, yemt::test::kHangLimit);
        }
        done = true;
    });
    EXPECT_TRUE(serveUntil([&] { return done.load(); }));
    client.join();

    ASSERT_TRUE(endsRequest(texts, "r"));
    std::string printed;
    for (const std::string& text : texts) {
        const json m = json::parse(text);
        if (m.value("type", "") == "console")
            printed = m.value("text", "");
        EXPECT_NE(m.value("type", ""), "error") << text;
    }
    EXPECT_EQ(printed, std::to_string(loopsBefore + 1) + "\t0.5\t1.0");
    ASSERT_EQ(processor->getLoopCount(), loopsBefore + 1);
    const auto made = processor->findLoopIdByNumber(loopsBefore + 1);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(processor->getLoopParameters(*made)->playbackRate, 0.5);
    EXPECT_EQ(processor->getLoopParameters(*made)->pan, 1.0);
}

TEST_F(RuntimeOnProcessor, DestroyingTheProcessorWhileACallWaitsNeitherHangsNorCrashes)
{
    const int runtimePort = startRuntime();
    ASSERT_GT(runtimePort, 0);
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::vector<std::string> texts;
    std::thread client([&] {
        RawWebSocket socket;
        if (socket.connect(runtimePort)) {
            // Every call waits for the message thread, which is not serving.
            socket.sendText(request("w", "while true do o.list() end"));
            texts = socket.readTextsUntil(
                [&](const std::vector<std::string>& all) {
                    if (!all.empty())
                        running = true;
                    return endsRequest(all, "w");
                },
                yemt::test::kHangLimit);
        }
        running = true;
        done = true;
    });
    const auto deadline = Clock::now() + yemt::test::kHangLimit;
    while (!running.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    processor.reset(); // shuts down on the message thread: must come back
    client.join();
    EXPECT_TRUE(done.load());
}

} // namespace

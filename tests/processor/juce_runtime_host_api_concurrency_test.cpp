// Scripts acting on a real processor through its own runtime: the message
// loop runs on the test's main thread, the runtime's worker on its own, and a
// WebSocket client sends the scripts. A script's duplicate copies the loop's
// audio on the runtime's worker while the message thread renders the blocks.
// Destroying the processor while a script's call waits for the message thread
// neither hangs nor crashes.
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/ProcessorProbe.h"
#include "tests/support/HangLimit.h"
#include "tests/web/support/RawSocket.h"

#include "tests/processor/support/MessageLoopStep.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace juce_runtime_host_api_concurrency_test {

using nlohmann::json;
using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;
using yemt::test::RawWebSocket;
using yemt::test::ScopedEnv;
using Clock = std::chrono::steady_clock;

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

    // Delivers messages (and renders blocks, as JUCE's player does, under the
    // callback lock) on this, the message thread, until done holds or the
    // hang limit passes.
    template <typename Done>
    bool serveUntil(Done done)
    {
        BlockRunner runner(256);
        const auto deadline = Clock::now() + yemt::test::kHangLimit;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            if (!juce::dispatchNextMessageOnSystemQueue(true)) {
                yemt::test::playerBlock(*processor, runner);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    // Runs code as one request from a WebSocket client while this thread
    // serves the messages; what the script printed last, or nullopt when its
    // reply never ended. An error reply fails the test.
    std::optional<std::string> runScript(int runtimePort, const std::string& requestId, const std::string& code)
    {
        std::atomic<bool> done{false};
        std::vector<std::string> texts;
        std::thread client([&] {
            RawWebSocket socket;
            if (socket.connect(runtimePort)) {
                socket.sendText(request(requestId, code));
                texts = socket.readTextsUntil([&](const auto& all) { return endsRequest(all, requestId); },
                                              yemt::test::kHangLimit);
            }
            done = true;
        });
        EXPECT_TRUE(serveUntil([&] { return done.load(); }));
        client.join();
        if (!endsRequest(texts, requestId))
            return std::nullopt;
        std::string printed;
        for (const std::string& text : texts) {
            const json m = json::parse(text);
            if (m.value("type", "") == "console")
                printed = m.value("text", "");
            EXPECT_NE(m.value("type", ""), "error") << text;
        }
        return printed;
    }
};

TEST_F(RuntimeOnProcessor, AScriptCreatesAndSetsARealLoop)
{
    processor->prepareToPlay(48000.0, 256);
    const int runtimePort = startRuntime();
    ASSERT_GT(runtimePort, 0);
    const int loopsBefore = processor->getLoopCount();

    const auto printed = runScript(runtimePort, "r",
                                   "local id = o.create{seconds = 4} assert(o.set(id, {rate = 0.5, pan = 5})) "
                                   "local s = o.get(id) print(#o.list(), s.rate, s.pan)");
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, std::to_string(loopsBefore + 1) + "\t0.5\t1.0");
    ASSERT_EQ(processor->getLoopCount(), loopsBefore + 1);
    const auto made = processor->findLoopIdByNumber(loopsBefore + 1);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(processor->getLoopParameters(*made)->playbackRate, 0.5);
    EXPECT_EQ(processor->getLoopParameters(*made)->pan, 1.0);
}

// The copy is made beside the audio, which the message thread renders here
// whenever it has no message: the copy is the source's audio, whole, with its
// window.
TEST_F(RuntimeOnProcessor, AScriptsDuplicateIsCopiedWhileTheMessageThreadRendersAndAnswers)
{
    processor->prepareToPlay(48000.0, 256);
    // A 3 s loop in place of the first loop's 80 s: ThreadSanitizer's build
    // copies every element with a check of its own.
    const std::uint32_t frames = 3 * 48000;
    ASSERT_TRUE(processor->deleteLoop(*processor->findLoopIdByNumber(1)));
    const auto made = processor->createLoop(frames, nullptr, 3.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(made.has_value());
    const auto source = *made;
    auto& engine = processor->getEngine();
    std::vector<double> left(frames), right(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] = std::sin(0.001 * i);
        right[i] = std::cos(0.0007 * i);
    }
    processor->suspendProcessing(true);
    ASSERT_EQ(engine.loadLoopAudio(source, {left.data(), right.data(), frames, 48000.0}), yemt::EngineStatus::ok);
    ASSERT_EQ(engine.applyTransport(source, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    processor->suspendProcessing(false);
    const int runtimePort = startRuntime();
    ASSERT_GT(runtimePort, 0);

    const auto printed =
        runScript(runtimePort, "d", "local c = o.duplicate(o.list()[1]) print(#o.list(), o.get(c).seconds)");
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, "2\t3.0");
    const auto copy = processor->findLoopIdByNumber(2);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*processor->getLoopBuffer(*copy, 0), *processor->getLoopBuffer(source, 0));
    EXPECT_EQ(*processor->getLoopBuffer(*copy, 1), *processor->getLoopBuffer(source, 1));
    EXPECT_TRUE(engine.loopState(*copy).playing);
}

// A script's o.create or o.duplicate that the processor refuses answers nil
// and an error that gives the processor's reason after the code, as the
// window's status line gives it; no loop is made.
TEST_F(RuntimeOnProcessor, AScriptsRefusedCreateOrDuplicateSaysWhy)
{
    processor->prepareToPlay(48000.0, 256);
    const int runtimePort = startRuntime();
    ASSERT_GT(runtimePort, 0);
    const auto first = *processor->findLoopIdByNumber(1);
    const auto loopFrames = static_cast<std::int64_t>(processor->getLoopBuffer(first, 0)->size());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
        const char* printed;
    };
    const Case cases[] = {
        {"a new loop a save could not carry",
         [&] { yemt::test::ProcessorProbe::setSavableSessionFrames(*processor, loopFrames + loopFrames / 2); },
         "local id, err = o.create() print(id, err)",
         "nil\tcreate_loop_failed: The session would be too large to save: the loop needs 1.3 min of audio and only "
         "0.7 min fit beside the other loops in a saved state. Delete or shorten a loop first."},
        {"a copy a save could not carry", [] {}, "local id, err = o.duplicate(o.list()[1]) print(id, err)",
         "nil\tduplicate_loop_failed: The session would be too large to save: the loop needs 1.3 min of audio and "
         "only 0.7 min fit beside the other loops in a saved state. Delete or shorten a loop first."},
        {"every loop number taken",
         [&] {
             yemt::test::ProcessorProbe::setSavableSessionFrames(*processor, 2 * loopFrames);
             while (processor->getLoopCount() < 16)
                 ASSERT_TRUE(processor->createLoop(480, nullptr, std::nullopt, std::nullopt, std::nullopt));
         },
         "local id, err = o.create() print(id, err)", "nil\tcreate_loop_failed: All 16 loops are in use"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto loops = processor->getVoiceHandles();
        const auto printed = runScript(runtimePort, "refused" + std::to_string(++round), c.code);
        ASSERT_TRUE(printed.has_value());
        EXPECT_EQ(*printed, c.printed);
        EXPECT_EQ(processor->getVoiceHandles(), loops);
    }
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

} // namespace juce_runtime_host_api_concurrency_test

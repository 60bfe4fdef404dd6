// A script's o.duplicate copies the loop on the interpreter's own thread. At
// quit the runtime gives up on an interpreter that does not stop in time, so
// the processor may be destroyed while that copy still reads its loops: the
// destructor waits for the copy, and the copy's hand-over is then refused.
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace script_copy_concurrency_test {

using namespace yemt::test;

// Stands in for the runtime's carrier: the interpreter's thread posts a body
// and waits; the test thread, the message thread, runs it. Once the processor
// is gone every later call is refused, as the carrier's cancelAll makes it.
class TestCarrier {
public:
    bool call(const std::function<void()>& body)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (gone)
            return false;
        posted = &body;
        changed.notify_all();
        changed.wait(hold, [this] { return posted == nullptr; });
        return true;
    }
    void refuseFromNowOn()
    {
        const std::lock_guard<std::mutex> hold(lock);
        gone = true;
    }
    // Runs the next posted body here, then refuses every later one.
    void runOneThenRefuse()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return posted != nullptr; });
        (*posted)();
        posted = nullptr;
        gone = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    const std::function<void()>* posted = nullptr;
    bool gone = false;
};

TEST(ScriptCopyAtQuit, TheProcessorWaitsForAScriptsCopyOnAThreadTheRuntimeGaveUpOn)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared();
    processor->suspendProcessing(true);
    processor->removeAllLoops();
    // Long enough that the copy is still reading when the destructor starts.
    const auto source = processor->createLoop(48000 * 60, nullptr, 60.0, 0.0, 1);
    processor->suspendProcessing(false);
    ASSERT_TRUE(source);

    TestCarrier carrier;
    std::optional<yemt::VoiceHandle> copy;
    std::string why;
    ASSERT_TRUE(processor->beginScriptCopy()); // the host API's carried lookup
    std::thread interpreter([&] {
        copy = processor->duplicateLoopCopiedHere(
            *source, [&carrier](const std::function<void()>& body) { return carrier.call(body); }, why);
    });
    // The plan runs; the copy starts on the interpreter's thread as the
    // processor goes.
    carrier.runOneThenRefuse();
    processor.reset();
    interpreter.join();
    EXPECT_FALSE(copy);
}

// The interpreter's thread calls the copy outside a carried call, right
// after the carried call that found its source. A processor that starts
// going in between waits for the count that call took, so the copy still
// reaches a processor, which refuses it (the carrier refuses every step).
TEST(ScriptCopyAtQuit, TheProcessorWaitsForACopyCountedButNotYetStarted)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared();
    const auto source = processor->findLoopIdByNumber(1);
    ASSERT_TRUE(source);

    TestCarrier carrier;
    carrier.refuseFromNowOn();
    std::optional<yemt::VoiceHandle> copy{yemt::VoiceHandle::invalid()};
    std::string why;
    ASSERT_TRUE(processor->beginScriptCopy());
    YEMTProcessor* const going = processor.get();
    std::thread interpreter([&] {
        while (!going->isShuttingDown())
            std::this_thread::yield();
        copy = going->duplicateLoopCopiedHere(
            *source, [&carrier](const std::function<void()>& body) { return carrier.call(body); }, why);
    });
    processor.reset();
    interpreter.join();
    EXPECT_FALSE(copy);
}

} // namespace script_copy_concurrency_test

// A script's host call to the real processor and back: `o.get(1)` run as a
// chunk on the calling (worker) thread, carried to a message thread that
// waits idle in JUCE's dispatch loop, and answered. Reports the median and
// 99th percentile of the round trip in microseconds (goal: median under
// 1 ms).
#include "processor/YEMTProcessor.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "vova/LuaRuntime.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime_host_call_bench {

using Clock = std::chrono::steady_clock;

// A message thread of its own, with the processor made and destroyed on it.
class MessageThreadWithProcessor {
public:
    MessageThreadWithProcessor()
    {
        thread_ = std::thread([this] {
            const juce::ScopedJuceInitialiser_GUI juce;
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            auto processor = std::make_unique<YEMTProcessor>();
            processor->prepareToPlay(48000.0, 256);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                processor_ = processor.get();
            }
            ready_.notify_all();
            juce::MessageManager::getInstance()->runDispatchLoop();
            processor.reset();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return processor_ != nullptr; });
    }
    ~MessageThreadWithProcessor()
    {
        juce::MessageManager::getInstanceWithoutCreating()->stopDispatchLoop();
        thread_.join();
    }
    YEMTProcessor& processor() { return *processor_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    YEMTProcessor* processor_ = nullptr;
    std::thread thread_;
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void BM_ScriptHostCallRoundTrip(benchmark::State& state)
{
    MessageThreadWithProcessor messageThread;
    {
        auto carrier = std::make_shared<RuntimeCallCarrier>();
        vova::LuaRuntime runtime(std::make_unique<JuceRuntimeHostApi>(messageThread.processor(), carrier));
        if (!runtime.runChunk("assert(#o.list() >= 1)", "setup").ok) {
            state.SkipWithError("the processor has no loop");
            return;
        }
        std::vector<double> roundTripsUs;
        for (auto _ : state) {
            const auto start = Clock::now();
            const vova::RunResult result = runtime.runChunk("local s = o.get(1) assert(s)", "get");
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            roundTripsUs.push_back(seconds * 1e6);
            benchmark::DoNotOptimize(result.ok);
            // A person's pace: the message thread is idle when the call comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.counters["median_us"] = percentile(roundTripsUs, 0.5);
        state.counters["p99_us"] = percentile(roundTripsUs, 0.99);
        carrier->cancelAll();
    }
}
BENCHMARK(BM_ScriptHostCallRoundTrip)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace runtime_host_call_bench

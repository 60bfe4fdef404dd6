// Saving and restoring the whole state of 16 loops of 80 s (the chunk is about
// 490 MB): the time of each and the peak memory it takes beyond what it leaves
// behind, as a multiple of the chunk's size ("peak_extra_x"). The peak is the
// kernel's own high-water mark of resident memory, reset before each call.
// Restoring is measured into a fresh processor (as at start-up: one default
// loop) and over a session of the same shape (as when a saved state is loaded
// again); "peak_over_before_x" also counts the restored loops themselves.
// "longest_silence_ms" is the longest time between two blocks of an audio
// callback that runs beside the save, paced in real time as a device paces it
// (a block of 512 frames every 10.7 ms);
// "longest_block_share" the longest of its 512-frame blocks, from asking for
// the callback lock to the end of processBlock, as a share of the block's
// 10.7 ms; "copies_kept_audio_out" the loop copies whose last pass had to keep
// the audio thread out. The callback runs at real-time priority as an audio
// device's thread does ("realtime_priority" 0 where the system refused it: on
// a busy machine the scheduler then takes the processor away from it for
// milliseconds in the middle of a block).
#include "app/QuitSave.h"
#include "app/SettingsFileState.h"
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"
#include "processor/state/StartupState.h"
#include "processor/state/StateBase64.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace juce {
// One step of JUCE's message loop (declared only in JUCE's own sources).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace state_bench {

long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<YEMTProcessor> makeProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

struct SessionFixture {
    SessionFixture()
    {
        // glibc serves blocks below its dynamic mmap threshold (up to 32 MiB,
        // and a loop channel is 30.7 MB) from its heap and keeps them resident
        // after they are freed, so a later call would reuse memory that an
        // earlier one left behind and look free. Large blocks always mapped
        // make resident memory follow the memory in use.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        processor = makeProcessor();
        const std::uint32_t frames = 80u * 48000u;
        std::vector<double> left(frames), right(frames);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        processor->suspendProcessing(true);
        processor->removeAllLoops();
        for (int n = 1; n <= 16; ++n) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = noise(random);
                right[i] = noise(random);
            }
            const auto loop = processor->createLoop(frames, nullptr, 60.0, 10.0, n);
            yemt::LoopSnapshotImport import;
            import.left = left.data();
            import.right = right.data();
            import.frames = frames;
            import.loopStartFrame = 10u * 48000u;
            import.loopEndFrame = 70u * 48000u;
            import.contentEndFrame = frames;
            import.sampleRateHz = 48000;
            import.sourceSampleRateHz = 48000;
            processor->getEngine().importLoopSnapshot(*loop, import);
            processor->getEngine().applyTransport(*loop, yemt::TransportAction::Play);
        }
        processor->drainAndPublishControlState();
        processor->suspendProcessing(false);
        processor->getStateInformation(chunk);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> processor;
    juce::MemoryBlock chunk;
};

SessionFixture& session()
{
    static SessionFixture f;
    return f;
}

void reportMemory(benchmark::State& state, long beforeKiB, long peakKiB, long afterKiB, double chunkBytes)
{
    const double kib = 1024.0;
    state.counters["chunk_MB"] = chunkBytes / 1e6;
    state.counters["peak_extra_x"] = (peakKiB - std::max(beforeKiB, afterKiB)) * kib / chunkBytes;
    state.counters["peak_over_before_x"] = (peakKiB - beforeKiB) * kib / chunkBytes;
}

// An audio callback beside the work, as JUCE's player runs it: a block under
// the callback lock whenever processing is not suspended, paced in real time.
class PacedCallback {
public:
    explicit PacedCallback(YEMTProcessor& processor) : processor(processor)
    {
        thread = std::thread([this] { run(); });
    }
    ~PacedCallback() { stop(); }
    // Joined: its figures are final.
    void stop()
    {
        watching.store(false);
        if (thread.joinable())
            thread.join();
    }

    double longestSilence = 0.0;
    double longestBlock = 0.0;
    std::atomic<bool> realtime{true};

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        sched_param priority{};
        priority.sched_priority = 70;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0)
            realtime.store(false);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        auto lastBlock = clock::now();
        auto next = lastBlock;
        while (watching.load()) {
            bool rendered = false;
            const auto asked = clock::now();
            {
                const juce::ScopedLock hold(processor.getCallbackLock());
                if (!processor.isSuspended()) {
                    buffer.clear();
                    processor.processBlock(buffer, midi);
                    rendered = true;
                }
            }
            const auto now = clock::now();
            if (rendered) {
                longestBlock = std::max(longestBlock, std::chrono::duration<double, std::milli>(now - asked).count());
                longestSilence =
                    std::max(longestSilence, std::chrono::duration<double, std::milli>(now - lastBlock).count());
                lastBlock = now;
            }
            next += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(512.0 / 48000.0));
            std::this_thread::sleep_until(next);
            if (clock::now() > next + std::chrono::milliseconds(50))
                next = clock::now();
        }
    }

    YEMTProcessor& processor;
    std::atomic<bool> watching{true};
    std::thread thread;
};

void BM_StateSave16Loops80s(benchmark::State& state)
{
    auto& f = session();
    double longestSilence = 0.0;
    double longestBlock = 0.0;
    bool realtime = true;
    const auto keptOutBefore = f.processor->getEngine().loopCopyCounts().keptAudioOut;
    for (auto _ : state) {
        state.PauseTiming();
        auto callback = std::make_unique<PacedCallback>(*f.processor);
        juce::MemoryBlock block;
        const long before = residentKiB("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        f.processor->getStateInformation(block);
        state.PauseTiming();
        const long peak = residentKiB("VmHWM:");
        callback->stop();
        longestSilence = std::max(longestSilence, callback->longestSilence);
        longestBlock = std::max(longestBlock, callback->longestBlock);
        realtime = realtime && callback->realtime.load();
        // The chunk is what a save leaves behind: its own size counts as extra.
        reportMemory(state, before, peak, before, static_cast<double>(block.getSize()));
        benchmark::DoNotOptimize(block.getData());
        state.ResumeTiming();
    }
    state.counters["longest_silence_ms"] = longestSilence;
    state.counters["longest_block_share"] = longestBlock / (512.0 / 48.0);
    state.counters["realtime_priority"] = realtime ? 1.0 : 0.0;
    state.counters["copies_kept_audio_out"] =
        static_cast<double>(f.processor->getEngine().loopCopyCounts().keptAudioOut - keptOutBefore);
}
BENCHMARK(BM_StateSave16Loops80s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The saved state's text alone: the chunk of this session turned into its
// 655 MB of base-64 and written to a stream that keeps nothing, by the
// writer alone (Arg 1) or with that many encoder threads ahead of it
// ("text_GB_per_s" is the text's rate).
void BM_StateText16Loops80s(benchmark::State& state)
{
    class Discard final : public juce::OutputStream {
    public:
        void flush() override {}
        bool setPosition(juce::int64) override { return false; }
        juce::int64 getPosition() override { return written; }
        bool write(const void*, std::size_t bytes) override
        {
            written += static_cast<juce::int64>(bytes);
            return true;
        }
        juce::int64 written = 0;
    };
    const auto& chunk = session().chunk;
    const int encoders = static_cast<int>(state.range(0));
    juce::int64 bytes = 0;
    for (auto _ : state) {
        Discard out;
        if (!yemt::writeStateBase64(chunk.getData(), chunk.getSize(), out, encoders))
            state.SkipWithError("the text was not written");
        bytes += out.written;
    }
    state.counters["text_GB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateText16Loops80s)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Quitting the stand-alone app with this session beside the running
// callback: the state saved into the settings file and the file written,
// synced and renamed into place, as the close button does it ("file_MB" is
// the file's size; the whole of the time holds the message thread). Arg 1
// builds the state's whole text in memory first, for comparison.
void BM_QuitSave16Loops80s(benchmark::State& state)
{
    const bool wholeText = state.range(0) == 1;
    auto& f = session();
    const auto file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("yemt-quit-bench.settings");
    const long rssBefore = residentKiB("VmRSS:");
    resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        file.deleteFile();
        PacedCallback callback(*f.processor);
        yemt::SettingsFile settings(file);
        settings.setValue("windowX", 10);
        state.ResumeTiming();
        if (wholeText) {
            juce::MemoryBlock chunk;
            f.processor->saveStateChunk(chunk, nullptr);
            settings.setSavedState(yemt::encodeStateBase64(chunk.getData(), chunk.getSize()));
        }
        const auto decision = yemt::saveForQuit(wholeText ? nullptr : f.processor.get(), settings);
        state.PauseTiming();
        if (!decision.quit)
            state.SkipWithError(decision.problem.toRawUTF8());
        state.ResumeTiming();
    }
    state.counters["file_MB"] = static_cast<double>(file.getSize()) / 1e6;
    state.counters["peak_extra_x"] =
        (residentKiB("VmHWM:") - rssBefore) * 1024.0 / static_cast<double>(f.chunk.getSize());
    file.deleteFile();
}
BENCHMARK(BM_QuitSave16Loops80s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// range(0): 0 into a fresh processor, 1 over a session of the same shape.
void BM_StateRestore16Loops80s(benchmark::State& state)
{
    auto& f = session();
    const bool sameShape = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto target = sameShape ? std::unique_ptr<YEMTProcessor>() : makeProcessor();
        auto& into = sameShape ? *f.processor : *target;
        const long before = residentKiB("VmRSS:");
        resetPeakResident();
        state.ResumeTiming();
        const auto result = into.restoreStateChunk(f.chunk.getData(), f.chunk.getSize());
        state.PauseTiming();
        const long peak = residentKiB("VmHWM:");
        const long after = residentKiB("VmRSS:");
        if (result.restored != 16)
            state.SkipWithError("not every loop was restored");
        reportMemory(state, before, peak, after, static_cast<double>(f.chunk.getSize()));
        target.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StateRestore16Loops80s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stand-alone app's start with this session saved: the processor is made
// without it, the window's first paint asks for it, and a 50 ms timer on the
// message thread moves it on, as the app's timer does, while the callback
// plays. "longest_stall_ms" is the longest the message thread was held by one
// message (a timer tick, the first paint's request, the swap), "restore_ms"
// the time from the request to the restored session, "messages" how many
// messages the message thread answered in that time. The saved text is taken
// as decoded already (the app decodes it on a thread of its own before any
// of this). Arg 0 restores as the app did before, all of it on the message
// thread once the chunk was there (restoreStateChunk); arg 1 as it does now.
void BM_StartupRestoreMessageThread16Loops80s(benchmark::State& state)
{
    const bool beside = state.range(0) == 1;
    auto& f = session();
    double longestStall = 0.0;
    double longestBlock = 0.0;
    double restoreMs = 0.0;
    std::int64_t messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chunk = std::make_shared<juce::MemoryBlock>(f.chunk);
        yemt::StartupStateReader reader;
        reader.read = [chunk](juce::MemoryBlock& out, juce::String&) {
            out.swapWith(*chunk);
            return true;
        };
        yemt::handStateToNextProcessor(std::move(reader));
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        auto looper = YEMTProcessor::createForWrapper({});
        looper->setRateAndBufferSizeDetails(48000.0, 512);
        looper->prepareToPlay(48000.0, 512);
        auto callback = std::make_unique<PacedCallback>(*looper);
        bool restored = false;
        const auto moveOn = [&] {
            if (beside) {
                looper->runPendingStartupRestore();
            } else if (!restored) {
                restored = true;
                const auto result = looper->restoreStateChunk(chunk->getData(), chunk->getSize());
                if (result.restored != 16)
                    state.SkipWithError("not every loop was restored");
            }
        };
        struct AppTimer : juce::Timer {
            explicit AppTimer(YEMTProcessor& p, std::function<void()> m) : looper(p), moveOn(std::move(m)) {}
            void timerCallback() override
            {
                if (looper.isStartupRestoreDue())
                    moveOn();
            }
            YEMTProcessor& looper;
            std::function<void()> moveOn;
        } timer(*looper, moveOn);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        juce::MessageManager::callAsync(moveOn);
        timer.startTimer(50);
        const auto waiting = [&] { return beside ? looper->hasPendingStartupState() : !restored; };
        while (waiting()) {
            const auto before = std::chrono::steady_clock::now();
            if (!juce::dispatchNextMessageOnSystemQueue(true)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            ++messages;
            longestStall =
                std::max(longestStall,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        }
        restoreMs = std::max(
            restoreMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        state.PauseTiming();
        timer.stopTimer();
        callback->stop();
        longestBlock = std::max(longestBlock, callback->longestBlock);
        if (beside) {
            const auto result = looper->takeStartupRestoreResult();
            if (!result || result->restored != 16)
                state.SkipWithError("not every loop was restored");
        }
        callback.reset();
        looper.reset();
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["restore_ms"] = restoreMs;
    state.counters["messages"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
    state.counters["longest_block_share"] = longestBlock / (512.0 / 48.0);
}
BENCHMARK(BM_StartupRestoreMessageThread16Loops80s)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace state_bench

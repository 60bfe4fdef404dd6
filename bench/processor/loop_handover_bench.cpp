// Loop operations beside a running audio callback: how long the callback's
// longest block took (waiting for the hand-over included) while a loop is
// created, duplicated, imported or deleted, as a share of its real-time budget
// ("longest_block_share", 1.0 = one whole block of 256 frames at 48 kHz), and
// how many blocks it had to leave silent ("silent_blocks"), and the longest
// time one operation held the calling (message) thread ("longest_hold_ms";
// one 60 Hz frame is 16.7 ms). The callback runs
// as JUCE's player runs it: under the processor's callback lock, silent while
// processing is suspended, paced in real time.
#include "bench/bench_support.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce {
// One step of JUCE's message loop (declared only in JUCE's own sources).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace loop_handover_bench {

constexpr int kBlockFrames = 256;
constexpr double kBlockSeconds = kBlockFrames / 48000.0;

struct Callback {
    explicit Callback(YEMTProcessor& p) : processor(p), buffer(2, kBlockFrames)
    {
        thread = std::thread([this] { run(); });
    }
    ~Callback()
    {
        running.store(false);
        thread.join();
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        while (running.load()) {
            const auto start = Clock::now();
            {
                const juce::ScopedLock hold(processor.getCallbackLock());
                if (processor.isSuspended()) {
                    silent.fetch_add(1);
                } else {
                    buffer.clear();
                    processor.processBlock(buffer, midi);
                }
            }
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            if (measuring.load())
                longest.store(std::max(longest.load(), took));
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlockSeconds));
            std::this_thread::sleep_until(next);
            if (Clock::now() > next + std::chrono::milliseconds(50))
                next = Clock::now();
        }
    }

    YEMTProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    std::atomic<double> longest{0.0};
    std::atomic<int> silent{0};
    std::thread thread;
};

// A tone of the given length, written a second at a time.
juce::File writeTone(int seconds)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("yemt-handover-bench.wav");
    juce::AudioBuffer<float> audio(2, 48000);
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
    for (int second = 0; second < seconds; ++second) {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(0, i, 0.25f * std::sin(static_cast<float>(second * 48000 + i) * 0.01f));
        audio.copyFrom(1, 0, audio, 0, 0, audio.getNumSamples());
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return file;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Serves the message loop until done is set; returns the longest time one
// message held it, in milliseconds.
double serveMessagesUntil(const bool& done)
{
    double longest = 0.0;
    while (!done) {
        const auto before = std::chrono::steady_clock::now();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else
            longest = std::max(longest, millisecondsSince(before));
    }
    return longest;
}

// Arg: 0 create, 1 duplicate, 2 import (into a new loop), 3 delete, 4 duplicate
// of a loop that is recording, 5 duplicate copied on its own thread (the
// editor's; its time includes the copy, its hold only the call and the
// hand-over), 6 import decoded on its own thread, as a dropped file is (its
// hold: the call, the hand-over and the first overview of the loop the
// footer then shows). The second arg is the file's length in seconds.
void BM_LoopOperationBesideTheCallback(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    YEMTProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, kBlockFrames);
    processor.prepareToPlay(48000.0, kBlockFrames);
    const auto file = writeTone(static_cast<int>(state.range(1)));
    const auto first = *processor.findLoopIdByNumber(1);
    processor.getEngine().applyTransport(first, yemt::TransportAction::Play);
    if (state.range(0) == 4)
        processor.startRecording(first);
    Callback callback(processor);
    double longest = 0.0;
    double longestHold = 0.0;
    juce::String importError;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<yemt::VoiceHandle> prepared;
        if (state.range(0) >= 2)
            prepared = processor.createNewLoop();
        callback.longest.store(0.0);
        callback.measuring.store(true);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        std::optional<yemt::VoiceHandle> made;
        switch (state.range(0)) {
        case 0: made = processor.createNewLoop(); break;
        case 1:
        case 4: made = processor.duplicateLoop(first); break;
        case 5: {
            // The message thread is held by the call and then by the
            // hand-over, one message; the copy runs between them.
            bool handedOver = false;
            processor.duplicateLoopInBackground(first, [&](std::optional<yemt::VoiceHandle> copy, const juce::String&) {
                made = copy;
                handedOver = true;
            });
            double hold = millisecondsSince(started);
            hold = std::max(hold, serveMessagesUntil(handedOver));
            longestHold = std::max(longestHold, hold);
            break;
        }
        case 6: {
            bool handedOver = false;
            std::optional<yemt::VoiceHandle> imported;
            processor.importAudioFileInBackground(
                file, *prepared, {},
                [&](const YEMTProcessor::AudioImportOutcome& outcome) {
                    if (outcome.ok)
                        imported = outcome.handle;
                    else
                        importError = outcome.error;
                    handedOver = true;
                },
                nullptr);
            double hold = millisecondsSince(started);
            hold = std::max(hold, serveMessagesUntil(handedOver));
            if (imported) {
                prepared = imported;
                const auto before = std::chrono::steady_clock::now();
                processor.selectOverviewLoop(*imported);
                processor.updateOverview();
                hold = std::max(hold, millisecondsSince(before));
            }
            longestHold = std::max(longestHold, hold);
            break;
        }
        case 2: {
            yemt::VoiceHandle result = *prepared;
            if (processor.importAudioFile(file, *prepared, &result, nullptr, nullptr))
                prepared = result;
            break;
        }
        default:
            processor.deleteLoop(*prepared);
            prepared.reset();
            break;
        }
        if (state.range(0) != 5 && state.range(0) != 6)
            longestHold =
                std::max(longestHold,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        state.PauseTiming();
        // One more block, so a wait at the very end is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        callback.measuring.store(false);
        longest = std::max(longest, callback.longest.load());
        if (made)
            processor.deleteLoop(*made);
        if (prepared)
            processor.deleteLoop(*prepared);
        // Each operation alone: mapping a new loop's memory waits while the
        // system takes back another's.
        processor.waitForFreedLoopBuffers();
        state.ResumeTiming();
    }
    state.counters["longest_block_share"] = longest / kBlockSeconds;
    state.counters["silent_blocks"] = callback.silent.load();
    state.counters["longest_hold_ms"] = longestHold;
    if (importError.isNotEmpty())
        state.SkipWithError(importError.toRawUTF8());
    file.deleteFile();
}

BENCHMARK(BM_LoopOperationBesideTheCallback)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {10}})
    ->Args({6, 2100})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace loop_handover_bench

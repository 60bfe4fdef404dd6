// The looper records and plays a loop on a real JACK server: the processor runs
// in JUCE's audio player on JUCE's JACK device (client "YEMT", as in the
// stand-alone app); a plain JACK client of this program plays a 440 Hz tone
// into the looper's inputs and listens to its first output. The loop is driven
// only through the processor's own operations: a 0.5 s window, toggleRecord to
// record while the tone plays, toggleRecord to stop; then the tone stops and
// the output must still carry the tone, played back from the loop.
// Prints "rms=R crossingsPerSecond=C" and exits 0 when both are right.
// Every wait is for a condition: the engine's state, or an amount of audio
// counted in JACK frames, so a loaded machine makes the test slower, not wrong.
// The waits deliver the message thread's messages, as the app's event loop
// does: JUCE's JACK device learns which of its ports are connected there, and
// feeds only those. The ports it connects when it opens show up in the graph a
// cycle later, so on a loaded machine its first look may find out_1
// unconnected; without the messages it never looks again and the loop's left
// channel goes to out_2 for good, and the listener hears silence.
#include "processor/YEMTProcessor.h"

#include <jack/jack.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace juce {
// JUCE's own step of its message loop (events/native), declared there without
// a header: it runs one pending message, if any.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

jack_port_t* tonePort = nullptr;
jack_port_t* listenPort = nullptr;
double phase = 0.0;
double rate = 48000.0;
std::atomic<bool> toneOn{false};
std::atomic<long long> framesPlayed{0};
// Frames still to measure: set by the main thread, counted down by the JACK
// thread, which alone touches the sums until it reaches 0.
std::atomic<long long> framesToMeasure{0};
double sumSquares = 0.0;
long long measured = 0;
long long crossings = 0;
float previous = 0.0f;

int process(jack_nframes_t frames, void*)
{
    auto* tone = static_cast<float*>(jack_port_get_buffer(tonePort, frames));
    const auto* heard = static_cast<const float*>(jack_port_get_buffer(listenPort, frames));
    const bool on = toneOn.load();
    for (jack_nframes_t i = 0; i < frames; ++i) {
        tone[i] = on ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f;
        phase = std::fmod(phase + 2.0 * M_PI * 440.0 / rate, 2.0 * M_PI);
    }
    const long long due = framesToMeasure.load();
    if (due > 0) {
        const auto count = static_cast<jack_nframes_t>(std::min<long long>(due, frames));
        for (jack_nframes_t i = 0; i < count; ++i) {
            sumSquares += double(heard[i]) * heard[i];
            crossings += (previous < 0.0f) != (heard[i] < 0.0f) ? 1 : 0;
            previous = heard[i];
            ++measured;
        }
        framesToMeasure = due - count;
    }
    framesPlayed += frames;
    return 0;
}

// Waits until the condition holds; a generous deadline only turns a hang into
// a failure.
template <typename Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the JACK cycle has run for this much audio.
bool waitForAudio(double seconds)
{
    const long long target = framesPlayed.load() + std::llround(seconds * rate);
    return waitFor([target] { return framesPlayed.load() >= target; });
}

int failWith(const char* what)
{
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();

    juce::AudioDeviceManager devices;
    devices.setCurrentAudioDeviceType("JACK", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    const auto error = devices.initialise(2, 2, nullptr, false, {}, &setup);
    if (error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
        return failWith(("no JACK device: " + error).toRawUTF8());
    juce::AudioProcessorPlayer player;
    player.setProcessor(processor.get());
    devices.addAudioCallback(&player);

    jack_status_t status{};
    jack_client_t* client = jack_client_open("yemt_tone", JackNoStartServer, &status);
    if (client == nullptr)
        return failWith("no JACK server for the tone client");
    rate = jack_get_sample_rate(client);
    tonePort = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    listenPort = jack_port_register(client, "listen", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client) != 0)
        return failWith("tone client did not activate");
    const std::string me = jack_get_client_name(client);
    int refused = 0;
    refused += jack_connect(client, (me + ":tone").c_str(), "YEMT:in_1") != 0;
    refused += jack_connect(client, (me + ":tone").c_str(), "YEMT:in_2") != 0;
    refused += jack_connect(client, "YEMT:out_1", (me + ":listen").c_str()) != 0;
    if (refused != 0)
        return failWith("could not connect to the looper's ports");
    // Both inputs and the first output fed by the device.
    auto* device = devices.getCurrentAudioDevice();
    if (!waitFor([device] {
            const auto ins = device->getActiveInputChannels(), outs = device->getActiveOutputChannels();
            return ins[0] && ins[1] && outs[0];
        }))
        return failWith("the device never fed the connected ports");

    const auto loop = processor->findLoopIdByNumber(1);
    if (!loop)
        return failWith("no loop 1");
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 1.0;
    values.loopLengthSeconds = 0.5;
    values.fadeTimeSeconds = 0.01;
    if (!processor->applyLoopControlsToEngine(*loop, values, yemt::WindowChange::startAndLength, true, nullptr))
        return failWith("loop values refused");
    auto& engine = processor->getEngine();
    if (!waitFor([&] {
            const auto window = engine.loopWindowSeconds(*loop);
            return std::abs(window.end - window.start - 0.5) < 1e-6;
        }))
        return failWith("the window never reached the engine");

    toneOn = true;
    if (!waitForAudio(0.2))
        return failWith("the JACK cycle stopped");
    if (!processor->toggleRecord(*loop))
        return failWith("record did not start");
    if (!waitFor([&] { return engine.loopState(*loop).recording != 0; }))
        return failWith("the loop never started recording");
    if (!waitForAudio(1.2))
        return failWith("the JACK cycle stopped");
    if (!processor->toggleRecord(*loop))
        return failWith("record did not stop");
    if (!waitFor([&] { return engine.loopState(*loop).recording == 0; }))
        return failWith("the loop never stopped recording");
    toneOn = false;
    if (!waitForAudio(0.3)) // the input's own tone has died away
        return failWith("the JACK cycle stopped");
    framesToMeasure = std::llround(rate);
    if (!waitFor([] { return framesToMeasure.load() == 0; }))
        return failWith("the JACK cycle stopped while measuring");
    jack_client_close(client);
    devices.removeAudioCallback(&player);
    player.setProcessor(nullptr);
    devices.closeAudioDevice();

    const double rms = measured > 0 ? std::sqrt(sumSquares / double(measured)) : 0.0;
    const double crossingsPerSecond = measured > 0 ? crossings * rate / double(measured) : 0.0;
    std::printf("rms=%.5f crossingsPerSecond=%.1f frames=%lld\n", rms, crossingsPerSecond, measured);
    if (rms < 0.02) {
        // What the take holds and what the loop did tell a silent input from a silent playback.
        const auto state = engine.loopState(*loop);
        const auto window = engine.loopWindowSeconds(*loop);
        double peak = 0.0, windowPeak = 0.0;
        if (const auto* take = processor->getLoopBuffer(*loop, 0))
            for (std::size_t i = 0; i < take->size(); ++i) {
                peak = std::max(peak, std::abs((*take)[i]));
                const double seconds = static_cast<double>(i) / 48000.0;
                if (seconds >= window.start && seconds < window.end)
                    windowPeak = std::max(windowPeak, std::abs((*take)[i]));
            }
        std::printf("take peak=%.5f (%.5f in the window) playing=%d recording=%d position=%.3f s "
                    "window=%.3f..%.3f s rate=%.3f volume=%.1f dB failed commands=%llu cycles=%llu\n",
                    peak, windowPeak, int(state.playing), int(state.recording), state.positionSeconds, window.start,
                    window.end, state.rate, state.volumeDb,
                    static_cast<unsigned long long>(engine.failedCommandCount().value),
                    static_cast<unsigned long long>(engine.loopCycleCount(*loop).value));
        return failWith("the loop is silent");
    }
    if (std::abs(crossingsPerSecond - 880.0) > 40.0)
        return failWith("the loop does not carry the 440 Hz tone");
    return 0;
}

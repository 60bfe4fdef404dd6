// The looper records and plays a loop on a real JACK server: the processor runs
// in JUCE's audio player on JUCE's JACK device (client "YEMT", as in the
// stand-alone app); a plain JACK client of this program plays a 440 Hz tone
// into the looper's inputs and listens to its first output. The loop is driven
// only through the processor's own operations: a 0.5 s window, toggleRecord to
// record while the tone plays, toggleRecord to stop; then the tone stops and
// the output must still carry the tone, played back from the loop.
// Prints "rms=R crossingsPerSecond=C" and exits 0 when both are right.
#include "processor/YEMTProcessor.h"

#include <jack/jack.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

jack_port_t* tonePort = nullptr;
jack_port_t* listenPort = nullptr;
double phase = 0.0;
double rate = 48000.0;
std::atomic<bool> toneOn{false};
std::atomic<bool> measuring{false};
double sumSquares = 0.0;  // JACK thread while measuring; read after it stops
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
    if (measuring.load())
        for (jack_nframes_t i = 0; i < frames; ++i) {
            sumSquares += double(heard[i]) * heard[i];
            crossings += (previous < 0.0f) != (heard[i] < 0.0f) ? 1 : 0;
            previous = heard[i];
            ++measured;
        }
    return 0;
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

    const auto loop = processor->findLoopIdByNumber(1);
    if (!loop)
        return failWith("no loop 1");
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 1.0;
    values.loopLengthSeconds = 0.5;
    values.fadeTimeSeconds = 0.01;
    if (!processor->applyLoopControlsToEngine(*loop, values, 3, true, nullptr))
        return failWith("loop values refused");
    juce::Thread::sleep(200);

    toneOn = true;
    juce::Thread::sleep(200);
    if (!processor->toggleRecord(*loop))
        return failWith("record did not start");
    juce::Thread::sleep(1200);
    if (!processor->toggleRecord(*loop))
        return failWith("record did not stop");
    toneOn = false;
    juce::Thread::sleep(300);  // the input's own tone has died away
    measuring = true;
    juce::Thread::sleep(1000);
    measuring = false;
    juce::Thread::sleep(50);
    jack_client_close(client);
    devices.removeAudioCallback(&player);
    player.setProcessor(nullptr);
    devices.closeAudioDevice();

    const double rms = measured > 0 ? std::sqrt(sumSquares / double(measured)) : 0.0;
    const double crossingsPerSecond = measured > 0 ? crossings * rate / double(measured) : 0.0;
    std::printf("rms=%.5f crossingsPerSecond=%.1f frames=%lld\n", rms, crossingsPerSecond, measured);
    if (rms < 0.02)
        return failWith("the loop is silent");
    if (std::abs(crossingsPerSecond - 880.0) > 40.0)
        return failWith("the loop does not carry the 440 Hz tone");
    return 0;
}

// The looper records and plays a loop on a real JACK server: the processor runs
// in JUCE's audio player on JUCE's JACK device (client "YEMT", as in the
// stand-alone app); a plain JACK client of this program plays a 440 Hz tone
// into the looper's inputs and listens to its first output. The loop is driven
// only through the processor's own operations: a 0.5 s window, toggleRecord to
// record while the tone plays, toggleRecord to stop; then the tone stops and
// the output must still carry the tone, played back from the loop.
// Prints "rms=R crossingsPerSecond=C pitch=P" and exits 0 when the level and
// the pitch are right.
// With the argument "notes" it then plays the loop from a keyboard: the loop
// stops, and a JACK MIDI client of this program sends note 72 (velocity 100)
// and later its note-off. JUCE's JACK device carries audio only, so a second
// client stands in for the MIDI input device the stand-alone app opens: it
// hands every event it receives to the looper's own MIDI input from its own
// thread, as JUCE's ALSA input thread does in the app. The loop, recorded at note
// 60's pitch, must sound an octave up (880 Hz) while the key is down and fall
// silent once the envelope has released.
// Every wait is for a condition: the engine's state, or an amount of audio
// counted in JACK frames, so a loaded machine makes the test slower, not wrong.
// The waits deliver the message thread's messages, as the app's event loop
// does: JUCE's JACK device learns which of its ports are connected there, and
// feeds only those. The ports it connects when it opens show up in the graph a
// cycle later, so on a loaded machine its first look may find out_1
// unconnected; without the messages it never looks again and the loop's left
// channel goes to out_2 for good, and the listener hears silence.
#include "processor/YEMTProcessor.h"
#include "tests/processor/app/PitchMeter.h"
#include "tests/support/HangLimit.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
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
jack_port_t* keysPort = nullptr;      // the keyboard's MIDI output
jack_port_t* midiInputPort = nullptr; // the stand-in MIDI device's input
juce::MidiInputCallback* midiTarget = nullptr;
// One three-byte message for the keyboard to send (status in the low byte),
// 0 when none is due. The keyboard writes it every cycle until the stand-in
// device has forwarded it, which clears it: on a loaded machine the server
// skips a late client's cycle, and the MIDI of that cycle never reaches it.
std::atomic<std::uint32_t> keyToSend{0};
std::atomic<int> midiEventsForwarded{0};
std::atomic<int> keyWrites{0};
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
yemt::test::PitchMeter pitch;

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
            pitch.add(heard[i]);
            ++measured;
        }
        framesToMeasure = due - count;
    }
    if (keysPort != nullptr) {
        void* keys = jack_port_get_buffer(keysPort, frames);
        jack_midi_clear_buffer(keys);
        if (const auto key = keyToSend.load(); key != 0) {
            const jack_midi_data_t bytes[3] = {static_cast<jack_midi_data_t>(key & 0xffu),
                                               static_cast<jack_midi_data_t>((key >> 8) & 0xffu),
                                               static_cast<jack_midi_data_t>((key >> 16) & 0xffu)};
            jack_midi_event_write(keys, 0, bytes, 3);
            ++keyWrites;
        }
    }
    framesPlayed += frames;
    return 0;
}

// The stand-in MIDI device: every key goes to the looper once, the way JUCE's
// MIDI inputs deliver theirs, stamped with the time it arrived.
int forwardMidi(jack_nframes_t frames, void*)
{
    void* events = jack_port_get_buffer(midiInputPort, frames);
    const auto count = jack_midi_get_event_count(events);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, events, i) != 0 || event.size != 3)
            continue;
        auto key = static_cast<std::uint32_t>(event.buffer[0]) | (static_cast<std::uint32_t>(event.buffer[1]) << 8)
                   | (static_cast<std::uint32_t>(event.buffer[2]) << 16);
        if (!keyToSend.compare_exchange_strong(key, 0))
            continue; // a repeat of a key already forwarded
        juce::MidiMessage message(event.buffer, static_cast<int>(event.size),
                                  juce::Time::getMillisecondCounterHiRes() * 0.001);
        midiTarget->handleIncomingMidiMessage(nullptr, message);
        ++midiEventsForwarded;
    }
    return 0;
}

// Waits until the condition holds; the common hang limit only turns a hang
// into a failure.
template <typename Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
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

struct Heard {
    double rms = 0.0;
    double crossingsPerSecond = 0.0;
    double hz = 0.0;
    long long frames = 0;
};

// Listens to the looper's first output for this much audio; frames 0 when
// the JACK cycle stopped first.
Heard listen(double seconds)
{
    sumSquares = 0.0;
    measured = 0;
    crossings = 0;
    pitch.reset();
    framesToMeasure = std::llround(seconds * rate);
    if (!waitFor([] { return framesToMeasure.load() == 0; }))
        return {};
    Heard heard;
    heard.frames = measured;
    if (measured > 0) {
        heard.rms = std::sqrt(sumSquares / double(measured));
        heard.crossingsPerSecond = crossings * rate / double(measured);
        heard.hz = pitch.hz(rate);
    }
    return heard;
}

bool noteSounding(yemt::LoopEngine& engine, yemt::VoiceHandle loop)
{
    for (const auto& head : engine.headSnapshots(loop).heads)
        if (head.kind == yemt::kNoteHead)
            return true;
    return false;
}

// Note 72 through JACK MIDI on the stopped loop: an octave up while held,
// silence after the release.
int playNoteFromTheKeyboard(yemt::LoopEngine& engine, yemt::VoiceHandle loop)
{
    engine.applyTransport(loop, yemt::TransportAction::Stop);
    if (!waitFor([&] { return engine.loopState(loop).playing == 0; }) || !waitForAudio(0.2))
        return failWith("the loop never stopped");
    const auto before = listen(0.3);
    std::printf("stopped: rms=%.5f\n", before.rms);
    if (before.frames == 0 || before.rms > 0.001)
        return failWith("the stopped loop is not silent");

    keyToSend = 0x90u | (72u << 8) | (100u << 16);
    if (!waitFor([&] { return noteSounding(engine, loop); }))
        return failWith("note 72 never reached the loop's note heads");
    if (!waitForAudio(0.1)) // past the attack
        return failWith("the JACK cycle stopped");
    const auto held = listen(0.5);
    std::printf("note 72 held: rms=%.5f crossingsPerSecond=%.1f pitch=%.1f\n", held.rms, held.crossingsPerSecond,
                held.hz);
    if (held.rms < 0.02)
        return failWith("note 72 is silent");
    if (std::abs(held.hz - 880.0) > 40.0)
        return failWith("note 72 does not sound an octave above the recorded tone");

    keyToSend = 0x80u | (72u << 8);
    if (!waitFor([&] { return !noteSounding(engine, loop); })) {
        std::printf("MIDI events forwarded %d, keys written %d\n", midiEventsForwarded.load(), keyWrites.load());
        return failWith("note 72 never ended after its note-off");
    }
    const auto after = listen(0.3);
    std::printf("released: rms=%.5f (MIDI events forwarded %d, keys written %d)\n", after.rms,
                midiEventsForwarded.load(), keyWrites.load());
    if (after.frames == 0 || after.rms > 0.001)
        return failWith("the loop still sounds after the note-off and release");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool notes = argc > 1 && std::string(argv[1]) == "notes";
    const juce::ScopedJuceInitialiser_GUI juceInit;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();

    juce::AudioDeviceManager devices;
    devices.setCurrentAudioDeviceType("JACK", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    // JUCE finds the server by opening a client of its own once; on an
    // overloaded machine the server can miss that handshake (JUCE: "Cannot
    // open JuceJackDummy client") though it runs, so it looks again until it
    // sees it, as the probe does; the hang limit turns a server that never
    // answers into a failure.
    juce::String error;
    const auto deviceDeadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    for (;;) {
        error = devices.initialise(2, 2, nullptr, false, {}, &setup);
        if (error.isEmpty() && devices.getCurrentAudioDevice() != nullptr)
            break;
        if (std::chrono::steady_clock::now() > deviceDeadline)
            return failWith(("no JACK device: " + error).toRawUTF8());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A scan that found no JACK server moved the manager to a type that
        // had devices: back to JACK, looked at afresh.
        devices.setCurrentAudioDeviceType("JACK", true);
        if (auto* jack = devices.getCurrentDeviceTypeObject())
            jack->scanForDevices();
    }
    juce::AudioProcessorPlayer player;
    player.setProcessor(processor.get());
    midiTarget = &processor->getDeviceMidiInput();

    const auto loop = processor->findLoopIdByNumber(1);
    if (!loop)
        return failWith("no loop 1");
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 1.0;
    values.loopLengthSeconds = 0.5;
    values.fadeTimeSeconds = 0.01;
    // Notes on any channel, with a short envelope so the note is heard whole
    // and ends soon after its note-off.
    values.midiChannelMode = yemt::MidiChannelMode::anyChannel;
    values.noteAttackSeconds = 0.01;
    values.noteReleaseSeconds = 0.05;
    processor->setLoopControlState(*loop, yemt::makeDefaultLoopControlState(values));
    processor->drainAndPublishControlState();
    devices.addAudioCallback(&player);

    jack_status_t status{};
    jack_client_t* client = jack_client_open("yemt_tone", JackNoStartServer, &status);
    if (client == nullptr)
        return failWith("no JACK server for the tone client");
    rate = jack_get_sample_rate(client);
    tonePort = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    listenPort = jack_port_register(client, "listen", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    jack_client_t* midiDevice = nullptr;
    if (notes) {
        keysPort = jack_port_register(client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        midiDevice = jack_client_open("yemt_midi_device", JackNoStartServer, &status);
        if (midiDevice == nullptr)
            return failWith("no JACK server for the MIDI device");
        midiInputPort = jack_port_register(midiDevice, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(midiDevice, forwardMidi, nullptr);
        if (keysPort == nullptr || midiInputPort == nullptr || jack_activate(midiDevice) != 0)
            return failWith("the MIDI ports did not open");
    }
    if (jack_activate(client) != 0)
        return failWith("tone client did not activate");
    const std::string me = jack_get_client_name(client);
    if (notes
        && jack_connect(client, (me + ":keys").c_str(), (std::string(jack_get_client_name(midiDevice)) + ":in").c_str())
               != 0)
        return failWith("could not connect the keyboard to the MIDI device");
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
    const auto playback = listen(1.0);
    if (playback.frames == 0)
        return failWith("the JACK cycle stopped while measuring");
    const double rms = playback.rms;
    const double crossingsPerSecond = playback.crossingsPerSecond;
    std::printf("rms=%.5f crossingsPerSecond=%.1f pitch=%.1f frames=%lld\n", rms, crossingsPerSecond, playback.hz,
                playback.frames);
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
    if (std::abs(playback.hz - 440.0) > 20.0)
        return failWith("the loop does not carry the 440 Hz tone");
    const int result = notes ? playNoteFromTheKeyboard(engine, *loop) : 0;
    jack_client_close(client);
    if (midiDevice != nullptr)
        jack_client_close(midiDevice);
    devices.removeAudioCallback(&player);
    player.setProcessor(nullptr);
    devices.closeAudioDevice();
    return result;
}

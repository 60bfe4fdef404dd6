// A JACK client that plays a 440 Hz tone into the looper's inputs and listens
// to its first output, to show that the looper's audio callback runs.
// Usage: yemt_jack_probe CLIENT SECONDS [silent [FILE]]. Prints "connected" once its
// ports are connected, then "frames=N rms=R crossings=C pitch=P" (R, the zero
// crossings per second C and the pitch P in Hz over the last half of the run)
// and exits 0; exits 1
// when the looper's ports are missing or JACK can't be reached. "silent" feeds
// silence instead of the tone, to hear what the looper plays by itself; FILE
// then receives the measured half as raw 32-bit float samples.
// SECONDS are audio time, counted in JACK frames, so a loaded machine makes
// the run longer, never shorter. SIGTERM ends a run early: the client leaves
// the graph, "stopped" is printed and the exit status is 0. A tone meant to
// last until a condition holds is started with a long SECONDS and ended so.
#include "tests/processor/app/PitchMeter.h"
#include "tests/support/HangLimit.h"

#include <jack/jack.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

jack_port_t* tonePort = nullptr;
jack_port_t* listenPort = nullptr;
double phase = 0.0;
double sampleRate = 48000.0;
std::atomic<long long> framesHeard{0};
// Frames still to measure: set by the main thread, counted down by the JACK
// thread, which alone touches the sums until it reaches 0.
std::atomic<long long> framesToMeasure{0};
bool silent = false;
long long crossings = 0;
float previous = 0.0f;
yemt::test::PitchMeter pitch;
double sumSquares = 0.0;
long long measuredFrames = 0;
std::vector<float> capture; // sized before the measurement starts
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

int process(jack_nframes_t frames, void*)
{
    auto* tone = static_cast<float*>(jack_port_get_buffer(tonePort, frames));
    const auto* heard = static_cast<const float*>(jack_port_get_buffer(listenPort, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        tone[i] = silent ? 0.0f : static_cast<float>(0.25 * std::sin(phase));
        phase += 2.0 * M_PI * 440.0 / sampleRate;
        if (phase > 2.0 * M_PI)
            phase -= 2.0 * M_PI;
    }
    const long long due = framesToMeasure.load();
    if (due > 0) {
        const auto count = static_cast<jack_nframes_t>(std::min<long long>(due, frames));
        for (jack_nframes_t i = 0; i < count; ++i) {
            sumSquares += double(heard[i]) * heard[i];
            if (static_cast<std::size_t>(measuredFrames + i) < capture.size())
                capture[static_cast<std::size_t>(measuredFrames + i)] = heard[i];
            crossings += (previous < 0.0f) != (heard[i] < 0.0f) ? 1 : 0;
            previous = heard[i];
            pitch.add(heard[i]);
        }
        measuredFrames += count;
        framesToMeasure = due - count;
    }
    framesHeard += frames;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc >= 4 && argc <= 5 && std::string(argv[3]) == "silent")) {
        std::fprintf(stderr, "usage: %s CLIENT SECONDS [silent [FILE]]\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    silent = argc >= 4;
    const std::string captureFile = argc == 5 ? argv[4] : "";
    const std::string looper = argv[1];
    const double seconds = std::atof(argv[2]);
    // The server is running when the probe is called, but on an overloaded
    // machine it can miss the client's open handshake (JackServerFailed):
    // the open is asked again until the common hang limit.
    jack_status_t status{};
    jack_client_t* client = nullptr;
    const auto openDeadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while ((client = jack_client_open("yemt_probe", JackNoStartServer, &status)) == nullptr
           && (status & JackServerFailed) != 0 && std::chrono::steady_clock::now() < openDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (client == nullptr) {
        std::fprintf(stderr, "probe: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    sampleRate = jack_get_sample_rate(client);
    tonePort = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    listenPort = jack_port_register(client, "listen", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "probe: activate failed\n");
        return 1;
    }
    const std::string probeTone = std::string(jack_get_client_name(client)) + ":tone";
    const std::string probeListen = std::string(jack_get_client_name(client)) + ":listen";
    int failures = 0;
    failures += jack_connect(client, probeTone.c_str(), (looper + ":in_1").c_str()) != 0;
    failures += jack_connect(client, probeTone.c_str(), (looper + ":in_2").c_str()) != 0;
    failures += jack_connect(client, (looper + ":out_1").c_str(), probeListen.c_str()) != 0;
    if (failures != 0) {
        std::fprintf(stderr, "probe: %d connections to %s failed\n", failures, looper.c_str());
        jack_client_close(client);
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    // The first half lets the looper's output settle; the second is measured.
    // The common hang limit beyond the run's own length only turns a stalled
    // JACK cycle into a failure.
    const long long half = std::llround(seconds / 2.0 * sampleRate);
    const auto deadline =
        std::chrono::steady_clock::now() + yemt::test::kHangLimit + std::chrono::duration<double>(seconds);
    const auto waitUntil = [&](auto condition) {
        while (!condition()) {
            if (stopRequested != 0 || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    if (!captureFile.empty())
        capture.assign(static_cast<std::size_t>(half), 0.0f);
    bool ran = waitUntil([&] { return framesHeard.load() >= half; });
    framesToMeasure = half;
    ran = ran && waitUntil([] { return framesToMeasure.load() == 0; });
    jack_client_close(client);
    if (stopRequested != 0) {
        std::printf("stopped frames=%lld\n", framesHeard.load());
        return 0;
    }
    if (!ran) {
        std::fprintf(stderr, "probe: the JACK cycle stalled (%lld frames)\n", framesHeard.load());
        return 1;
    }
    if (!captureFile.empty()) {
        std::FILE* out = std::fopen(captureFile.c_str(), "wb");
        const bool written =
            out != nullptr && std::fwrite(capture.data(), sizeof(float), capture.size(), out) == capture.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "probe: could not write %s\n", captureFile.c_str());
            return 1;
        }
    }
    const double rms = measuredFrames > 0 ? std::sqrt(sumSquares / double(measuredFrames)) : 0.0;
    const double perSecond = measuredFrames > 0 ? crossings * sampleRate / double(measuredFrames) : 0.0;
    std::printf("frames=%lld rms=%.5f crossings=%.1f pitch=%.1f\n", framesHeard.load(), rms, perSecond,
                pitch.hz(sampleRate));
    return 0;
}

// What LFOs and MIDI add to the audio callback: 16 playing loops with their
// default colour stages, 48 kHz, 256-frame blocks, processBlock with
//   mode 0: no LFO, no MIDI (the reference);
//   mode 1: an LFO on every continuous value of every loop (42 each, window
//           start and length included) and 8 global LFOs;
//   mode 2: mode 1 and 32 MIDI events per block on the channel every loop
//           hears: 24 mapped controllers and 4 short notes on and off;
//   mode 3: mode 1 and 32 mapped controllers (no notes, so no note heads
//           to render: the processor's share of MIDI alone);
//   mode 4: no LFO and 32 unmapped controllers: only the cost of rendering
//           the block in 33 pieces, one per event.
//   mode 5: mode 1's control phase alone (processBlock with no frames, so
//           the engine renders nothing), counted against 256 frames of audio:
//           what the LFO pass itself costs the callback;
//   mode 6: mode 3's control phase and MIDI handling alone, likewise.
// Modes 1 to 3 also pay the engine for what moving values cost it (ramps,
// crossfades, filter coefficients): the difference between mode 1 and mode 5
// is that engine work, not the processor's.
// The input-route LFOs swing over 0..0 %: any route above 0 switches the
// engine's routing matrix on for the loop, which is the cost of routing,
// not of modulation.
// And the waveform overview's rebuild of the 80 s first loop.
#include "bench/bench_support.h"
#include "bench/processor/loop_scene.h"
#include "processor/YEMTProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace modulation_midi_bench {

namespace Id = yemt::ControlParamId;

using yemt::bench::kSceneLoops;
constexpr double kRate = yemt::bench::kSceneSampleRate;
constexpr int kSourceFrames = 4 * 48000;

yemt::LfoState running(double min, double max, double period)
{
    yemt::LfoState slot;
    slot.enabled = true;
    slot.initialized = true;
    slot.min = min;
    slot.max = max;
    slot.period = period;
    return slot;
}

std::unique_ptr<YEMTProcessor> makeScene(bool modulated)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    auto processor = std::make_unique<YEMTProcessor>();
    processor->setRateAndBufferSizeDetails(kRate, 256);
    processor->prepareToPlay(kRate, 256);
    while (processor->getLoopCount() < kSceneLoops)
        processor->createLoop(kSourceFrames, nullptr, 2.0, std::nullopt, std::nullopt);
    processor->drainAndPublishControlState();
    const auto loops = processor->getVoiceHandles();
    yemt::bench::loadSceneTones(*processor, loops, kSourceFrames);
    for (int i = 0; i < kSceneLoops; ++i) {
        const auto id = loops[static_cast<std::size_t>(i)];
        YEMTProcessor::LoopControlState state;
        yemt::bench::setSceneWindow(state, i);
        state.midiChannelMode = yemt::MidiChannelMode::anyChannel;
        state.noteAttackSeconds = 0.002;
        state.noteReleaseSeconds = 0.01;
        state.dirty = true;
        state.startChanged = state.lengthChanged = true;
        if (modulated) {
            for (int p = 0; p < Id::loopIdCount; ++p)
                if (Id::acceptsLfo(p))
                    state.lfos[static_cast<std::size_t>(p)] = running(0.0, 0.5, 1.0 + 0.07 * p + 0.01 * i);
            state.lfos[Id::loopStartSeconds] = running(0.0, 1.0, 3.0 + 0.1 * i);
            state.lfos[Id::loopLengthSeconds] = running(0.5, 1.5, 5.0 + 0.1 * i);
            state.lfos[Id::volumeDb] = running(-12.0, 0.0, 3.0);
            state.lfos[Id::playbackRate] = running(0.5, 1.5, 2.0 + 0.1 * i);
            state.lfos[Id::fadeTimeSeconds] = running(0.005, 0.02, 2.0);
            state.lfos[Id::tapeBassFrequency] = running(40.0, 120.0, 2.0);
            state.lfos[Id::tapeBassQ] = running(0.5, 1.0, 2.0);
            state.lfos[Id::postLowpassFrequencyHz] = running(2000.0, 18000.0, 2.0);
            state.lfos[Id::postLowpassQ] = running(0.5, 0.9, 2.0);
            state.lfos[Id::postHighpassFrequencyHz] = running(10.0, 200.0, 2.0);
            state.lfos[Id::postHighpassQ] = running(0.5, 0.9, 2.0);
            state.lfos[Id::noteAttackSeconds] = running(0.001, 0.005, 2.0);
            state.lfos[Id::noteReleaseSeconds] = running(0.005, 0.02, 2.0);
            state.lfos[Id::bufferKeepFilterCutoffHz] = running(0.0, 0.0, 2.0);
            state.lfos[Id::inputLivePercent] = running(0.0, 0.0, 2.0);
            for (int slot = Id::firstInputSlot; slot <= Id::lastInputSlot; ++slot)
                state.lfos[static_cast<std::size_t>(slot)] = running(0.0, 0.0, 2.0);
        }
        processor->setLoopControlState(id, state);
        processor->getEngine().applyTransport(id, yemt::TransportAction::Play);
    }
    if (modulated) {
        YEMTProcessor::ControlBlock globals;
        for (const int id : {Id::inputDb, Id::dryDb, Id::wetDb, Id::reverbPredelayMs, Id::reverbInputAmountPercent,
                             Id::reverbDampingHz, Id::reverbModDepthMs, Id::reverbShimmerPercent})
            globals.lfos[static_cast<std::size_t>(id)] = running(1.0, 10.0, 3.0);
        globals.lfos[Id::inputDb] = running(-12.0, -6.0, 3.0);
        globals.lfos[Id::dryDb] = running(-12.0, -6.0, 3.0);
        globals.lfos[Id::wetDb] = running(-12.0, -6.0, 3.0);
        globals.lfos[Id::reverbDampingHz] = running(3000.0, 8000.0, 3.0);
        processor->setGlobalControlState(globals);
    }
    processor->setActiveLoop({loops[0], true});
    processor->drainAndPublishControlState();
    return processor;
}

struct Scenes {
    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<YEMTProcessor> plain = makeScene(false);
    std::unique_ptr<YEMTProcessor> modulated = makeScene(true);
};

Scenes& scenes()
{
    static Scenes s;
    return s;
}

void fillMidi(juce::MidiBuffer& midi, int frames, bool notes, bool mapped)
{
    const int controllers[8] = {10, 91, 74, 71, 16, 70, 7, 75};
    for (int e = 0; e < 32; ++e) {
        const int position = (e * frames) / 32;
        if (notes && e % 8 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + e, 0.6f), position);
        else if (notes && e % 8 == 4)
            midi.addEvent(juce::MidiMessage::noteOff(1, 44 + e), position);
        else
            midi.addEvent(juce::MidiMessage::controllerEvent(1, mapped ? controllers[e % 8] : 1, 40 + e), position);
    }
}

void BM_ModulationAndMidi(benchmark::State& state)
{
    auto& s = scenes();
    const int mode = static_cast<int>(state.range(0));
    constexpr int frames = 256;
    auto& processor = mode == 0 || mode == 4 ? *s.plain : *s.modulated;
    const bool controlOnly = mode >= 5;
    juce::AudioBuffer<float> buffer(2, controlOnly ? 0 : frames);
    juce::MidiBuffer midi;
    if (mode >= 2 && mode != 5)
        fillMidi(midi, frames, mode == 2, mode != 4);
    float input[frames];
    for (int f = 0; f < frames; ++f)
        input[f] = static_cast<float>(0.1 * std::sin(0.031 * f));
    const int blocksPerIteration = static_cast<int>(kRate / 4) / frames; // a quarter second
    yemt::bench::AudioFingerprint fingerprint;
    for (auto _ : state) {
        for (int b = 0; b < blocksPerIteration; ++b) {
            if (!controlOnly)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, input, frames);
            processor.processBlock(buffer, midi);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    // LFOs follow the wall clock, so only the reference scene renders the
    // same audio from run to run.
    if (mode == 0 || mode == 4) {
        fingerprint.add(buffer.getReadPointer(0), frames);
        fingerprint.report(state);
    }
    yemt::bench::setCoreShare(state, blocksPerIteration * frames / kRate);
}

// The message thread's rebuild of the overview of an 80 s loop (2,048 points
// read from the buffer, normalised, published).
void BM_OverviewRebuild80s(benchmark::State& state)
{
    auto& s = scenes();
    auto& processor = *s.plain;
    const auto loop = *processor.findLoopIdByNumber(1);
    processor.selectOverviewLoop(loop);
    for (auto _ : state)
        processor.rebuildOverview();
    const auto overview = processor.getOverview(loop);
    state.counters["buffer_seconds"] = processor.getEngine().loopState(loop).bufferSeconds;
    state.counters["published"] = overview.has_value() ? 1.0 : 0.0;
}

BENCHMARK(BM_ModulationAndMidi)->ArgName("mode")->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewRebuild80s)->Unit(benchmark::kMicrosecond);

} // namespace modulation_midi_bench

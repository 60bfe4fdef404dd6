// The engine's block and vector paths against its per-sample reference
// rendering: ten seconds of every benchmark loop scene (bench/engine/EngineScenes.h)
// and of a scene that keeps the transport busy, rendered once sample by sample
// (play heads one sample at a time, every tape stage through the library exp)
// and once as it plays, stay within 1e-9 of each other sample by sample,
// finite, free of denormals and sounding. Overdubs of every kind leave the
// loop buffers bit for bit as the per-sample writer does.
//
// The reverb bus renders in 32-bit floats: a difference of 1e-13 at its input
// may round a float the other way (6e-8 at unit level) and its tank keeps it,
// so the full scene is held to 1e-9 with its reverb send off and to the
// reverb's float resolution with it on.

#include "bench/engine/EngineScenes.h"
#include "engine/ReferenceRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace yemt {
namespace vector_paths_test {

std::vector<double> renderTenSeconds(scenes::Load load, bool mixedRates, uint32_t block, bool reverb, bool reference,
                                     bool narrow = false)
{
    useReferenceRendering(reference);
    useNarrowVectors(narrow);
    auto scene = std::make_unique<scenes::LoopScene>(block, load, mixedRates);
    if (!reverb)
        for (VoiceHandle h : scene->loops)
            scene->engine.setReverbSend(h, 0.0);
    std::vector<double> out;
    const uint32_t blocks = uint32_t(10 * scenes::kRate) / block;
    out.reserve(size_t(2) * blocks * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        scene->renderBlock();
        for (uint32_t i = 0; i < block; ++i) {
            out.push_back(scene->outL[i]);
            out.push_back(scene->outR[i]);
        }
    }
    useReferenceRendering(false);
    useNarrowVectors(false);
    return out;
}

// One block of the engine, its output appended to `out` interleaved.
void renderInto(LoopEngine& engine, std::vector<double>& in, std::vector<double>& outL, std::vector<double>& outR,
                std::vector<double>& out)
{
    const uint32_t block = uint32_t(in.size());
    EngineAudioBlock a{in.data(), in.data(), outL.data(), outR.data(), block};
    engine.process(a);
    for (uint32_t i = 0; i < block; ++i) {
        out.push_back(outL[i]);
        out.push_back(outR[i]);
    }
}

// Six loops whose play heads keep leaving the steady case: periodic jumps, a
// head standing still, tape-stop glides on stop and start, rate and window
// changes, a loop that records for a while, note heads; every 0.1 s something
// changes.
std::vector<double> renderBusyTransport(uint32_t block, bool reference)
{
    useReferenceRendering(reference);
    constexpr uint32_t kFrames = 4 * 48000;
    constexpr uint32_t kLoops = 6;
    auto engine = std::make_unique<LoopEngine>();
    EngineConfig config;
    config.maxBlockFrames = 1024;
    config.voiceCapacity = kLoops;
    engine->prepare(config);
    std::vector<std::vector<double>> buffers(2 * kLoops, std::vector<double>(kFrames));
    std::vector<VoiceHandle> loops;
    for (uint32_t l = 0; l < kLoops; ++l) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            buffers[2 * l][f] = 0.3 * std::sin(0.011 * f * (l + 1));
            buffers[2 * l + 1][f] = 0.3 * std::sin(0.017 * f + l);
        }
        LoopCreateParams p;
        p.left = buffers[2 * l].data();
        p.right = buffers[2 * l + 1].data();
        p.bufferFrames = kFrames;
        p.startSeconds = 0.5;
        p.lengthSeconds = 0.4 + 0.3 * l;
        p.fadeSeconds = l == 3 ? 0.0 : 0.01;
        p.note.resetEverySeconds = l == 1 ? 0.137 : (l == 4 ? 0.05 : 0.0);
        p.note.resetToPercent = 30.0;
        p.tapeStopMode = l == 2 ? uint8_t(TapeStopMode::StartAndStop) : 0;
        loops.push_back(engine->createLoop(p).handle);
        engine->setRate(loops.back(), std::vector<double>{1.0, 0.7937, -1.26, 2.5, -0.5, 0.0}[l]);
        engine->applyTransport(loops.back(), TransportAction::Play);
    }
    std::vector<double> in(block), outL(block), outR(block), out;
    for (uint32_t f = 0; f < block; ++f)
        in[f] = 0.2 * std::sin(0.05 * f);
    const uint32_t blocks = uint32_t(10 * 48000) / block;
    out.reserve(size_t(2) * blocks * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t frame = uint64_t(b) * block;
        if (frame % 4800 < block) {
            const uint32_t step = uint32_t(frame / 4800);
            const VoiceHandle h = loops[step % kLoops];
            switch (step % 7) {
            case 0: engine->applyTransport(h, TransportAction::Stop); break;
            case 1: engine->applyTransport(h, TransportAction::Play); break;
            case 2: engine->setRate(h, 0.25 * double(step % 13) - 1.5); break;
            case 3: engine->seekToSeconds(h, 0.6 + 0.01 * step); break;
            case 4: engine->setLoopLengthSeconds(h, 0.3 + 0.05 * double(step % 9)); break;
            case 5: engine->noteOn(h, uint8_t(50 + step % 20), 100); break;
            default:
                engine->setLiveInputGain(h, 1.0, 1.0);
                engine->applyTransport(h, step % 2 ? TransportAction::PlayAndRecord : TransportAction::StopRecording);
                break;
            }
        }
        renderInto(*engine, in, outL, outR, out);
    }
    useReferenceRendering(false);
    return out;
}

// An engine prepared for `voices` loops in blocks of up to 1,024 frames.
std::unique_ptr<LoopEngine> preparedEngine(uint32_t voices)
{
    auto engine = std::make_unique<LoopEngine>();
    EngineConfig config;
    config.maxBlockFrames = 1024;
    config.voiceCapacity = voices;
    engine->prepare(config);
    return engine;
}

// The live input of the block that starts at `frame`.
void playedInput(std::vector<double>& in, uint64_t frame)
{
    for (uint32_t f = 0; f < in.size(); ++f)
        in[f] = 0.4 * std::sin(0.07 * double(frame + f)) + 0.1 * std::sin(0.31 * double(frame + f));
}

// Loop l's two buffers filled with tones of its own, and the loop made on them.
LoopCreateParams tonedLoop(std::vector<std::vector<double>>& buffers, size_t l)
{
    std::vector<double>& left = buffers[2 * l];
    std::vector<double>& right = buffers[2 * l + 1];
    for (uint32_t f = 0; f < left.size(); ++f) {
        left[f] = 0.3 * std::sin(0.013 * f * double(l + 1));
        right[f] = 0.3 * std::sin(0.019 * f + double(l));
    }
    LoopCreateParams p;
    p.left = left.data();
    p.right = right.data();
    p.bufferFrames = uint32_t(left.size());
    return p;
}

// Loops recording while they play, in the cases where a play head must hear what
// the writer or the tail just wrote: slow takes whose tail cursor (one frame a
// sample) overtakes the head after the request ends, "Once" takes that end by
// themselves inside a block, the fastest rate (several frames written a sample),
// a window only a few dozen frames long (the writer wraps and mirrors right
// under the head), and periodic jumps while recording.
std::vector<double> renderRecordingTakes(uint32_t block, bool reference)
{
    useReferenceRendering(reference);
    constexpr uint32_t kFrames = 4 * 48000;
    struct Take {
        double rate, start, length, tail, resetEvery;
        bool continuous;
        uint32_t toggleEvery; // samples between record on and off (0: always on)
    };
    const std::vector<Take> takes = {{0.5, 0.5, 1.0, 0.3, 0.0, true, 7200},
                                     {-0.5, 0.6, 0.9, 0.05, 0.0, false, 9600},
                                     {4.0, 0.5, 0.3, 0.0, 0.0, true, 0},
                                     {1.0, 1.0, 0.002, 0.0, 0.0, true, 0},
                                     {0.7937, 0.5, 0.4, 0.1, 0.05, true, 11000}};
    auto engine = preparedEngine(uint32_t(takes.size()));
    std::vector<std::vector<double>> buffers(2 * takes.size(), std::vector<double>(kFrames));
    std::vector<VoiceHandle> loops;
    for (size_t l = 0; l < takes.size(); ++l) {
        const Take& t = takes[l];
        LoopCreateParams p = tonedLoop(buffers, l);
        p.startSeconds = t.start;
        p.lengthSeconds = t.length;
        p.fadeSeconds = 0.005;
        p.note.resetEverySeconds = t.resetEvery;
        p.note.resetToPercent = 40.0;
        const VoiceHandle h = engine->createLoop(p).handle;
        loops.push_back(h);
        engine->setRate(h, t.rate);
        engine->setLiveInputGain(h, 1.0, 1.0);
        engine->setKeepGain(h, 0.6);
        engine->setRecordTailSeconds(h, t.tail);
        engine->setRecordContinuous(h, t.continuous);
        if (!t.continuous)
            engine->setRecordOnceFrames(h, 3000);
        engine->applyTransport(h, TransportAction::PlayAndRecord);
    }
    std::vector<double> in(block), outL(block), outR(block), out;
    const uint32_t blocks = uint32_t(10 * 48000) / block;
    out.reserve(size_t(2) * blocks * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t frame = uint64_t(b) * block;
        playedInput(in, frame);
        for (size_t l = 0; l < takes.size(); ++l) {
            const uint32_t every = takes[l].toggleEvery;
            if (every != 0 && frame % every < block && frame >= every)
                engine->applyTransport(loops[l], (frame / every) % 2 ? TransportAction::StopRecording
                                                                     : TransportAction::PlayAndRecord);
        }
        renderInto(*engine, in, outL, outR, out);
    }
    useReferenceRendering(false);
    return out;
}

// One loop of the note head table: how it plays and which notes it is given.
struct NoteLoop {
    const char* name;
    double rate;
    double windowSeconds;
    double fadeSeconds;
    NoteParams envelope;
    bool records;     // overdubs while the heads read (their reads are journalled)
    uint8_t tapeStop; // a TapeStopMode: stops and starts glide the rate
    double rateEvery; // seconds between rate changes (0: none)
};

// Note heads of every kind side by side: forward and reverse at several pitches,
// windows short enough that heads wrap and crossfade again and again (one window
// shorter than the fade), envelopes in every segment (notes go on, off and are
// retriggered every 50 ms), loops that overdub under their heads, rate glides
// and tape-stop glides that keep blocks from one steady rate.
std::vector<double> renderNoteHeads(const std::vector<NoteLoop>& table, uint32_t block, bool reference)
{
    useReferenceRendering(reference);
    constexpr uint32_t kFrames = 3 * 48000;
    auto engine = preparedEngine(uint32_t(table.size()));
    std::vector<std::vector<double>> buffers(2 * table.size(), std::vector<double>(kFrames));
    std::vector<VoiceHandle> loops;
    for (size_t l = 0; l < table.size(); ++l) {
        const NoteLoop& o = table[l];
        LoopCreateParams p = tonedLoop(buffers, l);
        p.startSeconds = 0.7;
        p.lengthSeconds = o.windowSeconds;
        p.fadeSeconds = o.fadeSeconds;
        p.note = o.envelope;
        p.tapeStopMode = o.tapeStop;
        const VoiceHandle h = engine->createLoop(p).handle;
        loops.push_back(h);
        engine->setRate(h, o.rate);
        if (o.records) {
            engine->setLiveInputGain(h, 1.0, 1.0);
            engine->setKeepGain(h, 0.7);
        }
        engine->applyTransport(h, o.records ? TransportAction::PlayAndRecord : TransportAction::Play);
    }
    const uint8_t notes[] = {36, 48, 55, 60, 67, 72, 79, 84, 91};
    std::vector<double> in(block), outL(block), outR(block), out;
    const uint32_t blocks = uint32_t(3 * 48000) / block;
    out.reserve(size_t(2) * blocks * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t frame = uint64_t(b) * block;
        playedInput(in, frame);
        if (frame % 2400 < block) {
            const uint64_t step = frame / 2400;
            for (size_t l = 0; l < table.size(); ++l) {
                const NoteLoop& o = table[l];
                const VoiceHandle h = loops[l];
                // Two notes held throughout; the others go on and off, some
                // retriggered while they still sound.
                if (step == 0) {
                    engine->noteOn(h, notes[l % 9], 100);
                    engine->noteOn(h, notes[(l + 4) % 9], 100);
                }
                const uint8_t n = notes[(step + l) % 9];
                if (step % 3 == 2)
                    engine->noteOff(h, n);
                else
                    engine->noteOn(h, n, 100);
                if (o.tapeStop != 0 && step % 8 == 0)
                    engine->applyTransport(h, (step / 8) % 2 ? TransportAction::Stop : TransportAction::Play);
                if (o.rateEvery > 0.0 && frame % uint64_t(o.rateEvery * 48000) < block)
                    engine->setRate(h, step % 2 ? o.rate : -0.6 * o.rate);
            }
        }
        renderInto(*engine, in, outL, outR, out);
    }
    useReferenceRendering(false);
    return out;
}

// What a recording scene leaves: its output and every loop buffer.
struct TakeRender {
    std::vector<double> out;
    std::vector<std::vector<double>> buffers;
};

// One loop of the overdub table: how it records and what changes while it does.
struct Overdub {
    const char* name;
    double rate;
    double keep;
    double keepFilterHz;
    double write;
    double tailSeconds;
    double windowSeconds;
    uint32_t notes;       // note heads sounding on the loop (their reads are journalled)
    uint32_t toggleEvery; // samples between record off and on again (0: always on)
    double cutoffNudgeHz; // added to the keep filter's cutoff every other 0.1 s
    double writeRampSeconds;
    double otherRate = 0.0; // taken every other 0.1 s (0: the rate stays)
    double fadeSeconds = 0.005;
};

// Overdubs of every kind side by side, each loop with its own settings, rendered
// for three seconds with block-sized changes: the take stops and starts again,
// the keep filter's cutoff moves by less and by more than its half-hertz step or
// switches on and off, the write gain glides, the rate changes under the take.
TakeRender renderOverdubs(const std::vector<Overdub>& table, uint32_t block, bool reference)
{
    useReferenceRendering(reference);
    constexpr uint32_t kFrames = 3 * 48000;
    auto engine = std::make_unique<LoopEngine>();
    EngineConfig config;
    config.maxBlockFrames = 1024;
    config.voiceCapacity = uint32_t(table.size());
    engine->prepare(config);
    TakeRender r;
    r.buffers.assign(2 * table.size(), std::vector<double>(kFrames));
    std::vector<VoiceHandle> loops;
    for (size_t l = 0; l < table.size(); ++l) {
        const Overdub& o = table[l];
        for (uint32_t f = 0; f < kFrames; ++f) {
            r.buffers[2 * l][f] = 0.3 * std::sin(0.013 * f * double(l + 1));
            r.buffers[2 * l + 1][f] = 0.3 * std::sin(0.019 * f + double(l));
        }
        LoopCreateParams p;
        p.left = r.buffers[2 * l].data();
        p.right = r.buffers[2 * l + 1].data();
        p.bufferFrames = kFrames;
        p.startSeconds = 0.6;
        p.lengthSeconds = o.windowSeconds;
        p.fadeSeconds = o.fadeSeconds;
        const VoiceHandle h = engine->createLoop(p).handle;
        loops.push_back(h);
        engine->setRate(h, o.rate);
        engine->setLiveInputGain(h, 1.0, 1.0);
        engine->setKeepGain(h, o.keep);
        engine->setKeepFilterCutoff(h, o.keepFilterHz);
        engine->setWriteGain(h, o.write);
        engine->setWriteGainRampSeconds(h, o.writeRampSeconds);
        engine->setRecordTailSeconds(h, o.tailSeconds);
        for (uint32_t n = 0; n < o.notes; ++n)
            engine->noteOn(h, uint8_t(53 + 5 * n), 100);
        engine->applyTransport(h, TransportAction::PlayAndRecord);
    }
    std::vector<double> in(block), inR(block), outL(block), outR(block);
    const uint32_t blocks = uint32_t(3 * 48000) / block;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t frame = uint64_t(b) * block;
        for (uint32_t f = 0; f < block; ++f) {
            in[f] = 0.4 * std::sin(0.07 * double(frame + f)) + 0.1 * std::sin(0.31 * double(frame + f));
            inR[f] = 0.3 * std::sin(0.05 * double(frame + f));
        }
        for (size_t l = 0; l < table.size(); ++l) {
            const Overdub& o = table[l];
            if (o.toggleEvery != 0 && frame % o.toggleEvery < block && frame >= o.toggleEvery)
                engine->applyTransport(loops[l], (frame / o.toggleEvery) % 2 ? TransportAction::StopRecording
                                                                             : TransportAction::PlayAndRecord);
            if (frame % 4800 < block) {
                const uint64_t step = frame / 4800;
                if (o.cutoffNudgeHz != 0.0)
                    engine->setKeepFilterCutoff(loops[l], o.keepFilterHz + (step % 2 ? o.cutoffNudgeHz : 0.0));
                if (o.writeRampSeconds > 0.0)
                    engine->setWriteGain(loops[l], step % 2 ? o.write : 0.5 * o.write);
                if (o.otherRate != 0.0)
                    engine->setRate(loops[l], step % 2 ? o.otherRate : o.rate);
            }
        }
        EngineAudioBlock a{in.data(), inR.data(), outL.data(), outR.data(), block};
        engine->process(a);
        for (uint32_t i = 0; i < block; ++i) {
            r.out.push_back(outL[i]);
            r.out.push_back(outR[i]);
        }
    }
    useReferenceRendering(false);
    return r;
}

void expectClose(const std::vector<double>& reference, const std::vector<double>& fast, double bound, const char* name)
{
    ASSERT_EQ(reference.size(), fast.size()) << name;
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_TRUE(std::isfinite(fast[i])) << name << " sample " << i;
        ASSERT_TRUE(fast[i] == 0.0 || std::fabs(fast[i]) >= 1e-300) << name << " denormal at " << i;
        worst = std::max(worst, std::fabs(fast[i] - reference[i]));
        peak = std::max(peak, std::fabs(reference[i]));
    }
    EXPECT_LE(worst, bound) << name;
    EXPECT_GT(peak, 0.1) << name << " rendered silence";
}

TEST(EngineVectorPaths, EveryLoopSceneStaysWithinABillionthOfThePerSampleRendering)
{
    struct Case {
        const char* name;
        scenes::Load load;
        bool mixedRates;
        uint32_t block;
        bool reverb;
        double bound;
        bool narrow = false; // the forms a processor without AVX runs
    };
    for (const Case& c :
         {Case{"rate 1", scenes::Load::Playing, false, 1024, false, 1e-9},
          Case{"mixed rates", scenes::Load::Playing, true, 256, false, 1e-9},
          Case{"overdubbing", scenes::Load::Overdubbing, true, 1024, false, 1e-9},
          Case{"full scene, reverb send off", scenes::Load::Full, true, 256, false, 1e-9},
          Case{"full scene in long blocks, reverb send off", scenes::Load::Full, true, 1024, false, 1e-9},
          Case{"full scene without AVX, reverb send off", scenes::Load::Full, true, 1024, false, 1e-9, true},
          Case{"full scene", scenes::Load::Full, true, 1024, true, 1e-5}}) {
        const std::vector<double> reference = renderTenSeconds(c.load, c.mixedRates, c.block, c.reverb, true);
        const std::vector<double> fast = renderTenSeconds(c.load, c.mixedRates, c.block, c.reverb, false, c.narrow);
        expectClose(reference, fast, c.bound, c.name);
    }
}

TEST(EngineVectorPaths, RecordingTakesStayWithinABillionthOfThePerSampleRendering)
{
    for (uint32_t block : {1024u, 256u, 37u})
        expectClose(renderRecordingTakes(block, true), renderRecordingTakes(block, false), 1e-9, "recording takes");
}

TEST(EngineVectorPaths, BusyTransportStaysWithinABillionthOfThePerSampleRendering)
{
    for (uint32_t block : {1024u, 256u, 37u})
        expectClose(renderBusyTransport(block, true), renderBusyTransport(block, false), 1e-9, "busy transport");
}

TEST(EngineVectorPaths, NoteHeadsStayWithinABillionthOfThePerSampleRendering)
{
    const NoteParams slow{0.02, 0.1, 0.6, 0.05};
    const NoteParams sharp{0.0, 0.0, 1.0, 0.0};
    const NoteParams held{0.001, 0.01, 0.8, 0.3};
    // name, rate, window, fade, envelope, records, tape stop, rate every
    const std::vector<NoteLoop> table = {
        {"forward, wrapping and crossfading", 1.0, 0.3, 0.01, slow, false, 0, 0.0},
        {"reverse, a long crossfade", -1.26, 0.2, 0.03, held, false, 0, 0.0},
        {"overdubbing under its heads", 0.7937, 0.5, 0.005, slow, true, 0, 0.0},
        {"overdubbing in reverse", -0.5, 0.4, 0.01, held, true, 0, 0.0},
        {"tape-stop glides", 2.0, 0.35, 0.02, sharp, false, uint8_t(TapeStopMode::StartAndStop), 0.0},
        {"window shorter than the fade", 1.0, 0.004, 0.01, sharp, false, 0, 0.0},
        {"rate turning round", 1.5, 0.25, 0.01, held, false, 0, 0.3},
    };
    struct Case {
        uint32_t block;
        bool narrow; // the forms a processor without AVX runs
    };
    for (const Case& c : {Case{1024, false}, Case{1024, true}, Case{256, false}, Case{37, false}}) {
        useNarrowVectors(c.narrow);
        const std::vector<double> fast = renderNoteHeads(table, c.block, false);
        useNarrowVectors(false);
        expectClose(renderNoteHeads(table, c.block, true), fast, 1e-9, c.narrow ? "note heads, narrow" : "note heads");
    }
}

TEST(EngineVectorPaths, OverdubsLeaveTheBuffersOfThePerSampleWriterBitForBit)
{
    // name, rate, keep, keep filter, write, tail, window, notes, toggle, cutoff nudge, write ramp
    const std::vector<Overdub> table = {
        {"rate 1 through the keep filter", 1.0, 0.7, 3000.0, 1.0, 0.0, 0.9, 0, 0, 0.0, 0.0},
        {"slower, backwards, filter off", -0.7937, 0.6, 0.0, 0.8, 0.0, 0.7, 0, 0, 0.0, 0.0},
        {"faster, anti-aliased, replacing", 2.5, 0.0, 0.0, 1.0, 0.0, 0.8, 0, 0, 0.0, 0.0},
        {"fastest backwards, a long tail mirrored", -4.0, 0.8, 1200.0, 1.0, 0.4, 0.5, 0, 13000, 0.0, 0.0},
        {"short window wrapping, tail mirrored", 0.5, 0.9, 500.0, 0.7, 0.2, 0.25, 0, 9000, 0.0, 0.0},
        {"note heads listening to the writes", 1.26, 1.0, 0.0, 1.0, 0.05, 0.6, 3, 0, 0.0, 0.0},
        {"keep filter cutoff nudged under and over its step", 0.7937, 0.5, 2000.0, 1.0, 0.0, 0.8, 0, 0, 0.3, 0.0},
        {"keep filter cutoff moved, slow forward", 0.3, 0.95, 800.0, 1.0, 0.0, 0.4, 0, 0, 150.0, 0.0},
        {"write gain gliding", 1.0, 0.6, 0.0, 1.0, 0.1, 0.5, 2, 7000, 0.0, 0.02},
        // The rate leaves 1 mid-take: the resamplers' history and the anti-alias
        // filter's state carry on from what rate 1 passed through unfiltered.
        {"rate 1 and 0.7937 in turn, through the keep filter", 1.0, 0.8, 2500.0, 1.0, 0.0, 0.7, 0, 0, 0.0, 0.0, 0.7937},
        {"rate 1 and 2.5 in turn, note heads listening", 1.0, 0.6, 0.0, 1.0, 0.05, 0.8, 2, 11000, 0.0, 0.0, 2.5},
        {"rates -0.5 and -2 in turn", -0.5, 0.7, 900.0, 1.0, 0.1, 0.6, 0, 0, 0.0, 0.0, -2.0},
        // Off, the keep filter follows the old samples: switched on, it starts there.
        {"keep filter switched on and off, full feedback, backwards", -1.26, 1.0, 0.0, 1.0, 0.0, 0.6, 0, 0, 1500.0,
         0.0},
        {"full feedback at rate 1, filter switched on and off", 1.0, 1.0, 0.0, 0.9, 0.0, 0.5, 1, 0, 700.0, 0.0},
        // A window shorter than a block: the writer wraps and mirrors every few
        // hundred samples, the heads crossfade across the seam each time.
        {"40 ms window backwards at rate -1, long crossfades", -1.0, 0.9, 0.0, 1.0, 0.1, 0.04, 1, 0, 0.0, 0.0, 0.0,
         0.02},
        {"60 ms window forwards at rate 1.26, crossfades", 1.26, 0.8, 3000.0, 1.0, 0.05, 0.06, 0, 5000, 0.0, 0.0, 0.0,
         0.015},
    };
    for (uint32_t block : {1024u, 256u, 37u}) {
        const TakeRender reference = renderOverdubs(table, block, true);
        const TakeRender fast = renderOverdubs(table, block, false);
        expectClose(reference.out, fast.out, 1e-9, "overdubs");
        for (size_t b = 0; b < reference.buffers.size(); ++b) {
            const std::vector<double>& want = reference.buffers[b];
            const std::vector<double>& got = fast.buffers[b];
            size_t differing = 0, first = want.size();
            for (size_t f = 0; f < want.size(); ++f)
                if (std::memcmp(&want[f], &got[f], sizeof(double)) != 0 && differing++ == 0)
                    first = f;
            EXPECT_EQ(differing, 0u) << table[b / 2].name << (b % 2 ? ", right" : ", left") << ", blocks of " << block
                                     << ": first at frame " << first;
        }
    }
}

} // namespace vector_paths_test
} // namespace yemt

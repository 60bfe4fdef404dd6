#pragma once
// The per-voice settings that other threads set and the audio thread reads. Each is
// a relaxed atomic: a setter stores its target here and the voice picks it up at the
// start of its next block, so a value set before a block is heard from that block on
// and a query reads back what was set.

#include "engine/EngineTypes.h"

#include <atomic>
#include <cstdint>

namespace yemt {

struct VoiceControls {
    std::atomic<double> baseRate{1.0};
    std::atomic<double> rateMultiplier{1.0};
    std::atomic<double> volumeTarget{1.0};
    std::atomic<double> volumeRampSeconds{0.0};
    std::atomic<double> panTarget{0.0};
    std::atomic<double> panRampSeconds{0.0};
    std::atomic<double> keepGain{1.0};
    std::atomic<double> keepRampSeconds{0.0};
    std::atomic<double> writeGain{1.0};
    std::atomic<double> writeRampSeconds{0.0};
    std::atomic<double> keepFilterCutoffHz{0.0};
    std::atomic<double> fadeSeconds{0.01};
    std::atomic<double> recordTailSeconds{0.0};
    std::atomic<uint8_t> recordContinuous{1};
    std::atomic<uint64_t> recordOnceFrames{1};
    std::atomic<double> attackSeconds{0.005};
    std::atomic<double> decaySeconds{0.05};
    std::atomic<double> sustainLevel{1.0};
    std::atomic<double> releaseSeconds{0.1};
    std::atomic<uint8_t> startMode{uint8_t(NoteStartMode::PlayPosition)};
    std::atomic<double> startSpreadPercent{0.0};
    std::atomic<double> resetEverySeconds{0.0};
    std::atomic<double> resetToPercent{0.0};
    // Requested transport as the callers set it.
    std::atomic<uint8_t> playRequested{0};
    // The newest record request: its number shifted left by one, whether it
    // asks to record in bit 0. The operation carrying a request may reach the
    // audio thread after newer requests were made (a stalled callback), so a
    // request is stored only over an older one, and the audio thread, which
    // clears it when a "Once" recording completes, clears only the request
    // that started that recording. Numbers come from recordRequestNumbers and
    // only grow, across resets too.
    std::atomic<uint64_t> recordRequest{0};
    std::atomic<uint64_t> recordRequestNumbers{0};

    NoteParams noteParams() const
    {
        NoteParams p;
        p.attackSeconds = attackSeconds.load(std::memory_order_relaxed);
        p.decaySeconds = decaySeconds.load(std::memory_order_relaxed);
        p.sustainLevel = sustainLevel.load(std::memory_order_relaxed);
        p.releaseSeconds = releaseSeconds.load(std::memory_order_relaxed);
        p.startMode = startMode.load(std::memory_order_relaxed);
        p.startSpreadPercent = startSpreadPercent.load(std::memory_order_relaxed);
        p.resetEverySeconds = resetEverySeconds.load(std::memory_order_relaxed);
        p.resetToPercent = resetToPercent.load(std::memory_order_relaxed);
        return p;
    }

    void reset()
    {
        baseRate.store(1.0);
        rateMultiplier.store(1.0);
        volumeTarget.store(1.0);
        volumeRampSeconds.store(0.0);
        panTarget.store(0.0);
        panRampSeconds.store(0.0);
        keepGain.store(1.0);
        keepRampSeconds.store(0.0);
        writeGain.store(1.0);
        writeRampSeconds.store(0.0);
        keepFilterCutoffHz.store(0.0);
        fadeSeconds.store(0.01);
        recordTailSeconds.store(0.0);
        recordContinuous.store(1);
        recordOnceFrames.store(1);
        attackSeconds.store(0.005);
        decaySeconds.store(0.05);
        sustainLevel.store(1.0);
        releaseSeconds.store(0.1);
        startMode.store(uint8_t(NoteStartMode::PlayPosition));
        startSpreadPercent.store(0.0);
        resetEverySeconds.store(0.0);
        resetToPercent.store(0.0);
        playRequested.store(0);
        recordRequest.store(0);
    }
};

// What the audio thread publishes about a voice after every block (and what loop
// creation sets up), read by queries from any thread through a sequence lock.
struct VoiceNoteView {
    uint8_t note = 0;
    uint8_t state = 0; // 0 off, 1 attack, 2 decay or sustain, 3 release
    uint8_t releasing = 0;
    uint8_t pad[5] = {};
    double position = 0.0;
    double level = 0.0;
    double pitchRatio = 1.0;
};

struct VoiceView {
    double sampleRate = 48000.0;
    double activeRate = 1.0;
    double pan = 0.0;
    double volumeGain = 1.0;
    double rateMultiplier = 1.0;
    uint32_t bufferFrames = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint32_t contentStart = 0;
    uint32_t contentEnd = 0;
    uint32_t writtenStart = 0;
    uint32_t writtenEnd = 0;
    uint32_t hasContent = 0;
    uint8_t headState[2] = {0, 0};
    uint8_t pad[6] = {};
    double headPosition[2] = {0.0, 0.0};
    double headRate[2] = {1.0, 1.0};
    uint32_t noteCount = 0;
    uint32_t pad2 = 0;
    VoiceNoteView notes[128];
};

} // namespace yemt

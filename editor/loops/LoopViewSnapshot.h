#pragma once
// What the loop manager hands a loop ring 60 times a second: the loop's
// engine state, its record-armed flag and its heads. A fixed record (no heap),
// filled on the message thread from the engine's lock-free queries.
// (Also known as LoopViewState.)

#include <array>
#include <cstdint>

struct LoopViewHead {
    std::uint8_t kind = 1;    // 0 active play head, 1 inactive play head, 2 note head
    std::uint8_t state = 0;   // play heads: 0 stopped, 1 fading in, 2 playing, 3 fading out
    double windowPhase = 0.0; // position within the window, 0..1
    double rate = 1.0;
    double level = 0.0;    // note heads: the envelope's level
    std::uint8_t note = 0; // note heads: 0..127
    std::uint8_t releasing = 0;
};

struct LoopViewSnapshot {
    static constexpr std::size_t kMaxHeads = 130;

    bool playing = false;
    bool recording = false;
    bool recordArmed = false;
    double positionSeconds = 0.0;
    double windowLengthSeconds = 0.0;
    double windowPhase = 0.0;
    double rate = 1.0; // the active play head's rate
    std::array<LoopViewHead, kMaxHeads> heads{};
    std::uint64_t headCount = 0;
};

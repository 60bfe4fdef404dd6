#pragma once
// The voice's random generator, used for the start spread of notes: a 32-bit
// linear congruential generator seeded from the voice number, so a loop's spread
// sequence is the same on every run. Plain data; audio thread.

#include <cstdint>

namespace yemt {

class NoteRandom {
public:
    void seed(uint32_t voiceNumber)
    {
        state_ = voiceNumber * 747796405u ^ 0x9E3779B9u;
        if (state_ == 0)
            state_ = 1;
    }
    // A value in [0, 1].
    double draw()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_) / 4294967295.0;
    }
    uint32_t state() const { return state_; }

private:
    uint32_t state_ = 1;
};

} // namespace yemt

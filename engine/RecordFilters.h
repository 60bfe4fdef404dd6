#pragma once
// The record path's small filters and resampler. Audio thread only; plain data.
//  - AntiAliasFilter: two-pole low-pass on the input written above rate 1;
//  - KeepFilter: one-pole low-pass over the kept (old) samples in the order the
//    writes visit them, so each overdub pass can darken the material;
//  - CubicResampler: turns one input sample into about |rate| output samples.

#include <cstdint>

namespace yemt {

class AntiAliasFilter {
public:
    void prepare(double sampleRate);
    void setCutoff(double hz);
    void process(double& left, double& right);
    double cutoff() const { return cutoffHz; }

private:
    struct Channel {
        double previousInput = 0.0;
        double s1 = 0.0;
        double s2 = 0.0;
    };
    double run(Channel& c, double x) const;
    Channel channels[2];
    double g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
};

class KeepFilter {
public:
    void prepare(double sampleRate);
    void setCutoff(double hz);
    // Returns the filtered old sample of a channel (0 left, 1 right).
    double filter(int channel, double old);
    // Filter off: the state follows the old samples so switching on starts smoothly.
    void follow(int channel, double old)
    {
        state[channel] = old;
        primed[channel] = 1;
    }
    double cutoff() const { return cutoffHz; }
    double coefficient() const { return alpha; }

private:
    double state[2] = {0.0, 0.0};
    uint8_t primed[2] = {0, 0};
    double sampleRate = 48000.0;
    double cutoffHz = 0.0;
    double alpha = 1.0;
};

class CubicResampler {
public:
    void clear();
    void setRate(double absoluteRate);
    uint32_t push(double x);
    double output(uint32_t i) const { return out[i]; }

private:
    double history[4] = {0.0, 0.0, 0.0, 0.0};
    double out[8] = {};
    uint64_t newest = 0;
    uint32_t filled = 0;
    double phase = 0.0;
    double rate = 1.0;
    double inverseRate = 1.0;
};

} // namespace yemt

#!/usr/bin/env python3
"""The amplitude of each given frequency in a capture of raw 32-bit float
samples, one "HZ AMPLITUDE" line each: the median of its amplitudes (Goertzel)
over the capture's tenths of a second.

A JACK cycle the looper or the listening client misses on a loaded machine
leaves a gap in the capture, and the pieces on either side of it are out of
phase: one Goertzel over the whole capture adds them up with their phases
and a tone that sounds throughout can cancel almost to nothing. A tenth of a
second holds a whole number of cycles of the tested tones, and the median
passes over the few tenths a gap falls in.

usage: tone_levels.py FILE RATE HZ...
"""
import array
import math
import statistics
import sys


def amplitude(samples, rate, hz):
    coefficient = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(samples)


def median_amplitude(samples, rate, hz):
    size = int(rate) // 10
    pieces = [samples[i : i + size] for i in range(0, len(samples) - size + 1, size)]
    if not pieces:
        return amplitude(samples, rate, hz) if samples else 0.0
    return statistics.median(amplitude(piece, rate, hz) for piece in pieces)


def main():
    samples = array.array("f")
    with open(sys.argv[1], "rb") as f:
        samples.frombytes(f.read())
    rate = float(sys.argv[2])
    for hz in sys.argv[3:]:
        print(hz, "%.4f" % median_amplitude(samples, rate, float(hz)))


if __name__ == "__main__":
    main()

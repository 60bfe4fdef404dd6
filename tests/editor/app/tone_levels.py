#!/usr/bin/env python3
"""The amplitude of each given frequency in a capture of raw 32-bit float
samples (Goertzel over the whole capture), one "HZ AMPLITUDE" line each.

usage: tone_levels.py FILE RATE HZ...
"""
import array
import math
import sys


def amplitude(samples, rate, hz):
    coefficient = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(samples)


def main():
    samples = array.array("f")
    with open(sys.argv[1], "rb") as f:
        samples.frombytes(f.read())
    rate = float(sys.argv[2])
    for hz in sys.argv[3:]:
        print(hz, "%.4f" % amplitude(samples, rate, float(hz)))


if __name__ == "__main__":
    main()

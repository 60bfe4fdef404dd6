#!/usr/bin/env python3
"""Synthesises the first-run sample: a breathy, flute-like melody.

Writes a RIFF/WAVE file, PCM 16-bit, stereo, 48 kHz, 1,423,755 frames
(about 29.7 s): a few phrases of a pentatonic tune in D, each note a soft
fundamental with weak upper partials, a slow attack, vibrato that sets in
after the onset, and band-limited breath noise that is loudest at the
start of each note. A short early reflection offset between the channels
gives it some width. Only the standard library is used; the output is the
same on every run (fixed random seed).

Usage: make_flute_wav.py OUTPUT.wav
"""

import math
import random
import struct
import sys
import wave

SAMPLE_RATE = 48000
FRAMES = 1423755
PEAK = 0.7  # headroom below full scale

# (MIDI note, beats); note None is a rest. 84 beats per minute.
BEAT_SECONDS = 60.0 / 84.0
PHRASES = [
    [(74, 1), (76, 1), (78, 2), (81, 1), (78, 1), (76, 2), (None, 1)],
    [(74, 1), (71, 1), (74, 2), (76, 1), (78, 0.5), (76, 0.5), (74, 3), (None, 1)],
    [(81, 1.5), (83, 0.5), (81, 1), (78, 1), (76, 2), (78, 1), (74, 2), (None, 1)],
    [(71, 1), (74, 1), (76, 1), (78, 1), (81, 2), (78, 1), (76, 1), (74, 4), (None, 1)],
]


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def build_score():
    events = []  # (start_seconds, duration_seconds, hz)
    t = 0.6
    while t < FRAMES / SAMPLE_RATE - 1.0:
        for phrase in PHRASES:
            for note, beats in phrase:
                duration = beats * BEAT_SECONDS
                if note is not None:
                    events.append((t, duration, note_hz(note)))
                t += duration
            t += 0.45  # a breath between phrases
    return [e for e in events if e[0] + e[1] < FRAMES / SAMPLE_RATE - 0.3]


def render_mono(events, rng):
    out = [0.0] * FRAMES
    for start, duration, hz in events:
        first = int(start * SAMPLE_RATE)
        release = 0.12
        count = int((duration + release) * SAMPLE_RATE)
        count = min(count, FRAMES - first)
        phase = 0.0
        lp = 0.0
        hp_prev_in = 0.0
        hp_out = 0.0
        vibrato_rate = 5.2 + rng.uniform(-0.3, 0.3)
        for i in range(count):
            t = i / SAMPLE_RATE
            # envelope: soft attack, gentle sustain decay, short release
            if t < 0.08:
                env = t / 0.08
            elif t < duration:
                env = 1.0 - 0.15 * min(1.0, (t - 0.08) / max(duration, 0.2))
            else:
                env = (1.0 - 0.15) * max(0.0, 1.0 - (t - duration) / release)
            # vibrato fades in after the onset
            depth = 0.006 * min(1.0, max(0.0, (t - 0.25) / 0.4))
            inst_hz = hz * (1.0 + depth * math.sin(2.0 * math.pi * vibrato_rate * t))
            phase += 2.0 * math.pi * inst_hz / SAMPLE_RATE
            if phase > 2.0 * math.pi:
                phase -= 2.0 * math.pi
            tone = (math.sin(phase) + 0.22 * math.sin(2.0 * phase)
                    + 0.08 * math.sin(3.0 * phase) + 0.03 * math.sin(4.0 * phase))
            # breath: white noise through a one-pole low-pass and high-pass,
            # strongest at the onset (the chiff) and present throughout
            noise = rng.uniform(-1.0, 1.0)
            lp += 0.35 * (noise - lp)
            hp_out = 0.97 * (hp_out + lp - hp_prev_in)
            hp_prev_in = lp
            chiff = 1.0 + 2.5 * math.exp(-t / 0.05)
            breath = 0.18 * chiff * hp_out
            out[first + i] += env * (0.55 * tone + breath)
    return out


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_flute_wav.py OUTPUT.wav\n")
        return 2
    rng = random.Random(1997)
    mono = render_mono(build_score(), rng)
    peak = max(abs(v) for v in mono) or 1.0
    scale = PEAK / peak
    # a quiet reflection, 11 ms late on the left and 17 ms on the right
    left_delay = int(0.011 * SAMPLE_RATE)
    right_delay = int(0.017 * SAMPLE_RATE)
    frames = bytearray()
    pack = struct.Struct("<hh").pack
    for i in range(FRAMES):
        dry = mono[i]
        left = dry + 0.25 * (mono[i - left_delay] if i >= left_delay else 0.0)
        right = dry + 0.25 * (mono[i - right_delay] if i >= right_delay else 0.0)
        left = max(-1.0, min(1.0, left * scale / 1.25))
        right = max(-1.0, min(1.0, right * scale / 1.25))
        frames += pack(int(round(left * 32767)), int(round(right * 32767)))
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(bytes(frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())

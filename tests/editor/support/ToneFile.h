#pragma once
// A file to drop on a loop: seconds of a quiet 440 Hz sine as a stereo 32-bit
// WAV at 48 kHz. An empty File when it could not be written.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace yemt::test {

inline juce::File writeTone(const juce::File& file, double seconds)
{
    const int frames = static_cast<int>(seconds * 48000.0);
    juce::AudioBuffer<float> tone(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample(c, i, 0.25f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * i / 48000.0f));
    std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        juce::WavAudioFormat().createWriterFor(out.get(), 48000.0, 2, 32, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer(tone, 0, frames);
    return file;
}

} // namespace yemt::test

// Audio files into a loop through a real processor: files written here with
// JUCE's writers and with lame, each format this build reads; the padding, the
// window and the rate multiplier; broken, empty and truncated files change
// nothing and say why.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace yemt::test;

constexpr long kMarginFrames = 480000;  // 10 s of silence on both sides

float leftSignal(long i) { return 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f); }
float rightSignal(long i) { return 0.25f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 48000.0f); }

class AudioImport : public ::testing::Test {
protected:
    juce::File write(juce::AudioFormat& format, const juce::String& name, int channels, double rate, long frames,
                     int bits)
    {
        const auto file = folder.getChildFile(name);
        file.deleteFile();
        juce::AudioBuffer<float> audio(channels, static_cast<int>(frames));
        for (long i = 0; i < frames; ++i) {
            audio.setSample(0, static_cast<int>(i), leftSignal(i));
            if (channels > 1)
                audio.setSample(1, static_cast<int>(i), rightSignal(i));
        }
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        juce::StringPairArray metadata;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, metadata, 0));
        EXPECT_NE(writer, nullptr) << name;
        if (writer == nullptr)
            return file;
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        return file;
    }

    struct Result {
        bool ok;
        yemt::VoiceHandle handle;
        juce::String error;
    };

    Result import(const juce::File& file)
    {
        Result r{false, loop, {}};
        r.ok = processor->importAudioFile(file, loop, &r.handle, nullptr, &r.error);
        return r;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    yemt::VoiceHandle loop = *processor->findLoopIdByNumber(1);
    juce::File folder = harness.settingsFolder;
};

TEST_F(AudioImport, EveryReadableFormatFillsTheLoopPaddedAndWindowed)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const long frames = 24000;
    const auto source = write(wav, "source.wav", 2, 48000.0, frames, 16);
    const auto mp3 = folder.getChildFile("tone.mp3");
    const auto command = "lame --quiet -b 192 '" + source.getFullPathName() + "' '" + mp3.getFullPathName() + "'";
    ASSERT_EQ(std::system(command.toRawUTF8()), 0) << "lame is needed (scripts/setup.sh installs it)";

    struct Case {
        juce::File file;
        bool exact;  // lossless: the samples come back within the bit depth
    };
    const Case cases[] = {
        {write(wav, "tone.wav", 2, 48000.0, frames, 32), true},
        {write(aiff, "tone.aiff", 2, 48000.0, frames, 24), true},
        {write(flac, "tone.flac", 2, 48000.0, frames, 24), true},
        {write(ogg, "tone.ogg", 2, 48000.0, frames, 16), false},
        {mp3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.getFileName().toStdString());
        const auto result = import(c.file);
        ASSERT_TRUE(result.ok) << result.error;
        loop = result.handle;
        EXPECT_EQ(processor->getLoopNumber(loop), 1);
        const auto& left = *processor->getLoopBuffer(loop, 0);
        const auto& right = *processor->getLoopBuffer(loop, 1);
        const long n = static_cast<long>(left.size()) - 2 * kMarginFrames;
        if (c.exact)
            EXPECT_EQ(n, frames);
        else
            EXPECT_NEAR(static_cast<double>(n), static_cast<double>(frames), 4096.0);
        for (long i : {0L, kMarginFrames - 1, kMarginFrames + n, static_cast<long>(left.size()) - 1}) {
            EXPECT_EQ(left[static_cast<std::size_t>(i)], 0.0) << i;
            EXPECT_EQ(right[static_cast<std::size_t>(i)], 0.0) << i;
        }
        double energyLeft = 0.0, energyRight = 0.0, worst = 0.0;
        for (long i = 0; i < n; ++i) {
            energyLeft += left[static_cast<std::size_t>(kMarginFrames + i)] * left[static_cast<std::size_t>(kMarginFrames + i)];
            energyRight += right[static_cast<std::size_t>(kMarginFrames + i)] * right[static_cast<std::size_t>(kMarginFrames + i)];
            if (c.exact && i < frames)
                worst = std::max(worst, std::abs(left[static_cast<std::size_t>(kMarginFrames + i)] - leftSignal(i)));
        }
        EXPECT_NEAR(energyLeft / n, 0.125, 0.02);    // a 0.5 sine
        EXPECT_NEAR(energyRight / n, 0.03125, 0.01); // a 0.25 sine
        EXPECT_LT(worst, 1e-5);

        renderSilence(*processor, 256);
        const auto window = processor->getEngine().loopWindowSeconds(loop);
        EXPECT_NEAR(window.start, 10.0, 1e-9);
        EXPECT_NEAR(window.end, 10.0 + n / 48000.0, 1e-9);
        const auto published = processor->getPublishedLoopControlState(loop);
        ASSERT_TRUE(published);
        EXPECT_NEAR(published->loopStartSeconds, 10.0, 1e-9);
        EXPECT_NEAR(published->loopLengthSeconds, n / 48000.0, 1e-9);
    }
}

TEST_F(AudioImport, RateMonoHandleAndTransportFollowTheFile)
{
    juce::WavAudioFormat wav;
    // 44.1 kHz plays at its own speed; a mono file feeds both channels.
    auto result = import(write(wav, "mono441.wav", 1, 44100.0, 4410, 16));
    ASSERT_TRUE(result.ok) << result.error;
    loop = result.handle;
    renderSilence(*processor, 256);
    EXPECT_NEAR(processor->getEngine().loopState(loop).rateMultiplier, 0.91875, 1e-9);
    EXPECT_EQ(*processor->getLoopBuffer(loop, 0), *processor->getLoopBuffer(loop, 1));
    EXPECT_EQ(processor->getEngine().loopState(loop).playing, 0);

    // A file whose padded length equals the loop's buffer keeps the handle; a
    // playing loop keeps playing.
    processor->getEngine().applyTransport(loop, yemt::TransportAction::Play);
    renderSilence(*processor, 256);
    const auto same = import(write(wav, "same.wav", 2, 48000.0, 4410, 16));
    ASSERT_TRUE(same.ok) << same.error;
    renderSilence(*processor, 256);
    EXPECT_TRUE(yemt::loopIdEquals(same.handle, loop));
    EXPECT_NE(processor->getEngine().loopState(loop).playing, 0);
    EXPECT_NEAR(processor->getEngine().loopState(loop).rateMultiplier, 1.0, 1e-9);
}

TEST_F(AudioImport, BrokenFilesChangeNothingAndSayWhy)
{
    juce::WavAudioFormat wav;
    const auto good = write(wav, "good.wav", 2, 48000.0, 48000, 16);

    const auto garbage = folder.getChildFile("noise.wav");
    juce::MemoryBlock bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(&i, 1);
    garbage.replaceWithData(bytes.getData(), bytes.getSize());
    const auto empty = folder.getChildFile("empty.wav");
    empty.replaceWithData("", 0);
    const auto noFrames = write(wav, "silent.wav", 2, 48000.0, 0, 16);
    const auto cutWav = folder.getChildFile("cut.wav");
    {
        juce::MemoryBlock whole;
        good.loadFileAsData(whole);
        cutWav.replaceWithData(whole.getData(), 40);  // the header up to the data chunk's size
    }
    const auto text = folder.getChildFile("notes.txt");
    text.replaceWithText("not audio");

    struct Case {
        juce::File file;
        const char* error;
    };
    const Case cases[] = {
        {garbage, "Unsupported or unreadable audio file"},
        {empty, "Unsupported or unreadable audio file"},
        {text, "Unsupported or unreadable audio file"},
        {folder.getChildFile("missing.wav"), "Unsupported or unreadable audio file"},
        {noFrames, "Audio file length is out of supported range"},
        {cutWav, "Unsupported or unreadable audio file"},
    };
    const auto before = *processor->getLoopBuffer(loop, 0);
    const auto beforeWindow = processor->getEngine().loopWindowSeconds(loop);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.getFileName().toStdString());
        const auto result = import(c.file);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(yemt::loopIdEquals(result.handle, loop));
        ASSERT_TRUE(processor->findLoopRecord(loop));
        EXPECT_EQ(*processor->getLoopBuffer(loop, 0), before);
        EXPECT_EQ(processor->getLoopCount(), 1);
    }
    renderSilence(*processor, 256);
    EXPECT_EQ(processor->getEngine().loopWindowSeconds(loop).start, beforeWindow.start);

    // A loop that is gone, and then a good file still works.
    yemt::VoiceHandle stale{loop.slot, loop.generation + 7};
    juce::String error;
    EXPECT_FALSE(processor->importAudioFile(good, stale, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Selected loop is no longer active");
    EXPECT_TRUE(import(good).ok);
}

} // namespace

// Audio files into a loop through a real processor: files written here with
// JUCE's writers and with lame, each format this build reads; the padding, the
// window and the rate multiplier; broken, empty and truncated files change
// nothing and say why; hostile headers (huge claims, thousands of channels, odd
// bit depths and rates, non-finite samples, a FIFO) are refused before they cost
// memory or time.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/PeakResidentGrowth.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_import_test {

using namespace yemt::test;

// At 48 kHz 480000 / 48000 = 10 s. A file of n frames gives a buffer of n + 2 * 480000, so 24000
// frames become 984000, and the file's frame i sits at index 480000 + i.
constexpr long kMarginFrames = 480000; // 10 s of silence on both sides

// Little-endian bytes of hand-made file headers.
void put16(std::string& out, unsigned value)
{
    // Low byte first. Bits above the sixteenth are dropped, so a caller with a larger value must
    // split it first, as put32 does.
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value)
{
    // The low half goes first, which keeps all four bytes little-endian.
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// A WAV header (format 1 integer PCM, 3 float) whose data chunk claims dataBytes.
std::string wavHeader(int formatTag, int channels, int bits, std::uint32_t rate, std::uint32_t dataBytes)
{
    // Whole-number division, so an odd depth gives a block size that still looks plausible: stereo
    // at 12 bits is 24 / 8 = 3 bytes, at 20 bits 5 bytes, and at 7 bits 14 / 8 rounds down to 1.
    const unsigned blockAlign = static_cast<unsigned>(channels * bits / 8);
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the data. A claim such as 0xfffffffe would wrap around when 36 is
    // added, so it is held at the largest 32-bit value instead.
    put32(out, dataBytes > 0xffffffffu - 36 ? 0xffffffffu : 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, static_cast<unsigned>(formatTag));
    put16(out, static_cast<unsigned>(channels));
    put32(out, rate);
    // Unsigned arithmetic, so the product may wrap without undefined behaviour: 2147483647 Hz with
    // 4-byte frames is written as 4294967292.
    put32(out, rate * blockAlign);
    put16(out, blockAlign);
    put16(out, static_cast<unsigned>(bits));
    out += "data";
    // The claim is written as given and never compared with real data. The caller appends as many
    // bytes as it likes, which is how a kilobyte can claim ten million frames.
    put32(out, dataBytes);
    return out;
}

// A FLAC stream info block that claims totalFrames of 16-bit stereo at 48 kHz,
// followed by bytes that decode to nothing.
std::string flacClaiming(std::uint64_t totalFrames, std::size_t noiseBytes)
{
    std::string out = "fLaC";
    out += '\x80'; // last metadata block, stream info
    out += '\0';
    out += '\0';
    // Length of the stream info body, the low byte of a 24-bit big-endian number: 2 + 2 + 3 + 3 +
    // 8 + 16 = 34 bytes, which the appends below must add up to.
    out += static_cast<char>(34);
    // put16 writes the low byte first, so 0x0010 comes out as 10 00, which read big-endian is
    // 0x1000 = 4096.
    put16(out, 0x0010);  // min block 4096, big-endian
    put16(out, 0x0010);  // max block 4096
    out.append(6, '\0'); // frame sizes unknown
    // 20 bits rate, 3 bits channels - 1, 5 bits bits - 1, 36 bits frames; big-endian.
    const std::uint64_t packed = (std::uint64_t{48000} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36)
                                 | (totalFrames & 0xfffffffffULL);
    // Highest byte first, since the packed fields are big-endian. The fields fill the 64 bits
    // exactly: 20 + 3 + 5 + 36.
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((packed >> shift) & 0xff);
    out.append(16, '\0'); // MD5 unknown
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(23);
    for (std::size_t i = 0; i < noiseBytes; ++i)
        out += static_cast<char>(random() & 0xff);
    return out;
}

// The reference for what the tests write and later compare. It depends on the frame index only, at
// a fixed 48 kHz, so a file written with another rate holds the same sample values under a
// different header rate.
float leftSignal(long i)
{
    return 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
}
// Half the amplitude and half the frequency of the left signal, so swapped or duplicated channels
// show up in the energy checks.
float rightSignal(long i)
{
    return 0.25f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 48000.0f);
}

// Each test gets a fresh processor with one loop and a folder for its files. The tests write a
// file, import it into that loop, and then compare the buffers, the handle and the engine's state.
// After a successful import a test must take over the returned handle, because the loop may have
// been made anew.
class AudioImport : public ::testing::Test {
protected:
    // Writes the reference signals through one of JUCE's writers. If no writer can be made, the
    // test is marked failed but the file is still returned, so the caller goes on. Zero frames
    // gives a file without samples.
    juce::File write(juce::AudioFormat& format, const juce::String& name, int channels, double rate, long frames,
                     int bits)
    {
        const auto file = folder.getChildFile(name);
        // JUCE's file output stream appends to a file that exists, so an old one has to go first.
        file.deleteFile();
        juce::AudioBuffer<float> audio(channels, static_cast<int>(frames));
        for (long i = 0; i < frames; ++i) {
            audio.setSample(0, static_cast<int>(i), leftSignal(i));
            // Only the first two channels are filled, and a new AudioBuffer is not cleared, so
            // channels must stay at 1 or 2.
            if (channels > 1)
                audio.setSample(1, static_cast<int>(i), rightSignal(i));
        }
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        juce::StringPairArray metadata;
        // The writer takes ownership of the stream only when creation succeeds. Until that is
        // known the unique_ptr keeps it, so a failed creation does not leak it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, metadata, 0));
        EXPECT_NE(writer, nullptr) << name;
        if (writer == nullptr)
            return file;
        // The writer now deletes the stream. Without this release both would delete it.
        stream.release();
        // The writer is destroyed on return, which completes the header and closes the file before
        // the caller can read it.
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
        // The handle starts out as the current loop, so a refused import that leaves it alone
        // still compares equal to the loop afterwards.
        Result r{false, loop, {}};
        r.ok = processor->importAudioFile(file, loop, &r.handle, nullptr, &r.error);
        return r;
    }

    juce::File writeBytes(const juce::String& name, const std::string& bytes)
    {
        const auto file = folder.getChildFile(name);
        file.replaceWithData(bytes.data(), bytes.size());
        return file;
    }

    // The loop as it is, to compare after a refused import.
    void expectLoopUnchanged(const Result& result, const yemt::LoopSamples& before)
    {
        // The old samples are those of channel 0, copied by the caller before the import.
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(yemt::loopIdEquals(result.handle, loop));
        // A failed ASSERT leaves only this helper, not the calling test. It stands before the
        // buffer lookup so that a lost loop is reported instead of dereferenced.
        ASSERT_TRUE(processor->findLoopRecord(loop));
        EXPECT_EQ(*processor->getLoopBuffer(loop, 0), before);
        // A refused import must not leave a second, half-made loop behind either.
        EXPECT_EQ(processor->getLoopCount(), 1);
    }

    // Declaration order matters: the harness is built before the processor and destroyed after it,
    // the loop is looked up in the finished processor, and the folder comes from the harness.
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
    // JUCE has no MP3 writer, so lame encodes the WAV source. The quotes keep a path with spaces
    // in one piece.
    const auto command = "lame --quiet -b 192 '" + source.getFullPathName() + "' '" + mp3.getFullPathName() + "'";
    ASSERT_EQ(std::system(command.toRawUTF8()), 0) << "lame is needed (scripts/setup.sh installs it)";

    struct Case {
        juce::File file;
        bool exact; // lossless: the samples come back within the bit depth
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
        // The next format is imported into whatever loop this one produced. Its handle may differ,
        // but its number has to stay 1.
        loop = result.handle;
        EXPECT_EQ(processor->getLoopNumber(loop), 1);
        const auto& left = *processor->getLoopBuffer(loop, 0);
        const auto& right = *processor->getLoopBuffer(loop, 1);
        // The number of frames the decoder delivered, derived from the buffer's length because
        // lossy formats need not return the exact count.
        const long n = static_cast<long>(left.size()) - 2 * kMarginFrames;
        // Lossy codecs work in blocks and may add delay or padding, hence the tolerance of 4096
        // frames.
        if (c.exact)
            EXPECT_EQ(n, frames);
        else
            EXPECT_NEAR(static_cast<double>(n), static_cast<double>(frames), 4096.0);
        // The outermost and innermost sample of each margin: a shift by one frame in the copy
        // would put sound on an inner one.
        for (long i : {0L, kMarginFrames - 1, kMarginFrames + n, static_cast<long>(left.size()) - 1}) {
            EXPECT_EQ(left[static_cast<std::size_t>(i)], 0.0) << i;
            EXPECT_EQ(right[static_cast<std::size_t>(i)], 0.0) << i;
        }
        // Energy over n is the mean square, which for a sine is half the squared amplitude: 0.5 *
        // 0.5 / 2 = 0.125 and 0.25 * 0.25 / 2 = 0.03125. It holds for lossy formats too, whose
        // samples can't be compared one by one.
        double energyLeft = 0.0, energyRight = 0.0, worst = 0.0;
        for (long i = 0; i < n; ++i) {
            energyLeft +=
                left[static_cast<std::size_t>(kMarginFrames + i)] * left[static_cast<std::size_t>(kMarginFrames + i)];
            energyRight +=
                right[static_cast<std::size_t>(kMarginFrames + i)] * right[static_cast<std::size_t>(kMarginFrames + i)];
            // Lossy files leave the worst error at 0, so the limit below tests the lossless ones
            // only. One step at 24 bits is about 1.2e-7, well under 1e-5.
            if (c.exact && i < frames)
                worst = std::max(worst, std::abs(left[static_cast<std::size_t>(kMarginFrames + i)] - leftSignal(i)));
        }
        EXPECT_NEAR(energyLeft / n, 0.125, 0.02);    // a 0.5 sine
        EXPECT_NEAR(energyRight / n, 0.03125, 0.01); // a 0.25 sine
        EXPECT_LT(worst, 1e-5);

        // The engine takes up the new window while it renders, so a block has to run before its
        // state is read.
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
    // 44100 / 48000 = 0.91875: the samples are kept at the file's rate and played more slowly, not
    // resampled.
    EXPECT_NEAR(processor->getEngine().loopState(loop).rateMultiplier, 0.91875, 1e-9);
    EXPECT_EQ(*processor->getLoopBuffer(loop, 0), *processor->getLoopBuffer(loop, 1));
    EXPECT_EQ(processor->getEngine().loopState(loop).playing, 0);

    // A file whose padded length equals the loop's buffer keeps the handle; a
    // playing loop keeps playing.
    processor->getEngine().applyTransport(loop, yemt::TransportAction::Play);
    renderSilence(*processor, 256);
    // Again 4410 frames, so the padded length is 964410 as before although the sample rate
    // differs. The buffer's length is counted in frames, not seconds.
    const auto same = import(write(wav, "same.wav", 2, 48000.0, 4410, 16));
    ASSERT_TRUE(same.ok) << same.error;
    renderSilence(*processor, 256);
    EXPECT_TRUE(yemt::loopIdEquals(same.handle, loop));
    EXPECT_NE(processor->getEngine().loopState(loop).playing, 0);
    // The multiplier follows the new file and is not left over from the 44.1 kHz one, even though
    // the loop is the same.
    EXPECT_NEAR(processor->getEngine().loopState(loop).rateMultiplier, 1.0, 1e-9);
}

TEST_F(AudioImport, BrokenFilesChangeNothingAndSayWhy)
{
    juce::WavAudioFormat wav;
    const auto good = write(wav, "good.wav", 2, 48000.0, 48000, 16);

    const auto garbage = folder.getChildFile("noise.wav");
    // One byte of the counter per pass, which on a little-endian machine gives 0 to 255 sixteen
    // times over: a .wav name with no RIFF header behind it.
    juce::MemoryBlock bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(&i, 1);
    garbage.replaceWithData(bytes.getData(), bytes.getSize());
    const auto empty = folder.getChildFile("empty.wav");
    empty.replaceWithData("", 0);
    // The header is valid and the reader opens it, so this one fails at the length check and gets
    // a different message.
    const auto noFrames = write(wav, "silent.wav", 2, 48000.0, 0, 16);
    const auto cutWav = folder.getChildFile("cut.wav");
    {
        juce::MemoryBlock whole;
        good.loadFileAsData(whole);
        cutWav.replaceWithData(whole.getData(), 40); // the header up to the data chunk's size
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
    // A copy, not a reference: comparing the live buffer with itself would prove nothing.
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
    // Any window change a refused import had queued would take effect in this block, before the
    // comparison.
    renderSilence(*processor, 256);
    EXPECT_EQ(processor->getEngine().loopWindowSeconds(loop).start, beforeWindow.start);

    // A loop that is gone, and then a good file still works.
    yemt::VoiceHandle stale{loop.slot, loop.generation + 7};
    juce::String error;
    // Same slot but another generation, so the handle no longer names a living loop. The file is
    // good, so the refusal can only come from the handle.
    EXPECT_FALSE(processor->importAudioFile(good, stale, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Selected loop is no longer active");
    EXPECT_TRUE(import(good).ok);
}

TEST_F(AudioImport, HostileHeadersAreRefusedBeforeTheyCostMemoryOrTime)
{
    const char* truncated = "Failed to decode audio file: truncated or corrupt file";
    const std::string kilobyte(1024, '\x11');
    std::string pcm7 = wavHeader(1, 2, 7, 48000, 4800) + std::string(4800, '\x40');
    std::string manyChannels = wavHeader(1, 2000, 32, 48000, 2 * 8000) + std::string(2 * 8000, '\0');

    juce::FlacAudioFormat flac;
    const auto goodFlac = write(flac, "whole.flac", 2, 48000.0, 24000, 16);
    juce::MemoryBlock flacBytes;
    goodFlac.loadFileAsData(flacBytes);
    // The first 60 % of a real file: the stream info still claims all 24000 frames, but the stream
    // ends early.
    const std::string cutFlac(static_cast<const char*>(flacBytes.getData()), flacBytes.getSize() * 6 / 10);
    juce::WavAudioFormat wav;
    juce::MemoryBlock wavBytes;
    write(wav, "whole.wav", 2, 48000.0, 24000, 16).loadFileAsData(wavBytes);
    // Ten bytes are two and a half frames of 16-bit stereo, so the loss is tiny and the cut falls
    // inside a frame.
    const std::string cutWav(static_cast<const char*>(wavBytes.getData()), wavBytes.getSize() - 10);

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        // 10^7 frames claimed in a kilobyte.
        {"claims.wav", wavHeader(1, 2, 16, 48000, 40000000) + kilobyte, truncated},
        // 2^31 - 1 frames claimed.
        {"near2g.wav", wavHeader(1, 1, 16, 48000, 0xfffffffeu) + kilobyte, truncated},
        // 10^8 frames claimed over 64 KB of noise.
        {"noise.flac", flacClaiming(100000000, 65536), truncated},
        {"cut.flac", cutFlac, truncated},
        {"short.wav", cutWav, truncated},
        // 8,000-byte frames: JUCE's reader would advance by none per pass, for ever.
        {"wide.wav", manyChannels, "Audio file has an unsupported number of channels (2000; at most 256)"},
        {"pcm7.wav", pcm7, "Audio file has an unsupported bit depth (7 bits; 8, 16, 24 or 32 are read)"},
        {"pcm12.wav", wavHeader(1, 2, 12, 48000, 3 * 1600) + std::string(3 * 1600, '\x40'),
         "Audio file has an unsupported bit depth (12 bits; 8, 16, 24 or 32 are read)"},
        {"pcm20.wav", wavHeader(1, 2, 20, 48000, 5 * 960) + std::string(5 * 960, '\x40'),
         "Audio file has an unsupported bit depth (20 bits; 8, 16, 24 or 32 are read)"},
        {"rate1.wav", wavHeader(1, 2, 16, 1, 4000) + std::string(4000, '\x10'),
         "Audio file sample rate is out of supported range (1 Hz; 1000 to 768000 Hz)"},
        {"ratemax.wav", wavHeader(1, 2, 16, 2147483647u, 4000) + std::string(4000, '\x10'),
         "Audio file sample rate is out of supported range (2147483647 Hz; 1000 to 768000 Hz)"},
    };
    const auto before = *processor->getLoopBuffer(loop, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeBytes(c.name, c.bytes);
        // Comes after the file is written and before the measurement starts, so that neither that
        // work nor the existing loop's pages count as growth caused by the import.
        makeLoopPagesResident(*processor);
        const PeakResidentGrowth growth;
        const auto result = import(file);
        EXPECT_EQ(result.error, juce::String(c.error));
        expectLoopUnchanged(result, before);
        if (PeakResidentGrowth::meaningful()) {
            // Far below what believing the headers would cost: 10^7 stereo frames as doubles are
            // already 160 MB.
            EXPECT_LT(growth.megabytes(), 32);
        }
    }
}

TEST_F(AudioImport, OnlyRegularFilesAreOpened)
{
    const auto fifo = folder.getChildFile("x.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = folder.getChildFile("d.wav");
    ASSERT_TRUE(directory.createDirectory());
    const auto before = *processor->getLoopBuffer(loop, 0);
    for (const auto& file : {fifo, directory}) {
        SCOPED_TRACE(file.getFileName().toStdString());
        // Opening a FIFO for reading blocks until someone opens it for writing. The import runs on
        // its own thread so that the test can notice this instead of hanging with it.
        auto pending = std::async(std::launch::async, [&] { return import(file); });
        if (pending.wait_for(yemt::test::kHangLimit) != std::future_status::ready) {
            // Unblock the opener so that the test can end.
            const int writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            // A future from std::async waits for its task when it is destroyed, so leaving the
            // test with the import still blocked would hang here anyway.
            pending.wait();
            if (writer >= 0)
                ::close(writer);
            FAIL() << "the import blocked";
        }
        const auto result = pending.get();
        EXPECT_EQ(result.error, "Unsupported or unreadable audio file");
        expectLoopUnchanged(result, before);
    }
}

TEST_F(AudioImport, NonFiniteFloatSamplesAreStoredAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Three interleaved stereo frames: (0.5, NaN), (inf, -inf), (-0.25, 0.125). Each channel has
    // finite values next to bad ones, so replacing a whole frame or file would be noticed.
    const float samples[] = {0.5f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.25f, 0.125f};
    std::string data(reinterpret_cast<const char*>(samples), sizeof(samples));
    // With the first copy this makes 101 copies of 3 frames, the 303 frames expected below.
    for (int i = 0; i < 100; ++i)
        data.append(reinterpret_cast<const char*>(samples), sizeof(samples));
    const auto result =
        import(writeBytes("nan.wav", wavHeader(3, 2, 32, 48000, static_cast<std::uint32_t>(data.size())) + data));
    ASSERT_TRUE(result.ok) << result.error;
    const auto& left = *processor->getLoopBuffer(result.handle, 0);
    const auto& right = *processor->getLoopBuffer(result.handle, 1);
    ASSERT_EQ(left.size(), 2 * kMarginFrames + 303);
    // Only the bad sample turns to 0: the first frame keeps its left 0.5 while its right NaN is
    // silenced. These values are exact in binary, so they are compared without a tolerance.
    const double expectLeft[] = {0.5, 0.0, -0.25};
    const double expectRight[] = {0.0, 0.0, 0.125};
    for (std::size_t i = 0; i < 303; ++i) {
        EXPECT_EQ(left[kMarginFrames + i], expectLeft[i % 3]) << i;
        EXPECT_EQ(right[kMarginFrames + i], expectRight[i % 3]) << i;
    }
}

TEST_F(AudioImport, AManyChannelFileDecodesOnlyTheTwoChannelsKept)
{
    // 64 channels of 8-bit PCM, each a constant of its own: channel c holds c - 32.
    constexpr int channels = 64;
    constexpr std::uint32_t frames = 300000;
    std::string bytes = wavHeader(1, channels, 8, 48000, channels * frames);
    std::string frame;
    // 8-bit WAV samples are unsigned with 128 as zero. Channel 0 stores 96, which reads as (96 -
    // 128) / 128 = -0.25, and channel 1 stores 97, which reads as -31 / 128.
    for (int c = 0; c < channels; ++c)
        frame += static_cast<char>(128 + c - 32);
    bytes.reserve(bytes.size() + frame.size() * frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        bytes += frame;
    const auto file = writeBytes("many.wav", bytes);
    // Gives back the 19.2 MB of file bytes before the measurement begins. Clearing alone would
    // keep the capacity.
    bytes.clear();
    bytes.shrink_to_fit();

    makeLoopPagesResident(*processor);
    const PeakResidentGrowth growth;
    const auto result = import(file);
    ASSERT_TRUE(result.ok) << result.error;
    // The padded doubles (2 x 1.26 M frames, twice on a resize) take 40 MB; every
    // channel of the file as floats would add 77 MB more.
    if (PeakResidentGrowth::meaningful()) {
        // The limit lies between the two outcomes: about 40 MB when two channels are decoded,
        // about 117 MB when all 64 are.
        EXPECT_LT(growth.megabytes(), 80);
    }
    const auto& left = *processor->getLoopBuffer(result.handle, 0);
    const auto& right = *processor->getLoopBuffer(result.handle, 1);
    ASSERT_EQ(left.size(), 2 * kMarginFrames + frames);
    // First, middle and last frame. Each channel is constant, so a wrong channel or a slip in the
    // frame size changes the value.
    for (std::size_t i : {std::size_t{0}, std::size_t{frames / 2}, std::size_t{frames - 1}}) {
        EXPECT_EQ(left[kMarginFrames + i], -32.0 / 128.0);
        EXPECT_EQ(right[kMarginFrames + i], -31.0 / 128.0);
    }
}

} // namespace audio_import_test

namespace audio_import_test_queue {

using namespace yemt::test;

// The engine's command queue full, or nearly, when a file comes in: refused
// with the loop as it was, or imported with exactly the file's window from
// the moment the import returns (not the whole padded buffer).
TEST(AudioImportQueue, AFullCommandQueueRefusesTheImportAndLosesNothing)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    const auto file = harness.settingsFolder.getChildFile("half.wav");
    {
        // The inner scope destroys the writer at its end, which finishes the file before any
        // import reads it.
        juce::AudioBuffer<float> audio(2, 24000);
        for (int i = 0; i < 24000; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, i, 0.25f);
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, 24000);
    }
    struct Case {
        const char* name;
        // Queue entries left free when the import starts.
        std::uint32_t freeCommands;
        bool imported;
    };
    // The file's padded length differs from the loop's: the loop is made
    // anew, which takes a window command of its own.
    const Case cases[] = {{"no room", 0, false}, {"room for one window", 1, false}, {"room for two windows", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& engine = processor->getEngine();
        // Empties the queue of what the previous case left in it, so the count of pushed commands
        // starts from a known state.
        renderSilence(*processor, 256); // every queued command run
        // Looked up anew for each case, since an import can replace the loop and its handle.
        const auto loop = processor->getVoiceHandles().front();
        const auto before = *processor->getLoopBuffer(loop, 0);
        std::uint32_t pushed = 0;
        // Fills the queue with harmless length changes, stopping short by the free entries: with 0
        // free it pushes the full capacity, with 2 free two fewer. Nothing renders in between, so
        // none are taken out.
        while (pushed + c.freeCommands < yemt::EngineQueues::kCommandCapacity
               && engine.setLoopLengthSeconds(loop, 1.0) == yemt::EngineStatus::ok)
            ++pushed;
        // The loop also ends when the engine refuses a command early. Then the number of free
        // entries would not be the one the case names.
        ASSERT_EQ(pushed + c.freeCommands, yemt::EngineQueues::kCommandCapacity);

        yemt::VoiceHandle handle = loop;
        juce::String error;
        const bool ok = processor->importAudioFile(file, loop, &handle, nullptr, &error);
        ASSERT_EQ(ok, c.imported) << error;
        if (!c.imported) {
            EXPECT_TRUE(error.contains("command queue is full")) << error;
            EXPECT_TRUE(yemt::loopIdEquals(handle, loop));
            EXPECT_EQ(*processor->getLoopBuffer(loop, 0), before);
            // With one entry free the import is refused as a whole, so the loop is never left with
            // new audio and an old window.
            continue;
        }
        // The window the processor reports at once, and the engine's after a block.
        const auto parameters = processor->getLoopParameters(handle);
        // Read before any block is rendered, so the processor has to know the new window while the
        // commands still wait in the queue.
        ASSERT_TRUE(parameters);
        EXPECT_NEAR(parameters->loopStartSeconds, 10.0, 1e-9);
        // 24000 / 48000 = 0.5 s, not the 1.0 s of the queued length changes nor the 20.5 s of the
        // padded buffer.
        EXPECT_NEAR(parameters->loopLengthSeconds, 0.5, 1e-9);
        // Runs the older length changes as well as the import's own commands. The file's window
        // must be what remains.
        renderSilence(*processor, 256);
        const auto window = engine.loopWindowSeconds(handle);
        EXPECT_NEAR(window.start, 10.0, 1e-9);
        EXPECT_NEAR(window.end, 10.5, 1e-9);
    }
}

} // namespace audio_import_test_queue

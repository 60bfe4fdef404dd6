#pragma once
// Decoding an audio file for a loop import, trusting nothing the file says about
// itself. A header can claim billions of frames in a kilobyte, thousands of
// channels, bit depths JUCE's PCM readers copy nothing for, or a sample rate of
// 1 Hz; JUCE's readers fill whatever the data does not cover with silence and
// report success. Here the header is checked before anything is allocated, the
// audio is decoded in bounded chunks straight into the caller's buffers, only
// the two channels a loop keeps are read, and a file that ends before its
// header says (or that a decoder cannot follow) is refused.
// Any one thread at a time per reader; no shared state.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace yemt {

struct AudioDecodeLimits {
    static constexpr int maxChannels = 256;
    // JUCE's PCM readers convert through a 5,760-byte buffer; a larger frame makes
    // them advance by zero frames per pass, for ever.
    static constexpr int maxBytesPerFrame = 5760;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr int chunkFrames = 65536;
};

// A reader for a regular file (a FIFO or device would block or never end). Its
// reads fail when the data ends before the header says, instead of returning
// silence. Null with the reason in error when the file is not a readable audio
// file or its header promises more audio than it holds.
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader(const juce::File& file, juce::String& error);

// Makes a fresh stream on the same audio each time it is called (null when it
// cannot); the stream's stated length is where the audio ends.
using AudioStreamOpener = std::function<std::unique_ptr<juce::InputStream>()>;

// The same for audio that is not a file of its own (an archive's entry): every
// format is tried, each on a fresh stream, and the same checks apply.
std::unique_ptr<juce::AudioFormatReader> openAudioStreamReader(const AudioStreamOpener& open, juce::String& error);

// The header checks of the two above (channels, frame size, bit depth, sample
// rate) for a reader opened by other means. False with the reason in error.
bool checkAudioHeader(const juce::AudioFormatReader& reader, juce::String& error);

// Decodes the first `frames` frames (at most the reader's length) straight into
// left and right, widened; a mono source gives both the same samples. Every
// frame is written: what a reader leaves untouched is silence. False with the
// reason in error (a reader from the two openers above refuses missing data).
// A decode whose `cancel` turns true stops at the next chunk (false, with
// kAudioDecodeCancelled as the reason).
bool decodeAudioInto(juce::AudioFormatReader& reader, double* left, double* right, std::int64_t frames,
                     juce::String& error, const std::atomic<bool>* cancel = nullptr);
extern const char* const kAudioDecodeCancelled;

// The part of the machine's physical memory one load may take (0 when unknown).
std::uint64_t physicalMemoryBudgetBytes();

// Whether an allocation of this many bytes leaves the machine's physical memory
// room to spare; above that the import is refused rather than risk the system
// swapping or killing the program mid-performance.
bool fitsInPhysicalMemory(std::uint64_t bytes);

} // namespace yemt

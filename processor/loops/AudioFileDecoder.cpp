#include "processor/loops/AudioFileDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yemt {

const char* const kAudioDecodeCancelled = "The import was cancelled";

namespace {

const char* const kTruncated = "Failed to decode audio file: truncated or corrupt file";
const char* const kUnreadable = "Unsupported or unreadable audio file";

static_assert(AudioDecodeLimits::maxChannels * 4 <= AudioDecodeLimits::maxBytesPerFrame,
              "the channel limit must keep a 32-bit frame within the PCM readers' buffer");

// JUCE's WAV and AIFF readers copy integer PCM through a switch on the bit depth
// that copies nothing for a depth it does not know.
bool isPcmFormat(const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

// A file read through its own descriptor, opened without blocking so that a FIFO
// or device never stalls the caller, and checked to be a regular file on that
// same descriptor.
class DescriptorStream final : public juce::InputStream {
public:
    static std::unique_ptr<DescriptorStream> open(const juce::File& file)
    {
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<DescriptorStream>(new DescriptorStream(fd, static_cast<juce::int64>(info.st_size)));
    }

    ~DescriptorStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        newPosition = std::clamp<juce::int64>(newPosition, 0, size);
        if (::lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read(void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        int got = 0;
        while (got < bytes) {
            const auto n = ::read(fd, static_cast<char*>(destination) + got, static_cast<size_t>(bytes - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<int>(n);
        }
        position += got;
        return got;
    }

private:
    DescriptorStream(int descriptor, juce::int64 bytes) : fd(descriptor), size(bytes) {}

    int fd;
    juce::int64 size;
    juce::int64 position = 0;
};

// Counts the reads that came back short and the attempts to read at the end
// since the last reset, which JUCE's readers see but do not report. Reads stop
// at the length the source states, whatever more it could deliver.
class WatchedStream final : public juce::InputStream {
public:
    explicit WatchedStream(std::unique_ptr<juce::InputStream> source)
        : inner(std::move(source)), size(std::max<juce::int64>(inner->getTotalLength(), 0))
    {}

    juce::int64 getTotalLength() override { return size; }
    // libFLAC asks this before it reads, and does not read at the end.
    bool isExhausted() override
    {
        if (inner->getPosition() < size)
            return false;
        ++emptyReads;
        return true;
    }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition(juce::int64 newPosition) override
    {
        return inner->setPosition(std::clamp<juce::int64>(newPosition, 0, size));
    }

    int read(void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        const auto left = std::max<juce::int64>(size - inner->getPosition(), 0);
        const int want = static_cast<int>(std::min<juce::int64>(bytes, left));
        int got = 0;
        while (got < want) {
            const int n = inner->read(static_cast<char*>(destination) + got, want - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got < bytes)
            ++shortReads;
        if (got == 0)
            ++emptyReads;
        return got;
    }

    void resetCounts() { shortReads = emptyReads = 0; }
    int shortReadCount() const { return shortReads; }
    int emptyReadCount() const { return emptyReads; }

private:
    std::unique_ptr<juce::InputStream> inner;
    juce::int64 size;
    int shortReads = 0;
    int emptyReads = 0;
};

// Forwards to a format's reader and turns the silence it substitutes for missing
// data into a failed read. How missing data shows depends on the format:
// - WAV and AIFF read exactly the frames asked for, so any short read is missing data;
// - FLAC decodes one frame at a time and only while frames are still due, so a
//   read that finds nothing left is;
// - the others read ahead of the frames asked for (an Ogg page, an MP3 frame), so
//   running out counts only before the last chunk of the stated length.
class WatchedReader final : public juce::AudioFormatReader {
public:
    WatchedReader(std::unique_ptr<juce::AudioFormatReader> source, WatchedStream& watched)
        : juce::AudioFormatReader(nullptr, source->getFormatName()), inner(std::move(source)), stream(watched)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
        metadataValues = inner->metadataValues;
        pcm = isPcmFormat(*inner);
        flac = inner->getFormatName() == "FLAC file";
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        stream.resetCounts();
        if (!inner->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
            return false;
        if (pcm)
            return stream.shortReadCount() == 0;
        if (flac || startSampleInFile + numSamples < lengthInSamples)
            return stream.emptyReadCount() == 0;
        return true;
    }

    // Uncompressed audio cannot hold more frames than the file has bytes for.
    bool lengthFitsInFile() const
    {
        if (!pcm)
            return true;
        const auto bytesPerFrame = static_cast<juce::int64>(numChannels) * (bitsPerSample / 8);
        return lengthInSamples <= stream.getTotalLength() / std::max<juce::int64>(bytesPerFrame, 1);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    WatchedStream& stream;
    bool pcm = false;
    bool flac = false;
};

} // namespace

bool checkAudioHeader(const juce::AudioFormatReader& reader, juce::String& error)
{
    if (reader.numChannels < 1 || reader.numChannels > static_cast<unsigned>(AudioDecodeLimits::maxChannels)) {
        error = "Audio file has an unsupported number of channels (" + juce::String(reader.numChannels) + "; at most "
                + juce::String(AudioDecodeLimits::maxChannels) + ")";
        return false;
    }
    const auto bits = reader.bitsPerSample;
    if ((isPcmFormat(reader) && bits != 8 && bits != 16 && bits != 24 && bits != 32) || bits > 32) {
        error = "Audio file has an unsupported bit depth (" + juce::String(bits) + " bits; 8, 16, 24 or 32 are read)";
        return false;
    }
    const double rate = reader.sampleRate;
    if (!std::isfinite(rate) || rate < AudioDecodeLimits::minSampleRate || rate > AudioDecodeLimits::maxSampleRate) {
        const auto wholeHz = [](double hz) {
            return std::abs(hz) < 1e15 ? juce::String(static_cast<juce::int64>(std::llround(hz))) : juce::String(hz);
        };
        error = "Audio file sample rate is out of supported range (" + wholeHz(rate) + " Hz; "
                + wholeHz(AudioDecodeLimits::minSampleRate) + " to " + wholeHz(AudioDecodeLimits::maxSampleRate)
                + " Hz)";
        return false;
    }
    return true;
}

namespace {

// The first format among those `accepts` lets try whose reader opens on a
// stream from `open`, wrapped so that missing data shows; checked as below.
template <typename Accepts>
std::unique_ptr<juce::AudioFormatReader> openWatched(const Accepts& accepts, const AudioStreamOpener& open,
                                                     juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<WatchedReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i) {
        auto* format = formats.getKnownFormat(i);
        if (!accepts(*format))
            continue;
        auto source = open();
        if (source == nullptr)
            break;
        auto stream = std::make_unique<WatchedStream>(std::move(source));
        auto& watched = *stream;
        if (std::unique_ptr<juce::AudioFormatReader> opened{format->createReaderFor(stream.get(), false)}) {
            stream.release(); // the format's reader owns it now
            reader = std::make_unique<WatchedReader>(std::move(opened), watched);
        }
    }
    if (reader == nullptr) {
        error = kUnreadable;
        return nullptr;
    }
    if (!checkAudioHeader(*reader, error))
        return nullptr;
    if (!reader->lengthFitsInFile()) {
        error = kTruncated;
        return nullptr;
    }
    return reader;
}

// Reads the first `length` frames in chunks, each zero-filled before the read
// and cleaned of non-finite samples, and hands each to `take` (planes, first
// frame, frames). False with the reason in error; stops before a chunk once
// `cancel` (when given) is true.
template <typename Take>
bool decodeChunks(juce::AudioFormatReader& reader, juce::int64 length, int keep, const Take& take, juce::String& error,
                  const std::atomic<bool>* cancel = nullptr)
{
    std::vector<float> chunk;
    for (juce::int64 start = 0; start < length; start += AudioDecodeLimits::chunkFrames) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            error = kAudioDecodeCancelled;
            return false;
        }
        const int frames = static_cast<int>(std::min<juce::int64>(AudioDecodeLimits::chunkFrames, length - start));
        // Zero-filled, so a reader that leaves part of it untouched hands back silence.
        chunk.assign(static_cast<std::size_t>(keep) * static_cast<std::size_t>(frames), 0.0f);
        float* planes[2] = {chunk.data(), keep > 1 ? chunk.data() + frames : nullptr};
        if (!reader.read(planes, keep, start, frames)) {
            error = kTruncated;
            return false;
        }
        for (auto& sample : chunk)
            if (!std::isfinite(sample))
                sample = 0.0f;
        take(chunk, start, frames);
    }
    return true;
}

} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader(const juce::File& file, juce::String& error)
{
    return openWatched([&file](juce::AudioFormat& format) { return format.canHandleFile(file); },
                       [&file]() -> std::unique_ptr<juce::InputStream> { return DescriptorStream::open(file); }, error);
}

std::unique_ptr<juce::AudioFormatReader> openAudioStreamReader(const AudioStreamOpener& open, juce::String& error)
{
    return openWatched([](juce::AudioFormat&) { return true; }, open, error);
}

bool decodeAudioInto(juce::AudioFormatReader& reader, double* left, double* right, std::int64_t frames,
                     juce::String& error, const std::atomic<bool>* cancel)
{
    if (!checkAudioHeader(reader, error))
        return false;
    if (frames < 0 || frames > reader.lengthInSamples) {
        error = kTruncated;
        return false;
    }
    const int keep = std::min(static_cast<int>(reader.numChannels), 2);
    try {
        const auto take = [left, right, keep](const std::vector<float>& chunk, juce::int64 start, int n) {
            const float* l = chunk.data();
            const float* r = keep > 1 ? l + n : l;
            std::copy(l, l + n, left + start);
            std::copy(r, r + n, right + start);
        };
        return decodeChunks(reader, frames, keep, take, error, cancel);
    } catch (const std::bad_alloc&) {
        error = "Not enough memory to decode the audio";
        return false;
    }
}

std::uint64_t physicalMemoryBudgetBytes()
{
    const auto megabytes = juce::SystemStats::getMemorySizeInMegabytes();
    if (megabytes <= 0)
        return 0;
    const auto physical = static_cast<std::uint64_t>(megabytes) * 1024u * 1024u;
    return physical / 4u * 3u;
}

bool fitsInPhysicalMemory(std::uint64_t bytes)
{
    const auto budget = physicalMemoryBudgetBytes();
    return budget == 0 || bytes <= budget; // unknown: let the allocation itself decide
}

} // namespace yemt

/*
 * Writes the loops of a session into one zip archive and reads such an archive back into the
 * processor. A save copies each loop out of the running processor, streams it as a WAV entry
 * beside a JSON entry, and adds the global state and a manifest last. A load has two halves:
 * prepareLoad checks and decodes the whole archive without touching the processor, and
 * completeLoad then swaps the loops in while the audio is suspended. One InflationBudget is shared
 * by the entry reads of a load, so repeated or oversized entries count against a single total.
 * Per-entry problems collect in the result and drop that loop, while archive-wide ones end the
 * load with the old session in place.
 */
#include "editor/sessions/SessionArchive.h"
#include "editor/sessions/ZipArchiveWriter.h"
#include "editor/sessions/ZipEntrySpans.h"

#include "editor/presets/PresetStore.h"
#include "engine/Clamp.h"
#include "processor/Looper.h"
#include "processor/control/ValueRanges.h"
#include "processor/files/BoundedJsonReader.h"
#include "processor/files/DurableFile.h"
#include "processor/files/RegularFile.h"
#include "processor/loops/AudioFileDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using V = yemt::LoopControlValues;

// Holds the processor's audio suspended for a scope, so an early exit or an exception still
// resumes it. The destructor resumes without looking at the state it found, so two of these must
// not be nested on one looper: the inner one would resume too early.
struct ScopedSuspension {
    explicit ScopedSuspension(yemt::Looper& p) : looper(p) { looper.suspendProcessing(true); }
    ~ScopedSuspension() { looper.suspendProcessing(false); }
    ScopedSuspension(const ScopedSuspension&) = delete;
    ScopedSuspension& operator=(const ScopedSuspension&) = delete;
    yemt::Looper& looper;
};

// ---- the "ui" object ----

using yemt::isJsonNumber;
using yemt::readBoolProperty;
using yemt::readModeProperty;

// The processor side's reading of a "ui" object: defaults of a fresh loop
// (MIDI channel mode 1 for the first entry), the clamps of the format, then
// the ranges the footer offers and a window inside the loop's buffer.
V readLoopUi(const juce::var& ui, int entryIndex, double bufferSeconds)
{
    V v;
    v.midiChannelMode = entryIndex == 0 ? yemt::MidiChannelMode::anyChannel : yemt::MidiChannelMode::none;
    readLoopValues(ui, v, yemt::LoopValueKeys::archive);
    // jlimit-style clamps let a NaN through, so it is replaced before the limits below are
    // applied.
    if (std::isnan(v.inputLivePercent))
        v.inputLivePercent = 100.0;
    if (const auto* inputs = ui.getProperty("loopInputPercentByLoopNumber", {}).getArray()) {
        // Extra array elements are ignored, and a shorter array or an element that is not a number
        // leaves the default of its slot in place.
        const int n = std::min(inputs->size(), 16);
        for (int i = 0; i < n; ++i) {
            const auto& x = inputs->getReference(i);
            if (isJsonNumber(x) && !std::isnan(static_cast<double>(x)))
                v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                    juce::jlimit(0.0, 100.0, static_cast<double>(x));
        }
    }
    // Runs last, so values from the archive and defaults alike pass through the same limits before
    // a caller sees them.
    yemt::limitLoopControlValues(v, V{}, bufferSeconds);
    return v;
}

// A loop number 1..16 from a number property, else none.
std::optional<int> readLoopNumber(const juce::var& object)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !isJsonNumber(o->getProperty("loopNumber")))
        return std::nullopt;
    // A fraction is cut off before the range check: 3.9 gives 3 and 16.9 gives 16, while 0.9
    // becomes 0 and is refused.
    const double n = std::trunc(static_cast<double>(o->getProperty("loopNumber")));
    // Written as a negated range so that NaN, which fails both comparisons, is refused before the
    // cast to int.
    if (!(n >= 1.0 && n <= 16.0))
        return std::nullopt;
    return static_cast<int>(n);
}

// Copies the top-level properties into a new object, so setting one on the copy leaves the source
// alone. Nested arrays and objects stay shared with the source. A value that is no object gives an
// empty object, never a void var, so callers may use getDynamicObject() on the result without a
// check.
juce::var cloneObject(const juce::var& value)
{
    auto* copy = new juce::DynamicObject();
    juce::var holder(copy);
    if (auto* o = value.getDynamicObject())
        for (const auto& p : o->getProperties())
            copy->setProperty(p.name, p.value);
    return holder;
}

// ---- saving ----

juce::String entryStem(int index)
{
    // Gives 0 as "000" and 12 as "012", so the entry names sort in loop order.
    return juce::String(index).paddedLeft('0', 3);
}

// The WAV of the format (44-byte header, interleaved little-endian floats),
// streamed straight into its archive entry.
bool writeStereoFloatWav(ZipArchiveWriter& zip, const juce::String& name, const double* left, const double* right,
                         std::uint32_t frames, std::uint32_t sampleRate)
{
    // A frame is two 4-byte floats. One second at 48000 Hz is 48000 * 8 = 384000 data bytes, a
    // RIFF size of 384036 and an entry of 384044 bytes.
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * 8u;
    // The WAV size fields have 32 bits, which caps a loop at 536870907 frames. The entry's length
    // is announced before its bytes, so the header and the loop below must write exactly dataBytes
    // + 44 bytes.
    if (dataBytes + 36u > std::numeric_limits<std::uint32_t>::max() || !zip.beginStored(name, dataBytes + 44u))
        return false;
    juce::MemoryOutputStream header(44);
    header.write("RIFF", 4);
    header.writeInt(static_cast<int>(dataBytes + 36u));
    header.write("WAVEfmt ", 8);
    header.writeInt(16);
    // In the WAV format block, tag 3 means IEEE float samples. The fields after it must agree with
    // each other: 2 channels, the rate, rate * 8 bytes per second, 8 bytes per frame and 32 bits
    // per sample.
    header.writeShort(3);
    header.writeShort(2);
    header.writeInt(static_cast<int>(sampleRate));
    header.writeInt(static_cast<int>(sampleRate * 8u));
    header.writeShort(8);
    header.writeShort(32);
    header.write("data", 4);
    header.writeInt(static_cast<int>(dataBytes));
    if (!zip.writeStored(header.getData(), header.getDataSize()))
        return false;
    // The double samples are narrowed to float through a fixed stack buffer of 64 KiB, so no
    // second copy of the loop is allocated. The last piece may be shorter: 20000 frames go out as
    // 8192, 8192 and 3616.
    constexpr std::uint32_t chunk = 8192;
    float interleaved[2 * chunk];
    for (std::uint32_t i = 0; i < frames; i += chunk) {
        const std::uint32_t n = std::min(chunk, frames - i);
        for (std::uint32_t k = 0; k < n; ++k) {
            interleaved[2 * k] = static_cast<float>(left[i + k]);
            interleaved[2 * k + 1] = static_cast<float>(right[i + k]);
        }
        // Little-endian on every platform this builds for.
        if (!zip.writeStored(interleaved, sizeof(float) * 2 * n))
            return false;
    }
    return zip.endStored();
}

// Builds the "engine" object of a loop's JSON. With content 0 to 96000 and a loop from 12000 to
// 60000 at 48000 Hz it holds start 0.25 s, end 1.25 s, a pre-roll of 12000 and a post-roll of
// 36000 frames. A load takes the frame positions and the two rates from it; the seconds and the
// rolls are derived values that prepareLoad does not read.
juce::var engineObject(const yemt::StateLoopHeader& h)
{
    // The header keeps frame positions in signed 32-bit fields. Going through uint32 writes them
    // as the unsigned numbers readUInt32 accepts, so a field with its top bit set does not come
    // out negative.
    const auto u = [](std::int32_t v) { return static_cast<juce::int64>(static_cast<std::uint32_t>(v)); };
    // The fallback serves the divisions below and keeps them off zero; sampleRateHz itself is
    // written as the header has it.
    const double rate = h.sampleRateHz > 0 ? h.sampleRateHz : 48000.0;
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    o->setProperty("loopEndFrame", u(h.loopEndFrame));
    o->setProperty("loopEndSeconds", static_cast<double>(u(h.loopEndFrame)) / rate);
    o->setProperty("loopStartFrame", u(h.loopStartFrame));
    o->setProperty("loopStartSeconds", static_cast<double>(u(h.loopStartFrame)) / rate);
    o->setProperty("postRollFrames", std::max<juce::int64>(0, u(h.contentEndFrame) - u(h.loopEndFrame)));
    o->setProperty("preRollFrames", std::max<juce::int64>(0, u(h.loopStartFrame) - u(h.contentStartFrame)));
    o->setProperty("recordedEndFrame", u(h.contentEndFrame));
    o->setProperty("recordedStartFrame", u(h.contentStartFrame));
    o->setProperty("sampleRateHz", u(h.sampleRateHz));
    o->setProperty("sourceSampleRateHz", u(h.sourceSampleRateHz));
    return holder;
}

bool addJsonEntry(ZipArchiveWriter& zip, const juce::String& name, const juce::var& value)
{
    // Up to 15 decimal places are kept, so that times in seconds still land on the same frame when
    // they are read back.
    const auto text = juce::JSON::toString(value, true, 15);
    return zip.addDeflated(name, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// ---- loading ----

// Every byte a load inflates counts against what a session can hold, whatever
// names the manifest repeats or the archive's entries claim: past it the whole
// load is refused.
struct InflationBudget {
    // "remaining" can be raised again between the stages of a load, while "taken" keeps the
    // running total for the result. "exceeded" is never cleared, so a caller may finish a step and
    // test it afterwards.
    std::uint64_t remaining = 0;
    std::uint64_t taken = 0;
    bool exceeded = false;

    // How many of `bytes` may still be inflated.
    std::uint64_t take(std::uint64_t bytes)
    {
        // A request beyond the rest is granted in part: with 100 bytes left, take(150) returns
        // 100, leaves 0 and sets exceeded. Callers therefore have to use the returned count, not
        // the one they asked for.
        if (bytes > remaining) {
            exceeded = true;
            bytes = remaining;
        }
        remaining -= bytes;
        taken += bytes;
        return bytes;
    }
};

// An entry's bytes through the budget: reads, and the skips a compressed entry
// makes by inflating, are counted; reads never pass the entry's declared size.
// With a window, reads end there and positions past it are only remembered, so
// that a reader parsing the header skips the audio without inflating it.
class BudgetedEntryStream final : public juce::InputStream {
public:
    // A negative window means the whole entry. The budget is held by reference and must outlive
    // the stream and any reader built on it.
    BudgetedEntryStream(std::unique_ptr<juce::InputStream> source, std::int64_t declaredSize, bool compressed,
                        InflationBudget& budget, std::int64_t window = -1)
        : inner(std::move(source)), size(declaredSize), inflates(compressed), counted(budget),
          limit(window < 0 ? declaredSize : std::min(window, declaredSize))
    {}

    // Reports the full declared size even with a window, because a format reader works out the
    // audio's length from it. Reporting the window instead would make long loops look cut off.
    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= limit; }
    juce::int64 getPosition() override { return position; }

    // Positions are only remembered: the entry moves when it is read there.
    bool setPosition(juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64>(newPosition, 0, size);
        return true;
    }

    int read(void* destination, int bytes) override
    {
        if (bytes <= 0 || position >= limit)
            return 0;
        // The real seek is put off until bytes are wanted, so a reader that jumps over the audio
        // chunk and reads nothing there costs no inflation.
        if (position != innerPosition) {
            // Compressed data is skipped forwards by inflating it, and
            // backwards by inflating again from the start.
            const auto cost =
                static_cast<std::uint64_t>(position > innerPosition ? position - innerPosition : position);
            // With the inner stream at 1000, reading at 5000 is charged 4000 bytes, and reading at
            // 200 is charged 200 for the restart from the beginning. The charge comes before the
            // seek, so a skip the budget cannot cover is not carried out. Stored entries seek
            // without inflating and are not charged for it.
            if ((inflates && counted.take(cost) < cost) || !inner->setPosition(position))
                return 0;
            innerPosition = position;
        }
        // The request is cut to the window or declared size first and to the budget second, so
        // merely asking for more than the entry holds does not set exceeded.
        const auto allowed =
            static_cast<int>(counted.take(static_cast<std::uint64_t>(std::min<juce::int64>(bytes, limit - position))));
        int got = 0;
        // The inner stream may return fewer bytes than asked, so it is read until the allowance is
        // filled or it yields nothing more. The budget keeps the full charge even when the entry
        // ends early.
        while (got < allowed) {
            const int n = inner->read(static_cast<char*>(destination) + got, allowed - got);
            if (n <= 0)
                break;
            got += n;
        }
        position += got;
        innerPosition = position;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> inner;
    std::int64_t size;
    bool inflates;
    InflationBudget& counted;
    std::int64_t limit;
    // "position" is where the reader believes it is and "innerPosition" where the source really
    // stands. They differ between a setPosition and the next read, which brings them together.
    std::int64_t position = 0;
    std::int64_t innerPosition = 0;
};

// Looks up an entry by its exact name.
const juce::ZipFile::ZipEntry* findEntry(juce::ZipFile& zip, const juce::String& name, int& index)
{
    // The lookup is case-sensitive and the name is compared once more afterwards. The returned
    // pointer decides whether the entry was found; the index is meant for use only when it is not
    // null.
    index = zip.getIndexOfFileName(name, false);
    const auto* entry = index >= 0 ? zip.getEntry(index) : nullptr;
    return entry != nullptr && entry->filename == name ? entry : nullptr;
}

// A fresh stream on the entry through the budget; null when it cannot be opened.
std::unique_ptr<juce::InputStream> openEntry(juce::ZipFile& zip, int index, InflationBudget& budget,
                                             std::int64_t window = -1)
{
    const auto* entry = zip.getEntry(index);
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (entry == nullptr || stream == nullptr)
        return nullptr;
    // JUCE hands out its own reader for a stored entry, a decompressor otherwise.
    const bool compressed = dynamic_cast<juce::GZIPDecompressorInputStream*>(stream.get()) != nullptr;
    // Takes over the source stream. The declared size comes from the zip directory, and the
    // wrapper keeps reads from going past it.
    return std::make_unique<BudgetedEntryStream>(std::move(stream), entry->uncompressedSize, compressed, budget,
                                                 window);
}

// The entry's bytes, read through a count that stops at the cap and at its
// declared size: a deflate bomb or a lying directory never gets past either.
enum class EntryRead { ok, missing, tooLarge, broken };

// Reads a whole entry into memory, all or nothing. A declared size over the cap is refused before
// memory is set aside for it, and a short read empties the buffer again, so "out" holds a complete
// entry when the result is ok.
EntryRead readEntry(juce::ZipFile& zip, const juce::String& name, std::size_t cap, InflationBudget& budget,
                    juce::MemoryBlock& out)
{
    out.reset();
    int index = -1;
    const auto* entry = findEntry(zip, name, index);
    if (entry == nullptr)
        return EntryRead::missing;
    // A negative size in the directory turns into a huge unsigned number and falls to the cap
    // check below.
    const auto declared = static_cast<std::uint64_t>(entry->uncompressedSize);
    if (declared > cap)
        return EntryRead::tooLarge;
    auto stream = openEntry(zip, index, budget);
    if (stream == nullptr)
        return EntryRead::missing;
    try {
        out.setSize(static_cast<std::size_t>(declared), false);
    } catch (const std::bad_alloc&) {
        return EntryRead::tooLarge;
    }
    std::size_t got = 0;
    while (got < declared) {
        // Pieces of at most 1 MiB keep the count inside the int that read() takes.
        const int want = static_cast<int>(std::min<std::uint64_t>(declared - got, 1 << 20));
        const int n = stream->read(static_cast<char*>(out.getData()) + got, want);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Fewer bytes than declared mean damaged data or a spent budget. Both read as broken here; the
    // budget's own flag tells prepareLoad which one it was.
    if (got != declared) {
        out.reset();
        return EntryRead::broken;
    }
    // An entry with no bytes counts as missing, so an empty manifest.json is reported as absent
    // and not as invalid.
    return got == 0 ? EntryRead::missing : EntryRead::ok;
}

// Separates an entry that could not be read from one whose text is not valid JSON. "present" is
// true once the bytes were read, even if parsing then fails and a void var comes back. An
// oversized or broken entry counts as not present. Callers that do not need the difference pass
// null.
juce::var parseJsonEntry(juce::ZipFile& zip, const juce::String& name, std::size_t cap, InflationBudget& budget,
                         bool* present)
{
    juce::MemoryBlock bytes;
    const auto read = readEntry(zip, name, cap, budget, bytes);
    if (present != nullptr)
        *present = read == EntryRead::ok;
    if (read != EntryRead::ok)
        return {};
    yemt::BoundedJsonLimits limits;
    limits.maxBytes = cap;
    const auto parsed = yemt::parseBoundedJson(bytes.getData(), bytes.getSize(), limits);
    return parsed.ok() ? parsed.value : juce::var();
}

bool isObject(const juce::var& v)
{
    return v.getDynamicObject() != nullptr && !v.isArray();
}

// How much of an audio entry a reader sees while its header is checked: the
// header of any WAV or AIFF a writer makes, never the audio behind it.
constexpr std::int64_t kHeaderWindowBytes = 1 << 20;

// One manifest entry checked, then decoded into the buffers it will play from.
struct PreparedEntry {
    // The place in the manifest's loops array, kept when other entries drop out. Error texts, the
    // MIDI default of the first entry and the saved selection all refer to this number, not to the
    // place in the prepared vector.
    int index = 0;
    int wavIndex = -1; // of the zip entry
    // Set from the audio header. Zero later marks an entry whose decoding failed, and such entries
    // are erased before the load is handed on.
    std::uint32_t frames = 0;
    yemt::LoopSnapshotImport positions;
    std::optional<int> loopNumber;
    juce::var ui;
    // Empty until all entries were checked and the memory was found to suffice; completeLoad moves
    // them into the looper.
    yemt::LoopSamples left, right;
};

bool importPositionsValid(const yemt::LoopSnapshotImport& p)
{
    // The engine's own rule, checked before anything changes.
    const auto cs = p.contentStartFrame, ce = p.contentEndFrame, ls = p.loopStartFrame, le = p.loopEndFrame;
    // The recorded content must not be empty, and the loop must be a non-empty range inside it:
    // content start <= loop start < loop end <= content end.
    if (p.frames == 0 || p.sampleRateHz == 0 || cs >= ce || !(cs <= ls && ls < le && le <= ce))
        return false;
    // Accepts two layouts: positions that lie inside the file, or positions counted in a longer
    // buffer of which the file holds just the content. With 48000 frames, content 1000 to 49000
    // passes by its length of 48000, while 1000 to 50000 passes neither test.
    return ce <= p.frames || ce - cs == p.frames;
}

// Rounds up to whole units of 2^20 bytes, so one byte shows as 1 MB and a small need never reads
// as 0 MB.
juce::String megabytes(std::uint64_t bytes)
{
    return juce::String(static_cast<juce::int64>((bytes + (1u << 20) - 1) >> 20)) + " MB";
}

} // namespace

// ---------------------------------------------------------------------------

bool SessionArchive::readUInt32(const juce::var& value, std::uint32_t& out)
{
    // Takes whole numbers from 0 to 4294967295, whether the JSON held them as integers or as
    // doubles: 48000.0 passes, while 48000.5, -1, a string or a bool do not. "out" is left alone
    // on failure, so a caller's default survives a refusal.
    if (value.isInt() || value.isInt64()) {
        const auto v = static_cast<juce::int64>(value);
        if (v < 0 || v > 4294967295LL)
            return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    if (value.isDouble()) {
        const double v = value;
        if (!std::isfinite(v) || v < 0.0 || v > 4294967295.0 || std::trunc(v) != v)
            return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    return false;
}

// Makes the "ui" object of a loop for which the editor supplied none. Without a loop state it
// describes a stopped loop at rate 1 with length 0; save then puts the window of the copied audio
// over it.
juce::var SessionArchive::makeLoopUiJson(const std::optional<yemt::LoopState>& loopState,
                                         yemt::MidiChannelMode midiChannelMode, int loopNumber)
{
    V v;
    v.loopLengthSeconds = loopState ? loopState->windowLengthSeconds : 0.0;
    v.playbackRate = loopState ? loopState->rate : 1.0;
    v.midiChannelMode = midiChannelMode;
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    writeLoopValues(*o, v, yemt::LoopValueKeys::archive);
    o->setProperty("loopNumber", loopNumber);
    o->setProperty("loopInputPercentByLoopNumber", percentArray(v.loopInputPercentByLoopNumber));
    o->setProperty("isPlaying", loopState ? loopState->playing != 0 : false);
    o->setProperty("isRecording", loopState ? loopState->recording != 0 : false);
    return holder;
}

// Runs through all loops in handle order and gives up on the first that fails, since an archive
// with a loop missing would look complete. The target file is replaced by the commit at the very
// end, so a failure before that leaves an earlier archive of the same name as it was.
bool SessionArchive::save(yemt::Looper& looper, const juce::File& targetFile, const SaveRequest& request,
                          juce::String* errorText)
{
    const auto fail = [&](const juce::String& why) {
        if (errorText != nullptr)
            *errorText = why;
        return false;
    };
    if (!looper.isEngineReady())
        return fail("Engine loop is not ready");
    if (!targetFile.hasFileExtension(".zip") || !targetFile.getParentDirectory().createDirectory().wasOk())
        return fail("Invalid archive path");

    // The handles are taken once, and the loop count, entry names and positions all follow from
    // this list. A loop added during the save is not part of it.
    const auto handles = looper.getVoiceHandles();
    const auto date = juce::Time::getCurrentTime().formatted("%Y-%m-%d");
    // The archive is written beside the target and replaces it only when
    // complete; the temporary file goes whatever happens.
    yemt::DurableFileWriter writer(targetFile);
    const auto writeFailed = [&] { return fail("Failed to write zip archive: " + writer.getError()); };
    try {
        if (!writer.open())
            return writeFailed();
        ZipArchiveWriter zip(writer.stream());

        // One copy pair of the longest loop.
        std::size_t largest = 0;
        for (const auto id : handles)
            if (const auto* l = looper.getLoopBuffer(id, 0))
                largest = std::max(largest, l->size());
        // The two buffers are made once at the longest loop's size and reused, so the extra memory
        // is one loop and not the whole session.
        std::vector<double> copyLeft(largest), copyRight(largest);

        auto* manifest = new juce::DynamicObject();
        juce::var manifestHolder(manifest);
        manifest->setProperty("schemaVersion", 2);
        manifest->setProperty("createdLocalDate", date);
        manifest->setProperty("loopCount", static_cast<int>(handles.size()));
        manifest->setProperty("globalStatePath", "session_global.json");
        juce::Array<juce::var> loops;
        // Stays -1 when no saved loop matches the requested key. completeLoad takes that as no
        // selection and falls back to the first loop it loaded.
        int selected = -1;

        for (std::size_t k = 0; k < handles.size(); ++k) {
            const auto id = handles[k];
            const int position = static_cast<int>(k);
            const int loopNumber = looper.getLoopNumber(id).value_or(position + 1);
            const auto stem = entryStem(position);
            const auto wavName = "loops/" + stem + ".wav";
            const auto jsonName = "loops/" + stem + ".json";

            // The audio and its ranges at one block boundary, copied while the
            // audio plays; a loop the grid deletes or replaces meanwhile fails.
            yemt::StateLoopHeader header;
            // The header filled in here describes exactly the samples copied with it. The WAV
            // length, the "engine" object and the window below use it rather than a later query,
            // which could already see a changed loop.
            const bool captured =
                looper.copyLoopAtBlockBoundary(id, copyLeft.data(), copyRight.data(), copyLeft.size(), header);
            std::optional<yemt::LoopState> state;
            if (captured)
                if (const auto s = looper.getLoopState(id); s.status == yemt::EngineStatus::ok)
                    state = s;
            if (!captured)
                return fail("Failed to export loop snapshot (status code "
                            + juce::String(static_cast<int>(yemt::EngineStatus::invalid_voice_id)) + ")");
            // Audio is stored: deflate gains under a tenth on recorded sound
            // and would hold the message thread for tens of seconds.
            if (!writeStereoFloatWav(zip, wavName, copyLeft.data(), copyRight.data(), header.frameCount,
                                     static_cast<std::uint32_t>(header.sampleRateHz))) {
                // The reasons are asked from the most specific to the least: the size limit of the
                // archive, then an error of the file such as a full disk, then the general failure
                // of this loop.
                if (zip.tooLarge())
                    return fail("The session is too large for one archive (4 GiB)");
                if (!writer.ok())
                    return writeFailed();
                return fail("Failed to export loop snapshot (status code "
                            + juce::String(static_cast<int>(yemt::EngineStatus::invalid_argument)) + ")");
            }

            // The text of the loop id as a signed 64-bit number is the key of the editor's "ui"
            // map. completeLoad builds its keys the same way, and the two must stay alike.
            const auto key = juce::String(static_cast<juce::int64>(yemt::loopIdKey(id)));
            juce::var ui;
            // The editor's object is cloned because properties are set on it below, and the
            // request must not change. A missing or malformed entry gets a default object instead.
            if (const auto* map = request.loopUi.getDynamicObject();
                map != nullptr && map->hasProperty(key) && isObject(map->getProperty(key)))
                ui = cloneObject(map->getProperty(key));
            else
                ui = makeLoopUiJson(
                    state, position == 0 ? yemt::MidiChannelMode::anyChannel : yemt::MidiChannelMode::none, loopNumber);
            auto* uiObject = ui.getDynamicObject();
            uiObject->setProperty("loopNumber", loopNumber);
            // A window the editor did not give is the one the audio was
            // copied with, at the same block boundary: the processor's own.
            if (std::find(request.editedWindows.begin(), request.editedWindows.end(), yemt::loopIdKey(id))
                == request.editedWindows.end()) {
                const double rate = header.sampleRateHz > 0 ? header.sampleRateHz : 48000.0;
                const auto setWindow = [uiObject](int parameterId, double seconds) {
                    uiObject->setProperty(yemt::findLoopParameter(parameterId)->archiveKey, seconds);
                };
                // Start and length are stored in seconds, not start and end. Frames 12000 to 60000
                // at 48000 Hz give a start of 0.25 and a length of 1.0.
                setWindow(yemt::ControlParamId::loopStartSeconds, header.loopStartFrame / rate);
                setWindow(yemt::ControlParamId::loopLengthSeconds,
                          (header.loopEndFrame - header.loopStartFrame) / rate);
            }
            const auto parameters = looper.getLoopParameters(id);
            // The input percentages are filled in from the processor when the editor's object
            // lacks them. A value the editor did give is kept.
            if (!uiObject->hasProperty("inputLivePercent"))
                uiObject->setProperty("inputLivePercent", parameters ? parameters->inputLivePercent : 100.0);
            if (!uiObject->hasProperty("loopInputPercentByLoopNumber"))
                uiObject->setProperty(
                    "loopInputPercentByLoopNumber",
                    percentArray(parameters ? parameters->loopInputPercentByLoopNumber : std::array<double, 16>{}));
            auto* entry = new juce::DynamicObject();
            juce::var entryHolder(entry);
            entry->setProperty("engine", engineObject(header));
            entry->setProperty("ui", ui);
            if (!addJsonEntry(zip, jsonName, entryHolder))
                return writer.ok() ? fail("Failed to write loop archive JSON") : writeFailed();

            // The manifest item repeats the loop number that the loop's JSON holds, and a load
            // turns to it when the "ui" object has no usable one. Both paths are required by a
            // load.
            auto* item = new juce::DynamicObject();
            juce::var itemHolder(item);
            item->setProperty("index", position);
            item->setProperty("loopNumber", loopNumber);
            item->setProperty("wavPath", wavName);
            item->setProperty("jsonPath", jsonName);
            loops.add(itemHolder);
            if (yemt::loopIdKey(id) == request.selectedLoopKey)
                selected = position;
        }
        {
            // Swapping with an empty vector gives the memory back at once, which clear() would not
            // do, before the remaining JSON is built.
            std::vector<double>().swap(copyLeft);
            std::vector<double>().swap(copyRight);
        }
        manifest->setProperty("selectedLoopIndex", selected);
        manifest->setProperty("loops", loops);

        const auto global =
            isObject(request.globalUi) ? cloneObject(request.globalUi) : juce::var(new juce::DynamicObject());
        // The manifest goes in last, after all the entries it names.
        if (!addJsonEntry(zip, "session_global.json", global) || !addJsonEntry(zip, "manifest.json", manifestHolder))
            return writer.ok() ? fail("Failed to write archive manifest") : writeFailed();
        // The zip has to be finished, which completes its directory, before the file beneath it is
        // committed. Committing first would put an unreadable archive in the target's place.
        if (!zip.finish())
            return zip.tooLarge() ? fail("The session is too large for one archive (4 GiB)") : writeFailed();
        if (!writer.commit())
            return writeFailed();
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to save the session");
    }
    return true;
}

// What a load carries from prepareLoad to completeLoad. It refers neither to the zip nor to the
// looper, so it can be made on a worker and handed to the message thread.
struct SessionArchive::PreparedLoad {
    std::vector<PreparedEntry> entries;
    // The number of loops the manifest lists, including those that were dropped. completeLoad
    // sizes its table by it so that manifest positions stay valid indexes.
    int manifestLoopCount = 0;
    juce::var selectedLoopIndex;
};

// The struct is complete only in this source file, so the deletion is done here and holders of the
// pointer need only its declaration.
void SessionArchive::PreparedLoadDelete::operator()(PreparedLoad* load) const
{
    delete load;
}

bool SessionArchive::load(yemt::Looper& looper, const juce::File& archiveFile, LoadResult& result)
{
    return load(looper, archiveFile, result, Limits());
}

// Does both halves on the calling thread. When the first returns null, the looper was only looked
// at and keeps its loops.
bool SessionArchive::load(yemt::Looper& looper, const juce::File& archiveFile, LoadResult& result, const Limits& limits)
{
    const auto prepared = prepareLoad(archiveFile, describeSession(looper), result, limits);
    return prepared != nullptr && completeLoad(looper, *prepared, result);
}

// Copies what prepareLoad needs to know about the running session into plain values, so a worker
// need not ask the looper. The byte count covers both channels: a loop of 480000 frames takes
// 480000 * 2 * 8 = 7680000 bytes.
SessionArchive::SessionNow SessionArchive::describeSession(const yemt::Looper& looper)
{
    SessionNow now;
    now.engineReady = looper.isEngineReady();
    now.savableFrames = looper.savableSessionFrames();
    for (const auto id : looper.getVoiceHandles())
        for (int channel = 0; channel < 2; ++channel)
            if (const auto* buffer = looper.getLoopBuffer(id, channel))
                now.loopBytes += buffer->size() * sizeof(double);
    return now;
}

// Goes from cheap checks to costly ones: file and manifest, each loop's JSON and audio header,
// total length, memory, and decoding last. Null means the whole load failed and result.error says
// why. Bad single entries go to result.errors and do not fail the load while another loop
// survives. A manifest with an empty loops array succeeds, and completing it leaves a session
// without loops.
SessionArchive::PreparedLoadPtr SessionArchive::prepareLoad(const juce::File& archiveFile, const SessionNow& session,
                                                            LoadResult& result, const Limits& limits,
                                                            const std::atomic<bool>* cancelled)
{
    result = LoadResult{};
    InflationBudget budget;
    const auto fail = [&result, &budget](const juce::String& why) {
        result.error = why;
        result.inflatedBytes = budget.taken;
        return PreparedLoadPtr();
    };
    // Asked between entries and not within one, so a cancel takes effect after the entry being
    // read or decoded is done.
    const auto isCancelled = [cancelled] { return cancelled != nullptr && cancelled->load(); };
    if (!session.engineReady)
        return fail("Engine loop is not ready");
    if (!archiveFile.existsAsFile())
        return fail("Archive file does not exist");
    // A FIFO or device by that name would hold the load (and the window) forever.
    if (!yemt::isReadableRegularFile(archiveFile))
        return fail("Archive file is not a readable regular file");

    // What a session can hold bounds what a load inflates: first the JSON of
    // 16 loops, the manifest and the global state, and the headers of 16 audio
    // entries (each format tried once); then the audio entries that passed.
    constexpr int kMaxLoops = 16;
    constexpr int kHeaderReadsPerEntry = 8;
    // Allows the 8 bytes per frame that a save writes, plus 64 KiB for headers and other chunks. A
    // limit of 1000000 frames gives 8065536 bytes.
    const std::uint64_t maxWavBytes = static_cast<std::uint64_t>(limits.maxLoopFrames) * 8u + 65536u;
    // The factor of 18 JSON entries is 16 loops, the manifest and the global state. The headers
    // add 16 * 8 windows of 1 MiB, which is 128 MiB. Audio gets no allowance yet; it is added once
    // the entries have passed.
    budget.remaining = (kMaxLoops + 2u) * static_cast<std::uint64_t>(limits.maxJsonEntryBytes)
                       + static_cast<std::uint64_t>(kMaxLoops * kHeaderReadsPerEntry * kHeaderWindowBytes);
    const juce::String tooMuchInflated =
        "The archive unpacks to more than a session of " + juce::String(kMaxLoops) + " loops can hold";

    juce::ZipFile zip(archiveFile);
    bool present = false;
    const auto manifest = parseJsonEntry(zip, "manifest.json", limits.maxJsonEntryBytes, budget, &present);
    if (!present)
        return fail("Missing manifest.json");
    if (!isObject(manifest))
        return fail("Invalid manifest.json");
    std::uint32_t schema = 0;
    if (!readUInt32(manifest.getProperty("schemaVersion", {}), schema))
        return fail("Manifest schemaVersion is missing or invalid");
    // Both versions go through the same reading below; a save writes 2.
    if (schema != 1 && schema != 2)
        return fail("Unsupported manifest schema version");
    const auto* entries = manifest.getProperty("loops", {}).getArray();
    if (entries == nullptr)
        return fail("Manifest loops array is missing");

    // Entries that share compressed bytes let a small file inflate without
    // end; no writer makes them.
    {
        juce::FileInputStream in(archiveFile);
        // The directory is read a second time, independently of JUCE. The counts must agree, or
        // the overlap check would judge a different set of entries from the one loaded.
        const auto spans = in.openedOk() ? readZipEntrySpans(in) : std::nullopt;
        if (!spans || static_cast<int>(spans->size()) != zip.getNumEntries())
            return fail("The archive's directory cannot be read");
        if (zipEntrySpansOverlap(*spans))
            return fail("The archive's entries overlap (a damaged or hostile archive)");
    }

    const auto& globalPath = manifest.getProperty("globalStatePath", {});
    // A global state that is absent or unreadable does not fail the load. The result then carries
    // an empty object.
    const auto global = parseJsonEntry(zip, globalPath.isString() ? globalPath.toString() : "session_global.json",
                                       limits.maxJsonEntryBytes, budget, nullptr);
    result.globalUi = isObject(global) ? global : juce::var(new juce::DynamicObject());
    // Must be an object even when no loop is loaded, since completeLoad sets properties on it
    // without a check.
    result.loopUi = juce::var(new juce::DynamicObject());
    result.requestedLoopCount = entries->size();

    // Every entry is checked from its JSON and its audio's header first: the
    // memory the loops need is known before any audio is inflated.
    std::vector<PreparedEntry> prepared;
    // The loop also ends once the budget is overrun. That is turned into the load's error after
    // it, in place of a row of misleading "missing" entries.
    for (int i = 0; i < entries->size() && !budget.exceeded; ++i) {
        if (isCancelled())
            return fail("The load was cancelled");
        // The text passed in begins with "]" because the index is put before it, as in "loop[3]:
        // missing wav entry". The sort at the end of the load reads the number back out of this
        // form.
        const auto failEntry = [&result, i](const char* text) { result.errors.add("loop[" + juce::String(i) + text); };
        // Counts the entries that passed, so a damaged one does not use up one of the 16 places.
        if (static_cast<int>(prepared.size()) >= kMaxLoops) {
            failEntry("]: more loops than the looper holds");
            continue;
        }
        const auto& element = entries->getReference(i);
        if (!isObject(element)) {
            failEntry("]: invalid manifest entry");
            continue;
        }
        const auto& wavPathVar = element.getProperty("wavPath", {});
        const auto& jsonPathVar = element.getProperty("jsonPath", {});
        const auto wavPath = wavPathVar.isString() ? wavPathVar.toString() : juce::String();
        const auto jsonPath = jsonPathVar.isString() ? jsonPathVar.toString() : juce::String();
        if (wavPath.isEmpty() || jsonPath.isEmpty()) {
            failEntry("]: missing wavPath/jsonPath");
            continue;
        }
        PreparedEntry p;
        p.index = i;
        const auto* wavEntry = findEntry(zip, wavPath, p.wavIndex);
        if (wavEntry == nullptr || wavEntry->uncompressedSize <= 0) {
            failEntry("]: missing wav entry");
            continue;
        }
        if (static_cast<std::uint64_t>(wavEntry->uncompressedSize) > maxWavBytes) {
            failEntry("]: wav entry too large");
            continue;
        }
        bool jsonPresent = false;
        const auto json = parseJsonEntry(zip, jsonPath, limits.maxJsonEntryBytes, budget, &jsonPresent);
        if (!jsonPresent) {
            failEntry("]: missing json entry");
            continue;
        }
        if (!isObject(json)) {
            failEntry("]: invalid loop json");
            continue;
        }
        const auto& engineMeta = json.getProperty("engine", {});
        const auto& ui = json.getProperty("ui", {});
        if (!isObject(engineMeta)) {
            failEntry("]: missing engine metadata");
            continue;
        }
        std::uint32_t ls = 0, le = 0, rs = 0, re = 0, rate = 0, source = 0;
        if (!readUInt32(engineMeta.getProperty("loopStartFrame", {}), ls)
            || !readUInt32(engineMeta.getProperty("loopEndFrame", {}), le)
            || !readUInt32(engineMeta.getProperty("recordedStartFrame", {}), rs)
            || !readUInt32(engineMeta.getProperty("recordedEndFrame", {}), re)
            || !readUInt32(engineMeta.getProperty("sampleRateHz", {}), rate)) {
            failEntry("]: invalid engine metadata fields");
            continue;
        }
        // An absent or null source rate means the loop's own rate. A value that is there but is no
        // whole number refuses the entry.
        source = rate;
        const auto* engineObj = engineMeta.getDynamicObject();
        if (engineObj->hasProperty("sourceSampleRateHz") && !engineObj->getProperty("sourceSampleRateHz").isVoid()
            && !readUInt32(engineObj->getProperty("sourceSampleRateHz"), source)) {
            failEntry("]: invalid sourceSampleRateHz");
            continue;
        }

        // The header, as the dropped-file import checks it (channels, bit
        // depth, rate, a length the entry's bytes can hold). WAV and AIFF are
        // read from the entry's first bytes only; other formats may need all.
        juce::String why;
        std::unique_ptr<juce::AudioFormatReader> reader;
        try {
            const int wavIndex = p.wavIndex;
            // The reader gets a function and not a stream, because each format it tries needs to
            // start at the entry's first byte.
            reader = yemt::openAudioStreamReader(
                [&zip, &budget, wavIndex] { return openEntry(zip, wavIndex, budget, kHeaderWindowBytes); }, why);
            // Other formats are opened again without the window, as they may have to look beyond
            // the first 1 MiB. What this inflates is charged to the same budget.
            if (reader != nullptr && !(reader->getFormatName() == "WAV file" || reader->getFormatName() == "AIFF file"))
                reader = yemt::openAudioStreamReader(
                    [&zip, &budget, wavIndex] { return openEntry(zip, wavIndex, budget); }, why);
        } catch (const std::bad_alloc&) {
            reader.reset();
            why = "out of memory";
        }
        if (reader == nullptr) {
            result.errors.add("loop[" + juce::String(i) + "]: unreadable wav data (" + why + ")");
            continue;
        }
        const auto length = reader->lengthInSamples;
        if (length < 1 || length > 2147483647 || static_cast<std::uint64_t>(length) > limits.maxLoopFrames) {
            failEntry("]: wav length out of range");
            continue;
        }
        p.frames = static_cast<std::uint32_t>(length);
        p.positions.frames = p.frames;
        p.positions.loopStartFrame = ls;
        p.positions.loopEndFrame = le;
        p.positions.contentStartFrame = rs;
        p.positions.contentEndFrame = re;
        p.positions.sampleRateHz = rate;
        p.positions.sourceSampleRateHz = source;
        if (!importPositionsValid(p.positions) || (source == 0 && rate == 0)) {
            failEntry("]: engine rejected dump");
            continue;
        }
        // The number in the "ui" object wins over the one in the manifest item. With neither, the
        // looper is given none.
        p.loopNumber = readLoopNumber(ui);
        if (!p.loopNumber)
            p.loopNumber = readLoopNumber(element);
        p.ui = ui;
        prepared.push_back(std::move(p));
    }
    if (budget.exceeded)
        return fail(tooMuchInflated);
    // An archive that lists loops but yields none must not empty the session, whereas one that
    // lists none may.
    if (prepared.empty() && entries->size() > 0)
        return fail("No loop of the archive could be loaded; the session was left as it was ("
                    + result.errors.joinIntoString(" | ") + ")");

    // A session a save could not carry would fail every later save (and the
    // quit's): refused before anything is decoded.
    std::int64_t archiveFrames = 0;
    for (const auto& p : prepared)
        archiveFrames += p.frames;
    // Compares the frames of all loops together, not of the longest one. The message converts with
    // the first loop's rate: 28800000 frames at 48000 Hz read as 10.0 min.
    if (archiveFrames > session.savableFrames) {
        const auto rate =
            prepared.front().positions.sampleRateHz > 0 ? prepared.front().positions.sampleRateHz : 48000u;
        const auto minutes = [rate](std::int64_t n) { return juce::String(n / static_cast<double>(rate) / 60.0, 1); };
        return fail("The archive's loops hold " + minutes(archiveFrames) + " min of audio, more than the "
                    + minutes(session.savableFrames) + " min a saved state can carry; the session was left as it was");
    }

    // The old loops stay until the new ones are in place: both must fit.
    std::uint64_t needed = 0;
    // Loops are held as doubles, so they need 16 bytes per frame, twice the size of their float
    // WAV. Ten minutes at 48000 Hz take 28800000 * 16 = 460800000 bytes.
    for (const auto& p : prepared)
        needed += static_cast<std::uint64_t>(p.frames) * 2u * sizeof(double);
    const std::uint64_t current = session.loopBytes;
    // A limit of 0 asks for the machine's own budget. If that is 0 as well, the check is skipped
    // and the allocation below is what can still fail.
    const auto memory = limits.memoryBytes != 0 ? limits.memoryBytes : yemt::physicalMemoryBudgetBytes();
    if (memory != 0 && needed + current > memory)
        return fail("The archive's loops need " + megabytes(needed) + " beside the " + megabytes(current)
                    + " of the current session, more than the " + megabytes(memory) + " a session may take here");

    // Each loop's buffers are made and filled while the old session plays on;
    // only a complete set replaces it. Decoding inflates each audio entry once,
    // with its header again.
    for (const auto& p : prepared)
        budget.remaining += static_cast<std::uint64_t>(zip.getEntry(p.wavIndex)->uncompressedSize)
                            + static_cast<std::uint64_t>(kHeaderReadsPerEntry * kHeaderWindowBytes);
    // All buffers are allocated before the first entry is decoded, so a shortage shows at once and
    // not after long decoding.
    try {
        for (auto& p : prepared) {
            p.left = yemt::LoopSamples(p.frames);
            p.right = yemt::LoopSamples(p.frames);
        }
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory for the archive's loops (" + megabytes(needed) + ")");
    }
    for (auto& p : prepared) {
        if (isCancelled())
            return fail("The load was cancelled");
        const int wavIndex = p.wavIndex;
        juce::String why;
        bool decoded = false;
        try {
            const auto reader = yemt::openAudioStreamReader(
                [&zip, &budget, wavIndex] { return openEntry(zip, wavIndex, budget); }, why);
            // The length has to match the one found in the header check, because the buffers were
            // sized and the positions checked by it.
            decoded = reader != nullptr && reader->lengthInSamples == p.frames
                      && yemt::decodeAudioInto(*reader, p.left.data(), p.right.data(), p.frames, why);
        } catch (const std::bad_alloc&) {
            decoded = false;
        }
        if (budget.exceeded)
            return fail(tooMuchInflated);
        if (!decoded) {
            result.errors.add("loop[" + juce::String(p.index) + "]: failed to decode wav"
                              + (why.isEmpty() ? juce::String() : " (" + why + ")"));
            // A failed loop gives its buffers back at once, and the zero length marks it for the
            // erase below. The other loops go on.
            yemt::LoopSamples().swap(p.left);
            yemt::LoopSamples().swap(p.right);
            p.frames = 0;
        }
    }
    prepared.erase(std::remove_if(prepared.begin(), prepared.end(), [](const auto& p) { return p.frames == 0; }),
                   prepared.end());
    if (prepared.empty() && entries->size() > 0)
        return fail("No loop of the archive could be loaded; the session was left as it was ("
                    + result.errors.joinIntoString(" | ") + ")");
    // Failures were added in the order found: back to manifest order.
    std::stable_sort(result.errors.strings.begin(), result.errors.strings.end(),
                     [](const juce::String& a, const juce::String& b) {
                         // Compares the numbers and not the texts, so loop[10] comes after
                         // loop[9]. The stable sort keeps messages of the same entry in the order
                         // they arose.
                         return a.fromFirstOccurrenceOf("[", false, false).getIntValue()
                                < b.fromFirstOccurrenceOf("[", false, false).getIntValue();
                     });

    PreparedLoadPtr load(new PreparedLoad);
    load->entries = std::move(prepared);
    load->manifestLoopCount = entries->size();
    load->selectedLoopIndex = manifest.getProperty("selectedLoopIndex", {});
    result.inflatedBytes = budget.taken;
    return load;
}

// The step that cannot be undone: the old loops go first, and an entry the looper then refuses is
// left out and noted in result.errors. "result" must be the one prepareLoad filled, as its "ui"
// map and error list are continued. The buffers are moved out of "load", so it can be completed
// once.
bool SessionArchive::completeLoad(yemt::Looper& looper, PreparedLoad& load, LoadResult& result)
{
    auto& prepared = load.entries;
    // Indexed by manifest position, with empty places for loops that were dropped. That lets the
    // saved selection be looked up directly.
    std::vector<std::optional<yemt::VoiceHandle>> produced(static_cast<std::size_t>(load.manifestLoopCount));
    {
        // Covers the removal, the creation and the routing, so no audio block runs on a
        // half-replaced set of loops.
        const ScopedSuspension suspended(looper);
        looper.removeAllLoops();
        for (auto& p : prepared) {
            juce::String status;
            std::optional<yemt::VoiceHandle> id;
            try {
                id = looper.createLoopOnBuffers(std::move(p.left), std::move(p.right), p.positions, p.loopNumber,
                                                &status);
            } catch (const std::bad_alloc&) {
                id.reset();
            }
            if (!id) {
                // Passes on the looper's text for one particular refusal and replaces others by a
                // general one. The match depends on how the looper words that message, so the two
                // have to change together.
                result.errors.add(
                    "loop[" + juce::String(p.index)
                    + "]: " + (status.startsWith("The session would be too large") ? status : "engine rejected dump"));
                continue;
            }
            if (isObject(p.ui)) {
                const double rate = looper.getEngineSampleRate();
                // The length comes from p.frames, since the buffers were moved away above: 96000
                // frames at an engine rate of 48000 bound the window to 2.0 s. An unknown rate
                // passes 0.
                const auto values = readLoopUi(p.ui, p.index, rate > 0.0 ? p.frames / rate : 0.0);
                looper.applyLoopControlsToEngine(*id, values, yemt::WindowChange::startAndLength, true, nullptr);
                looper.setLoopControlState(*id, yemt::makeDefaultLoopControlState(values));
                // A loop saved mid-take comes back stopped: recording at once
                // would overdub whatever the input carries onto the loaded audio.
                const bool playing = readBoolProperty(p.ui, "isPlaying", false);
                // Recording is switched off before the transport changes, so that a loop told to
                // play cannot start out recording.
                looper.forceRecordOff(*id);
                yemt::TransportChange transport;
                transport.loop = *id;
                transport.action = playing ? yemt::TransportAction::Play : yemt::TransportAction::Stop;
                looper.changeTransport(transport);
                // The editor is handed the archive's own object and not the limited values, with
                // the new loop number and any missing input percentages filled in. It reads and
                // limits the rest itself.
                auto copy = cloneObject(p.ui);
                auto* o = copy.getDynamicObject();
                o->setProperty("loopNumber", looper.getLoopNumber(*id).value_or(p.index + 1));
                if (!o->hasProperty("inputLivePercent"))
                    o->setProperty("inputLivePercent", values.inputLivePercent);
                if (!o->hasProperty("loopInputPercentByLoopNumber"))
                    o->setProperty("loopInputPercentByLoopNumber", percentArray(values.loopInputPercentByLoopNumber));
                // Stored under the id of the loop just created; the ids the archive's loops had
                // when it was saved play no part in a load.
                result.loopUi.getDynamicObject()->setProperty(
                    juce::String(static_cast<juce::int64>(yemt::loopIdKey(*id))), copy);
            }
            produced[static_cast<std::size_t>(p.index)] = id;
            ++result.loadedLoopCount;
        }
        // Sorting, publishing and routing run once over the full set, still inside the suspension,
        // and not after each loop.
        looper.sortLoopRecords();
        looper.drainAndPublishControlState();
        looper.reapplyLoopRouting();
    }

    const auto& selectedVar = load.selectedLoopIndex;
    if (isJsonNumber(selectedVar)) {
        const double k = std::trunc(static_cast<double>(selectedVar));
        // The saved index counts only if its loop was really loaded. -1, NaN, a number past the
        // end or a dropped loop all leave the choice to the fallback below.
        if (k >= 0.0 && k < static_cast<double>(produced.size()) && produced[static_cast<std::size_t>(k)])
            result.selectedLoopId = produced[static_cast<std::size_t>(k)];
    }
    // Picks the first loaded loop in manifest order, so the selection stays empty only when no
    // loop came in.
    if (!result.selectedLoopId)
        for (const auto& p : produced)
            if (p) {
                result.selectedLoopId = p;
                break;
            }
    return true;
}

// Writes all 16 values in order, zeros included, in the layout readLoopUi takes by position.
juce::var SessionArchive::percentArray(const std::array<double, 16>& values)
{
    juce::Array<juce::var> out;
    for (double x : values)
        out.add(x);
    return out;
}

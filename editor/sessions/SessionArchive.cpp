#include "editor/sessions/SessionArchive.h"
#include "editor/sessions/ZipArchiveWriter.h"

#include "editor/presets/PresetStore.h"
#include "engine/Clamp.h"
#include "processor/YEMTProcessor.h"
#include "processor/files/BoundedJsonReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using V = yemt::LoopControlValues;

struct ScopedSuspension {
    explicit ScopedSuspension(juce::AudioProcessor& p) : processor(p) { processor.suspendProcessing(true); }
    ~ScopedSuspension() { processor.suspendProcessing(false); }
    ScopedSuspension(const ScopedSuspension&) = delete;
    ScopedSuspension& operator=(const ScopedSuspension&) = delete;
    juce::AudioProcessor& processor;
};

// ---- the "ui" object ----

using yemt::isJsonNumber;
using yemt::kLoopModeKeys;
using yemt::kLoopNumberKeysHead;
using yemt::kLoopNumberKeysTail;
using yemt::readBoolProperty;
using yemt::readModeProperty;

// The processor side's reading of a "ui" object: defaults of a fresh loop
// (MIDI channel mode 1 for the first entry), the clamps of the format.
V readLoopUi(const juce::var& ui, int entryIndex)
{
    V v;
    v.midiChannelMode = entryIndex == 0 ? 1 : 0;
    for (const auto& k : kLoopNumberKeysHead)
        v.*(k.field) = yemt::readNumberProperty(ui, k.archiveKey, v.*(k.field));
    v.bufferKeepFilterCutoffHz = yemt::clampKeepFilterCutoffHz(v.bufferKeepFilterCutoffHz);
    v.tapeStopMode = readModeProperty(ui, "tapeStopMode", 3, 0);
    for (const auto& k : kLoopNumberKeysTail)
        v.*(k.field) = yemt::readNumberProperty(ui, k.archiveKey, v.*(k.field));
    for (const auto& k : kLoopModeKeys)
        v.*(k.field) = readModeProperty(ui, k.archiveKey, k.hi, v.*(k.field));
    const double live = yemt::readNumberProperty(ui, "inputLivePercent", 100.0);
    v.inputLivePercent = std::isnan(live) ? 100.0 : juce::jlimit(0.0, 100.0, live);
    v.dawSyncEnabled = readBoolProperty(ui, "dawSyncEnabled", false);
    if (const auto* inputs = ui.getProperty("loopInputPercentByLoopNumber", {}).getArray()) {
        const int n = std::min(inputs->size(), 16);
        for (int i = 0; i < n; ++i) {
            const auto& x = inputs->getReference(i);
            if (isJsonNumber(x) && !std::isnan(static_cast<double>(x)))
                v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                    juce::jlimit(0.0, 100.0, static_cast<double>(x));
        }
    }
    return v;
}

juce::var percentArray(const std::array<double, 16>& values)
{
    juce::Array<juce::var> out;
    for (double x : values)
        out.add(x);
    return out;
}

// A loop number 1..16 from a number property, else none.
std::optional<int> readLoopNumber(const juce::var& object)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !isJsonNumber(o->getProperty("loopNumber")))
        return std::nullopt;
    const double n = std::trunc(static_cast<double>(o->getProperty("loopNumber")));
    if (!(n >= 1.0 && n <= 16.0))
        return std::nullopt;
    return static_cast<int>(n);
}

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
    return juce::String(index).paddedLeft('0', 3);
}

// The WAV of the format (44-byte header, interleaved little-endian floats),
// streamed straight into its archive entry.
bool writeStereoFloatWav(ZipArchiveWriter& zip, const juce::String& name, const double* left, const double* right,
                         std::uint32_t frames, std::uint32_t sampleRate)
{
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * 8u;
    if (dataBytes + 36u > std::numeric_limits<std::uint32_t>::max() || !zip.beginStored(name, dataBytes + 44u))
        return false;
    juce::MemoryOutputStream header(44);
    header.write("RIFF", 4);
    header.writeInt(static_cast<int>(dataBytes + 36u));
    header.write("WAVEfmt ", 8);
    header.writeInt(16);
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

juce::var engineObject(const yemt::StateLoopHeader& h)
{
    const auto u = [](std::int32_t v) { return static_cast<juce::int64>(static_cast<std::uint32_t>(v)); };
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
    const auto text = juce::JSON::toString(value, true, 15);
    return zip.addDeflated(name, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// ---- loading ----

// The entry's bytes, read through a count that stops at the cap and at its
// declared size: a deflate bomb or a lying directory never gets past either.
enum class EntryRead { ok, missing, tooLarge, broken };

EntryRead readEntry(juce::ZipFile& zip, const juce::String& name, std::size_t cap, juce::MemoryBlock& out)
{
    out.reset();
    const int index = zip.getIndexOfFileName(name, false);
    const auto* entry = index >= 0 ? zip.getEntry(index) : nullptr;
    if (entry == nullptr || entry->filename != name)
        return EntryRead::missing;
    const auto declared = static_cast<std::uint64_t>(entry->uncompressedSize);
    if (declared > cap)
        return EntryRead::tooLarge;
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return EntryRead::missing;
    try {
        out.setSize(static_cast<std::size_t>(declared), false);
    } catch (const std::bad_alloc&) {
        return EntryRead::tooLarge;
    }
    std::size_t got = 0;
    while (got < declared) {
        const int want = static_cast<int>(std::min<std::uint64_t>(declared - got, 1 << 20));
        const int n = stream->read(static_cast<char*>(out.getData()) + got, want);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    char probe = 0;
    if (got != declared || stream->read(&probe, 1) > 0) {
        out.reset();
        return EntryRead::broken;
    }
    return got == 0 ? EntryRead::missing : EntryRead::ok;
}

juce::var parseJsonEntry(juce::ZipFile& zip, const juce::String& name, std::size_t cap, bool* present)
{
    juce::MemoryBlock bytes;
    const auto read = readEntry(zip, name, cap, bytes);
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

// One manifest entry decoded and checked, ready to become a loop.
struct DecodedEntry {
    int index = 0;
    juce::AudioBuffer<float> audio; // 2 channels
    yemt::LoopSnapshotImport positions;
    std::optional<int> loopNumber;
    juce::var ui;
};

bool importPositionsValid(const yemt::LoopSnapshotImport& p)
{
    // The engine's own rule, checked before anything changes.
    const auto cs = p.contentStartFrame, ce = p.contentEndFrame, ls = p.loopStartFrame, le = p.loopEndFrame;
    if (p.frames == 0 || p.sampleRateHz == 0 || cs >= ce || !(cs <= ls && ls < le && le <= ce))
        return false;
    return ce <= p.frames || ce - cs == p.frames;
}

} // namespace

// ---------------------------------------------------------------------------

bool SessionArchive::readUInt32(const juce::var& value, std::uint32_t& out)
{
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

juce::var SessionArchive::makeLoopUiJson(const std::optional<yemt::LoopState>& loopState, int midiChannelMode,
                                         int loopNumber)
{
    V v;
    v.loopLengthSeconds = loopState ? loopState->windowLengthSeconds : 0.0;
    v.playbackRate = loopState ? loopState->rate : 1.0;
    v.midiChannelMode = midiChannelMode;
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    for (const auto& k : kLoopNumberKeysHead)
        o->setProperty(k.archiveKey, v.*(k.field));
    o->setProperty("tapeStopMode", 0);
    for (const auto& k : kLoopNumberKeysTail)
        o->setProperty(k.archiveKey, v.*(k.field));
    for (const auto& k : kLoopModeKeys)
        o->setProperty(k.archiveKey, static_cast<int>(v.*(k.field)));
    o->setProperty("inputLivePercent", v.inputLivePercent);
    o->setProperty("dawSyncEnabled", false);
    o->setProperty("loopNumber", loopNumber);
    o->setProperty("loopInputPercentByLoopNumber", percentArray(v.loopInputPercentByLoopNumber));
    o->setProperty("isPlaying", loopState ? loopState->playing != 0 : false);
    o->setProperty("isRecording", loopState ? loopState->recording != 0 : false);
    return holder;
}

bool SessionArchive::save(YEMTProcessor& processor, const juce::File& targetFile, const SaveRequest& request,
                          juce::String* errorText)
{
    const auto fail = [&](const juce::String& why) {
        if (errorText != nullptr)
            *errorText = why;
        return false;
    };
    if (!processor.isEngineReady())
        return fail("Engine loop is not ready");
    if (!targetFile.hasFileExtension(".zip") || !targetFile.getParentDirectory().createDirectory().wasOk())
        return fail("Invalid archive path");

    const auto handles = processor.getVoiceHandles();
    const auto date = juce::Time::getCurrentTime().formatted("%Y-%m-%d");
    // The archive is written beside the target and replaces it only when
    // complete; the temporary file goes whatever happens.
    juce::TemporaryFile temporary(targetFile);
    try {
        auto out = std::make_unique<juce::FileOutputStream>(temporary.getFile(), 1 << 16);
        if (!out->openedOk())
            return fail("Failed to write zip archive");
        ZipArchiveWriter zip(*out);

        // One copy pair of the longest loop.
        std::size_t largest = 0;
        for (const auto id : handles)
            if (const auto* l = processor.getLoopBuffer(id, 0))
                largest = std::max(largest, l->size());
        std::vector<double> copyLeft(largest), copyRight(largest);

        auto* manifest = new juce::DynamicObject();
        juce::var manifestHolder(manifest);
        manifest->setProperty("schemaVersion", 2);
        manifest->setProperty("createdLocalDate", date);
        manifest->setProperty("loopCount", static_cast<int>(handles.size()));
        manifest->setProperty("globalStatePath", "session_global.json");
        juce::Array<juce::var> loops;
        int selected = -1;

        for (std::size_t k = 0; k < handles.size(); ++k) {
            const auto id = handles[k];
            const int position = static_cast<int>(k);
            const int loopNumber = processor.getLoopNumber(id).value_or(position + 1);
            const auto stem = entryStem(position);
            const auto wavName = "loops/" + stem + ".wav";
            const auto jsonName = "loops/" + stem + ".json";

            // The audio and its ranges at one block boundary, copied while the
            // audio plays; a loop the grid deletes or replaces meanwhile fails.
            yemt::StateLoopHeader header;
            const bool captured =
                processor.copyLoopAtBlockBoundary(id, copyLeft.data(), copyRight.data(), copyLeft.size(), header);
            std::optional<yemt::LoopState> state;
            if (captured)
                if (const auto s = processor.getEngine().loopState(id); s.status == yemt::EngineStatus::ok)
                    state = s;
            if (!captured)
                return fail("Failed to export loop snapshot (status code "
                            + juce::String(static_cast<int>(yemt::EngineStatus::invalid_voice_id)) + ")");
            // Audio is stored: deflate gains under a tenth on recorded sound
            // and would hold the message thread for tens of seconds.
            if (!writeStereoFloatWav(zip, wavName, copyLeft.data(), copyRight.data(), header.frameCount,
                                     static_cast<std::uint32_t>(header.sampleRateHz))) {
                if (zip.tooLarge())
                    return fail("The session is too large for one archive (4 GiB)");
                if (!out->getStatus().wasOk())
                    return fail("Failed to write zip archive");
                return fail("Failed to export loop snapshot (status code "
                            + juce::String(static_cast<int>(yemt::EngineStatus::invalid_argument)) + ")");
            }

            const auto key = juce::String(static_cast<juce::int64>(yemt::loopIdKey(id)));
            juce::var ui;
            if (const auto* map = request.loopUi.getDynamicObject();
                map != nullptr && map->hasProperty(key) && isObject(map->getProperty(key)))
                ui = cloneObject(map->getProperty(key));
            else
                ui = makeLoopUiJson(state, position == 0 ? 1 : 0, loopNumber);
            auto* uiObject = ui.getDynamicObject();
            uiObject->setProperty("loopNumber", loopNumber);
            const auto parameters = processor.getLoopParameters(id);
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
                return fail("Failed to write loop archive JSON");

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
            std::vector<double>().swap(copyLeft);
            std::vector<double>().swap(copyRight);
        }
        manifest->setProperty("selectedLoopIndex", selected);
        manifest->setProperty("loops", loops);

        const auto global =
            isObject(request.globalUi) ? cloneObject(request.globalUi) : juce::var(new juce::DynamicObject());
        if (!addJsonEntry(zip, "session_global.json", global) || !addJsonEntry(zip, "manifest.json", manifestHolder))
            return fail("Failed to write archive manifest");
        if (!zip.finish())
            return fail(zip.tooLarge() ? "The session is too large for one archive (4 GiB)"
                                       : "Failed to write zip archive");
        out->flush();
        const bool written = out->getStatus().wasOk();
        out.reset();
        if (!written || !temporary.overwriteTargetFileWithTemporary())
            return fail("Failed to write zip archive");
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to save the session");
    }
    return true;
}

bool SessionArchive::load(YEMTProcessor& processor, const juce::File& archiveFile, LoadResult& result)
{
    return load(processor, archiveFile, result, Limits());
}

bool SessionArchive::load(YEMTProcessor& processor, const juce::File& archiveFile, LoadResult& result,
                          const Limits& limits)
{
    result = LoadResult{};
    const auto fail = [&result](const juce::String& why) {
        result.error = why;
        return false;
    };
    if (!processor.isEngineReady())
        return fail("Engine loop is not ready");
    if (!archiveFile.existsAsFile())
        return fail("Archive file does not exist");

    juce::ZipFile zip(archiveFile);
    bool present = false;
    const auto manifest = parseJsonEntry(zip, "manifest.json", limits.maxJsonEntryBytes, &present);
    if (!present)
        return fail("Missing manifest.json");
    if (!isObject(manifest))
        return fail("Invalid manifest.json");
    std::uint32_t schema = 0;
    if (!readUInt32(manifest.getProperty("schemaVersion", {}), schema))
        return fail("Manifest schemaVersion is missing or invalid");
    if (schema != 1 && schema != 2)
        return fail("Unsupported manifest schema version");
    const auto* entries = manifest.getProperty("loops", {}).getArray();
    if (entries == nullptr)
        return fail("Manifest loops array is missing");

    const auto& globalPath = manifest.getProperty("globalStatePath", {});
    const auto global = parseJsonEntry(zip, globalPath.isString() ? globalPath.toString() : "session_global.json",
                                       limits.maxJsonEntryBytes, nullptr);
    result.globalUi = isObject(global) ? global : juce::var(new juce::DynamicObject());
    result.loopUi = juce::var(new juce::DynamicObject());
    result.requestedLoopCount = entries->size();

    // Every entry decoded and checked before the session changes.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<DecodedEntry> decoded;
    const std::size_t maxWavBytes = static_cast<std::size_t>(limits.maxLoopFrames) * 8u + 65536u;
    for (int i = 0; i < entries->size(); ++i) {
        const auto failEntry = [&result, i](const char* text) { result.errors.add("loop[" + juce::String(i) + text); };
        if (static_cast<int>(decoded.size()) >= 16) {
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
        try {
            juce::MemoryBlock wavBytes;
            const auto wavRead = readEntry(zip, wavPath, maxWavBytes, wavBytes);
            if (wavRead == EntryRead::tooLarge) {
                failEntry("]: wav entry too large");
                continue;
            }
            if (wavRead != EntryRead::ok) {
                failEntry(wavRead == EntryRead::broken ? "]: unreadable wav data" : "]: missing wav entry");
                continue;
            }
            bool jsonPresent = false;
            const auto json = parseJsonEntry(zip, jsonPath, limits.maxJsonEntryBytes, &jsonPresent);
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
            source = rate;
            const auto* engineObj = engineMeta.getDynamicObject();
            if (engineObj->hasProperty("sourceSampleRateHz") && !engineObj->getProperty("sourceSampleRateHz").isVoid()
                && !readUInt32(engineObj->getProperty("sourceSampleRateHz"), source)) {
                failEntry("]: invalid sourceSampleRateHz");
                continue;
            }

            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
                std::make_unique<juce::MemoryInputStream>(wavBytes.getData(), wavBytes.getSize(), false)));
            if (reader == nullptr || reader->numChannels < 1) {
                failEntry("]: unreadable wav data");
                continue;
            }
            // No more frames than the entry's bytes can hold (a 60-byte header
            // may claim billions), and never more than the longest loop.
            const auto bytesPerFrame =
                std::max<std::uint64_t>(1, reader->numChannels * std::max(1u, reader->bitsPerSample / 8u));
            const auto length = reader->lengthInSamples;
            if (length < 1 || length > 2147483647 || static_cast<std::uint64_t>(length) > limits.maxLoopFrames
                || static_cast<std::uint64_t>(length) > wavBytes.getSize() / bytesPerFrame) {
                failEntry("]: wav length out of range");
                continue;
            }
            DecodedEntry d;
            d.index = i;
            const int frames = static_cast<int>(length);
            d.audio.setSize(2, frames, false, false, false);
            if (!reader->read(&d.audio, 0, frames, 0, true, reader->numChannels > 1)) {
                failEntry("]: failed to decode wav");
                continue;
            }
            if (reader->numChannels == 1)
                d.audio.copyFrom(1, 0, d.audio, 0, 0, frames);
            // A non-finite sample would poison every filter and the shared reverb.
            for (int ch = 0; ch < 2; ++ch) {
                auto* s = d.audio.getWritePointer(ch);
                for (int f = 0; f < frames; ++f)
                    if (!std::isfinite(s[f]))
                        s[f] = 0.0f;
            }
            d.positions.frames = static_cast<std::uint32_t>(frames);
            d.positions.loopStartFrame = ls;
            d.positions.loopEndFrame = le;
            d.positions.contentStartFrame = rs;
            d.positions.contentEndFrame = re;
            d.positions.sampleRateHz = rate;
            d.positions.sourceSampleRateHz = source;
            if (!importPositionsValid(d.positions) || (source == 0 && rate == 0)) {
                failEntry("]: engine rejected dump");
                continue;
            }
            d.loopNumber = readLoopNumber(ui);
            if (!d.loopNumber)
                d.loopNumber = readLoopNumber(element);
            d.ui = ui;
            decoded.push_back(std::move(d));
        } catch (const std::bad_alloc&) {
            failEntry("]: failed to allocate loop");
        }
    }

    if (decoded.empty() && entries->size() > 0)
        return fail("No loop of the archive could be loaded; the session was left as it was ("
                    + result.errors.joinIntoString(" | ") + ")");

    // One scratch pair for the engine's import, made before anything goes.
    std::size_t largest = 0;
    for (const auto& d : decoded)
        largest = std::max<std::size_t>(largest, d.positions.frames);
    std::vector<double> scratchLeft, scratchRight;
    try {
        scratchLeft.resize(largest);
        scratchRight.resize(largest);
    } catch (const std::bad_alloc&) {
        return fail("Not enough memory to load the session; the session was left as it was");
    }

    std::vector<std::optional<yemt::VoiceHandle>> produced(static_cast<std::size_t>(entries->size()));
    {
        const ScopedSuspension suspended(processor);
        processor.removeAllLoops();
        for (auto& d : decoded) {
            const auto failEntry = [&result, &d](const char* text) {
                result.errors.add("loop[" + juce::String(d.index) + text);
            };
            std::optional<yemt::VoiceHandle> id;
            try {
                juce::String status;
                if (d.loopNumber)
                    id = processor.createLoop(d.positions.frames, &status, std::nullopt, std::nullopt, d.loopNumber);
                if (!id)
                    id = processor.createLoop(d.positions.frames, &status, std::nullopt, std::nullopt, std::nullopt);
            } catch (const std::bad_alloc&) {
                id.reset();
            }
            if (!id) {
                failEntry("]: failed to allocate loop");
                continue;
            }
            const auto frames = d.positions.frames;
            const float* l = d.audio.getReadPointer(0);
            const float* r = d.audio.getReadPointer(1);
            for (std::uint32_t f = 0; f < frames; ++f) {
                scratchLeft[f] = l[f];
                scratchRight[f] = r[f];
            }
            d.audio.setSize(0, 0);
            auto import = d.positions;
            import.left = scratchLeft.data();
            import.right = scratchRight.data();
            if (processor.getEngine().importLoopSnapshot(*id, import) != yemt::EngineStatus::ok) {
                processor.discardLoop(*id, true);
                failEntry("]: engine rejected dump");
                continue;
            }
            if (isObject(d.ui)) {
                const auto values = readLoopUi(d.ui, d.index);
                processor.applyLoopControlsToEngine(*id, values, yemt::WindowChange::startAndLength, true, nullptr);
                processor.setLoopControlState(*id, yemt::makeDefaultLoopControlState(values));
                // A loop saved mid-take comes back stopped: recording at once
                // would overdub whatever the input carries onto the loaded audio.
                const bool playing = readBoolProperty(d.ui, "isPlaying", false);
                processor.forceRecordOff(*id);
                processor.getEngine().applyTransport(*id, playing ? yemt::TransportAction::Play
                                                                  : yemt::TransportAction::Stop);
                auto copy = cloneObject(d.ui);
                auto* o = copy.getDynamicObject();
                o->setProperty("loopNumber", processor.getLoopNumber(*id).value_or(d.index + 1));
                if (!o->hasProperty("inputLivePercent"))
                    o->setProperty("inputLivePercent", values.inputLivePercent);
                if (!o->hasProperty("loopInputPercentByLoopNumber"))
                    o->setProperty("loopInputPercentByLoopNumber", percentArray(values.loopInputPercentByLoopNumber));
                result.loopUi.getDynamicObject()->setProperty(
                    juce::String(static_cast<juce::int64>(yemt::loopIdKey(*id))), copy);
            }
            produced[static_cast<std::size_t>(d.index)] = id;
            ++result.loadedLoopCount;
        }
        processor.sortLoopRecords();
        processor.drainAndPublishControlState();
        processor.reapplyLoopRouting();
    }

    const auto& selectedVar = manifest.getProperty("selectedLoopIndex", {});
    if (isJsonNumber(selectedVar)) {
        const double k = std::trunc(static_cast<double>(selectedVar));
        if (k >= 0.0 && k < static_cast<double>(produced.size()) && produced[static_cast<std::size_t>(k)])
            result.selectedLoopId = produced[static_cast<std::size_t>(k)];
    }
    if (!result.selectedLoopId)
        for (const auto& p : produced)
            if (p) {
                result.selectedLoopId = p;
                break;
            }
    return true;
}

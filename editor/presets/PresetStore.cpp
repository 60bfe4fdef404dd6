/*
 * Turns preset slots into JSON text and back, driven by the parameter tables, so that reader and
 * writer visit the same rows. Reading starts from a full set of default slots: an entry that
 * parses replaces the default at its position, one that does not leaves it there and marks the
 * read unclean. The caller hands that mark back when writing, and the old file is then copied
 * aside before it is replaced. The loop value functions also serve session archives, which use
 * other keys, so a change to them reaches both formats.
 */
#include "editor/presets/PresetStore.h"

#include "engine/Clamp.h"
#include "processor/control/ValueRanges.h"
#include "processor/files/BoundedJsonReader.h"
#include "processor/files/DurableFile.h"
#include "processor/files/SettingsDirectory.h"

#include <cmath>
#include <filesystem>

namespace yemt {

namespace {

// One table row serves both formats, so a new parameter needs both of its keys filled in.
const char* keyOf(const LoopParameterDescriptor& p, LoopValueKeys keys)
{
    return keys == LoopValueKeys::preset ? p.presetKey : p.archiveKey;
}

} // namespace

void writeLoopValues(juce::DynamicObject& o, const LoopControlValues& v, LoopValueKeys keys)
{
    // The table holds member pointers: each row picks its own field out of v, and the row's kind
    // says which of the pointers is the one to use.
    for (const auto& p : kLoopParameters)
        switch (p.kind) {
        case StoredKind::number: o.setProperty(keyOf(p, keys), v.*(p.number)); break;
        case StoredKind::mode: o.setProperty(keyOf(p, keys), static_cast<int>(p.mode.read(v))); break;
        case StoredKind::flag: o.setProperty(keyOf(p, keys), v.*(p.flag)); break;
        }
}

// The value already in v is the fallback for its own key, so a missing key or one of the wrong
// type leaves it alone. The caller therefore decides the defaults by what it puts in v first.
void readLoopValues(const juce::var& o, LoopControlValues& v, LoopValueKeys keys)
{
    for (const auto& p : kLoopParameters) {
        const auto* key = keyOf(p, keys);
        switch (p.kind) {
        case StoredKind::number: v.*(p.number) = readNumberProperty(o, key, v.*(p.number)); break;
        case StoredKind::mode:
            // With a range up to 3, a stored 2.9 becomes 2 and a stored 8 becomes 3.
            p.mode.write(v, readModeProperty(o, key, static_cast<int>(p.range.max), p.mode.read(v)));
            break;
        case StoredKind::flag: v.*(p.flag) = readBoolProperty(o, key, v.*(p.flag)); break;
        }
    }
    v.bufferKeepFilterCutoffHz = clampKeepFilterCutoffHz(v.bufferKeepFilterCutoffHz);
    // A NaN is left in place for the caller to settle: parsePresetLoop turns it into 100, a
    // session archive's reader puts back the value from before.
    if (!std::isnan(v.inputLivePercent))
        v.inputLivePercent = juce::jlimit(0.0, 100.0, v.inputLivePercent);
}

namespace {

// The globals in the order "presets.json" keeps them: the modes, the
// switches, the record threshold, the tempo, the levels, the reverb.
template <typename F>
void forEachPresetGlobal(F&& f)
{
    // Visits the rows of one kind, in table order, and of one group when a group is given.
    const auto pass = [&f](StoredKind kind, std::optional<GlobalGroup> group) {
        for (const auto& g : kGlobalSettings)
            if (g.kind == kind && (!group || g.group == *group))
                f(g);
    };
    pass(StoredKind::mode, std::nullopt);
    pass(StoredKind::flag, std::nullopt);
    // A number row whose group is not in this list is neither written nor read, so a new group has
    // to be added here.
    for (const auto group : {GlobalGroup::record, GlobalGroup::tempo, GlobalGroup::level, GlobalGroup::reverb})
        pass(StoredKind::number, group);
}

// NaN has to be caught first, since it compares false with both limits and would pass through the
// clamp.
double clampPercent(double x, double fallback)
{
    return std::isnan(x) ? fallback : juce::jlimit(0.0, 100.0, x);
}

PresetLoop parsePresetLoop(const juce::var& o)
{
    // Starts from a fresh loop, so whatever the object lacks keeps that loop's value.
    PresetLoop loop = initPresetLoop();
    auto& v = loop.values;
    // A buffer no loop of a saved preset had (none, or past the longest the
    // footer's window needs) is a fresh loop's: a preset is applied at every
    // start, and sixteen buffers of the longest kind would hold it for seconds.
    const double seconds = readNumberProperty(o, "allocation_seconds", loop.allocationSeconds);
    // Out of range means 60 seconds, not the nearest limit: 700 gives 60, not 620. NaN fails both
    // comparisons and gives 60 too.
    loop.allocationSeconds = seconds > 0.0 && seconds <= kPresetMaxAllocationSeconds ? seconds : 60.0;
    readLoopValues(o, v, LoopValueKeys::preset);
    v.inputLivePercent = clampPercent(v.inputLivePercent, 100.0);
    if (const auto* inputs = o.getProperty("loop_input_percent_by_loop_number", {}).getArray()) {
        // A shorter array leaves the remaining inputs at the fresh loop's values; elements past
        // the sixteenth are ignored, as the target has no place for them.
        const int n = std::min(inputs->size(), 16);
        for (int i = 0; i < n; ++i) {
            const auto& x = inputs->getReference(i);
            // An element that is not a number counts as 0 and still takes up its position, so the
            // inputs after it stay with their own loop numbers.
            v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                isJsonNumber(x) ? clampPercent(static_cast<double>(x), 0.0) : 0.0;
        }
    }
    // Nothing a footer could not set, and a window inside the loop's buffer,
    // so the processor never refuses a loop of a preset over its values.
    limitLoopControlValues(v, initPresetLoop().values, loop.allocationSeconds);
    return loop;
}

juce::var presetLoopToJson(const PresetLoop& loop)
{
    const auto& v = loop.values;
    auto* o = new juce::DynamicObject();
    // The var takes the reference-counted object over at once, so it is freed on any way out.
    juce::var holder(o);
    o->setProperty("allocation_seconds", loop.allocationSeconds);
    writeLoopValues(*o, v, LoopValueKeys::preset);
    juce::Array<juce::var> inputs;
    for (double x : v.loopInputPercentByLoopNumber)
        inputs.add(x);
    o->setProperty("loop_input_percent_by_loop_number", inputs);
    return holder;
}

BoundedJsonLimits presetsLimits()
{
    // 16 slots of 16 loops of about 1.2 KB each: far below this.
    BoundedJsonLimits limits;
    // All 256 loops at 1.2 KB come to about 307 KB.
    limits.maxBytes = 8u * 1024u * 1024u;
    // The file itself nests five deep: the slots, a slot, its loops, a loop and that loop's
    // inputs.
    limits.maxNestingDepth = 16;
    return limits;
}

bool isRegularFile(const juce::File& file)
{
    // With an error code the check does not throw; a path that cannot be examined counts as not
    // regular.
    std::error_code error;
    return std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error);
}

// Where a file that did not load cleanly is kept before a save replaces it.
juce::File keptCopyOf(const juce::File& file)
{
    return file.getSiblingFile(file.getFileName() + ".bak");
}

// What the musician reads about a file that did not load cleanly: what was
// wrong, what the slots hold instead, and that the file is not lost.
juce::String uncleanFileText(const juce::File& file, const juce::String& what)
{
    // The text passed in follows the closing quote directly, so it brings its own leading space or
    // colon.
    juce::String text = "\"" + file.getFileName() + "\"" + what + ".";
    // The two endings match what writePresetsFile does with an unclean file: it copies a regular
    // one aside, and refuses to write over anything else.
    if (isRegularFile(file))
        text << " It stays as it is until a preset is saved, which first keeps it as \""
             << keptCopyOf(file).getFileName() << "\".";
    else
        text << " It is not a file presets can be saved over: saving a preset will fail until it is moved away.";
    return text;
}

// Every slot is filled, so readPresetsFile can assign by position and need not add the ones a
// short file lacks.
std::vector<Preset> defaultSlots()
{
    std::vector<Preset> slots;
    slots.reserve(kPresetSlotCount);
    for (int i = 0; i < kPresetSlotCount; ++i) {
        auto preset = initPresetGlobals();
        preset.name = defaultPresetName(i);
        preset.loops.push_back(initPresetLoop());
        slots.push_back(std::move(preset));
    }
    return slots;
}

} // namespace

juce::String defaultPresetName(int index)
{
    // Index 0 gives "Preset 01"; a negative index gives that too.
    return juce::String::formatted("Preset %02d", std::max(index + 1, 1));
}

// The loops stay empty: the caller adds them, and a slot in use should have at least one.
Preset initPresetGlobals()
{
    return {};
}

PresetLoop initPresetLoop()
{
    PresetLoop loop;
    loop.allocationSeconds = 60.0;
    loop.values = LoopControlValues{};
    return loop;
}

// A bool var would convert to 0 or 1 without complaint, so the type is checked before any
// conversion.
bool isJsonNumber(const juce::var& v)
{
    return v.isDouble() || v.isInt() || v.isInt64();
}

bool readBoolProperty(const juce::var& object, const juce::Identifier& key, bool fallback)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !o->hasProperty(key))
        return fallback;
    const auto& v = o->getProperty(key);
    // A number is not taken for a switch: a stored 1 gives the fallback, not true.
    return v.isBool() ? static_cast<bool>(v) : fallback;
}

int readModeProperty(const juce::var& object, const juce::Identifier& key, int hi, int fallback)
{
    const double x = readNumberProperty(object, key, static_cast<double>(fallback));
    if (std::isnan(x))
        return fallback;
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined. A fallback used for a missing key passes through it as well.
    return static_cast<int>(juce::jlimit(0.0, static_cast<double>(hi), std::trunc(x)));
}

// Checks the type only. NaN and values out of range come back as they are, for the caller to
// limit.
double readNumberProperty(const juce::var& object, const juce::Identifier& key, double fallback)
{
    const auto* o = object.getDynamicObject();
    if (o == nullptr || !o->hasProperty(key))
        return fallback;
    const auto& v = o->getProperty(key);
    return isJsonNumber(v) ? static_cast<double>(v) : fallback;
}

// A wrong structure (no "global" object, no "loops" array, a loop that is not an object) rejects
// the whole slot, while a wrong single value only takes its fallback.
std::optional<Preset> parsePreset(const juce::var& entry, int index)
{
    if (entry.getDynamicObject() == nullptr || entry.isArray())
        return std::nullopt;
    Preset preset = initPresetGlobals();
    const auto& name = entry.getProperty("name", {});
    preset.name = name.isString() ? name.toString() : defaultPresetName(index);

    const auto& global = entry.getProperty("global", {});
    if (global.getDynamicObject() == nullptr || global.isArray())
        return std::nullopt;
    // Levels, tempo and reverb inside the ranges the footer offers; a value
    // that is not finite takes a fresh preset's.
    static const Preset fresh;
    forEachPresetGlobal([&](const GlobalSettingDescriptor& g) {
        switch (g.kind) {
        case StoredKind::number:
            preset.*(g.appliedNumber) = limitToParamRange(
                g.id, readNumberProperty(global, g.presetKey, fresh.*(g.appliedNumber)), fresh.*(g.appliedNumber));
            break;
        case StoredKind::mode:
            // A missing mode is 0 and a missing flag below is false, whatever a fresh preset has;
            // only the numbers fall back to the fresh preset.
            preset.*(g.appliedMode) =
                static_cast<std::uint8_t>(readModeProperty(global, g.presetKey, static_cast<int>(g.range.max), 0));
            break;
        case StoredKind::flag: preset.*(g.appliedFlag) = readBoolProperty(global, g.presetKey, false); break;
        }
    });

    const auto* loops = entry.getProperty("loops", {}).getArray();
    if (loops == nullptr)
        return std::nullopt;
    // Checks all the loops before any is parsed, also those past the limit: a seventeenth that is
    // a string still rejects the slot.
    for (const auto& loop : *loops)
        if (loop.getDynamicObject() == nullptr || loop.isArray())
            return std::nullopt;
    if (loops->size() > kPresetMaxLoops)
        juce::Logger::writeToLog("[presets] preset[" + juce::String(index) + "] holds " + juce::String(loops->size())
                                 + " loops; reading the first " + juce::String(kPresetMaxLoops));
    const int n = std::min(loops->size(), kPresetMaxLoops);
    for (int i = 0; i < n; ++i)
        preset.loops.push_back(parsePresetLoop(loops->getReference(i)));
    // The loops may be empty here; readPresetsFile then adds a fresh one.
    return preset;
}

juce::var presetToJson(const Preset& preset)
{
    auto* global = new juce::DynamicObject();
    juce::var globalHolder(global);
    forEachPresetGlobal([&](const GlobalSettingDescriptor& g) {
        switch (g.kind) {
        case StoredKind::number: global->setProperty(g.presetKey, preset.*(g.appliedNumber)); break;
        case StoredKind::mode:
            // Limited as on reading, so a mode past its range is stored as the value it would be
            // read back as.
            global->setProperty(g.presetKey, std::min<int>(preset.*(g.appliedMode), static_cast<int>(g.range.max)));
            break;
        case StoredKind::flag: global->setProperty(g.presetKey, preset.*(g.appliedFlag)); break;
        }
    });

    juce::Array<juce::var> loops;
    for (const auto& loop : preset.loops)
        loops.add(presetLoopToJson(loop));

    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    o->setProperty("name", preset.name);
    o->setProperty("global", globalHolder);
    o->setProperty("loops", loops);
    return holder;
}

juce::File presetsFile()
{
    return getSettingsDirectory().getChildFile("presets.json");
}

PresetsRead readPresetsFile(const juce::File& file)
{
    PresetsRead result;
    // Every early return below thus hands back a complete set of slots.
    result.slots = defaultSlots();
    const auto path = file.getFullPathName();
    // A missing file is the normal first start: it is not unclean, and there is nothing to keep.
    if (!file.existsAsFile()) {
        juce::Logger::writeToLog("[presets][debug] presets file not found, using defaults: " + path);
        return result;
    }
    // The check comes before the file is opened, since reading something like a named pipe could
    // block the message thread.
    const auto parsed =
        isRegularFile(file) ? readBoundedJsonFile(file, presetsLimits()) : BoundedJsonResult{"not a regular file", {}};
    // Null both when the reader failed and when the root is something other than an array; the
    // texts below tell the two apart.
    const auto* entries = parsed.ok() ? parsed.value.getArray() : nullptr;
    if (entries == nullptr) {
        result.unclean = true;
        juce::Logger::writeToLog("[presets] invalid JSON root, expected array: " + path
                                 + (parsed.ok() ? juce::String() : " (" + parsed.error + ")"));
        result.problem = uncleanFileText(
            file, " could not be read (" + (parsed.ok() ? juce::String("it holds no list of presets") : parsed.error)
                      + "), so every preset is the default");
        return result;
    }
    juce::Logger::writeToLog("[presets][debug] loaded presets file: " + path
                             + " entries=" + juce::String(entries->size()));
    // Fewer entries than slots is not an error: the remaining slots stay default and the read
    // stays clean.
    const int n = std::min(entries->size(), kPresetSlotCount);
    juce::StringArray malformed;
    for (int j = 0; j < n; ++j) {
        auto preset = parsePreset(entries->getReference(j), j);
        if (!preset) {
            result.unclean = true;
            juce::Logger::writeToLog("[presets] skipped malformed preset[" + juce::String(j) + "]");
            // Counted from 1, as the slot names are.
            malformed.add(juce::String(j + 1));
            continue;
        }
        // The name stored in the file gives way to the slot's position, so an entry moved by hand
        // takes the name of its new place.
        preset->name = defaultPresetName(j);
        if (preset->loops.empty())
            preset->loops.push_back(initPresetLoop());
        result.slots[static_cast<std::size_t>(j)] = std::move(*preset);
    }
    // Up to two remarks are joined with a semicolon. Entries 3 and 7 malformed give "presets 3, 7
    // could not be read (they are the defaults)".
    juce::StringArray what;
    if (!malformed.isEmpty())
        what.add((malformed.size() == 1 ? "preset " : "presets ") + malformed.joinIntoString(", ")
                 + " could not be read (" + (malformed.size() == 1 ? "it is the default" : "they are the defaults")
                 + ")");
    if (entries->size() > kPresetSlotCount) {
        // Only the kept copy will hold the extra entries once a save has replaced the file.
        result.unclean = true;
        juce::Logger::writeToLog("[presets] ignoring extra entries beyond " + juce::String(kPresetSlotCount));
        what.add("it holds " + juce::String(entries->size()) + " presets; the " + juce::String(kPresetSlotCount)
                 + " slots take the first " + juce::String(kPresetSlotCount));
    }
    if (!what.isEmpty())
        result.problem = uncleanFileText(file, ": " + what.joinIntoString("; "));
    return result;
}

bool writePresetsFile(const juce::File& file, const std::vector<Preset>& slots, bool keepUncleanFile)
{
    const auto path = file.getFullPathName();
    if (keepUncleanFile && file.existsAsFile()) {
        const auto backup = keptCopyOf(file);
        juce::String why = "not a regular file";
        // The tests stop at the first that fails, so the preset reason stands when the file is not
        // regular; otherwise the copy has its own reason to report.
        if (!isRegularFile(file) || !copyFileDurably(file, backup, &why)) {
            juce::Logger::writeToLog("[presets] could not keep the unreadable " + path + " as " + backup.getFileName()
                                     + " (" + why + "); not writing");
            return false;
        }
        juce::Logger::writeToLog("[presets] kept the file that did not load cleanly as " + backup.getFullPathName());
    }
    juce::Array<juce::var> entries;
    for (const auto& slot : slots)
        entries.add(presetToJson(slot));
    const auto text = juce::JSON::toString(juce::var(entries), true, 15);
    // The directory may not exist before the first save. Its result is not checked here, because
    // the write that follows fails and is reported if it is missing.
    file.getParentDirectory().createDirectory();
    juce::String why;
    if (!replaceFileWithText(file, text, "\r\n", &why)) {
        juce::Logger::writeToLog("[presets] failed writing " + path + " (" + why + ")");
        return false;
    }
    return true;
}

} // namespace yemt

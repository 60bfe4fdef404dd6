/*
 * Writes the published control state as JSON and reads it back. Both directions walk the tables
 * kGlobalSettings and kLoopParameters, so a setting's key, kind and range come from one place.
 * Reading starts from values the caller supplies, overwrites them with what the JSON holds, and
 * then limits the result, so missing or wrongly typed entries fall back instead of failing the
 * restore. Global LFO slots from older schemas are renumbered on the way in. Saved loops are
 * matched to the present ones by loop number first, then by position.
 */
#include "processor/state/StateJson.h"

#include "engine/Clamp.h"
#include "processor/control/ValueRanges.h"
#include "processor/files/BoundedJsonReader.h"

#include <cmath>

namespace yemt {

namespace {

// ---- writing ----

juce::var lfoEntry(int index, const LfoState& lfo)
{
    auto* entry = new juce::DynamicObject();
    // Takes ownership at once: the object is reference counted, and the raw pointer alone would
    // leak it if a later step threw.
    juce::var holder(entry);
    entry->setProperty("index", index);
    entry->setProperty("enabled", lfo.enabled);
    entry->setProperty("initialized", lfo.initialized);
    entry->setProperty("min", lfo.min);
    entry->setProperty("max", lfo.max);
    entry->setProperty("period", lfo.period);
    entry->setProperty("phase", lfo.phase);
    return holder;
}

// Unused slots are left out, so an entry's place in the array says nothing and each one carries
// its slot index.
template <std::size_t N>
juce::var lfoArray(const std::array<LfoState, N>& slots, std::size_t first)
{
    juce::Array<juce::var> entries;
    for (std::size_t i = first; i < N; ++i)
        if (slots[i].enabled || slots[i].initialized)
            entries.add(lfoEntry(static_cast<int>(i), slots[i]));
    return entries;
}

// Settings without a value get no key. When read back, numbers and flags then take the applied
// value.
juce::var globalObject(const ControlBlock& g)
{
    auto* object = new juce::DynamicObject();
    juce::var holder(object);
    for (const auto& p : kGlobalSettings)
        switch (p.kind) {
        case StoredKind::number:
            if (const auto& value = g.*(p.number))
                object->setProperty(p.stateKey, *value);
            break;
        case StoredKind::mode:
            // Capped at the top of the range, so a larger mode never gets into the saved text.
            if (const auto& value = g.*(p.mode))
                object->setProperty(p.stateKey, std::min(static_cast<int>(p.range.max), static_cast<int>(*value)));
            break;
        case StoredKind::flag:
            if (const auto& value = g.*(p.flag))
                object->setProperty(p.stateKey, *value);
            break;
        }
    object->setProperty("lfos", lfoArray(g.lfos, 0));
    return holder;
}

// Unlike the globals, a loop's values are not optional, so every parameter in the table gets its
// key.
juce::var loopObject(int loopNumber, const LoopControlState& s)
{
    auto* object = new juce::DynamicObject();
    juce::var holder(object);
    object->setProperty("loopNumber", loopNumber);
    for (const auto& p : kLoopParameters)
        switch (p.kind) {
        case StoredKind::number: object->setProperty(p.stateKey, s.*(p.number)); break;
        case StoredKind::mode: object->setProperty(p.stateKey, static_cast<int>(p.mode.read(s))); break;
        case StoredKind::flag: object->setProperty(p.stateKey, s.*(p.flag)); break;
        }
    juce::Array<juce::var> inputs;
    for (double percent : s.loopInputPercentByLoopNumber)
        inputs.add(percent);
    object->setProperty("loopInputPercentByLoopNumber", inputs);
    object->setProperty("lfos", lfoArray(s.lfos, 0));
    return holder;
}

// ---- reading ----

// A JSON number (integer or real) that is finite; anything else, a missing key
// included, is absent. Infinite values (1e999 parses as one) count as absent
// rather than reach a control.
std::optional<double> numberOf(const juce::var& value)
{
    // The type is tested first because a juce::var holding a bool or a string would also convert
    // to a double, and true would pass for 1.
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;
    const double d = static_cast<double>(value);
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> numberAt(const juce::var& object, const char* key)
{
    if (!object.isObject())
        return std::nullopt;
    return numberOf(object.getProperty(key, {}));
}

// Only a JSON true or false counts; a 0 or 1 gives the fallback.
bool flagAt(const juce::var& object, const char* key, bool fallback)
{
    const auto value = object.getProperty(key, {});
    return value.isBool() ? static_cast<bool>(value) : fallback;
}

// Truncated toward zero after clamping in double, so no value (1e300
// included) reaches an integer conversion out of range.
int truncatedInRange(double value, int lo, int hi)
{
    return static_cast<int>(std::trunc(juce::jlimit(static_cast<double>(lo), static_cast<double>(hi), value)));
}

// Does not check the numbers against each other or against the slot's range; both callers pass the
// result to limitLfoState for that.
LfoState readLfo(const juce::var& entry)
{
    LfoState lfo;
    lfo.enabled = flagAt(entry, "enabled", false);
    lfo.initialized = flagAt(entry, "initialized", false);
    lfo.min = numberAt(entry, "min").value_or(0.0);
    lfo.max = numberAt(entry, "max").value_or(1.0);
    lfo.period = numberAt(entry, "period").value_or(2.0);
    lfo.phase = numberAt(entry, "phase").value_or(0.0);
    return lfo;
}

// Null for a missing key or a value of another type. The array belongs to the parsed document,
// which shares it by reference count, so the pointer is good only while that document lives.
const juce::Array<juce::var>* arrayAt(const juce::var& object, const char* key)
{
    return object.getProperty(key, {}).getArray();
}

// `global` must hold an object, as the mode case uses its DynamicObject without a test. `block`
// arrives filled with the published globals; what the JSON lacks is mostly replaced by the applied
// values, not kept.
void readGlobals(const juce::var& global, int schema, const StateJsonReadContext& context, ControlBlock& block)
{
    const auto& applied = context.applied;
    for (const auto& p : kGlobalSettings)
        switch (p.kind) {
        case StoredKind::number: {
            const double value = numberAt(global, p.stateKey).value_or(applied.*(p.appliedNumber));
            block.*(p.number) = p.whole ? std::round(value) : value;
            break;
        }
        case StoredKind::mode:
            // States from before the length quantize mode keep the one in use.
            if (global.getDynamicObject()->hasProperty(p.stateKey) || p.id != ControlParamId::lengthQuantizeMode)
                block.*(p.mode) = static_cast<std::uint8_t>(
                    truncatedInRange(numberAt(global, p.stateKey).value_or(0.0), 0, static_cast<int>(p.range.max)));
            break;
        case StoredKind::flag: block.*(p.flag) = flagAt(global, p.stateKey, applied.*(p.appliedFlag)); break;
        }
    block.globalsDirty = true;

    // Only slots in use are saved, so all are reset first; otherwise an LFO running now would
    // survive a restore that does not mention it.
    block.lfos.fill(LfoState{});
    if (const auto* lfos = arrayAt(global, "lfos"))
        for (const auto& entry : *lfos) {
            if (!entry.isObject())
                continue;
            // A missing index reads as -1. One that is too large stays at or above the count,
            // since the migration only ever adds, and is dropped below.
            const int read = truncatedInRange(numberAt(entry, "index").value_or(-1.0), -1, ControlParamId::count + 100);
            // Migrated before the range test because the shift can push a slot past the end.
            const int slot = migrateGlobalLfoSlot(read, schema);
            if (slot < 0 || slot >= ControlParamId::count)
                continue;
            block.lfos[static_cast<std::size_t>(slot)] = readLfo(entry);
            // The limits depend on the slot, so the migrated number is used, not the one read from
            // the JSON.
            limitLfoState(slot, block.lfos[static_cast<std::size_t>(slot)]);
        }
    // A state from elsewhere asks for no level or setting the footer could not set.
    limitGlobalControlValues(block, applied);
}

// Starts from the defaults made from `base`, so every key that is missing or has the wrong type
// leaves its default in place.
LoopControlState readLoop(const juce::var& entry, const LoopControlValues& base, double bufferSeconds)
{
    LoopControlState state = makeDefaultLoopControlState(base);
    // The modes are clamped to their ranges: an out-of-range mode would index
    // past the engine's tables or the MIDI channel filter.
    for (const auto& p : kLoopParameters)
        switch (p.kind) {
        case StoredKind::number: state.*(p.number) = numberAt(entry, p.stateKey).value_or(state.*(p.number)); break;
        case StoredKind::mode:
            if (const auto n = numberAt(entry, p.stateKey))
                p.mode.write(state, truncatedInRange(*n, 0, static_cast<int>(p.range.max)));
            break;
        case StoredKind::flag: state.*(p.flag) = flagAt(entry, p.stateKey, state.*(p.flag)); break;
        }
    state.bufferKeepFilterCutoffHz = clampKeepFilterCutoffHz(state.bufferKeepFilterCutoffHz);
    state.inputLivePercent = juce::jlimit(0.0, 100.0, state.inputLivePercent);
    // Values beyond the sixteenth are ignored, and one that is not a number leaves the default at
    // its position without shifting those after it.
    if (const auto* inputs = arrayAt(entry, "loopInputPercentByLoopNumber"))
        for (int i = 0; i < std::min(inputs->size(), 16); ++i)
            if (const auto n = numberOf(inputs->getReference(i)))
                state.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] = juce::jlimit(0.0, 100.0, *n);
    if (const auto* lfos = arrayAt(entry, "lfos"))
        for (const auto& lfo : *lfos) {
            if (!lfo.isObject())
                continue;
            const auto index = numberAt(lfo, "index");
            if (!index)
                continue;
            // Both limits lie outside the valid slots, so an index that is too small or too large
            // is skipped and not forced onto the first or last LFO.
            const int slot = truncatedInRange(*index, -1, ControlParamId::loopIdCount);
            if (slot < 0 || slot >= ControlParamId::loopIdCount)
                continue;
            state.lfos[static_cast<std::size_t>(slot)] = readLfo(lfo);
            limitLfoState(slot, state.lfos[static_cast<std::size_t>(slot)]);
        }
    // Runs after all values are in, so it sees the finished set together with `base` and the
    // buffer's length.
    limitLoopControlValues(state.values(), base, bufferSeconds);
    state.dirty = true;
    return state;
}

} // namespace

// Each row leads straight from one old schema to the present numbering, so only one is applied. In
// all four the first moved slot lands on 47: 28 + 19 for schema 1, 43 + 4 for schema 2, 45 + 2 for
// schema 3 and 46 + 1 for schema 4. Slots below `from` stay, as do all slots of later schemas. If
// slots are ever inserted again, every row has to be extended.
int migrateGlobalLfoSlot(int slot, int schemaVersion)
{
    struct Move {
        int from, add;
    };
    static constexpr Move kMoves[] = {{28, 19}, {43, 4}, {45, 2}, {46, 1}};
    if (schemaVersion >= 1 && schemaVersion <= 4) {
        const auto& move = kMoves[schemaVersion - 1];
        if (slot >= move.from)
            return slot + move.add;
    }
    return slot;
}

// The order of `loops` matters: entry i of the saved array belongs to loops[i], and the active
// loop is saved both as such an index and by number.
juce::String writeStateJson(const PublishedControlState& snapshot, const std::vector<StateJsonLoop>& loops)
{
    auto* root = new juce::DynamicObject();
    juce::var holder(root);
    root->setProperty("schemaVersion", kStateJsonSchemaVersion);
    // Both stay -1 when no loop is active or the active one is not in the list; the reader then
    // finds no match for either.
    int activeIndex = -1;
    int activeNumber = -1;
    if (snapshot.activeLoopValid)
        for (std::size_t i = 0; i < loops.size(); ++i)
            if (loopIdEquals(loops[i].id, snapshot.activeLoopId)) {
                activeIndex = static_cast<int>(i);
                activeNumber = loops[i].loopNumber;
                break;
            }
    root->setProperty("activeLoopIndex", activeIndex);
    root->setProperty("activeLoopNumber", activeNumber);
    root->setProperty("global", globalObject(snapshot.globals));
    juce::Array<juce::var> entries;
    for (const auto& loop : loops) {
        // A loop without a published state still gets a null entry. Leaving it out would shift the
        // later entries, and the reader's match by position would give them to the wrong loops.
        if (const auto* state = snapshot.loopStates.find(loop.id))
            entries.add(loopObject(loop.loopNumber, *state));
        else
            entries.add(juce::var());
    }
    root->setProperty("loops", entries);
    return juce::JSON::toString(holder, false, 15);
}

// Returns null only when the text is not a JSON object; below that level bad values are skipped or
// replaced. `context` is only read, and nothing is published here: the caller gets a new state.
std::unique_ptr<PublishedControlState> readStateJson(const std::string& utf8, const StateJsonReadContext& context,
                                                     juce::String* error)
{
    const auto parsed = parseBoundedJson(utf8.data(), utf8.size());
    if (!parsed.isObject()) {
        if (error != nullptr)
            *error = parsed.ok() ? juce::String("not a JSON object") : parsed.error;
        return nullptr;
    }
    const auto& root = parsed.value;
    auto result = std::make_unique<PublishedControlState>();
    // A missing version means 1, the oldest, so its LFO slots are migrated. A version newer than
    // the current one is read as the current one.
    const int schema = truncatedInRange(numberAt(root, "schemaVersion").value_or(1.0), 1, kStateJsonSchemaVersion);

    // Stays as it is, LFOs included, when the JSON has no "global" object.
    result->globals = context.publishedGlobals;
    const auto global = root.getProperty("global", {});
    if (global.getDynamicObject() != nullptr)
        readGlobals(global, schema, context, result->globals);

    const auto& loops = context.loops;
    if (const auto* entries = arrayAt(root, "loops"))
        for (int i = 0; i < entries->size(); ++i) {
            const auto& entry = entries->getReference(i);
            if (entry.getDynamicObject() == nullptr)
                continue;
            // -1 and 17 both mean no usable number, which leaves the match to the entry's
            // position.
            const int number = truncatedInRange(numberAt(entry, "loopNumber").value_or(-1.0), -1, 17);
            const StateJsonLoop* target = nullptr;
            if (number >= 1 && number <= 16)
                for (const auto& loop : loops)
                    if (loop.loopNumber == number)
                        target = &loop;
            // If the third entry names loop 9 and no such loop exists, it goes to loops[2],
            // whatever that loop's number is. Entries beyond the list are dropped.
            if (target == nullptr && static_cast<std::size_t>(i) < loops.size())
                target = &loops[static_cast<std::size_t>(i)];
            if (target == nullptr)
                continue;
            // Default values serve as the base when the context has no lookup function or the
            // lookup finds nothing for this loop.
            LoopControlValues base;
            if (context.loopValues)
                if (const auto stored = context.loopValues(target->id))
                    base = *stored;
            result->loopStates.assign(target->id, readLoop(entry, base, target->bufferSeconds));
        }

    const int activeNumber = truncatedInRange(numberAt(root, "activeLoopNumber").value_or(-1.0), -1, 17);
    // The upper limit is one past the last loop, so an index that is too large fails the test
    // below and does not select the last loop.
    const int activeIndex =
        truncatedInRange(numberAt(root, "activeLoopIndex").value_or(-1.0), -1, static_cast<int>(loops.size()));
    result->activeLoopValid = false;
    for (const auto& loop : loops)
        if (activeNumber >= 1 && activeNumber <= 16 && loop.loopNumber == activeNumber) {
            result->activeLoopId = loop.id;
            result->activeLoopValid = true;
        }
    // The saved index is used only when no loop has the saved number. With neither, the state is
    // returned with no active loop.
    if (!result->activeLoopValid && activeIndex >= 0 && static_cast<std::size_t>(activeIndex) < loops.size()) {
        result->activeLoopId = loops[static_cast<std::size_t>(activeIndex)].id;
        result->activeLoopValid = true;
    }
    return result;
}

} // namespace yemt

// The table `o`: the functions scripts use to make and drive loops and to
// read and set the tempo and the engine values. Each reads its Lua
// arguments into the host API records, calls the host API and returns the
// value (or true), or nil and a message.
#include "vova/LuaRuntime.h"
#include "vova/LuaSupport.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>

namespace vova {
namespace {

// ---- reading property tables ------------------------------------------------

enum class Field : std::uint8_t { Absent, Valid, Invalid };

// The value means something only when the state is Valid. Absent and Invalid are kept apart
// because a missing key leaves a setting alone, while a wrong type makes the whole call fail.
struct NumberField {
    Field state = Field::Absent;
    double value = 0.0;
};

// Same three states as NumberField, with the value meaningful only when Valid.
struct FlagField {
    Field state = Field::Absent;
    bool value = false;
};

// Ordinary field access (metatables honoured). Numbers and numeric strings
// are accepted; NaN is not a number here.
NumberField readNumber(lua_State* L, int table, const char* key)
{
    NumberField field;
    if (lua_getfield(L, table, key) != LUA_TNIL) {
        int isNumber = 0;
        const lua_Number value = lua_tonumberx(L, -1, &isNumber);
        // For text such as "abc" lua_tonumberx returns 0, so isNumber is what tells a failed
        // conversion from a real zero.
        if (isNumber && !std::isnan(value)) {
            field.state = Field::Valid;
            field.value = value;
        } else {
            field.state = Field::Invalid;
        }
    }
    // lua_getfield pushes a value even for a missing key, so this pop is needed on each path to
    // leave the stack at its old height.
    lua_pop(L, 1);
    return field;
}

// Strict on purpose of the type check: Lua's truth rules are not applied, so 0, 1 or "true" give
// Invalid, and only true and false are taken.
FlagField readFlag(lua_State* L, int table, const char* key)
{
    FlagField field;
    const int type = lua_getfield(L, table, key);
    if (type == LUA_TBOOLEAN) {
        field.state = Field::Valid;
        field.value = lua_toboolean(L, -1) != 0;
    } else if (type != LUA_TNIL) {
        field.state = Field::Invalid;
    }
    lua_pop(L, 1);
    return field;
}

constexpr int kScalarCount = 11;
// The index ties this list to kCreateScalars, kPatchScalars and kStateScalars, so a new key must
// go in at the same position in each. "seconds" has to stay at index 0, because loopCreate handles
// that entry separately.
constexpr const char* kScalarKeys[kScalarCount] = {"seconds", "fade",    "pre", "pre_slew", "rec",    "rec_slew",
                                                   "db",      "db_slew", "pan", "pan_slew", "rv_send"};

// The four oscillators before "rate", in their fixed order; the rate
// oscillator comes after "rate" and has alias keys.
constexpr int kLfoCount = 4;
// Each row is one oscillator and its columns are period, min and max. The row order is shared with
// the active keys, their error texts and the three LFO member tables; the column order is relied
// on wherever the parts are copied.
constexpr const char* kLfoNumberKeys[kLfoCount][3] = {{"pan_lfo_period", "pan_lfo_min", "pan_lfo_max"},
                                                      {"db_lfo_period", "db_lfo_min", "db_lfo_max"},
                                                      {"length_lfo_period", "length_lfo_min", "length_lfo_max"},
                                                      {"start_lfo_period", "start_lfo_min", "start_lfo_max"}};
constexpr const char* kLfoActiveKeys[kLfoCount] = {"pan_lfo_active", "db_lfo_active", "length_lfo_active",
                                                   "start_lfo_active"};
constexpr const char* kLfoActiveErrors[kLfoCount] = {"pan_lfo_active must be boolean", "db_lfo_active must be boolean",
                                                     "length_lfo_active must be boolean",
                                                     "start_lfo_active must be boolean"};
constexpr const char* kRateLfoKeys[3] = {"rate_lfo_period", "rate_lfo_min", "rate_lfo_max"};
// Matched to kRateLfoKeys by position: "lfo_min" is the other name of "rate_lfo_min".
constexpr const char* kRateLfoAliases[3] = {"lfo_period", "lfo_min", "lfo_max"};
constexpr const char* kRateLfoActiveError = "rate_lfo_active must be boolean";

// Entry i is the member that kScalarKeys[i] fills, so options.*kCreateScalars[1] is the fade. The
// loops over these tables replace one assignment for each key.
constexpr double LoopCreateOptions::*kCreateScalars[kScalarCount] = {
    &LoopCreateOptions::seconds, &LoopCreateOptions::fade,     &LoopCreateOptions::pre,    &LoopCreateOptions::pre_slew,
    &LoopCreateOptions::rec,     &LoopCreateOptions::rec_slew, &LoopCreateOptions::db,     &LoopCreateOptions::db_slew,
    &LoopCreateOptions::pan,     &LoopCreateOptions::pan_slew, &LoopCreateOptions::rv_send};
constexpr LfoSettings LoopCreateOptions::*kCreateLfos[kLfoCount] = {
    &LoopCreateOptions::pan_lfo, &LoopCreateOptions::db_lfo, &LoopCreateOptions::length_lfo,
    &LoopCreateOptions::start_lfo};

// The same order for a patch, where the members are optionals: one left empty records that the
// script gave no such key.
constexpr std::optional<double> LoopPatch::*kPatchScalars[kScalarCount] = {
    &LoopPatch::seconds, &LoopPatch::fade,     &LoopPatch::pre,    &LoopPatch::pre_slew,
    &LoopPatch::rec,     &LoopPatch::rec_slew, &LoopPatch::db,     &LoopPatch::db_slew,
    &LoopPatch::pan,     &LoopPatch::pan_slew, &LoopPatch::rv_send};
constexpr LfoPatch LoopPatch::*kPatchLfos[kLfoCount] = {&LoopPatch::pan_lfo, &LoopPatch::db_lfo, &LoopPatch::length_lfo,
                                                        &LoopPatch::start_lfo};

// The same order once more, used by getLoop to write a loop's state out under its script keys.
constexpr double LoopState::*kStateScalars[kScalarCount] = {
    &LoopState::seconds, &LoopState::fade,     &LoopState::pre,    &LoopState::pre_slew,
    &LoopState::rec,     &LoopState::rec_slew, &LoopState::db,     &LoopState::db_slew,
    &LoopState::pan,     &LoopState::pan_slew, &LoopState::rv_send};
constexpr LfoSettings LoopState::*kStateLfos[kLfoCount] = {&LoopState::pan_lfo, &LoopState::db_lfo,
                                                           &LoopState::length_lfo, &LoopState::start_lfo};

// Every loop key of one properties table, read before anything is judged,
// so each function can report problems in its own order.
struct LoopProperties {
    NumberField beats;
    NumberField scalars[kScalarCount];
    NumberField lfoNumbers[kLfoCount][3];
    NumberField rate;
    NumberField rateLfo[3]; // the key wins over its alias when both are there
    FlagField lfoActive[kLfoCount];
    FlagField rateActive;
    // Recorded apart from rateLfo, which keeps just one of key and alias: a wrong type in the one
    // that was dropped must still be reported.
    bool rateNumbersInvalid = false;
    bool rateActiveInvalid = false;
};

// Only a valid key beats its alias. With no "rate_lfo_min" but "lfo_min" = 0.5 the result is 0.5;
// if neither is valid, the alias's state is passed on.
NumberField pickKeyOverAlias(NumberField key, NumberField alias)
{
    return key.state == Field::Valid ? key : alias;
}

// The keys are read in the order each function has always read them
// (scripts can see it through an __index metamethod).
enum class BeatsKey : std::uint8_t { First, Last };

// Reads the whole table without judging it and leaves the stack as it was. First is the order for
// creating a loop, with beats at the start; Last is the order for setting one, with beats at the
// very end.
LoopProperties readLoopProperties(lua_State* L, int table, BeatsKey beatsKey)
{
    LoopProperties properties;
    if (beatsKey == BeatsKey::First)
        properties.beats = readNumber(L, table, "beats");
    for (int i = 0; i < kScalarCount; ++i)
        properties.scalars[i] = readNumber(L, table, kScalarKeys[i]);
    // The place of "rate" depends on the mode as well: before the four oscillators' numbers when
    // creating, after them when setting.
    if (beatsKey == BeatsKey::First)
        properties.rate = readNumber(L, table, "rate");
    for (int lfo = 0; lfo < kLfoCount; ++lfo)
        for (int part = 0; part < 3; ++part)
            properties.lfoNumbers[lfo][part] = readNumber(L, table, kLfoNumberKeys[lfo][part]);
    if (beatsKey == BeatsKey::Last)
        properties.rate = readNumber(L, table, "rate");
    for (int part = 0; part < 3; ++part) {
        const NumberField key = readNumber(L, table, kRateLfoKeys[part]);
        const NumberField alias = readNumber(L, table, kRateLfoAliases[part]);
        // Checked on both fields before the pick, since a valid key would otherwise hide an alias
        // of the wrong type.
        if (key.state == Field::Invalid || alias.state == Field::Invalid)
            properties.rateNumbersInvalid = true;
        properties.rateLfo[part] = pickKeyOverAlias(key, alias);
    }
    for (int lfo = 0; lfo < kLfoCount; ++lfo)
        properties.lfoActive[lfo] = readFlag(L, table, kLfoActiveKeys[lfo]);
    const FlagField activeKey = readFlag(L, table, "rate_lfo_active");
    const FlagField activeAlias = readFlag(L, table, "lfo_active");
    // Both flags are judged before one is chosen, for the same reason as the numbers above.
    properties.rateActiveInvalid = activeKey.state == Field::Invalid || activeAlias.state == Field::Invalid;
    properties.rateActive = activeKey.state == Field::Valid ? activeKey : activeAlias;
    if (beatsKey == BeatsKey::Last)
        properties.beats = readNumber(L, table, "beats");
    return properties;
}

// Absent fields pass; only a value that was present and unusable counts.
bool anyInvalid(const NumberField* fields, int count)
{
    for (int i = 0; i < count; ++i)
        if (fields[i].state == Field::Invalid)
            return true;
    return false;
}

// Covers the numbers of the five oscillators and the rate itself. The beats and the scalars are
// left to the callers, which check them at different points.
bool lfoOrRateNumbersInvalid(const LoopProperties& properties)
{
    for (const auto& lfo : properties.lfoNumbers)
        if (anyInvalid(lfo, 3))
            return true;
    return properties.rate.state == Field::Invalid || properties.rateNumbersInvalid;
}

// The message of the first refused flag, or nullptr.
const char* flagError(const LoopProperties& properties)
{
    for (int lfo = 0; lfo < kLfoCount; ++lfo)
        if (properties.lfoActive[lfo].state == Field::Invalid)
            return kLfoActiveErrors[lfo];
    return properties.rateActiveInvalid ? kRateLfoActiveError : nullptr;
}

// An absent field leaves the target's default standing. Callers have already refused invalid
// fields by the time a record is filled for loops.
void setIfValid(double& target, const NumberField& field)
{
    if (field.state == Field::Valid)
        target = field.value;
}

// The patch form: assigning engages the optional, which is how a key set to 0 differs from a key
// that was not given.
void setIfValid(std::optional<double>& target, const NumberField& field)
{
    if (field.state == Field::Valid)
        target = field.value;
}

// A template so that one body serves the active member of both LfoSettings and LfoPatch.
template <typename Flag>
void setFlagIfValid(Flag& target, const FlagField& field)
{
    if (field.state == Field::Valid)
        target = field.value;
}

// ---- results ------------------------------------------------------------------

int pushFailure(lua_State* L, const char* message)
{
    // Scripts receive two values, nil and the message, so they can test the first result; nothing
    // is raised.
    lua_pushnil(L);
    lua_pushstring(L, message);
    return 2;
}

// Pushes by length, so a message from the host arrives whole even if it contains a zero byte.
int pushFailure(lua_State* L, const std::string& message)
{
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

// No exception may cross Lua's C frames: a host API that throws against
// its contract is reported like a refusal.
template <typename Result, typename Call>
Result callHost(Call&& call) noexcept
{
    // The call's own result is passed through untouched. The handlers below rely on a
    // default-built Result reading as not ok, because they fill in the error text at most.
    try {
        return call();
    } catch (const std::exception& error) {
        Result failed;
        // Building the text allocates and may throw in turn, which in a noexcept function would
        // end the program. In that case the failure goes out without its text.
        try {
            failed.error = std::string("host api error: ") + error.what();
        } catch (...) {
        }
        return failed;
    } catch (...) {
        // A thrown object that is not a std::exception offers no message to pass on.
        return Result{};
    }
}

// Script loop ids are positive 32-bit values; anything else (2^32 + 1 among
// them) names no loop rather than wrapping onto another one.
constexpr std::int32_t kNoLoop = 0;

// Accepts 1 to 2147483647. The test is made on the wide integer, before the cast could wrap it.
std::int32_t scriptLoopId(lua_Integer value)
{
    if (value < 1 || value > std::numeric_limits<std::int32_t>::max())
        return kNoLoop;
    return static_cast<std::int32_t>(value);
}

// A loop id read as a number (numeric strings too): a fraction names no loop.
std::int32_t looseLoopId(lua_State* L, int arg)
{
    lua_Integer value = 0;
    // Integers take the direct path, since going through a double would lose exactness for large
    // values.
    if (!lua_isinteger(L, arg)) {
        const lua_Number number = lua_tonumber(L, arg);
        // Both tests are negated so that NaN, which fails any comparison, ends up as no loop. The
        // size bound rejects infinity and keeps the value inside the 64-bit range, so the cast is
        // defined: 3.0 passes as 3, 2.5 does not pass.
        if (!(number == std::floor(number)) || !(std::fabs(number) < 9.2e18))
            return kNoLoop;
        value = static_cast<lua_Integer>(number);
    } else {
        value = lua_tointeger(L, arg);
    }
    return scriptLoopId(value);
}

// Numeric strings count as well, so o.set("3", {...}) is taken as a call about loop 3. The value
// itself is read later by looseLoopId.
bool readableAsNumber(lua_State* L, int arg)
{
    int isNumber = 0;
    lua_tonumberx(L, arg, &isNumber);
    return isNumber != 0;
}

// Turns a host answer that carries no value into what scripts see: true, or nil and the host's
// message.
int pushHostResult(lua_State* L, const HostResult& result)
{
    if (!result.ok)
        return pushFailure(L, result.error);
    lua_pushboolean(L, 1);
    return 1;
}

// Expects the table on top of the stack; after the push it sits at -2, and lua_setfield pops the
// value so the table is on top again.
void setNumberField(lua_State* L, const char* key, double value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}

void setBoolField(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

// The keys must come in the order period, min, max, as in the key tables above.
void setLfoFields(lua_State* L, const char* const keys[3], const char* activeKey, const LfoSettings& lfo)
{
    setNumberField(L, keys[0], lfo.period);
    setNumberField(L, keys[1], lfo.min);
    setNumberField(L, keys[2], lfo.max);
    setBoolField(L, activeKey, lfo.active);
}

// ---- the functions ----------------------------------------------------------------

// The host API of a runtime that still serves. A runtime that is stopping,
// or one that was given up on while stuck in a long call and has only now
// come back, must not act on the looper any more.
RuntimeHostApi& checkHostApi(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    if (runtime.stopRequested())
        luaL_error(L, "%s", kInterruptedMessage);
    return runtime.hostApi();
}

// Works in stages: read the properties, refuse wrong types, fill the options, work out the length,
// create the loop. The host is not called until the property types have passed.
int loopCreate(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const int argumentCount = lua_gettop(L);
    // With no argument the loop is made from defaults. An explicit nil still counts as an argument
    // and is refused.
    if (argumentCount >= 1 && !lua_istable(L, 1))
        return pushFailure(L, "o.create expects table options");
    LoopProperties properties;
    if (argumentCount >= 1)
        properties = readLoopProperties(L, 1, BeatsKey::First);

    constexpr const char* kNotNumeric = "o.create options must be numeric";
    // When several values are wrong, this order decides the message: oscillator and rate numbers
    // first, then the flags, then beats and scalars.
    if (lfoOrRateNumbersInvalid(properties))
        return pushFailure(L, kNotNumeric);
    if (const char* error = flagError(properties))
        return pushFailure(L, error);
    if (properties.beats.state == Field::Invalid || anyInvalid(properties.scalars, kScalarCount))
        return pushFailure(L, kNotNumeric);

    // Starts from the record's own defaults, and the lines below overwrite only what the script
    // gave.
    LoopCreateOptions options;
    for (int i = 1; i < kScalarCount; ++i) // "seconds" is the length, below
        setIfValid(options.*kCreateScalars[i], properties.scalars[i]);
    for (int lfo = 0; lfo < kLfoCount; ++lfo) {
        LfoSettings& settings = options.*kCreateLfos[lfo];
        setIfValid(settings.period, properties.lfoNumbers[lfo][0]);
        setIfValid(settings.min, properties.lfoNumbers[lfo][1]);
        setIfValid(settings.max, properties.lfoNumbers[lfo][2]);
        setFlagIfValid(settings.active, properties.lfoActive[lfo]);
    }
    setIfValid(options.rate, properties.rate);
    setIfValid(options.rate_lfo.period, properties.rateLfo[0]);
    setIfValid(options.rate_lfo.min, properties.rateLfo[1]);
    setIfValid(options.rate_lfo.max, properties.rateLfo[2]);
    setFlagIfValid(options.rate_lfo.active, properties.rateActive);

    double lengthSeconds = 0.0;
    // A positive beats value wins over seconds and is converted at the host's current tempo: 4
    // beats at 120 bpm give 4 * 60 / 120 = 2 seconds. Zero or negative beats fall through to
    // seconds.
    if (properties.beats.state == Field::Valid && properties.beats.value > 0.0) {
        const BpmResult tempo = callHost<BpmResult>([&] { return host.getBpm(); });
        if (!tempo.ok)
            return pushFailure(L, tempo.error);
        lengthSeconds = properties.beats.value * 60.0 / tempo.bpm;
    } else if (properties.scalars[0].state == Field::Valid && properties.scalars[0].value > 0.0) {
        lengthSeconds = properties.scalars[0].value;
    }
    // Ten seconds is the length when neither key gave a positive one, for example with beats = 0
    // and seconds = -1.
    options.seconds = lengthSeconds > 0.0 ? lengthSeconds : 10.0;

    const LoopIdResult created = callHost<LoopIdResult>([&] { return host.createLoop(options); });
    if (!created.ok)
        return pushFailure(L, created.error);
    lua_pushinteger(L, created.loopId);
    return 1;
}

int loopDuplicate(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    // Two kinds of failure: an argument that is no integer raises an error, while an integer
    // outside the id range returns nil and a message.
    const std::int32_t loopId = scriptLoopId(luaL_checkinteger(L, 1));
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    const LoopIdResult copy = callHost<LoopIdResult>([&] { return host.duplicateLoop(loopId); });
    if (!copy.ok)
        return pushFailure(L, copy.error);
    lua_pushinteger(L, copy.loopId);
    return 1;
}

// delete, clear: a loop id and nothing else.
template <HostResult (RuntimeHostApi::*Operation)(std::int32_t)>
int loopByIdOperation(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const std::int32_t loopId = scriptLoopId(luaL_checkinteger(L, 1));
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    // The operation is a template argument, so each use becomes a plain C function of its own that
    // can stand in the function list without an upvalue.
    return pushHostResult(L, callHost<HostResult>([&] { return (host.*Operation)(loopId); }));
}

// Returns the ids as a Lua array starting at 1, in the order the host listed them; with no loops
// it is an empty table, not nil.
int loopList(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const LoopListResult list = callHost<LoopListResult>([&] { return host.listLoops(); });
    if (!list.ok)
        return pushFailure(L, list.error);
    lua_createtable(L, static_cast<int>(list.loopIds.size()), 0);
    lua_Integer index = 1;
    for (const std::int32_t loopId : list.loopIds) {
        lua_pushinteger(L, loopId);
        // The raw store pops the id, so the array is back on top for the next round and is the
        // value returned at the end.
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// Collects the known engine keys into one patch and sends it in a single call. Keys outside
// kEngineValueFields are not read, so they are ignored without an error.
int setEngine(lua_State* L, RuntimeHostApi& host)
{
    EnginePatch patch;
    for (const auto& value : kEngineValueFields) {
        const NumberField field = readNumber(L, 1, value.key);
        // Returns before the host is called, so one bad value means none of the others are applied
        // either.
        if (field.state == Field::Invalid)
            return pushFailure(L, "engine property values must be numeric");
        setIfValid(patch.*value.patch, field);
    }
    return pushHostResult(L, callHost<HostResult>([&] { return host.setEngine(patch); }));
}

// Goes through the same stages as creating a loop, but fills a patch, so settings the script did
// not name stay empty in it.
int setLoop(lua_State* L, RuntimeHostApi& host)
{
    const std::int32_t loopId = looseLoopId(L, 1);
    const LoopProperties properties = readLoopProperties(L, 2, BeatsKey::Last);
    // The order differs from o.create: scalars are judged together with the oscillator numbers,
    // and beats come last with a message of their own.
    if (anyInvalid(properties.scalars, kScalarCount) || lfoOrRateNumbersInvalid(properties))
        return pushFailure(L, "loop property values must be numeric");
    if (const char* error = flagError(properties))
        return pushFailure(L, error);
    if (properties.beats.state == Field::Invalid)
        return pushFailure(L, "beats must be numeric");

    LoopPatch patch;
    // Starts at index 0, unlike loopCreate: here seconds is an ordinary setting that beats may
    // replace below.
    for (int i = 0; i < kScalarCount; ++i)
        setIfValid(patch.*kPatchScalars[i], properties.scalars[i]);
    for (int lfo = 0; lfo < kLfoCount; ++lfo) {
        LfoPatch& lfoPatch = patch.*kPatchLfos[lfo];
        setIfValid(lfoPatch.period, properties.lfoNumbers[lfo][0]);
        setIfValid(lfoPatch.min, properties.lfoNumbers[lfo][1]);
        setIfValid(lfoPatch.max, properties.lfoNumbers[lfo][2]);
        setFlagIfValid(lfoPatch.active, properties.lfoActive[lfo]);
    }
    setIfValid(patch.rate, properties.rate);
    setIfValid(patch.rate_lfo.period, properties.rateLfo[0]);
    setIfValid(patch.rate_lfo.min, properties.rateLfo[1]);
    setIfValid(patch.rate_lfo.max, properties.rateLfo[2]);
    setFlagIfValid(patch.rate_lfo.active, properties.rateActive);

    // Positive beats replace any seconds from the same table: 8 beats at 90 bpm give 8 * 60 / 90,
    // about 5.33 seconds. Zero or negative beats change nothing, so a given seconds value stands.
    if (properties.beats.state == Field::Valid && properties.beats.value > 0.0) {
        const BpmResult tempo = callHost<BpmResult>([&] { return host.getBpm(); });
        if (!tempo.ok)
            return pushFailure(L, tempo.error);
        patch.seconds = properties.beats.value * 60.0 / tempo.bpm;
    }
    // The id is judged last, so wrong property types and a failed tempo query are reported ahead
    // of an id that names no loop.
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    return pushHostResult(L, callHost<HostResult>([&] { return host.setLoop(loopId, patch); }));
}

// Chooses the form by the exact number of arguments: one table sets engine values, an id and a
// table set a loop. Anything else, a surplus third argument included, gets the usage message.
int loopSet(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const int argumentCount = lua_gettop(L);
    if (argumentCount == 1 && lua_istable(L, 1))
        return setEngine(L, host);
    if (argumentCount == 2 && readableAsNumber(L, 1) && lua_istable(L, 2))
        return setLoop(L, host);
    return pushFailure(L, "o.set expects o.set(props) or o.set(loop_id, props)");
}

int getEngine(lua_State* L, RuntimeHostApi& host)
{
    const EngineStateResult engine = callHost<EngineStateResult>([&] { return host.getEngine(); });
    if (!engine.ok)
        return pushFailure(L, engine.error);
    // The extra slot is for "bpm", which is added on its own after the loop. The sizes given here
    // only reserve room.
    lua_createtable(L, 0, static_cast<int>(std::size(kEngineValueFields)) + 1);
    for (const auto& value : kEngineValueFields)
        setNumberField(L, value.key, engine.state.*value.state);
    setNumberField(L, "bpm", engine.state.bpm);
    return 1;
}

// The id is checked before the host is asked, so a fraction or an out-of-range number never
// reaches it.
int getLoop(lua_State* L, RuntimeHostApi& host)
{
    const std::int32_t loopId = looseLoopId(L, 1);
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    const LoopStateResult loop = callHost<LoopStateResult>([&] { return host.getLoop(loopId); });
    if (!loop.ok)
        return pushFailure(L, loop.error);
    const LoopState& state = loop.state;
    // The size is a hint that avoids growing the table: 38 fields are written below, and more
    // would still fit.
    lua_createtable(L, 0, 48);
    lua_pushinteger(L, state.loop_id);
    lua_setfield(L, -2, "loop_id");
    setBoolField(L, "playing", state.playing);
    setBoolField(L, "recording", state.recording);
    setNumberField(L, "pos", state.pos);
    setNumberField(L, "pos_norm", state.pos_norm);
    setNumberField(L, "alloc_seconds", state.alloc_seconds);
    // Written under the names o.set reads, so a value can be taken from this table and given back
    // under the same key. The alias names are not written.
    for (int i = 0; i < kScalarCount; ++i)
        setNumberField(L, kScalarKeys[i], state.*kStateScalars[i]);
    for (int lfo = 0; lfo < kLfoCount; ++lfo)
        setLfoFields(L, kLfoNumberKeys[lfo], kLfoActiveKeys[lfo], state.*kStateLfos[lfo]);
    setNumberField(L, "rate", state.rate);
    setLfoFields(L, kRateLfoKeys, "rate_lfo_active", state.rate_lfo);
    return 1;
}

// Tells the forms apart by argument count, so o.get(nil) is one unreadable argument and gets the
// usage message, not the engine values.
int loopGet(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const int argumentCount = lua_gettop(L);
    if (argumentCount == 0)
        return getEngine(L, host);
    if (argumentCount == 1 && readableAsNumber(L, 1))
        return getLoop(L, host);
    return pushFailure(L, "o.get expects no args or loop_id");
}

// record, play: a loop id and a truth value (missing reads as off).
template <HostResult (RuntimeHostApi::*Operation)(std::int32_t, bool)>
int loopSwitchOperation(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const std::int32_t loopId = scriptLoopId(luaL_checkinteger(L, 1));
    // Lua's truth rules apply: false, nil and a missing argument are off, and anything else is on,
    // the number 0 included.
    const bool on = lua_toboolean(L, 2) != 0;
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    return pushHostResult(L, callHost<HostResult>([&] { return (host.*Operation)(loopId, on); }));
}

// jump, jumpn: a loop id and a number.
template <HostResult (RuntimeHostApi::*Operation)(std::int32_t, double)>
int loopPositionOperation(lua_State* L)
{
    RuntimeHostApi& host = checkHostApi(L);
    const std::int32_t loopId = scriptLoopId(luaL_checkinteger(L, 1));
    // Read before the id is judged, so a missing or non-numeric position raises even when the id
    // names no loop.
    const double position = luaL_checknumber(L, 2);
    if (loopId == kNoLoop)
        return pushFailure(L, kInvalidLoopIdError);
    return pushHostResult(L, callHost<HostResult>([&] { return (host.*Operation)(loopId, position); }));
}

// Without arguments it reports the host's tempo; with one it sets the tempo and returns the value
// the host answered with.
int loopBpm(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    RuntimeHostApi& host = checkHostApi(L);
    // Decided by count, so o.bpm(nil) is an attempt to set and raises in luaL_checknumber.
    if (lua_gettop(L) == 0) {
        const BpmResult tempo = callHost<BpmResult>([&] { return host.getBpm(); });
        if (!tempo.ok)
            return pushFailure(L, tempo.error);
        lua_pushnumber(L, tempo.bpm);
        return 1;
    }
    const double requested = luaL_checknumber(L, 1);
    // An infinite tempo would leave every beat count infinite for good.
    if (std::isinf(requested) && requested > 0.0)
        return pushFailure(L, "bpm must be finite");
    const BpmResult tempo = callHost<BpmResult>([&] { return host.setBpm(requested); });
    if (!tempo.ok)
        return pushFailure(L, tempo.error);
    // The scheduler follows only once the host has accepted, and takes the host's answer rather
    // than the requested number, so clocks and loops are given the same tempo.
    runtime.clockScheduler().setTempo(tempo.bpm);
    lua_pushnumber(L, tempo.bpm);
    return 1;
}

// The keys are the names scripts call on `o`. Entries built from one template differ only in the
// host method they name, and the null pair ends the list.
const luaL_Reg kLoopFunctions[] = {
    {"create", loopCreate},
    {"duplicate", loopDuplicate},
    {"delete", loopByIdOperation<&RuntimeHostApi::deleteLoop>},
    {"clear", loopByIdOperation<&RuntimeHostApi::clearLoop>},
    {"list", loopList},
    {"set", loopSet},
    {"get", loopGet},
    {"record", loopSwitchOperation<&RuntimeHostApi::recordLoop>},
    {"play", loopSwitchOperation<&RuntimeHostApi::playLoop>},
    {"jump", loopPositionOperation<&RuntimeHostApi::jumpLoop>},
    {"jumpn", loopPositionOperation<&RuntimeHostApi::jumpLoopNormalized>},
    {"bpm", loopBpm},
    {nullptr, nullptr},
};

} // namespace

// Stores a new table in the global `o`, replacing whatever was there under that name.
void registerLoopFunctions(lua_State* L)
{
    luaL_newlib(L, kLoopFunctions);
    lua_setglobal(L, "o");
}

} // namespace vova

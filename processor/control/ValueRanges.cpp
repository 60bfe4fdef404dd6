#include "processor/control/ValueRanges.h"

#include "engine/Clamp.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace Id = ControlParamId;

namespace {

// The footer's two global entries that are no stored value.
constexpr ParameterRange kPresetRange{0, 15, 1};
constexpr ParameterRange kGlobalLfoRange{0, 1, 1};

// What a stored value may be: the id's range, widened to the value a fresh
// loop has, so that a default no footer step reaches (the post high-pass at
// 10 Hz) comes back as it was saved.
ParameterRange storedRange(int id, double fresh)
{
    auto r = controlParamRange(id);
    r.min = std::min(r.min, fresh);
    r.max = std::max(r.max, fresh);
    return r;
}

double limited(const ParameterRange& r, double value, double fallback)
{
    const double x = std::isfinite(value) ? value : fallback;
    if (!std::isfinite(x))
        return r.min <= 0.0 && r.max >= 0.0 ? 0.0 : r.min;
    return std::clamp(x, r.min, r.max);
}

} // namespace

ParameterRange controlParamRange(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->range;
    if (const auto* g = findGlobalSetting(id))
        return g->range;
    if (id >= Id::firstInputSlot && id <= Id::lastInputSlot)
        return {0, 100, 1};
    if (id == Id::preset)
        return kPresetRange;
    if (id == Id::globalLfo)
        return kGlobalLfoRange;
    return {0, 1, 0.01};
}

double* loopControlField(LoopControlValues& v, int id)
{
    const auto* p = findLoopParameter(id);
    return p != nullptr && p->number != nullptr ? &(v.*(p->number)) : nullptr;
}

const double* loopControlField(const LoopControlValues& v, int id)
{
    return loopControlField(const_cast<LoopControlValues&>(v), id);
}

double limitToParamRange(int id, double value, double fallback)
{
    return limited(controlParamRange(id), value, fallback);
}

void limitLoopControlValues(LoopControlValues& v, const LoopControlValues& fallback, double bufferSeconds)
{
    static const LoopControlValues fresh;
    for (int id = 0; id < Id::loopIdCount; ++id) {
        if (id == Id::loopLengthSeconds || id == Id::loopStartSeconds || id == Id::tapeBassFrequency
            || id == Id::bufferKeepFilterCutoffHz)
            continue;
        double* field = loopControlField(v, id);
        if (field == nullptr)
            continue;
        *field = limited(storedRange(id, *loopControlField(fresh, id)), *field, *loopControlField(fallback, id));
    }
    // The bass is kept in hertz between the notes the footer offers.
    v.tapeBassFrequency =
        limited({bassNoteToHz(24.0), bassNoteToHz(60.0), 0.0}, v.tapeBassFrequency, fallback.tapeBassFrequency);
    if (std::isnan(v.bufferKeepFilterCutoffHz))
        v.bufferKeepFilterCutoffHz = fallback.bufferKeepFilterCutoffHz;
    v.bufferKeepFilterCutoffHz = clampKeepFilterCutoffHz(v.bufferKeepFilterCutoffHz);
    v.tapeStopMode = clampTapeStopMode(v.tapeStopMode);
    v.midiChannelMode = clampMidiChannelMode(v.midiChannelMode);
    v.noteMode = clampTwoStateMode(v.noteMode);
    v.recordMode = clampTwoStateMode(v.recordMode);
    for (std::size_t i = 0; i < v.loopInputPercentByLoopNumber.size(); ++i)
        v.loopInputPercentByLoopNumber[i] =
            limited({0, 100, 1}, v.loopInputPercentByLoopNumber[i], fallback.loopInputPercentByLoopNumber[i]);

    // The window: the length first, then the start that keeps it inside.
    const bool bounded = std::isfinite(bufferSeconds) && bufferSeconds > 0.0;
    const double buffer = bounded ? std::max(bufferSeconds, 0.005) : 0.0;
    const auto lengthRange = ParameterRange{0.005, bounded ? buffer : 1.0e9, 0.0};
    v.loopLengthSeconds = limited(lengthRange, v.loopLengthSeconds, fallback.loopLengthSeconds);
    const auto startRange = ParameterRange{0.0, bounded ? std::max(buffer - v.loopLengthSeconds, 0.0) : 1.0e9, 0.0};
    v.loopStartSeconds = limited(startRange, v.loopStartSeconds, fallback.loopStartSeconds);
}

void limitGlobalControlValues(GlobalControlValues& values, const GlobalSettings& fallback)
{
    for (const auto& g : kGlobalSettings)
        switch (g.kind) {
        case StoredKind::number:
            if (auto& field = values.*(g.number))
                field = limited(g.range, *field, fallback.*(g.appliedNumber));
            break;
        case StoredKind::mode:
            if (auto& field = values.*(g.mode))
                field = std::min(*field, static_cast<std::uint8_t>(g.range.max));
            break;
        case StoredKind::flag: break;
        }
}

void limitLfoState(int id, LfoState& lfo)
{
    // The window's bounds are the loop's content, which the modulation keeps
    // it in; the bass is modulated in hertz.
    auto r = controlParamRange(id);
    if (id == Id::loopLengthSeconds || id == Id::loopStartSeconds)
        r.max = 1.0e9;
    else if (id == Id::tapeBassFrequency)
        r = {bassNoteToHz(24.0), bassNoteToHz(60.0), 0.0};
    lfo.min = limited(r, lfo.min, r.min);
    lfo.max = limited(r, lfo.max, r.max);
    lfo.period = limited({0.1, 120.0, 0.1}, lfo.period, 2.0);
    if (!std::isfinite(lfo.phase))
        lfo.phase = 0.0;
}

} // namespace yemt

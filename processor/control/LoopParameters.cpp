/*
 * Limits control values on their way into the stored copy, either all at once or as a patch of
 * chosen ids. A patch keeps raw values plus one bit per id that was set; limits are applied only
 * in applyTo, through the same copyLimited that makeLoopParameters uses, so both ways store the
 * same result.
 */
#include "processor/control/LoopParameters.h"

#include "processor/control/ParameterTable.h"

#include <algorithm>

namespace yemt {

static_assert(ControlParamId::loopIdCount <= 64, "a patch keeps one bit per loop id");

namespace {

std::uint64_t bitOf(int id)
{
    return std::uint64_t{1} << static_cast<unsigned>(id);
}

// What the stored copy keeps of row p's value in `from`, written to `to`.
void copyLimited(const LoopParameterDescriptor& p, const LoopControlValues& from, LoopControlValues& to)
{
    switch (p.kind) {
    case StoredKind::number: to.*p.number = p.limit ? p.limit(from.*p.number) : from.*p.number; break;
    case StoredKind::mode:
        // A MIDI channel mode of 20 is stored as 17, and -1 as 0.
        p.mode.write(to, std::clamp(p.mode.read(from), 0, static_cast<std::int32_t>(p.range.max)));
        break;
    case StoredKind::flag: to.*p.flag = from.*p.flag; break;
    }
}

} // namespace

LoopParameters makeLoopParameters(const LoopControlValues& values)
{
    LoopParameters p;
    // The whole base is copied first so that fields without a row carry over too; the loop then
    // rewrites those with one.
    static_cast<LoopControlValues&>(p) = values;
    for (const auto& row : kLoopParameters)
        copyLimited(row, values, p);
    return p;
}

const LoopParameterDescriptor* LoopParametersPatch::take(int id, StoredKind kind)
{
    const LoopParameterDescriptor* row = findLoopParameter(id);
    // An unknown id or a mismatched kind sets no bit, so the setter drops the value silently.
    if (row == nullptr || row->kind != kind)
        return nullptr;
    present |= bitOf(id);
    return row;
}

void LoopParametersPatch::set(int id, double value)
{
    if (const auto* row = take(id, StoredKind::number))
        values.*row->number = value;
}

void LoopParametersPatch::setMode(int id, std::int32_t value)
{
    if (const auto* row = take(id, StoredKind::mode))
        row->mode.write(values, value);
}

void LoopParametersPatch::setFlag(int id, bool value)
{
    if (const auto* row = take(id, StoredKind::flag))
        values.*row->flag = value;
}

bool LoopParametersPatch::has(int id) const
{
    return id >= 0 && id < ControlParamId::loopIdCount && (present & bitOf(id)) != 0;
}

void LoopParametersPatch::applyTo(LoopControlValues& to) const
{
    for (const auto& row : kLoopParameters)
        if (has(row.id))
            copyLimited(row, values, to);
}

void LoopParametersPatch::applyTo(LoopParameters& stored) const
{
    // The cast selects the other overload; without it this function would call itself endlessly.
    applyTo(static_cast<LoopControlValues&>(stored));
    if (panSmoothingSeconds)
        stored.panSmoothingSeconds = *panSmoothingSeconds;
    if (volumeSmoothingSeconds)
        stored.volumeSmoothingSeconds = *volumeSmoothingSeconds;
}

} // namespace yemt

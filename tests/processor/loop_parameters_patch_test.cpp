// A patch of a loop's stored parameters changes the values it names, each
// kept as the stored copy keeps it, and leaves every other value alone; what
// the table tells every reader of an id (LFO, typed entry, label) agrees.
#include "processor/control/LoopParameters.h"
#include "processor/control/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace loop_parameters_patch_test {

using yemt::LoopParameterDescriptor;
using yemt::LoopParameters;
using yemt::StoredKind;

double valueOf(const LoopParameterDescriptor& p, const LoopParameters& v)
{
    switch (p.kind) {
    case StoredKind::number: return v.*p.number;
    case StoredKind::mode: return p.mode.read(v);
    case StoredKind::flag: return v.*p.flag ? 1.0 : 0.0;
    }
    return 0.0;
}

// A value unlike the row's default, within its range.
void setOther(yemt::LoopParametersPatch& patch, const LoopParameterDescriptor& p, const LoopParameters& before)
{
    switch (p.kind) {
    case StoredKind::number: patch.set(p.id, before.*p.number == p.range.max ? p.range.min : p.range.max); break;
    case StoredKind::mode: patch.setMode(p.id, p.mode.read(before) == 0 ? 1 : 0); break;
    case StoredKind::flag: patch.setFlag(p.id, !(before.*p.flag)); break;
    }
}

TEST(LoopParametersPatch, EachValueChangesOnlyItself)
{
    for (const auto& row : yemt::kLoopParameters) {
        SCOPED_TRACE(row.stateKey);
        const LoopParameters before = yemt::makeLoopParameters({});
        yemt::LoopParametersPatch patch;
        setOther(patch, row, before);
        EXPECT_TRUE(patch.has(row.id));
        LoopParameters after = before;
        patch.applyTo(after);
        for (const auto& other : yemt::kLoopParameters) {
            if (other.id == row.id)
                EXPECT_NE(valueOf(other, after), valueOf(other, before));
            else
                EXPECT_EQ(valueOf(other, after), valueOf(other, before)) << other.stateKey;
        }
        EXPECT_EQ(after.panSmoothingSeconds, before.panSmoothingSeconds);
        EXPECT_EQ(after.volumeSmoothingSeconds, before.volumeSmoothingSeconds);
    }
}

TEST(LoopParametersPatch, KeepsWhatTheStoredCopyMayHold)
{
    namespace Id = yemt::ControlParamId;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int id;
        double given;
        double kept;
    };
    const Case numbers[] = {
        {Id::inputLivePercent, 250.0, 100.0},
        {Id::inputLivePercent, -3.0, 0.0},
        {Id::bufferKeepFilterCutoffHz, 5.0, 20.0},
        {Id::bufferKeepFilterCutoffHz, -1.0, 0.0},
        {Id::bufferKeepFilterCutoffHz, nan, 0.0},
        {Id::bufferKeepFilterCutoffHz, 9e9, 20000.0},
        {Id::playbackRate, 9.0, 9.0}, // the engine's setters limit the rest
    };
    for (const Case& c : numbers) {
        yemt::LoopParametersPatch patch;
        patch.set(c.id, c.given);
        LoopParameters stored = yemt::makeLoopParameters({});
        patch.applyTo(stored);
        EXPECT_EQ(valueOf(*yemt::findLoopParameter(c.id), stored), c.kept) << c.id << " " << c.given;
    }
    const Case modes[] = {{Id::midiChannelMode, 40, 17},
                          {Id::midiChannelMode, -2, 0},
                          {Id::noteMode, 5, 1},
                          {Id::recordMode, 2, 1},
                          {Id::tapeStopMode, 99, yemt::kLastTapeStopMode}};
    for (const Case& c : modes) {
        yemt::LoopParametersPatch patch;
        patch.setMode(c.id, static_cast<std::int32_t>(c.given));
        LoopParameters stored = yemt::makeLoopParameters({});
        patch.applyTo(stored);
        EXPECT_EQ(valueOf(*yemt::findLoopParameter(c.id), stored), c.kept) << c.id << " " << c.given;
    }
}

TEST(LoopParametersPatch, AnEmptyPatchChangesNothing)
{
    yemt::LoopControlValues values;
    values.pan = 0.3;
    values.inputLivePercent = 40.0;
    const LoopParameters before = yemt::makeLoopParameters(values);
    LoopParameters after = before;
    const yemt::LoopParametersPatch patch;
    EXPECT_TRUE(patch.empty());
    patch.applyTo(after);
    for (const auto& row : yemt::kLoopParameters)
        EXPECT_EQ(valueOf(row, after), valueOf(row, before)) << row.stateKey;
}

// The processor lets an LFO drive every id but the modes, the switches and
// the editor's entries; the footer offers one on all of those but the tape
// bass, which it steps by semitones; every number can be typed. Unknown ids
// take none of them.
TEST(ParameterFacts, LfoAndTypedEntryFollowOneRule)
{
    const std::set<int> noLfo{9, 24, 25, 26, 27, 47, 48, 49, 62, 63, 64};
    for (int id = -2; id <= yemt::ControlParamId::count + 1; ++id) {
        const bool known = id >= 0 && id < yemt::ControlParamId::count;
        const bool processor = known && noLfo.count(id) == 0;
        EXPECT_EQ(yemt::ControlParamId::acceptsLfo(id), processor) << id;
        EXPECT_EQ(yemt::lfoUseOf(id) == yemt::LfoUse::offered, processor && id != 12) << id;
        EXPECT_EQ(yemt::isNumberParameter(id), processor) << id;
    }
}

TEST(ParameterFacts, EveryFixedLabelIsThereAndOnce)
{
    std::set<std::string> seen;
    for (int id = 0; id < yemt::ControlParamId::count; ++id) {
        const bool slot = id >= yemt::ControlParamId::firstInputSlot && id <= yemt::ControlParamId::lastInputSlot;
        const char* label = yemt::parameterLabelOf(id);
        if (slot) {
            EXPECT_EQ(label, nullptr) << id;
            continue;
        }
        ASSERT_NE(label, nullptr) << id;
        EXPECT_NE(std::string(label), "") << id;
        EXPECT_TRUE(seen.insert(label).second) << label;
    }
    EXPECT_EQ(yemt::parameterLabelOf(-1), nullptr);
    EXPECT_EQ(yemt::parameterLabelOf(yemt::ControlParamId::count), nullptr);
}

} // namespace loop_parameters_patch_test

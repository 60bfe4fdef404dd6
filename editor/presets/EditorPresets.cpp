// The editor's preset slots: loading "presets.json", capturing the looper into
// a slot, applying and stepping slots. Message thread.
#include "editor/presets/EditorPresets.h"

#include "processor/Looper.h"
#include "processor/control/ValueRanges.h"

#include <cmath>

namespace {

int slotIndex(int index, int count)
{
    return ((index % count) + count) % count;
}

} // namespace

EditorPresets::EditorPresets(yemt::Looper& looperToUse) : looper(looperToUse) {}

void EditorPresets::loadPresets()
{
    auto read = yemt::readPresetsFile(yemt::presetsFile());
    presetSlots = std::move(read.slots);
    presetsFileUnclean = read.unclean;
    loadProblem = read.problem;
    currentPresetIndex = 0;
}

bool EditorPresets::savePresets()
{
    if (!yemt::writePresetsFile(yemt::presetsFile(), presetSlots, presetsFileUnclean))
        return false;
    presetsFileUnclean = false;
    return true;
}

yemt::Preset EditorPresets::capturePreset() const
{
    auto preset = yemt::initPresetGlobals();
    static_cast<yemt::GlobalSettings&>(preset) = readGlobals();

    for (const auto id : looper.getVoiceHandles()) {
        const auto parameters = looper.getLoopParameters(id);
        if (!parameters)
            continue;
        yemt::PresetLoop loop;
        loop.values = parameters->controlValues();
        const auto state = looper.getLoopState(id);
        if (state.status == yemt::EngineStatus::ok)
            loop.allocationSeconds = state.bufferSeconds >= 0.005 ? state.bufferSeconds : 0.005;
        else
            loop.allocationSeconds = 60.0;
        preset.loops.push_back(loop);
    }
    preset.name = yemt::defaultPresetName(static_cast<int>(presetSlots.size()));
    return preset;
}

bool EditorPresets::applyPreset(int index, bool persist)
{
    if (presetSlots.empty()) {
        currentPresetIndex = 0;
        if (persist)
            onIndexRemembered(0);
        onShownChanged();
        return true;
    }
    index = slotIndex(index, static_cast<int>(presetSlots.size()));
    const auto& preset = presetSlots[static_cast<std::size_t>(index)];
    juce::Logger::writeToLog("[presets][debug] applying preset index=" + juce::String(index) + " name=\"" + preset.name
                             + "\" loops=" + juce::String(static_cast<int>(preset.loops.size())));

    // A slot read from a file is bounded already; one built in memory is
    // bounded here too, so no caller can ask for more than the looper holds.
    std::vector<yemt::PresetLoop> loops(
        preset.loops.begin(),
        preset.loops.begin()
            + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(preset.loops.size()), yemt::kPresetMaxLoops));
    for (auto& loop : loops)
        loop.allocationSeconds = std::min(loop.allocationSeconds, yemt::kPresetMaxAllocationSeconds);
    juce::String report;
    const bool ok = looper.replaceLoopsFromPreset(loops, &report);
    currentPresetIndex = index;
    // A preset refused whole changes nothing, its globals included; one that
    // made only some of its loops still sets them.
    const bool refused = !ok && (report.startsWith(yemt::kPresetRefusedPrefix) || report == "engine-not-ready");
    if (!refused) {
        // The tempo a whole number of beats, as the footer steps it.
        yemt::GlobalSettings g = preset;
        for (const auto& row : yemt::kGlobalSettings)
            if (row.kind == yemt::StoredKind::number) {
                const double fresh = row.start.editorFirstView;
                double& value = g.*(row.appliedNumber);
                value = yemt::limitToParamRange(row.id, value, fresh);
                if (row.whole)
                    value = std::round(value);
            }
        onGlobalsApplied(g);
    }

    // Whatever the processor left, the views and the cache follow it.
    onLoopsReplaced();
    if (ok) {
        if (persist)
            onIndexRemembered(index);
    } else {
        juce::Logger::writeToLog("[presets] apply errors:\n" + report);
        // A preset refused whole says why; a partial one points to the log.
        if (report.startsWith(yemt::kPresetRefusedPrefix))
            onError("Preset " + juce::String(index + 1) + ": " + report);
        else
            onError("Preset " + juce::String(index + 1) + " did not load completely");
    }
    onShownChanged();
    return ok;
}

bool EditorPresets::saveCurrentPreset()
{
    if (presetSlots.empty())
        return false;
    const int index = slotIndex(currentPresetIndex, static_cast<int>(presetSlots.size()));
    auto& slot = presetSlots[static_cast<std::size_t>(index)];
    auto kept = slot;
    slot = capturePreset();
    slot.name = yemt::defaultPresetName(index);
    if (!savePresets()) {
        slot = std::move(kept);
        onError("Could not save the presets file");
        onShownChanged();
        return false;
    }
    currentPresetIndex = index;
    onIndexRemembered(index);
    onShownChanged();
    return true;
}

void EditorPresets::stepPreset(int direction)
{
    if (direction == 0)
        return;
    const int slots = static_cast<int>(presetSlots.size());
    if (slots == 0) {
        currentPresetIndex = 0;
        onIndexRemembered(0);
        onShownChanged();
        return;
    }
    int next;
    if (currentPresetIndex < 0 || currentPresetIndex >= slots)
        next = direction < 0 ? slots - 1 : 0;
    else
        next = ((currentPresetIndex + direction) % slots + slots) % slots;
    applyPreset(next, true);
    onShownChanged();
}

juce::String EditorPresets::getCurrentPresetName() const
{
    if (currentPresetIndex >= 0 && currentPresetIndex < static_cast<int>(presetSlots.size()))
        return presetSlots[static_cast<std::size_t>(currentPresetIndex)].name;
    return yemt::defaultPresetName(0);
}

// The editor's side of session archives: the file dialogs of the O and I
// holds, the global and per-loop "ui" objects an archive keeps for the editor,
// and the result each load or save shows. Message thread.
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "editor/sessions/SessionArchive.h"
#include "engine/Clamp.h"
#include "processor/YEMTProcessor.h"
#include "processor/control/ValueRanges.h"

#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

juce::var percentArray(const std::array<double, 16>& values)
{
    juce::Array<juce::var> out;
    for (double x : values)
        out.add(x);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Dialogs

void YEMTEditor::chooseSessionArchiveToLoad()
{
    if (testSessionChooser) {
        testSessionChooser(false);
        return;
    }
    sessionLoadChooser = std::make_unique<juce::FileChooser>(
        "Load Session Archive", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), "*.zip", true,
        false, nullptr);
    juce::Component::SafePointer<YEMTEditor> self(this);
    sessionLoadChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [self](const juce::FileChooser& chooser) {
                                        if (self != nullptr)
                                            self->onSessionArchiveLoadChosen(chooser);
                                    });
}

void YEMTEditor::chooseSessionArchiveToSave()
{
    if (testSessionChooser) {
        testSessionChooser(true);
        return;
    }
    const auto now = juce::Time::getCurrentTime();
    const auto name = isStandalone() ? "yemt_" + now.formatted("%Y%m%d_%H%M%S") + ".zip"
                                     : "yemt-" + now.formatted("%y%m%d%H%M%S") + ".zip";
    sessionSaveChooser = std::make_unique<juce::FileChooser>(
        "Save Session Archive", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name),
        "*.zip", true, false, nullptr);
    juce::Component::SafePointer<YEMTEditor> self(this);
    sessionSaveChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                        | juce::FileBrowserComponent::warnAboutOverwriting,
                                    [self](const juce::FileChooser& chooser) {
                                        if (self != nullptr)
                                            self->onSessionArchiveSaveChosen(chooser);
                                    });
}

void YEMTEditor::onSessionArchiveLoadChosen(const juce::FileChooser& chooser)
{
    const auto file = chooser.getResult();
    // The chooser is still running its callback: delete it afterwards.
    juce::MessageManager::callAsync(
        [chooserToDelete = std::shared_ptr<juce::FileChooser>(std::move(sessionLoadChooser))] {});
    if (file == juce::File())
        return;
    loadSessionArchive(file);
}

void YEMTEditor::onSessionArchiveSaveChosen(const juce::FileChooser& chooser)
{
    const auto file = chooser.getResult();
    juce::MessageManager::callAsync(
        [chooserToDelete = std::shared_ptr<juce::FileChooser>(std::move(sessionSaveChooser))] {});
    if (file == juce::File())
        return;
    saveSessionArchive(file);
}

// ---------------------------------------------------------------------------
// Save and load

bool YEMTEditor::saveSessionArchive(juce::File file)
{
    if (!file.hasFileExtension(".zip"))
        file = file.withFileExtension(".zip");
    SessionArchive::SaveRequest request;
    request.globalUi = writeSessionGlobalJson();
    request.loopUi = writeLoopUiJsonMap();
    const auto selected = loopManager.getSelectedLoopId();
    request.selectedLoopKey = selected ? yemt::loopIdKey(*selected) : 0;
    juce::String error;
    const bool ok = SessionArchive::save(processor, file, request, &error);
    if (!ok) {
        const auto text = error.isEmpty() ? juce::String("Failed to save session archive.") : error;
        juce::Logger::writeToLog("[session_archive] save failed: " + text);
        showStatusMessage("The session could not be saved: " + text, 1, 4.0);
    }
    showResultBurst("saving", "session", !ok, true);
    return ok;
}

bool YEMTEditor::loadSessionArchive(const juce::File& file, const SessionArchive::Limits& limits)
{
    SessionArchive::LoadResult result;
    if (!SessionArchive::load(processor, file, result, limits)) {
        const auto text = result.error.isEmpty() ? juce::String("Failed to load session archive.") : result.error;
        juce::Logger::writeToLog("[session_archive] load failed: " + text);
        showStatusMessage("The session could not be loaded; nothing was changed (" + text + ")", 1, 6.0);
        showResultBurst("loading", "session", true, true);
        return false;
    }
    loopManager.refresh(false);
    readSessionGlobalJson(result.globalUi);
    readLoopUiJsonMap(result.loopUi);
    if (result.selectedLoopId)
        loopManager.selectLoop(*result.selectedLoopId);
    onLoopSelectionChanged();
    pruneLoopControlCache();
    pushActiveLoopToProcessor();
    repaint();
    const bool partial = !result.errors.isEmpty();
    if (partial) {
        juce::Logger::writeToLog("[session_archive] load partial: loaded=" + juce::String(result.loadedLoopCount) + "/"
                                 + juce::String(result.requestedLoopCount)
                                 + " errors=" + result.errors.joinIntoString(" | "));
        showStatusMessage("Loaded " + juce::String(result.loadedLoopCount) + " of "
                              + juce::String(result.requestedLoopCount) + " loops (see the log)",
                          1, 4.0);
    }
    showResultBurst("loading", "session", partial, true);
    return true;
}

// ---------------------------------------------------------------------------
// The global object

juce::var YEMTEditor::writeSessionGlobalJson() const
{
    const auto& g = globalView;
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    o->setProperty("quantizeLoopLength", g.lengthQuantizeMode != 0);
    // The tempo, the grid's patterns and pads, the record settings, the levels, the reverb.
    const auto group = [&](yemt::GlobalGroup which) {
        for (const auto& row : yemt::kGlobalSettings)
            if (row.group == which)
                switch (row.kind) {
                case yemt::StoredKind::number: o->setProperty(row.archiveKey, g.*(row.appliedNumber)); break;
                case yemt::StoredKind::mode:
                    o->setProperty(row.archiveKey,
                                   std::min<int>(g.*(row.appliedMode), static_cast<int>(row.range.max)));
                    break;
                case yemt::StoredKind::flag: o->setProperty(row.archiveKey, g.*(row.appliedFlag)); break;
                }
    };
    group(yemt::GlobalGroup::tempo);
    o->setProperty("gridPatternsByTile", processor.gridPatternsToVar());
    o->setProperty("monomeLoopAssignmentsByTile", processor.monomeLoopAssignmentsToVar());
    for (const auto which : {yemt::GlobalGroup::record, yemt::GlobalGroup::level, yemt::GlobalGroup::reverb})
        group(which);
    o->setProperty("selectedGlobalParameter", getGlobalParameterCursor());
    o->setProperty("selectedLoopParameter", getLoopParameterCursor());
    o->setProperty("loopMode", hasLoopSelection());
    return holder;
}

void YEMTEditor::readSessionGlobalJson(const juce::var& value)
{
    auto* o = value.getDynamicObject();
    if (o == nullptr || value.isArray())
        return;
    auto& g = globalView;
    using yemt::readNumberProperty;
    if (o->hasProperty("lengthQuantizeMode")) {
        const double m = readNumberProperty(value, "lengthQuantizeMode", std::nan(""));
        if (!std::isnan(m))
            g.lengthQuantizeMode = static_cast<std::uint8_t>(juce::jlimit(0.0, 6.0, std::trunc(m)));
    } else {
        g.lengthQuantizeMode = yemt::readBoolProperty(value, "quantizeLoopLength", false) ? 3 : 0;
    }
    g.rateScaleMode = static_cast<std::uint8_t>(yemt::readModeProperty(value, "rateScaleMode", 3, 0));
    processor.setGridPatternsFromVar(o->getProperty("gridPatternsByTile"));
    processor.setMonomeLoopAssignmentsFromVar(o->getProperty("monomeLoopAssignmentsByTile"));
    // Levels, tempo, threshold and reverb inside the footer's ranges: an
    // archive from elsewhere asks for nothing a musician could not set.
    for (const auto& row : yemt::kGlobalSettings)
        switch (row.kind) {
        case yemt::StoredKind::number: {
            double& field = g.*(row.appliedNumber);
            field = yemt::limitToParamRange(row.id, readNumberProperty(value, row.archiveKey, field), field);
            break;
        }
        case yemt::StoredKind::flag:
            g.*(row.appliedFlag) = yemt::readBoolProperty(value, row.archiveKey, g.*(row.appliedFlag));
            break;
        case yemt::StoredKind::mode: break; // above
        }

    // Archives from before the record threshold had a global entry less.
    double globalCursor = std::trunc(readNumberProperty(value, "selectedGlobalParameter", getGlobalParameterCursor()));
    if (!o->hasProperty("recordThresholdDb") && globalCursor >= 3.0)
        globalCursor += 1.0;
    const double loopCursor = std::trunc(readNumberProperty(value, "selectedLoopParameter", getLoopParameterCursor()));
    restoreParameterCursors(loopCursor, juce::jlimit(0.0, 18.0, globalCursor));
    pushGlobalControls();
}

// ---------------------------------------------------------------------------
// The loops' "ui" objects

juce::var YEMTEditor::writeLoopUiJson(yemt::VoiceHandle loopId, const EditorLoopControlState& controls) const
{
    const auto state = toProcessorLoopControls(controls);
    const auto& v = state.values();
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    writeLoopValues(*o, v, yemt::LoopValueKeys::archive);
    o->setProperty("loopNumber", processor.getLoopNumber(loopId).value_or(0));
    o->setProperty("loopInputPercentByLoopNumber", percentArray(v.loopInputPercentByLoopNumber));
    const auto engineState = getEngineLoopState(loopId);
    o->setProperty("isPlaying", engineState ? engineState->playing != 0 : false);
    o->setProperty("isRecording", engineState ? engineState->recording != 0 : false);
    return holder;
}

YEMTEditor::EditorLoopControlState YEMTEditor::readLoopUiJson(const EditorLoopControlState& controls,
                                                              const juce::var& value, double bufferSeconds) const
{
    if (value.getDynamicObject() == nullptr || value.isArray())
        return controls;
    const auto start = toProcessorLoopControls(controls);
    auto state = start;
    auto& v = state.values();
    using yemt::readNumberProperty;
    const double before = v.inputLivePercent;
    readLoopValues(value, v, yemt::LoopValueKeys::archive);
    if (std::isnan(v.inputLivePercent))
        v.inputLivePercent = before;
    if (const auto* inputs = value.getProperty("loopInputPercentByLoopNumber", {}).getArray()) {
        const int n = std::min(inputs->size(), 16);
        for (int i = 0; i < n; ++i) {
            const auto& x = inputs->getReference(i);
            if (yemt::isJsonNumber(x) && !std::isnan(static_cast<double>(x)))
                v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                    juce::jlimit(0.0, 100.0, static_cast<double>(x));
        }
    }
    // The footer's ranges, the window inside the loop's buffer when the
    // controls belong to a loop the engine knows.
    yemt::limitLoopControlValues(v, start.values(), bufferSeconds);
    auto result = controls;
    fromProcessorLoopControls(state, result, nullptr);
    result.lengthChanged = false;
    result.startChanged = false;
    return result;
}

juce::var YEMTEditor::writeLoopUiJsonMap() const
{
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    for (const auto id : processor.getVoiceHandles()) {
        const auto* cached = findLoopControls(id);
        o->setProperty(juce::String(static_cast<juce::int64>(yemt::loopIdKey(id))),
                       writeLoopUiJson(id, cached != nullptr ? *cached : makeDefaultLoopControls()));
    }
    return holder;
}

void YEMTEditor::readLoopUiJsonMap(const juce::var& value)
{
    auto* o = value.getDynamicObject();
    if (o == nullptr || value.isArray())
        return;
    bool anyTapeStop = false;
    for (const auto& p : o->getProperties())
        if (auto* ui = p.value.getDynamicObject(); ui != nullptr && ui->hasProperty("tapeStopMode"))
            anyTapeStop = true;
    // Archives from before the tape stop mode had a loop entry less.
    if (!anyTapeStop && getLoopParameterCursor() >= 9)
        restoreParameterCursors(getLoopParameterCursor() + 1, getGlobalParameterCursor());
    for (const auto& p : o->getProperties()) {
        const auto key = static_cast<std::uint64_t>(p.name.toString().getLargeIntValue());
        const auto id = yemt::VoiceHandle{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)};
        auto* entry = getLoopControlsForLoop(id);
        if (entry == nullptr)
            continue;
        const auto engineState = getEngineLoopState(id);
        *entry = readLoopUiJson(*entry, p.value, engineState ? engineState->bufferSeconds : 0.0);
        queueLoopControls(id, *entry);
    }
}

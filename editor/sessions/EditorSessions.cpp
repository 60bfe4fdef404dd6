// The editor's side of session archives: the file dialogs of the O and I
// holds, the global and per-loop "ui" objects an archive keeps for the editor,
// and the result each load or save shows. Message thread (an I hold's load
// reads and decodes the archive beside it).
#include "editor/sessions/EditorSessions.h"

#include "editor/presets/PresetStore.h"
#include "engine/Clamp.h"
#include "processor/Looper.h"
#include "processor/control/ValueRanges.h"

#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

// The musician changed the loop's window in the footer, and the processor
// has not taken the change in yet (or not published that it has).
bool windowEditedHere(const yemt::EditorLoopControlState& e)
{
    // Either end of the window is enough, since start and length are stored as a pair.
    return e.lengthChanged || e.startChanged || e.editedInFlight.test(Id::loopStartSeconds)
           || e.editedInFlight.test(Id::loopLengthSeconds);
}

} // namespace

EditorSessions::EditorSessions(yemt::Looper& looperToUse) : looper(looperToUse) {}

EditorSessions::~EditorSessions()
{
    // A std::thread destroyed while still joinable ends the program, so the worker has to be
    // joined before the members go.
    cancelSessionArchiveLoad();
}

// Stops a load and waits until its worker has ended. The flag is raised before the join, or the
// join would wait for the whole archive. A result already posted to the message thread sees the
// same flag and is dropped.
void EditorSessions::cancelSessionArchiveLoad()
{
    // Null until the first background load has been started.
    if (loadCancelled != nullptr)
        loadCancelled->store(true);
    // Between two entries or two decodes the worker sees the flag: a join
    // waits for one loop's decoding at most.
    if (loadWorker.joinable())
        loadWorker.join();
    // Without these resets a later load would be refused as still running, and a quit would wait
    // for one that has been dropped.
    loading.reset();
    pendingLoad.reset();
}

bool EditorSessions::isStandalone() const
{
    return looper.getWrapperType() == juce::AudioProcessor::wrapperType_Standalone;
}

std::optional<yemt::LoopState> EditorSessions::getEngineLoopState(yemt::VoiceHandle id) const
{
    return yemt::knownLoopState(looper, id);
}

// ---------------------------------------------------------------------------
// Dialogs

void EditorSessions::chooseSessionArchiveToLoad()
{
    // When set, the hook stands in for the dialog; its argument is false for loading and true for
    // saving.
    if (testSessionChooser) {
        testSessionChooser(false);
        return;
    }
    // Held in a member because launchAsync returns at once and the chooser has to live until its
    // callback.
    sessionLoadChooser = std::make_unique<juce::FileChooser>(
        "Load Session Archive", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), "*.zip", true,
        false, nullptr);
    // The callback comes later and must not touch an object that has gone by then.
    juce::WeakReference<EditorSessions> self(this);
    sessionLoadChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [self](const juce::FileChooser& chooser) {
                                        if (self != nullptr)
                                            self->onSessionArchiveLoadChosen(chooser);
                                    });
}

void EditorSessions::chooseSessionArchiveToSave()
{
    if (testSessionChooser) {
        testSessionChooser(true);
        return;
    }
    const auto now = juce::Time::getCurrentTime();
    // Both stamps run from the year down to the second, so the names of one kind sort by time.
    // Only the standalone form has the four-digit year and the underscores.
    const auto name = isStandalone() ? "yemt_" + now.formatted("%Y%m%d_%H%M%S") + ".zip"
                                     : "yemt-" + now.formatted("%y%m%d%H%M%S") + ".zip";
    sessionSaveChooser = std::make_unique<juce::FileChooser>(
        "Save Session Archive", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name),
        "*.zip", true, false, nullptr);
    juce::WeakReference<EditorSessions> self(this);
    sessionSaveChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                        | juce::FileBrowserComponent::warnAboutOverwriting,
                                    [self](const juce::FileChooser& chooser) {
                                        if (self != nullptr)
                                            self->onSessionArchiveSaveChosen(chooser);
                                    });
}

void EditorSessions::onSessionArchiveLoadChosen(const juce::FileChooser& chooser)
{
    // Taken before ownership of the chooser moves into the posted message below.
    const auto file = chooser.getResult();
    // The chooser is still running its callback: delete it afterwards.
    juce::MessageManager::callAsync(
        [chooserToDelete = std::shared_ptr<juce::FileChooser>(std::move(sessionLoadChooser))] {});
    // A dismissed dialog gives an empty file; this is not an error and shows no status.
    if (file == juce::File())
        return;
    startSessionArchiveLoad(file);
}

void EditorSessions::onSessionArchiveSaveChosen(const juce::FileChooser& chooser)
{
    const auto file = chooser.getResult();
    // Deletion is put off as for the load chooser. The shared pointer is there because callAsync
    // takes a std::function, whose lambda must be copyable, and a unique pointer would not be.
    juce::MessageManager::callAsync(
        [chooserToDelete = std::shared_ptr<juce::FileChooser>(std::move(sessionSaveChooser))] {});
    if (file == juce::File())
        return;
    saveSessionArchive(file);
}

// ---------------------------------------------------------------------------
// Save and load

bool EditorSessions::saveSessionArchive(juce::File file)
{
    // A different extension is replaced, not added to: "take.wav" is saved as "take.zip".
    if (!file.hasFileExtension(".zip"))
        file = file.withFileExtension(".zip");
    // Collects what only the editor knows: its globals and cursors, each loop's controls and the
    // selection. The save gets the rest from the looper.
    SessionArchive::SaveRequest request;
    request.globalUi = writeSessionGlobalJson();
    request.loopUi = writeLoopUiJsonMap();
    // Names the loops whose window is to come from their "ui" object; for the others the
    // processor's own window counts.
    request.editedWindows = loopWindowsEditedHere();
    const auto selected = readSelectedLoop();
    // Key 0 stands for no selected loop.
    request.selectedLoopKey = selected ? yemt::loopIdKey(*selected) : 0;
    juce::String error;
    const bool ok = SessionArchive::save(looper, file, request, &error);
    if (!ok) {
        const auto text = error.isEmpty() ? juce::String("Failed to save session archive.") : error;
        juce::Logger::writeToLog("[session_archive] save failed: " + text);
        onError("The session could not be saved: " + text, 4.0);
    }
    // The second argument is true for a failure, hence the negation.
    onResult("saving", !ok);
    return ok;
}

// Reads, decodes and applies on the calling thread, so the result is known on return. It shares
// its last step with the background load but uses none of that load's state.
bool EditorSessions::loadSessionArchive(const juce::File& file, const SessionArchive::Limits& limits)
{
    SessionArchive::LoadResult result;
    const auto prepared = SessionArchive::prepareLoad(file, SessionArchive::describeSession(looper), result, limits);
    return finishSessionArchiveLoad(prepared.get(), result);
}

// Starts a load in the background. True means only that it was started; the outcome comes later
// through onResult.
bool EditorSessions::startSessionArchiveLoad(const juce::File& file, const SessionArchive::Limits& limits)
{
    // Set until the result has been taken in on the message thread, so a load whose worker has
    // ended but whose message still waits also counts as running.
    if (loading) {
        onError("Still loading " + loading->getFileName() + ". Hold I again when it is in.", 4.0);
        return false;
    }
    // Assigning a new thread over one that is still joinable would end the program.
    if (loadWorker.joinable())
        loadWorker.join(); // its result was handed over: it has ended or is ending
    loading = file;
    // Each load has its own flag. A shared one, lowered for the next load, would let a cancelled
    // load's message through.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    loadCancelled = cancelled;
    // Read here: the worker touches nothing of the looper.
    const auto session = SessionArchive::describeSession(looper);
    const juce::WeakReference<EditorSessions> self(this);
    // Shared by the worker, the posted message and pendingLoad, so the decoded buffers live until
    // the last of them lets go.
    auto pending = std::make_shared<PendingLoad>();
    pendingLoad = pending;
    // Everything is captured by value. The weak reference is only passed on here and first looked
    // at on the message thread.
    loadWorker = std::thread([file, limits, session, cancelled, self, pending] {
        juce::Thread::setCurrentThreadName("YEMT archive load");
        // The pointer moves over together with the deleter that belongs to it.
        pending->prepared.reset(
            SessionArchive::prepareLoad(file, session, pending->result, limits, cancelled.get()).release(),
            SessionArchive::PreparedLoadDelete());
        // Comes after the result has been stored: a quit waiting for this mark reads the result as
        // soon as it is set.
        pending->handover.markReady();
        // What was decoded is handed over on the message thread, where the
        // editor may have closed meanwhile (its buffers are freed unused).
        juce::MessageManager::callAsync([self, cancelled, pending] {
            auto* sessions = self.get();
            if (sessions == nullptr || cancelled->load())
                return;
            sessions->completeSessionArchiveLoad(pending);
        });
    });
    return true;
}

// Runs on the message thread with the worker's finished result, either from the posted message or
// from a quit.
void EditorSessions::completeSessionArchiveLoad(const std::shared_ptr<PendingLoad>& pending)
{
    // Once only: by its message, or by a quit that came first.
    if (!pending->handover.take())
        return;
    // Cleared only if it is still this load's. Both members are cleared before the result is
    // applied, so a callback that starts another load is not turned away.
    if (pendingLoad == pending)
        pendingLoad.reset();
    loading.reset();
    finishSessionArchiveLoad(pending->prepared.get(), pending->result);
}

// Gives a load still under way until the deadline to be completed before quitting. Empty when
// there was none or it was completed, successfully or not; otherwise the text says what would be
// lost.
std::optional<juce::String> EditorSessions::finishSessionArchiveLoadForQuit(yemt::BackgroundHandover::Deadline deadline)
{
    // A copy, not a reference: completeSessionArchiveLoad resets pendingLoad while it is still
    // using the object.
    const auto pending = pendingLoad;
    if (pending == nullptr || !loading)
        return std::nullopt;
    // Completes the load directly instead of waiting for its message. That message, if it still
    // arrives, finds the handover taken and does nothing.
    if (pending->handover.waitReady(deadline)) {
        completeSessionArchiveLoad(pending);
        return std::nullopt;
    }
    // Nothing is cancelled at this point; the load may still arrive by its message or be stopped
    // by cancelSessionArchiveLoad.
    return "the session archive " + loading->getFileName() + ", still being read";
}

// The last step of both kinds of load. Failure leaves the editor's own values alone, since nothing
// of the archive's "ui" is read before completeLoad has succeeded.
bool EditorSessions::finishSessionArchiveLoad(SessionArchive::PreparedLoad* prepared,
                                              SessionArchive::LoadResult& result)
{
    // A null pointer means that preparing failed, with the reason in the result; completeLoad is
    // then not called.
    if (prepared == nullptr || !SessionArchive::completeLoad(looper, *prepared, result)) {
        const auto text = result.error.isEmpty() ? juce::String("Failed to load session archive.") : result.error;
        juce::Logger::writeToLog("[session_archive] load failed: " + text);
        onError("The session could not be loaded; nothing was changed (" + text + ")", 6.0);
        onResult("loading", true);
        return false;
    }
    // Comes first because the "ui" objects below are matched to the loops by id.
    onLoopsReplaced();
    // The globals go before the loops: this sets the loop cursor, which readLoopUiJsonMap may then
    // move by one for an old archive. The other way round that correction would be overwritten.
    readSessionGlobalJson(result.globalUi);
    readLoopUiJsonMap(result.loopUi);
    onRestored(result.selectedLoopId);
    // With 3 of 4 loops loaded the function still returns true, as the session was replaced, but
    // the result is shown as a failure.
    const bool partial = !result.errors.isEmpty();
    if (partial) {
        juce::Logger::writeToLog("[session_archive] load partial: loaded=" + juce::String(result.loadedLoopCount) + "/"
                                 + juce::String(result.requestedLoopCount)
                                 + " errors=" + result.errors.joinIntoString(" | "));
        onError("Loaded " + juce::String(result.loadedLoopCount) + " of " + juce::String(result.requestedLoopCount)
                    + " loops (see the log)",
                4.0);
    }
    onResult("loading", partial);
    return true;
}

// ---------------------------------------------------------------------------
// The global object

juce::var EditorSessions::writeSessionGlobalJson() const
{
    const auto g = readGlobals();
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    // The plain switch beside the mode: the reader looks at it only when "lengthQuantizeMode" is
    // absent.
    o->setProperty("quantizeLoopLength", g.lengthQuantizeMode != 0);
    // The tempo, the grid's patterns and pads, the record settings, the levels, the reverb.
    const auto group = [&](yemt::GlobalGroup which) {
        // Goes through the whole table once for each group, which lets the grid's two entries
        // stand between the tempo and the record settings.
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
    // The grid's patterns and pads come from the looper itself, as they are not part of the
    // editor's globals.
    o->setProperty("gridPatternsByTile", looper.gridPatternsToVar());
    o->setProperty("monomeLoopAssignmentsByTile", looper.monomeLoopAssignmentsToVar());
    for (const auto which : {yemt::GlobalGroup::record, yemt::GlobalGroup::level, yemt::GlobalGroup::reverb})
        group(which);
    o->setProperty("selectedGlobalParameter", readGlobalCursor());
    o->setProperty("selectedLoopParameter", readLoopCursor());
    o->setProperty("loopMode", readSelectedLoop().has_value());
    return holder;
}

void EditorSessions::readSessionGlobalJson(const juce::var& value)
{
    auto* o = value.getDynamicObject();
    if (o == nullptr || value.isArray())
        return;
    // Starts from the present globals, so a number or flag the archive lacks keeps its value.
    auto g = readGlobals();
    using yemt::readNumberProperty;
    if (o->hasProperty("lengthQuantizeMode")) {
        // NaN serves as the mark for an entry that is not a number, in which case the present mode
        // stays. Otherwise 2.7 gives 2 and 9 gives 6.
        const double m = readNumberProperty(value, "lengthQuantizeMode", std::nan(""));
        if (!std::isnan(m))
            g.lengthQuantizeMode = static_cast<std::uint8_t>(juce::jlimit(0.0, 6.0, std::trunc(m)));
    } else {
        // Without the mode the older switch decides: true gives mode 3, false or missing gives 0.
        g.lengthQuantizeMode = yemt::readBoolProperty(value, "quantizeLoopLength", false) ? 3 : 0;
    }
    // Unlike the numbers and flags, a missing entry here gives 0 and not the present value.
    g.rateScaleMode = static_cast<std::uint8_t>(yemt::readModeProperty(value, "rateScaleMode", 3, 0));
    looper.setGridPatternsFromVar(o->getProperty("gridPatternsByTile"));
    looper.setMonomeLoopAssignmentsFromVar(o->getProperty("monomeLoopAssignmentsByTile"));
    // Levels, tempo, threshold and reverb inside the footer's ranges: an
    // archive from elsewhere asks for nothing a musician could not set.
    for (const auto& row : yemt::kGlobalSettings)
        switch (row.kind) {
        case yemt::StoredKind::number: {
            double& field = g.*(row.appliedNumber);
            // The present value serves twice: for a missing entry, and as the fallback when the
            // value is limited.
            field = yemt::limitToParamRange(row.id, readNumberProperty(value, row.archiveKey, field), field);
            break;
        }
        case yemt::StoredKind::flag:
            g.*(row.appliedFlag) = yemt::readBoolProperty(value, row.archiveKey, g.*(row.appliedFlag));
            break;
        // Modes are read one by one, so a new mode row needs its own line there, even though the
        // writer picks it up from the table.
        case yemt::StoredKind::mode: break; // above
        }

    // Archives from before the record threshold had a global entry less.
    double globalCursor = std::trunc(readNumberProperty(value, "selectedGlobalParameter", readGlobalCursor()));
    // An old cursor of 3 becomes 4, while 2 stays, as the entry was added at position 3.
    if (!o->hasProperty("recordThresholdDb") && globalCursor >= 3.0)
        globalCursor += 1.0;
    const double loopCursor = std::trunc(readNumberProperty(value, "selectedLoopParameter", readLoopCursor()));
    // The limit comes after the shift, so an old 18 moved to 19 ends at 18.
    onCursorsRead(loopCursor, juce::jlimit(0.0, 18.0, globalCursor));
    // The globals are handed over once, when all of them have been read.
    onGlobalsRead(g);
}

// ---------------------------------------------------------------------------
// The loops' "ui" objects

juce::var EditorSessions::writeLoopUiJson(yemt::VoiceHandle loopId, const yemt::EditorLoopControlState& controls) const
{
    // The editor's controls are first turned into the processor's form, which is what the
    // parameter table's rows point into.
    const auto state = yemt::toProcessorLoopControlState(controls);
    const auto& v = state.values();
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    writeLoopValues(*o, v, yemt::LoopValueKeys::archive);
    // 0 when the looper has no number for the loop.
    o->setProperty("loopNumber", looper.getLoopNumber(loopId).value_or(0));
    o->setProperty("loopInputPercentByLoopNumber", SessionArchive::percentArray(v.loopInputPercentByLoopNumber));
    const auto engineState = getEngineLoopState(loopId);
    // A loop the engine does not know is stored as neither playing nor recording.
    o->setProperty("isPlaying", engineState ? engineState->playing != 0 : false);
    o->setProperty("isRecording", engineState ? engineState->recording != 0 : false);
    return holder;
}

// Lays an archived object over the given controls and returns the result; anything but an object
// returns them unchanged. A bufferSeconds of 0 means that the engine does not know the loop.
yemt::EditorLoopControlState EditorSessions::readLoopUiJson(const yemt::EditorLoopControlState& controls,
                                                            const juce::var& value, double bufferSeconds) const
{
    if (value.getDynamicObject() == nullptr || value.isArray())
        return controls;
    // Kept unchanged beside the working copy, because the limiting at the end needs the values
    // from before the archive.
    const auto start = yemt::toProcessorLoopControlState(controls);
    auto state = start;
    auto& v = state.values();
    using yemt::readNumberProperty;
    // Remembered because readLoopValues can leave a NaN in this field.
    const double before = v.inputLivePercent;
    readLoopValues(value, v, yemt::LoopValueKeys::archive);
    if (std::isnan(v.inputLivePercent))
        v.inputLivePercent = before;
    if (const auto* inputs = value.getProperty("loopInputPercentByLoopNumber", {}).getArray()) {
        const int n = std::min(inputs->size(), 16);
        for (int i = 0; i < n; ++i) {
            const auto& x = inputs->getReference(i);
            // A bad element leaves that input as it was, where a preset's reader would set it to
            // 0.
            if (yemt::isJsonNumber(x) && !std::isnan(static_cast<double>(x)))
                v.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                    juce::jlimit(0.0, 100.0, static_cast<double>(x));
        }
    }
    // The footer's ranges, the window inside the loop's buffer when the
    // controls belong to a loop the engine knows.
    yemt::limitLoopControlValues(v, start.values(), bufferSeconds);
    // Starts from the given controls, so that what the processor's form does not carry is kept.
    auto result = controls;
    yemt::copyProcessorLoopControls(state, result, nullptr);
    // A restored window is not an edit by the musician. Left set, these flags would make the next
    // save list the loop in loopWindowsEditedHere.
    result.lengthChanged = false;
    result.startChanged = false;
    return result;
}

juce::var EditorSessions::writeLoopUiJsonMap() const
{
    auto* o = new juce::DynamicObject();
    juce::var holder(o);
    for (const auto id : looper.getVoiceHandles()) {
        // A loop without cached controls is written with the defaults, so every loop has an entry.
        const auto* cached = cachedLoopControls(id);
        // The key is written as signed decimal text. The reader casts it back to unsigned, so a
        // key with its top bit set survives as a negative number.
        o->setProperty(juce::String(static_cast<juce::int64>(yemt::loopIdKey(id))),
                       writeLoopUiJson(id, cached != nullptr ? *cached : defaultLoopControls()));
    }
    return holder;
}

std::vector<std::uint64_t> EditorSessions::loopWindowsEditedHere() const
{
    // Any other window is the processor's, which the archive reads with the
    // audio at one block boundary: what this editor last saw of it may be a
    // block old (just after a restore, the whole buffer), and a loaded
    // archive plays its "ui" window.
    std::vector<std::uint64_t> keys;
    // A loop without cached controls cannot have been edited here and is left out.
    for (const auto id : looper.getVoiceHandles())
        if (const auto* cached = cachedLoopControls(id); cached != nullptr && windowEditedHere(*cached))
            keys.push_back(yemt::loopIdKey(id));
    return keys;
}

void EditorSessions::readLoopUiJsonMap(const juce::var& value)
{
    auto* o = value.getDynamicObject();
    if (o == nullptr || value.isArray())
        return;
    // One loop with the key is enough to show that the archive is not an old one. All are looked
    // at before any is restored, since the cursor moves once for the whole archive: 9 becomes 10,
    // 8 stays.
    bool anyTapeStop = false;
    for (const auto& p : o->getProperties())
        if (auto* ui = p.value.getDynamicObject(); ui != nullptr && ui->hasProperty("tapeStopMode"))
            anyTapeStop = true;
    // Archives from before the tape stop mode had a loop entry less.
    if (!anyTapeStop && readLoopCursor() >= 9)
        onCursorsRead(readLoopCursor() + 1, readGlobalCursor());
    for (const auto& p : o->getProperties()) {
        // The upper 32 bits are the handle's first field and the lower 32 its second, so the text
        // 8589934597 gives 2 and 5. The split has to match loopIdKey.
        const auto key = static_cast<std::uint64_t>(p.name.toString().getLargeIntValue());
        const auto id = yemt::VoiceHandle{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)};
        auto* entry = loopControlsToRestore(id);
        // An id without controls to restore is skipped, and the other loops are still read.
        if (entry == nullptr)
            continue;
        const auto engineState = getEngineLoopState(id);
        *entry = readLoopUiJson(*entry, p.value, engineState ? engineState->bufferSeconds : 0.0);
        // Called once the entry holds the new values, so the callback gets the restored controls.
        onLoopControlsRestored(id, *entry);
    }
}

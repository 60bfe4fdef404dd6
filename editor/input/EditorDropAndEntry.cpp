// YEMTEditor: audio dropped on the window (files, or a text naming a path or a
// file URL) imported into the selected loop, and the footer's numeric entry
// field with its units. Message thread only.
#include "editor/YEMTEditor.h"

#include "editor/footer/ParameterTexts.h"
#include "editor/input/EntryText.h"
#include "engine/Clamp.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

// Recognised audio extensions, which is wider than what can be decoded: importDroppedAudio refuses
// .caf and .m4a by container name, and asks the registered formats about the rest. Entries are
// lower case with the dot, because the dropped file's extension is lowered before it is compared.
const char* const kAcceptedExtensions[] = {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                           ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64"};

// A quote mark for the log lines, so that an empty path or one with spaces stays visible.
const juce::String kQ = "\"";

// Containers users drop that this build has no decoder for, and their names.
juce::String unreadableContainerName(const juce::String& extension)
{
    // An empty result means the extension has no special name, not that it is readable. The caller
    // tests this before the accepted list, so .opus and .wma, which are not in that list, still
    // get a message with their name.
    if (extension == ".m4a" || extension == ".aac" || extension == ".mp4")
        return "AAC/M4A";
    if (extension == ".caf")
        return "CAF";
    if (extension == ".opus")
        return "Opus";
    if (extension == ".wma")
        return "WMA";
    return {};
}

// The formats the import's decoders read, as "WAV/AIFF/FLAC/OGG/MP3".
const juce::String& readableFormatList()
{
    // Built on the first call and kept, since the registered formats don't change while running.
    // Only a format that has a decoder here is named: with no MP3 decoder the text is
    // "WAV/AIFF/FLAC/OGG" without its MP3 entry.
    static const juce::String list = [] {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::StringArray names;
        const struct {
            const char* extension;
            const char* name;
        } known[] = {{".wav", "WAV"}, {".aiff", "AIFF"}, {".flac", "FLAC"}, {".mp3", "MP3"}, {".ogg", "OGG"}};
        for (const auto& k : known)
            if (formats.findFormatForFileExtension(k.extension) != nullptr)
                names.add(k.name);
        return names.joinIntoString("/");
    }();
    return list;
}

// Asks the registered decoders instead of a fixed list, so the answer follows the build. The
// manager owns its formats and dies with this call, which is why only a bool leaves it.
bool isReadableExtension(const juce::String& extension)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return formats.findFormatForFileExtension(extension) != nullptr;
}

void logDrop(const juce::String& line)
{
    juce::Logger::writeToLog("[drop] " + line);
}

} // namespace

// ---------------------------------------------------------------------------
// Dropped audio

void YEMTEditor::logDropHost() const
{
    // Which host and wrapper take the drops: hosts differ in what they hand
    // over (files, file URLs as text, nothing at all).
    logDrop("host=" + juce::String(juce::PluginHostType().getHostDescription())
            + " wrapper=" + wrapperTypeNameOf(processor.wrapperType));
}

// Any drag with at least one file is taken, whatever its type or count. The refusal then comes at
// the drop, where handleDroppedFiles and importDroppedAudio can show and log a reason.
bool YEMTEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

void YEMTEditor::filesDropped(const juce::StringArray& files, int, int)
{
    handleDroppedFiles(files, "files");
}

// Text that holds no path is still taken, for the same reason as files: textDropped says what was
// wrong. Only blank text is turned away.
bool YEMTEditor::isInterestedInTextDrag(const juce::String& text)
{
    return text.trim().isNotEmpty();
}

// Exactly one file goes on to the import. An empty list and a list of two or more both end in the
// same message, and the attempt is logged before the decision, so a refused drop leaves its count
// and first path in the log.
void YEMTEditor::handleDroppedFiles(const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String("<none>") : yemt::dropPreviewText(files[0]);
    logDrop("attempt kind=" + kind + " count=" + juce::String(files.size()) + " first=" + kQ + first + kQ);
    if (files.size() == 1) {
        importDroppedAudio(juce::File(files[0]), kind);
        return;
    }
    showStatusMessage("Drop exactly one audio file.", 1, 2.8, true);
    logDrop("rejected: expected exactly one file.");
}

// Text takes one extra step, the search for a path, and then joins the same import as a dropped
// file. When no path is found, the error written by resolveDroppedTextPath is shown as it stands.
void YEMTEditor::textDropped(const juce::String& text, int, int)
{
    logDrop("attempt kind=text chars=" + juce::String(text.length()) + " preview=" + kQ + yemt::dropPreviewText(text)
            + kQ);
    juce::String error, firstCandidate;
    if (const auto file = resolveDroppedTextPath(text, error, firstCandidate)) {
        importDroppedAudio(*file, "text");
        return;
    }
    showStatusMessage(error, 1, 3.2, true);
    logDrop("rejected text payload: " + error + " firstCandidate=" + kQ + yemt::dropPreviewText(firstCandidate) + kQ);
}

// Searches the text line by line and returns the first path that exists as a file. For the lines
// "notes", "/a/x.wav" (missing) and "/a/y.wav" (present), the first is no path and is skipped, the
// second becomes firstCandidate, and the third is returned. Further existing files are ignored.
// `error` is written only when nothing is found, while firstCandidate can be set on success too.
std::optional<juce::File> YEMTEditor::resolveDroppedTextPath(const juce::String& text, juce::String& error,
                                                             juce::String& firstCandidate) const
{
    juce::StringArray lines;
    lines.addLines(text);
    if (lines.isEmpty())
        lines.add(text);
    firstCandidate.clear();
    for (const auto& line : lines) {
        const auto c = yemt::stripMatchingQuotes(line);
        if (c.isEmpty())
            continue;
        juce::String candidate;
        // A file URL that can't be converted leaves the candidate empty and the line is skipped.
        // The absolute path test guards the juce::File below, which expects a full path and not a
        // relative one.
        if (c.startsWithIgnoreCase("file://"))
            candidate = yemt::fileUrlToLocalPath(c).value_or(juce::String());
        else if (juce::File::isAbsolutePath(c))
            candidate = c;
        if (candidate.isEmpty())
            continue;
        if (firstCandidate.isEmpty())
            firstCandidate = candidate;
        const juce::File file(candidate);
        if (file.existsAsFile())
            return file;
    }
    // Two failures are told apart: a path was found but no such file exists, or no line looked
    // like a path at all.
    error = firstCandidate.isNotEmpty()
                ? "Dropped path does not exist: " + firstCandidate
                : juce::String("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    return std::nullopt;
}

// The checks run from the general to the particular: a selected loop, the .alc case, the file's
// existence, its format, and last the start of the import. Each refusal shows one message, logs a
// reason and returns false, and nothing has been changed in the loop by then.
bool YEMTEditor::importDroppedAudio(const juce::File& file, const juce::String& kind)
{
    const auto path = file.getFullPathName();
    const auto extension = file.getFileExtension().toLowerCase();
    const auto target = loopManager.getSelectedLoopId();
    if (!target) {
        showStatusMessage("No loop selected. Select a loop, then drop audio.", 1, 2.8, true);
        logDrop("rejected kind=" + kind + " reason=no-selected-loop");
        return false;
    }
    // Tested ahead of the format checks so that the user gets advice on what to drag instead of
    // the plain unsupported type message.
    if (extension == ".alc") {
        showStatusMessage("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.", 1, 4.2,
                          true);
        logDrop("rejected kind=" + kind + " reason=alc-container path=" + kQ + path + kQ);
        return false;
    }
    if (!file.existsAsFile()) {
        showStatusMessage("Dropped file does not exist: " + path, 1, 3.2, true);
        logDrop("rejected kind=" + kind + " reason=missing-file path=" + kQ + path + kQ);
        return false;
    }
    // A container the decoders can't read is named, with the formats that work,
    // rather than reported as a failed import of a file that looks accepted.
    bool accepted = false;
    for (const auto* known : kAcceptedExtensions)
        accepted = accepted || extension == known;
    auto container = unreadableContainerName(extension);
    // Catches a recognised extension with no decoder and no special name. A .w64 file in a build
    // that can't decode it gives "W64" here, from dropping the dot and raising the case, and is
    // then refused like the named containers.
    if (container.isEmpty() && accepted && !isReadableExtension(extension))
        container = extension.substring(1).toUpperCase();
    if (container.isNotEmpty()) {
        showStatusMessage(container + " files can't be read by this build. Use " + readableFormatList() + ".", 1, 4.2,
                          true);
        logDrop("rejected kind=" + kind + " reason=unreadable-format path=" + kQ + path + kQ);
        return false;
    }
    if (!accepted) {
        showStatusMessage("Unsupported file type (" + extension + "). Use " + readableFormatList() + ".", 1, 3.2, true);
        logDrop("rejected kind=" + kind + " reason=unsupported-extension path=" + kQ + path + kQ);
        return false;
    }

    // The header is read and checked here, so a file that can't become the
    // loop is refused at once; the decoding runs beside the message thread and
    // the loop takes the audio when it is done.
    const auto controls = toProcessorLoopControls(makeDefaultLoopControls());
    juce::String error;
    // The callback can run after the window has closed, so it holds the editor weakly and logs the
    // outcome before testing it. `target` is copied because the selection may have moved by the
    // time the decoding ends.
    const bool started = processor.importAudioFileInBackground(
        file, *target, controls,
        [editor = juce::WeakReference<YEMTEditor>(this), kind, file,
         target = *target](const YEMTProcessor::AudioImportOutcome& outcome) {
            logDrop("import kind=" + kind + " file=" + kQ + file.getFullPathName() + kQ
                    + " success=" + (outcome.ok ? "1" : "0")
                    + (outcome.error.isNotEmpty() ? " error=" + kQ + outcome.error + kQ : juce::String()));
            if (editor != nullptr)
                editor->finishDroppedImport(file, target, outcome.ok, outcome.handle, outcome.error);
        },
        &error);
    // `error` holds the reason only for an import that did not start. A failure during decoding
    // arrives later through the callback's outcome instead.
    if (!started) {
        logDrop("import kind=" + kind + " file=" + kQ + path + kQ + " success=0 error=" + kQ + error + kQ);
        showStatusMessage(error.isNotEmpty() ? error : juce::String("Failed to import dropped audio."), 1, 3.2, true);
        return false;
    }
    // Shown until the import's own message replaces it.
    showStatusMessage("Importing audio: " + file.getFileNameWithoutExtension() + "...", 0, 3600.0);
    return true;
}

void YEMTEditor::finishDroppedImport(const juce::File& file, yemt::VoiceHandle target, bool ok,
                                     yemt::VoiceHandle handle, const juce::String& error)
{
    // The selection is read again now, as it may have changed during the decoding. If loop A was
    // the target and B is now selected and still exists, the selection stays on B. It goes to the
    // import when nothing is selected, when A still is, or when the selected loop has gone.
    const auto selected = loopManager.getSelectedLoopId();
    // A loop recreated for the file's length has a new handle: the selection
    // follows it unless the musician chose another loop meanwhile.
    const bool followsImport =
        !selected || yemt::loopIdEquals(*selected, target) || processor.findLoopRecord(*selected) == nullptr;
    // A failed import can still come back with a handle other than the target. The selection then
    // moves to it, so that it doesn't stay on the old one. Otherwise only the loop area is
    // refreshed.
    if (!ok) {
        if (!yemt::loopIdEquals(handle, target) && followsImport)
            selectImportedLoop(handle);
        else
            loopManager.refresh(false);
        showStatusMessage(error.isNotEmpty() ? error : juce::String("Failed to import dropped audio."), 1, 3.2, true);
        return;
    }
    if (followsImport) {
        selectImportedLoop(handle);
    } else {
        loopManager.refresh(false);
        pruneLoopControlCache();
    }
    // The processor queued the loop's new control state with the imported
    // window; the engine takes that window only at its next block, so the
    // footer follows the state once it is published instead of pushing the
    // old whole-buffer window back over it.
    showStatusMessage("Imported audio: " + file.getFileNameWithoutExtension(), 0, 2.0);
}

// ---------------------------------------------------------------------------
// Numeric entry

bool YEMTEditor::handleFooterDoubleClick(const juce::MouseEvent& event)
{
    // Returns true only if the entry field is open afterwards, because beginNumericEntry can still
    // decline, for instance with the controls hidden. A parameter driven by a running LFO takes no
    // typed value.
    if (event.getNumberOfClicks() <= 1)
        return false;
    const int id = getSelectedParameterId();
    if (!yemt::parameterSupportsNumericEntry(id) || isParameterLfoEnabled(id))
        return false;
    // The event may come from a child component, so its position is converted to the editor's
    // coordinates before it is compared with the cell.
    const auto cell = getFooterValueCellBounds();
    if (cell.isEmpty() || !cell.contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    beginNumericEntry();
    return numericEntryOpen;
}

// Opens the field over the footer's value cell. It does nothing if the field is already open, so a
// second call can't replace the text being typed or the value it started from.
void YEMTEditor::beginNumericEntry()
{
    if (numericEntryOpen || hideControls)
        return;
    const int id = getSelectedParameterId();
    const auto cell = getFooterValueCellBounds();
    if (!yemt::parameterSupportsNumericEntry(id) || isParameterLfoEnabled(id) || cell.isEmpty())
        return;
    numericEntryOpen = true;
    // The id and the value are held for the whole entry. The commit writes to this id even if
    // another parameter has been selected meanwhile, and the start value decides how a bare loop
    // length is read.
    numericEntryParameterId = id;
    numericEntryStartValue = getParameterValue(id);
    const auto palette = getThemePalette();
    numericEntry.setColour(juce::TextEditor::backgroundColourId, palette.background.withAlpha(0.96f));
    numericEntry.setColour(juce::TextEditor::textColourId, palette.foreground.withAlpha(0.98f));
    numericEntry.setFont(interfaceFont(20.0f));
    // The false suppresses the text change notification, since this text is set by the program and
    // not typed.
    numericEntry.setText(formatNumericEntryText(id, numericEntryStartValue), false);
    numericEntry.setVisible(true);
    numericEntry.setBounds(cell.reduced(1));
    numericEntry.toFront(false);
    numericEntry.grabKeyboardFocus();
    numericEntry.selectAll();
    repaint(cell.expanded(2));
}

// Keeps an open field on its cell when the layout moves; a closed field is left alone.
void YEMTEditor::positionNumericEntry()
{
    if (numericEntryOpen)
        numericEntry.setBounds(getFooterValueCellBounds().reduced(1));
}

// Text that can't be parsed closes the field and leaves the parameter as it was. The value is
// written before closing, because closeNumericEntry resets the id used here.
void YEMTEditor::commitNumericEntry()
{
    if (!numericEntryOpen)
        return;
    if (const auto value = parseNumericEntry(numericEntryParameterId, numericEntry.getText(), numericEntryStartValue))
        setParameterFromEntry(numericEntryParameterId, *value);
    closeNumericEntry();
}

// Closes without writing to the parameter, so on its own it is a cancel. The open flag is cleared
// before the field is hidden: a commit that arrives while it loses focus then returns at once.
void YEMTEditor::closeNumericEntry()
{
    numericEntryOpen = false;
    numericEntryParameterId = Id::preset;
    numericEntryStartValue = 0.0;
    numericEntry.setVisible(false);
    numericEntry.setText({}, false);
    repaint();
}

// A click inside the field returns true and leaves the entry open. A click elsewhere commits the
// text and returns false, so the same click can still do its normal work.
bool YEMTEditor::handleClickWhileNumericEntry(const juce::MouseEvent& event)
{
    if (!numericEntryOpen)
        return false;
    if (numericEntry.isVisible() && numericEntry.getBounds().contains(event.getEventRelativeTo(this).getPosition()))
        return true;
    commitNumericEntry();
    return false;
}

void YEMTEditor::setParameterFromEntry(int id, double value)
{
    // Modes, switches and similar ids take no typed number. The ranges depend on the numeric order
    // of ControlParamId: an id inserted between two bounds is shut out here as well.
    if (id == Id::tapeStopMode || (id >= Id::dawSyncEnabled && id <= Id::recordMode)
        || (id >= Id::preset && id <= Id::recordChainEnabled)
        || (id >= Id::globalLfo && id <= Id::autoTruncationEnabled))
        return;
    // Must come before the value is set, so that the edit is made on the selected loop's controls.
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    setParameterValue(id, value);
    // The loop's view is placed by pan and volume together. Both are read back because only one of
    // them was typed.
    if (id == Id::pan || id == Id::volumeDb)
        loopManager.moveSelectedLoopView(getParameterValue(Id::pan), getParameterValue(Id::volumeDb));
    pushEditedParameter(id);
    repaint();
}

// Turns a stored value into the text the field opens with. It is the counterpart of
// parseNumericEntry, so a change of unit or scale in one needs the same change in the other: a
// stored gain of 0.5 opens as "50", and "50" is read back as 0.5.
juce::String YEMTEditor::formatNumericEntryText(int id, double v) const
{
    const bool q = isLengthQuantizeActive();
    // Limited and rounded exactly as in parseNumericEntry, so both convert with the same tempo:
    // 119.6 counts as 120. The lower limit of 1 also keeps the division there away from zero.
    const double bpm = std::round(juce::jlimit(1.0, 300.0, globalView.lengthQuantizeBpm));
    switch (id) {
    case Id::bufferKeepGain:
    case Id::inputWriteGain:
    case Id::sendBus1:
    case Id::noteSustainLevel: return yemt::formatTrimmedNumber(v * 100.0, 2);
    case Id::loopLengthSeconds:
        // With quantize on, a length is shown in beats: 2 s at 120 BPM is 120 * 2 / 60 = 4.
        // Without it, lengths up to 2 s are in milliseconds, so 1.5 opens as "1500" and 3 as "3".
        // The tiny margin keeps a 2 s length with a rounding error on the millisecond side.
        if (q)
            return yemt::formatTrimmedNumber(bpm * v / 60.0, 3);
        return v <= 2.000000001 ? yemt::formatTrimmedNumber(v * 1000.0, 3) : yemt::formatTrimmedNumber(v, 3);
    case Id::tapePregain: return yemt::formatTrimmedNumber(v + 1.0, 3);
    case Id::tapeBassFrequency:
        return yemt::formatTrimmedNumber(yemt::noteNumberToFrequency(static_cast<int>(std::round(v))), 3);
    case Id::resetEverySeconds: return yemt::formatTrimmedNumber(q ? bpm * v / 60.0 : v, 3);
    case Id::bufferKeepFilterCutoffHz:
        return yemt::isKeepFilterOff(v) ? juce::String("all")
                                        : yemt::formatTrimmedNumber(yemt::clampKeepFilterCutoffHz(v), 3);
    case Id::inputLivePercent: return yemt::formatTrimmedNumber(v, 0);
    default: return yemt::formatTrimmedNumber(v, yemt::entryDecimalsForStep(yemt::parameterStep(id)));
    }
}

// Returns the value in the parameter's stored unit, or nullopt when the text gives no usable
// number, in which case the commit changes nothing.
std::optional<double> YEMTEditor::parseNumericEntry(int id, const juce::String& text, double startValue) const
{
    const bool q = isLengthQuantizeActive();
    const double bpm = std::round(juce::jlimit(1.0, 300.0, globalView.lengthQuantizeBpm));
    // "all" is the text shown for a filter that is off. It is handled before the number parser,
    // which would find no number in it.
    if (id == Id::bufferKeepFilterCutoffHz && text.trim().equalsIgnoreCase("all"))
        return 0.0;
    juce::String unit;
    const auto number = yemt::parseNumberWithUnits(text, id == Id::tapePregain, &unit);
    if (!number)
        return std::nullopt;
    const double n = *number;
    switch (id) {
    case Id::bufferKeepGain:
    case Id::inputWriteGain:
    case Id::sendBus1:
    case Id::noteSustainLevel: return n / 100.0;
    case Id::loopLengthSeconds: {
        // An explicit unit wins over the guess from the value the field opened with.
        const bool ms = unit == "ms";
        const bool s = unit == "s" || unit == "sec";
        // A typed unit settles the scale: "250 ms" becomes 0.25 and "3 s" stays 3. With quantize
        // on the result is still snapped, so a unit doesn't get round the grid.
        if (ms || s) {
            const double seconds = ms ? n / 1000.0 : n;
            return q ? snapLengthToQuantize(seconds) : seconds;
        }
        // A bare number counts beats while quantize is on: 4 at 120 BPM gives 4 * 60 / 120 = 2 s
        // before snapping.
        if (q)
            return snapLengthToQuantize(n * 60.0 / bpm);
        // Uses the same 2 s limit as the display, applied to the value the field opened with. If
        // it opened at 1.5 s and showed "1500", typing 500 means 0.5 s; if it opened at 3 s,
        // typing 5 means 5 s.
        return startValue <= 2.000000001 ? n / 1000.0 : n;
    }
    case Id::tapePregain: return n - 1.0;
    case Id::tapeBassFrequency:
        // A frequency of zero or below has no note number, so the entry is dropped.
        if (n <= 0.0)
            return std::nullopt;
        return static_cast<double>(yemt::frequencyToNoteNumber(n));
    case Id::resetEverySeconds: return q ? snapResetEveryToQuantize(n * 60.0 / bpm) : n;
    case Id::bufferKeepFilterCutoffHz: return yemt::clampKeepFilterCutoffHz(n);
    default: return n;
    }
}

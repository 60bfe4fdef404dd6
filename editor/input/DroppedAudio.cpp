// Audio dropped on the window (files, or a text naming a path or a file URL)
// imported into the selected loop. Message thread only.
#include "editor/input/DroppedAudio.h"

#include "editor/footer/ParameterTexts.h"
#include "editor/loops/LoopManager.h"
#include "processor/Looper.h"

namespace yemt {

namespace {

const char* const kAcceptedExtensions[] = {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                           ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64"};

const juce::String kQ = "\"";

// Containers users drop that this build has no decoder for, and their names.
juce::String unreadableContainerName(const juce::String& extension)
{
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

DroppedAudio::DroppedAudio(yemt::Looper& p, LoopManager& loops) : looper(p), loopManager(loops) {}

void DroppedAudio::logDropHost() const
{
    // Which host and wrapper take the drops: hosts differ in what they hand
    // over (files, file URLs as text, nothing at all).
    logDrop("host=" + juce::String(juce::PluginHostType().getHostDescription())
            + " wrapper=" + wrapperTypeNameOf(looper.getWrapperType()));
}

bool DroppedAudio::isInterestedInFileDrag(const juce::StringArray& files)
{
    return !files.isEmpty();
}

void DroppedAudio::filesDropped(const juce::StringArray& files, int, int)
{
    handleDroppedFiles(files, "files");
}

bool DroppedAudio::isInterestedInTextDrag(const juce::String& text)
{
    return text.trim().isNotEmpty();
}

void DroppedAudio::handleDroppedFiles(const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String("<none>") : yemt::dropPreviewText(files[0]);
    logDrop("attempt kind=" + kind + " count=" + juce::String(files.size()) + " first=" + kQ + first + kQ);
    if (files.size() == 1) {
        importDroppedAudio(juce::File(files[0]), kind);
        return;
    }
    onError("Drop exactly one audio file.", 2.8);
    logDrop("rejected: expected exactly one file.");
}

void DroppedAudio::textDropped(const juce::String& text, int, int)
{
    logDrop("attempt kind=text chars=" + juce::String(text.length()) + " preview=" + kQ + yemt::dropPreviewText(text)
            + kQ);
    juce::String error, firstCandidate;
    if (const auto file = resolveDroppedTextPath(text, error, firstCandidate)) {
        importDroppedAudio(*file, "text");
        return;
    }
    onError(error, 3.2);
    logDrop("rejected text payload: " + error + " firstCandidate=" + kQ + yemt::dropPreviewText(firstCandidate) + kQ);
}

std::optional<juce::File> DroppedAudio::resolveDroppedTextPath(const juce::String& text, juce::String& error,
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
    error = firstCandidate.isNotEmpty()
                ? "Dropped path does not exist: " + firstCandidate
                : juce::String("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    return std::nullopt;
}

bool DroppedAudio::importDroppedAudio(const juce::File& file, const juce::String& kind)
{
    const auto path = file.getFullPathName();
    const auto extension = file.getFileExtension().toLowerCase();
    const auto target = loopManager.getSelectedLoopId();
    if (!target) {
        onError("No loop selected. Select a loop, then drop audio.", 2.8);
        logDrop("rejected kind=" + kind + " reason=no-selected-loop");
        return false;
    }
    if (extension == ".alc") {
        onError("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.", 4.2);
        logDrop("rejected kind=" + kind + " reason=alc-container path=" + kQ + path + kQ);
        return false;
    }
    if (!file.existsAsFile()) {
        onError("Dropped file does not exist: " + path, 3.2);
        logDrop("rejected kind=" + kind + " reason=missing-file path=" + kQ + path + kQ);
        return false;
    }
    // A container the decoders can't read is named, with the formats that work,
    // rather than reported as a failed import of a file that looks accepted.
    bool accepted = false;
    for (const auto* known : kAcceptedExtensions)
        accepted = accepted || extension == known;
    auto container = unreadableContainerName(extension);
    if (container.isEmpty() && accepted && !isReadableExtension(extension))
        container = extension.substring(1).toUpperCase();
    if (container.isNotEmpty()) {
        onError(container + " files can't be read by this build. Use " + readableFormatList() + ".", 4.2);
        logDrop("rejected kind=" + kind + " reason=unreadable-format path=" + kQ + path + kQ);
        return false;
    }
    if (!accepted) {
        onError("Unsupported file type (" + extension + "). Use " + readableFormatList() + ".", 3.2);
        logDrop("rejected kind=" + kind + " reason=unsupported-extension path=" + kQ + path + kQ);
        return false;
    }

    // The header is read and checked here, so a file that can't become the
    // loop is refused at once; the decoding runs beside the message thread and
    // the loop takes the audio when it is done.
    const auto controls = importControls();
    juce::String error;
    const bool started = looper.importAudioFileInBackground(
        file, *target, controls,
        [editor = juce::WeakReference<DroppedAudio>(this), kind, file,
         target = *target](const yemt::AudioImportOutcome& outcome) {
            logDrop("import kind=" + kind + " file=" + kQ + file.getFullPathName() + kQ
                    + " success=" + (outcome.ok ? "1" : "0")
                    + (outcome.error.isNotEmpty() ? " error=" + kQ + outcome.error + kQ : juce::String()));
            if (editor != nullptr)
                editor->finishDroppedImport(file, target, outcome.ok, outcome.handle, outcome.error);
        },
        &error);
    if (!started) {
        logDrop("import kind=" + kind + " file=" + kQ + path + kQ + " success=0 error=" + kQ + error + kQ);
        onError(error.isNotEmpty() ? error : juce::String("Failed to import dropped audio."), 3.2);
        return false;
    }
    // Shown until the import's own message replaces it.
    onInfo("Importing audio: " + file.getFileNameWithoutExtension() + "...", 3600.0);
    return true;
}

void DroppedAudio::finishDroppedImport(const juce::File& file, yemt::VoiceHandle target, bool ok,
                                       yemt::VoiceHandle handle, const juce::String& error)
{
    const auto selected = loopManager.getSelectedLoopId();
    // A loop recreated for the file's length has a new handle: the selection
    // follows it unless the musician chose another loop meanwhile.
    const bool followsImport =
        !selected || yemt::loopIdEquals(*selected, target) || !looper.getLoopNumber(*selected).has_value();
    if (!ok) {
        if (!yemt::loopIdEquals(handle, target) && followsImport)
            selectImportedLoop(handle);
        else
            loopManager.refresh(false);
        onError(error.isNotEmpty() ? error : juce::String("Failed to import dropped audio."), 3.2);
        return;
    }
    if (followsImport) {
        selectImportedLoop(handle);
    } else {
        loopManager.refresh(false);
        onLoopsRefreshed();
    }
    // The processor queued the loop's new control state with the imported
    // window; the engine takes that window only at its next block, so the
    // footer follows the state once it is published instead of pushing the
    // old whole-buffer window back over it.
    onInfo("Imported audio: " + file.getFileNameWithoutExtension(), 2.0);
}

} // namespace yemt

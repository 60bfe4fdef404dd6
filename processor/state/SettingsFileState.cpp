/*
 * Carries the processor's state chunk to and from two places: a text value in the settings, and
 * binary files the user names. The settings path goes through the base-64 codec, while a state
 * file holds the chunk's bytes as they are. At start-up takeStateFromSettings comes first and
 * putStateBackIntoSettings later, with the text the first returned. Failures come back as a return
 * value and a message, so callers can show them.
 */
#include "processor/state/SettingsFileState.h"

#include "processor/YEMTProcessor.h"
#include "processor/state/StartupState.h"
#include "processor/state/StateBase64.h"

namespace yemt {

bool saveStateToSettings(YEMTProcessor& processor, juce::PropertySet& settings, juce::String* error)
{
    // A quit before the last session came back: the looper is still the empty
    // one the app started with, and saving it would lose every saved loop.
    if (processor.hasPendingStartupState()) {
        juce::Logger::writeToLog("[save] the last session was not restored yet; the settings file keeps it");
        // Counts as success: the caller gets no error, and `error` is left untouched.
        return true;
    }
    juce::MemoryBlock chunk;
    juce::String reason;
    if (!processor.saveStateChunk(chunk, &reason)) {
        juce::Logger::writeToLog("[save] the settings file keeps the state saved before");
        if (error != nullptr)
            *error = reason;
        return false;
    }
    juce::String text;
    {
        auto encoded = encodeStateBase64(chunk.getData(), chunk.getSize());
        // Frees the chunk before the text is copied into a juce::String, so that the chunk and two
        // copies of the text, each a third larger, never share memory.
        chunk.reset();
        // Empty can only mean a failed allocation, as even a chunk of 0 bytes encodes to "0.".
        if (encoded.empty()) {
            if (error != nullptr)
                *error = "out of memory";
            return false;
        }
        text = juce::String(encoded);
    }
    settings.setValue(kSettingsStateKey, text);
    return true;
}

juce::String takeStateFromSettings(juce::PropertySet& settings)
{
    const auto saved = settings.getValue(kSettingsStateKey);
    if (saved.isEmpty())
        return {};
    juce::MemoryBlock chunk;
    if (decodeStateBase64(saved, chunk)) {
        if (chunk.getSize() > 0)
            handStateToNextProcessor(std::move(chunk));
    } else {
        juce::Logger::writeToLog("[save] the state in the settings file is unreadable; starting without it");
    }
    // Happens for an unreadable value too, so the returned text is needed to put it back.
    settings.removeValue(kSettingsStateKey);
    return saved;
}

void putStateBackIntoSettings(juce::PropertySet& settings, const juce::String& saved)
{
    // A value stored in the meantime is newer and wins over the old text.
    if (saved.isNotEmpty() && !settings.containsKey(kSettingsStateKey))
        settings.setValue(kSettingsStateKey, saved);
}

bool readStateFile(const juce::File& file, juce::MemoryBlock& chunk, juce::String* error)
{
    const auto fail = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (!file.existsAsFile())
        return fail("the file does not exist");
    const auto size = file.getSize();
    if (size <= 0)
        return fail("the file is empty");
    if (static_cast<juce::uint64>(size) > StateChunkFormat::kMaxChunkBytes)
        return fail("the file is larger than any state this program writes");
    // A size within the limit can still be more than the memory left.
    try {
        if (!file.loadFileAsData(chunk))
            return fail("the file could not be read");
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read the file");
    }
    return true;
}

StateFileOutcome saveStateToFile(YEMTProcessor& processor, const juce::File& file)
{
    // Starts out as a failure; only the last branch below, reached once the file is written,
    // replaces it.
    StateFileOutcome outcome{false, "The state could not be saved", {}};
    juce::MemoryBlock chunk;
    juce::String error;
    if (!processor.saveStateChunk(chunk, &error))
        outcome.message = error + ".";
    else if (!file.replaceWithData(chunk.getData(), chunk.getSize()))
        outcome.message = "Couldn't write to " + file.getFullPathName() + ".";
    else
        outcome = {true, "State saved", "Saved to " + file.getFullPathName() + "."};
    if (!outcome.ok)
        juce::Logger::writeToLog("[save] state file not saved: " + outcome.message);
    return outcome;
}

StateFileOutcome loadStateFromFile(YEMTProcessor& processor, const juce::File& file)
{
    StateFileOutcome outcome{false, "The state could not be loaded", {}};
    juce::MemoryBlock chunk;
    juce::String error;
    if (!readStateFile(file, chunk, &error)) {
        outcome.message = file.getFileName() + ": " + error + ".";
        return outcome;
    }
    const auto result = processor.restoreStateChunk(chunk.getData(), chunk.getSize());
    outcome.message = result.message;
    // A restore that skipped something keeps ok false and the failure title, even if it changed
    // the looper; the message is the restore's own.
    if (result.changed && result.skipped == 0)
        outcome = {true, "State loaded", result.message};
    return outcome;
}

juce::File defaultStateFile(const juce::File& folder, juce::Time now)
{
    // The name goes down to the minute, so two calls within one minute give the same file.
    return folder.getChildFile("YEMT state " + now.formatted("%Y-%m-%d %H%M") + ".yemtstate");
}

} // namespace yemt

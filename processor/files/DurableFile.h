#pragma once
// Every file the program saves is written through here, whole or not at all:
// into a new file beside it, every write, the sync to the disk and the close
// checked, and only then renamed over the old one (and the rename synced).
// When anything fails (a full disk, a file too large, a folder that can't be
// written) the old file stays as it was, byte for byte, and the caller is
// told why, to tell the user. JUCE's own File::replaceWithText and
// TemporaryFile do not see a write that fails when their buffer is flushed,
// and replaced a file by an empty one on a full disk.
// Any thread, one writer per thread.

#include "processor/files/platform/NewFile.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace yemt {

class DurableFileWriter {
public:
    explicit DurableFileWriter(const juce::File& target);
    // A file not committed is removed; the target stays as it was.
    ~DurableFileWriter();
    DurableFileWriter(const DurableFileWriter&) = delete;
    DurableFileWriter& operator=(const DurableFileWriter&) = delete;

    // Creates the new file beside the target (and the target's folder).
    bool open();
    // Where the content goes. It can seek back; after the first failure every
    // write fails, and ok() is false.
    juce::OutputStream& stream();
    bool ok() const { return error.isEmpty(); }
    // Writes `length` bytes of `source` from `offset` on at the stream's
    // position: copied by the system where the source is a file that
    // openRegularFile opened, read and written otherwise. False when the
    // source holds fewer (ok() stays true: only the caller knows what that
    // means) or when the write fails (ok() false, with the reason).
    bool copyFrom(juce::InputStream& source, juce::int64 offset, juce::int64 length);

    // Every byte written and on the disk, the file closed. The target is not
    // touched yet.
    bool finish();
    // The finished file takes the target's place. With `keepReplaced` the
    // file it replaces is not freed now but stays beside it under a hidden
    // name until removeReplacedFiles: the system frees a large file's blocks
    // when its last name goes, and for the settings file of a large session
    // that took a third of a second of the quit.
    bool replaceTarget(bool keepReplaced = false);
    // Where replaceTarget kept the file it replaced; none when it kept none.
    const juce::File& replacedFileKept() const { return kept; }
    // finish() and replaceTarget().
    bool commit();

    // Why the file was not written: the system's reason ("No space left on
    // device"); empty while all is well.
    const juce::String& getError() const { return error; }

private:
    class Stream;
    bool fail(const std::string& reason);

    juce::File target;
    juce::File temporary;
    juce::File kept;
    platform::NewFile file;
    std::unique_ptr<Stream> output;
    juce::String error;
    bool finished = false;
    bool replaced = false;
};

// Frees the files replaceTarget kept beside `target`; the number removed.
int removeReplacedFiles(const juce::File& target);
// Whether replaceTarget kept any beside `target`.
bool hasReplacedFiles(const juce::File& target);

// The bytes as the whole content of `target`. False with the reason in
// `error` (when given); the old file then stays as it was.
bool replaceFileWithData(const juce::File& target, const void* data, std::size_t size, juce::String* error = nullptr);
// 8-bit (UTF-8) text without a byte-order mark, with every line ending
// turned into `lineEndings` unless that is null: the bytes
// juce::File::replaceWithText(text, false, false, lineEndings) writes.
bool replaceFileWithText(const juce::File& target, const juce::String& text, const char* lineEndings,
                         juce::String* error = nullptr);
// A copy of `source` as the whole content of `target`, through the same
// writer: a target that existed stays as it was until the copy is complete.
// (juce::File::copyFileTo deletes the target first and reports success when
// a write failed on a full disk.) False with the reason in `error`.
bool copyFileDurably(const juce::File& source, const juce::File& target, juce::String* error = nullptr);

} // namespace yemt

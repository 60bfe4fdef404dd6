#include "processor/files/DurableFile.h"

#include "processor/files/RegularFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace yemt {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
// Content is gathered into blocks this large at aligned addresses; a file
// written front to back in such blocks goes past the system's cache
// (NewFile::preferDirectWrites).
constexpr std::size_t kStagingBytes = 8 << 20;
static_assert(kStagingBytes % platform::NewFile::kDirectAlignment == 0);
// A write at least this large whose data lies in memory as it will lie in the
// file goes there from where it is (DurableFileWriter::Stream::write).
constexpr std::size_t kInPlaceBytes = 1 << 20;
// Written data is handed to the disk every so many bytes (as a hint), so
// that a large file's sync at the end does not wait for all of it.
constexpr juce::int64 kWriteBackBytes = 8 << 20;
// A copy the system makes goes in pieces of this size, each then handed on.
constexpr juce::int64 kCopyPieceBytes = 32 << 20;
constexpr int kNameAttempts = 8;
constexpr const char* kReplacedSuffix = ".replaced";

// Hidden, plainly ours, and found again by its target's name.
juce::String hiddenNameStart(const juce::File& target)
{
    return "." + target.getFileName() + ".";
}

juce::File replacedFileName(const juce::File& target)
{
    return target.getSiblingFile(hiddenNameStart(target) + juce::String::toHexString(juce::Random().nextInt64())
                                 + kReplacedSuffix);
}

juce::Array<juce::File> replacedFiles(const juce::File& target)
{
    if (target == juce::File())
        return {};
    return target.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                      hiddenNameStart(target) + "*" + kReplacedSuffix);
}

struct AlignedFree {
    void operator()(char* p) const { ::operator delete(p, std::align_val_t(platform::NewFile::kDirectAlignment)); }
};

} // namespace

// Buffered in front of the file; a failed write is remembered, so a caller
// that only looks at the end still learns of it.
class DurableFileWriter::Stream final : public juce::OutputStream {
public:
    explicit Stream(DurableFileWriter& owner)
        : owner(owner), staging(static_cast<char*>(
                            ::operator new(kStagingBytes, std::align_val_t(platform::NewFile::kDirectAlignment))))
    {}

    void flush() override { drain(); }

    bool setPosition(juce::int64 newPosition) override
    {
        if (!drain())
            return false;
        frontToBack = false;
        std::string why;
        if (!owner.file.seek(newPosition, why))
            return owner.fail(why);
        position = newPosition;
        writeBackFrom = std::min(writeBackFrom, position);
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write(const void* data, std::size_t bytes) override
    {
        if (!owner.ok())
            return false;
        const auto* from = static_cast<const char*>(data);
        // A large piece whose address is as far from an aligned one as its
        // place in the file is from an aligned block goes from where it is,
        // its whole blocks past the cache: only its ends pass through the
        // staging block. A large state's text, made that way, was copied
        // once more for nothing but the alignment.
        constexpr auto align = platform::NewFile::kDirectAlignment;
        if (frontToBack && bytes >= kInPlaceBytes
            && (reinterpret_cast<std::uintptr_t>(from) - static_cast<std::uintptr_t>(position)) % align == 0) {
            const auto head = static_cast<std::size_t>((align - static_cast<std::uint64_t>(position) % align) % align);
            if (!stage(from, head) || !drain())
                return false;
            from += head;
            bytes -= head;
            const auto whole = bytes / align * align;
            if (!directAsked) {
                directAsked = true;
                owner.file.preferDirectWrites();
            }
            std::string why;
            if (!owner.file.write(from, whole, why))
                return owner.fail(why);
            from += whole;
            bytes -= whole;
            position += static_cast<juce::int64>(whole);
            startWriteBack(kWriteBackBytes);
        }
        return stage(from, bytes);
    }

    // Through the staging block, drained whenever it fills.
    bool stage(const char* from, std::size_t bytes)
    {
        while (bytes > 0) {
            const auto n = std::min(bytes, kStagingBytes - used);
            std::memcpy(staging.get() + used, from, n);
            used += n;
            from += n;
            bytes -= n;
            position += static_cast<juce::int64>(n);
            if (used == kStagingBytes && !drain())
                return false;
        }
        return true;
    }

    bool drain()
    {
        if (!owner.ok())
            return false;
        if (used == 0)
            return true;
        // Once the first whole block is there the file is a large one: the
        // rest of it past the cache too, while it is written front to back.
        if (used == kStagingBytes && frontToBack && !directAsked) {
            directAsked = true;
            owner.file.preferDirectWrites();
        }
        std::string why;
        const bool written = owner.file.write(staging.get(), used, why);
        used = 0;
        if (!written)
            return owner.fail(why);
        startWriteBack(kWriteBackBytes);
        return true;
    }

    bool copyFrom(juce::InputStream& source, juce::int64 offset, juce::int64 length)
    {
        if (!drain())
            return false;
        frontToBack = false;
        const auto handle = nativeHandleOf(source);
        juce::int64 copied = 0;
        while (copied < length) {
            const auto want = std::min(kCopyPieceBytes, length - copied);
            std::string why;
            juce::int64 got = 0;
            if (handle >= 0) {
                got = owner.file.copyFrom(handle, offset + copied, want, why);
                if (got < 0)
                    return owner.fail(why);
            } else {
                got = copyThroughBuffer(source, offset + copied, want);
                if (got < 0)
                    return false;
            }
            copied += got;
            position += got;
            startWriteBack(0);
            if (got < want)
                return false; // the source ended
        }
        return true;
    }

    // What the writer wrote since the last hint, once there is `atLeast` of
    // it (the staging block is empty whenever this runs).
    void startWriteBack(juce::int64 atLeast)
    {
        if (position - writeBackFrom >= std::max<juce::int64>(atLeast, 1)) {
            owner.file.startWriteBack(writeBackFrom, position - writeBackFrom);
            writeBackFrom = position;
        }
    }

private:
    // -1 when the write failed; fewer than `want` when the source ended.
    juce::int64 copyThroughBuffer(juce::InputStream& source, juce::int64 offset, juce::int64 want)
    {
        try {
            if (copyBuffer.empty())
                copyBuffer.resize(static_cast<std::size_t>(std::min<juce::int64>(kCopyPieceBytes, 8 << 20)));
        } catch (const std::bad_alloc&) {
            owner.fail("not enough memory");
            return -1;
        }
        juce::int64 done = 0;
        while (done < want) {
            const auto n =
                static_cast<int>(std::min<juce::int64>(want - done, static_cast<juce::int64>(copyBuffer.size())));
            if (!source.setPosition(offset + done))
                return done;
            const int got = source.read(copyBuffer.data(), n);
            std::string why;
            if (got > 0 && !owner.file.write(copyBuffer.data(), static_cast<std::size_t>(got), why)) {
                owner.fail(why);
                return -1;
            }
            done += std::max(got, 0);
            if (got < n)
                return done;
        }
        return done;
    }

    DurableFileWriter& owner;
    std::unique_ptr<char, AlignedFree> staging;
    std::size_t used = 0;
    std::vector<char> copyBuffer;
    juce::int64 position = 0;
    juce::int64 writeBackFrom = 0;
    bool frontToBack = true;
    bool directAsked = false;
};

DurableFileWriter::DurableFileWriter(const juce::File& targetFile) : target(targetFile) {}

DurableFileWriter::~DurableFileWriter()
{
    output.reset();
    if (file.isOpen()) {
        std::string ignored;
        file.close(ignored);
    }
    if (temporary != juce::File() && !replaced)
        platform::removeFile(temporary.getFullPathName().toStdString());
}

bool DurableFileWriter::fail(const std::string& reason)
{
    if (error.isEmpty())
        error = juce::String::fromUTF8(reason.c_str());
    if (error.isEmpty())
        error = "unknown error";
    return false;
}

bool DurableFileWriter::open()
{
    if (target == juce::File())
        return fail("no file named");
    const auto folder = target.getParentDirectory();
    if (const auto made = folder.createDirectory(); made.failed())
        return fail(made.getErrorMessage().toStdString());

    // Hidden, and named so that a file left by a crash is plainly ours.
    std::string why;
    juce::Random random;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const auto name = "." + target.getFileName() + "." + juce::String::toHexString(random.nextInt64()) + ".tmp";
        const auto candidate = folder.getChildFile(name);
        if (file.create(candidate.getFullPathName().toStdString(), target.getFullPathName().toStdString(), why)) {
            temporary = candidate;
            try {
                output = std::make_unique<Stream>(*this);
            } catch (const std::bad_alloc&) {
                return fail("not enough memory");
            }
            return true;
        }
        if (candidate.exists())
            continue; // taken by chance: try another name
        break;
    }
    return fail(why);
}

bool DurableFileWriter::copyFrom(juce::InputStream& source, juce::int64 offset, juce::int64 length)
{
    jassert(output != nullptr); // open() first
    return output != nullptr && output->copyFrom(source, offset, length);
}

juce::OutputStream& DurableFileWriter::stream()
{
    jassert(output != nullptr); // open() first
    return *output;
}

bool DurableFileWriter::finish()
{
    if (finished)
        return ok();
    finished = true;
    if (output == nullptr || !file.isOpen())
        return fail("the file was not opened");
    std::string why;
    if (!output->drain())
        return false;
    if (!file.sync(why))
        return fail(why);
    if (!file.close(why))
        return fail(why);
    return ok();
}

bool DurableFileWriter::replaceTarget(bool keepReplaced)
{
    if (replaced)
        return true;
    if (!finished)
        return fail("the file was not finished");
    if (!ok())
        return false;
    std::string why;
    // A second name first, so that the rename takes away only one of two;
    // where there can't be one the old file is freed now, as always.
    kept = juce::File();
    if (keepReplaced && target.existsAsFile()) {
        kept = replacedFileName(target);
        if (!platform::linkFile(target.getFullPathName().toStdString(), kept.getFullPathName().toStdString(), why))
            kept = juce::File();
    }
    if (!platform::renameOver(temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), why)) {
        if (kept != juce::File())
            platform::removeFile(kept.getFullPathName().toStdString());
        kept = juce::File();
        return fail(why);
    }
    replaced = true;
    // The new content is safe already; a folder that can't be synced only
    // leaves the rename to the system's next write-back.
    if (!platform::syncFolder(target.getParentDirectory().getFullPathName().toStdString(), why))
        juce::Logger::writeToLog("[files] " + target.getFullPathName()
                                 + " written, but its folder could not be synced: "
                                 + juce::String::fromUTF8(why.c_str()));
    return true;
}

bool DurableFileWriter::commit()
{
    return finish() && replaceTarget();
}

int removeReplacedFiles(const juce::File& target)
{
    int removed = 0;
    for (const auto& file : replacedFiles(target))
        removed += file.deleteFile() ? 1 : 0;
    return removed;
}

bool hasReplacedFiles(const juce::File& target)
{
    return !replacedFiles(target).isEmpty();
}

bool replaceFileWithData(const juce::File& target, const void* data, std::size_t size, juce::String* error)
{
    DurableFileWriter writer(target);
    const bool written = writer.open() && writer.stream().write(data, size) && writer.commit();
    if (!written && error != nullptr)
        *error = writer.getError();
    return written;
}

bool replaceFileWithText(const juce::File& target, const juce::String& text, const char* lineEndings,
                         juce::String* error)
{
    juce::MemoryOutputStream bytes;
    if (!bytes.writeText(text, false, false, lineEndings)) {
        if (error != nullptr)
            *error = "not enough memory";
        return false;
    }
    return replaceFileWithData(target, bytes.getData(), bytes.getDataSize(), error);
}

bool copyFileDurably(const juce::File& source, const juce::File& target, juce::String* error)
{
    const auto refuse = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    juce::FileInputStream in(source);
    if (!in.openedOk())
        return refuse(in.getStatus().getErrorMessage());
    DurableFileWriter writer(target);
    if (!writer.open())
        return refuse(writer.getError());
    const auto size = in.getTotalLength();
    std::vector<char> buffer(kBufferBytes);
    juce::int64 copied = 0;
    while (copied < size) {
        const auto want =
            static_cast<int>(std::min<juce::int64>(size - copied, static_cast<juce::int64>(buffer.size())));
        const int got = in.read(buffer.data(), want);
        if (got <= 0)
            return refuse("the file ended while it was read");
        if (!writer.stream().write(buffer.data(), static_cast<std::size_t>(got)))
            return refuse(writer.getError());
        copied += got;
    }
    if (!writer.commit())
        return refuse(writer.getError());
    return true;
}

} // namespace yemt

/*
 * Opens a file by name, checks the opened descriptor rather than the name, and wraps it in a JUCE
 * input stream that owns it. The other functions build on that: one only asks whether the opening
 * works, one reads the whole content into memory under a size limit, and one hands out the
 * descriptor so that the system can copy from it.
 */
#include "processor/files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yemt {

namespace {

// Takes over the descriptor and closes it when destroyed. The size is the one seen at opening, so
// isExhausted goes by that even if the file changes later.
class RegularFileStream final : public juce::InputStream {
public:
    RegularFileStream(int descriptor, juce::int64 bytes) : fd(descriptor), size(bytes) {}
    ~RegularFileStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        newPosition = std::max<juce::int64>(newPosition, 0);
        if (::lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
            return false;
        // Moved only after lseek has succeeded, so that position keeps matching the descriptor's
        // own offset.
        position = newPosition;
        return true;
    }

    int read(void* destination, int bytes) override
    {
        int got = 0;
        // One system read may return fewer bytes than asked, so it repeats until the request is
        // filled, the file ends or an error comes. The last two both give a short count, which the
        // caller has to compare.
        while (got < bytes) {
            const auto n = ::read(fd, static_cast<char*>(destination) + got, static_cast<size_t>(bytes - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<int>(n);
        }
        position += got;
        return got;
    }

    int descriptor() const { return fd; }

private:
    int fd;
    juce::int64 size;
    juce::int64 position = 0;
};

} // namespace

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::String& error)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? "missing file" : "unreadable file";
        return nullptr;
    }
    struct stat info {};
    // A directory can be opened read-only, so it is this check that turns it away.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return nullptr;
    }
    // O_NONBLOCK was wanted for the opening only; the stream reads with the flag cleared.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<RegularFileStream>(fd, static_cast<juce::int64>(info.st_size));
}

std::intptr_t nativeHandleOf(juce::InputStream& stream)
{
    if (const auto* file = dynamic_cast<RegularFileStream*>(&stream))
        return file->descriptor();
    return -1;
}

bool isReadableRegularFile(const juce::File& file)
{
    juce::String error;
    return openRegularFile(file, error) != nullptr;
}

bool readRegularFile(const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& out, juce::String& error)
{
    out.reset();
    auto in = openRegularFile(file, error);
    if (in == nullptr)
        return false;
    const auto tooLarge = [&error](juce::int64 bytes) {
        error = "text too large (" + juce::String(bytes) + " bytes)";
        return false;
    };
    const auto size = in->getTotalLength();
    // The int limit is there because read takes its length as an int, whatever maxBytes allows.
    if (size < 0 || static_cast<juce::uint64>(size) > maxBytes || size > std::numeric_limits<int>::max())
        return tooLarge(size);
    try {
        // The size when it was opened: what a file that grows meanwhile gets
        // beyond it is not read.
        out.setSize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        error = "unreadable file";
        return false;
    }
    // A file that shrank after it was opened gives a short read; the partial content is dropped
    // rather than returned.
    if (size > 0 && in->read(out.getData(), static_cast<int>(size)) != static_cast<int>(size)) {
        out.reset();
        error = "unreadable file";
        return false;
    }
    return true;
}

} // namespace yemt

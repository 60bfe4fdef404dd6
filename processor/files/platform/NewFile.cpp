/*
 * Puts the system's file calls behind one small interface, once for Windows and once for POSIX:
 * create a new file, write or copy into it, sync and close it, then rename it over another. A
 * NewFile owns one handle, which create must have set before the other calls use it. Failures come
 * back as false, or -1 from copyFrom, with the system's text in the error string. On POSIX,
 * position follows the file offset, because writes past the cache are allowed only at aligned
 * places.
 */
#include "processor/files/platform/NewFile.h"

#include <algorithm>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace yemt::platform {

#if defined(_WIN32)

namespace {

std::wstring widePath(const std::string& path)
{
    // With length -1 the terminating null is counted too: "abc" gives 4, and the resize below cuts
    // that to 3. A failed conversion gives 0 and ends as an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// Returns false in every case so that callers can return its result directly. It has to run right
// after the failed call, before another one replaces the last error code.
bool systemError(std::string& error)
{
    const DWORD code = GetLastError();
    char text[256] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof(text),
                       nullptr)
        == 0)
        error = "system error " + std::to_string(code);
    else
        error = text;
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r' || error.back() == '.'))
        error.pop_back();
    return false;
}

HANDLE asHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

NewFile::~NewFile()
{
    if (isOpen())
        CloseHandle(asHandle(handle));
}

bool NewFile::create(const std::string& path, const std::string&, std::string& error)
{
    // CREATE_NEW fails when the name exists, so an existing file is never overwritten here. The
    // share mode 0 keeps others from opening the file while it is being written.
    const HANDLE h =
        CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return systemError(error);
    handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool NewFile::write(const void* data, std::size_t bytes, std::string& error)
{
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        // WriteFile takes a 32-bit length, so larger requests go in pieces of at most 1 GiB: 2.5
        // GiB takes three rounds when each is written in full.
        const DWORD chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(asHandle(handle), at, chunk, &written, nullptr))
            return systemError(error);
        if (written == 0) {
            error = "nothing could be written";
            return false;
        }
        at += written;
        bytes -= written;
    }
    return true;
}

std::int64_t NewFile::copyFrom(std::intptr_t source, std::int64_t sourceOffset, std::int64_t bytes, std::string& error)
{
    constexpr DWORD kPiece = 1u << 20;
    std::string buffer(kPiece, '\0');
    std::int64_t copied = 0;
    while (copied < bytes) {
        OVERLAPPED at{};
        // The offset of each read is passed explicitly, split into two 32-bit halves: 5 GiB
        // becomes OffsetHigh 1 and Offset 1073741824. An offset at or past the end is reported as
        // ERROR_HANDLE_EOF, which ends the copy with a short count and is no failure.
        const auto from = sourceOffset + copied;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(bytes - copied, kPiece));
        DWORD got = 0;
        if (!ReadFile(asHandle(source), buffer.data(), want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            systemError(error);
            return -1;
        }
        if (got == 0)
            break;
        if (!write(buffer.data(), got, error))
            return -1;
        copied += got;
    }
    return copied;
}

// Only a hint for speed, so doing nothing here changes no result; sync is what puts the data on
// the disk.
void NewFile::startWriteBack(std::int64_t, std::int64_t) {}

void NewFile::preferDirectWrites() {}

bool NewFile::seek(std::int64_t to, std::string& error)
{
    LARGE_INTEGER at;
    at.QuadPart = to;
    return SetFilePointerEx(asHandle(handle), at, nullptr, FILE_BEGIN) ? true : systemError(error);
}

bool NewFile::sync(std::string& error)
{
    return FlushFileBuffers(asHandle(handle)) ? true : systemError(error);
}

bool NewFile::close(std::string& error)
{
    const HANDLE h = asHandle(handle);
    // Reset before the close, so that a close that fails does not leave the old handle value
    // behind.
    handle = invalid;
    return CloseHandle(h) ? true : systemError(error);
}

bool renameOver(const std::string& from, const std::string& to, std::string& error)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // so both names must be on the same volume.
    return MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? true
               : systemError(error);
}

bool syncFolder(const std::string&, std::string&)
{
    return true; // MOVEFILE_WRITE_THROUGH has done it
}

void removeFile(const std::string& path)
{
    DeleteFileW(widePath(path).c_str());
}

bool linkFile(const std::string& existing, const std::string& newName, std::string& error)
{
    // CreateHardLinkW takes the new name first, the reverse of this function's own order.
    return CreateHardLinkW(widePath(newName).c_str(), widePath(existing).c_str(), nullptr) ? true : systemError(error);
}

#else

namespace {

// Has to be called before anything else can change errno; the constant false lets callers return
// it directly.
bool systemError(std::string& error)
{
    error = std::strerror(errno);
    return false;
}

int asFd(std::intptr_t h)
{
    return static_cast<int>(h);
}

} // namespace

NewFile::~NewFile()
{
    if (isOpen())
        ::close(asFd(handle));
}

bool NewFile::create(const std::string& path, const std::string& permissionsFrom, std::string& error)
{
    int fd = -1;
    // O_EXCL makes the call fail when the name exists, even as a link, so what is written is
    // always a new file.
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return systemError(error);
    handle = fd;
    struct stat old {};
    // The new file gets the mode of the file named in permissionsFrom, if that is a regular one.
    // The mask drops the file type: 0100640 becomes 0640. fchmod is not subject to the umask,
    // unlike the 0666 given to open.
    if (!permissionsFrom.empty() && ::stat(permissionsFrom.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777); // best effort: the default mode is a fine fallback
    return true;
}

bool NewFile::write(const void* data, std::size_t bytes, std::string& error)
{
    const auto* at = static_cast<const char*>(data);
    constexpr auto align = kDirectAlignment;
    while (bytes > 0) {
        // Whole aligned blocks past the cache while that is allowed; anything
        // else (a last partial block) through it, for good.
        if (direct
            && (bytes < align || reinterpret_cast<std::uintptr_t>(at) % align != 0
                || position % static_cast<std::int64_t>(align) != 0))
            stopDirectWrites();
        // In direct mode the length is rounded down to whole blocks. If the alignment were 4096,
        // 10000 bytes would go as 8192 directly; the next round finds 1808 left, switches direct
        // mode off and writes them through the cache. A short write that leaves the address or
        // position unaligned switches it off in the same way.
        const ssize_t done = ::write(asFd(handle), at, direct ? bytes / align * align : bytes);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (direct && errno == EINVAL) {
                stopDirectWrites(); // a file system that takes no such write after all
                continue;
            }
            return systemError(error);
        }
        if (done == 0) {
            error = "nothing could be written";
            return false;
        }
        at += done;
        bytes -= static_cast<std::size_t>(done);
        position += done;
    }
    return true;
}

void NewFile::preferDirectWrites()
{
#if defined(__linux__) && defined(O_DIRECT)
    const int flags = ::fcntl(asFd(handle), F_GETFL);
    // Stays false when the file system refuses the flag, and writes then simply go through the
    // cache.
    direct = flags >= 0 && ::fcntl(asFd(handle), F_SETFL, flags | O_DIRECT) == 0;
#endif
}

void NewFile::stopDirectWrites()
{
#if defined(__linux__) && defined(O_DIRECT)
    if (!direct)
        return;
    // Cleared before the system calls, so write no longer rounds its lengths. Only another
    // preferDirectWrites turns the mode on again.
    direct = false;
    const int flags = ::fcntl(asFd(handle), F_GETFL);
    if (flags >= 0)
        ::fcntl(asFd(handle), F_SETFL, flags & ~O_DIRECT);
#endif
}

std::int64_t NewFile::copyFrom(std::intptr_t source, std::int64_t sourceOffset, std::int64_t bytes, std::string& error)
{
    // The lengths and offsets of a copy need not be aligned, so direct mode has to end first.
    stopDirectWrites();
    const int from = asFd(source);
    std::int64_t copied = 0;
#if defined(__linux__)
    // In the kernel; where it can't (another file system, an old kernel),
    // through a buffer below.
    while (copied < bytes) {
        // A local offset is passed for the source, so the source's own file offset does not move.
        // The null for the target means its current offset, which the kernel advances; position is
        // therefore updated by hand below.
        loff_t at = static_cast<loff_t>(sourceOffset + copied);
        const ssize_t done =
            ::copy_file_range(from, &at, asFd(handle), nullptr, static_cast<std::size_t>(bytes - copied), 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // The fallback is taken only while nothing has been copied. The same errors after some
            // progress are reported as failures.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                break;
            systemError(error);
            return -1;
        }
        // Zero means the source has nothing more at that offset, so the caller gets a count
        // smaller than it asked for.
        if (done == 0)
            return copied;
        copied += done;
        position += done;
    }
    if (copied == bytes)
        return copied;
#endif
    constexpr std::size_t kPiece = 1u << 20;
    std::string buffer(kPiece, '\0');
    while (copied < bytes) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(bytes - copied, kPiece));
        // pread also leaves the source's offset alone. Here position is not added to, because
        // write already does that.
        const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(sourceOffset + copied));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            systemError(error);
            return -1;
        }
        if (got == 0)
            break;
        if (!write(buffer.data(), static_cast<std::size_t>(got), error))
            return -1;
        copied += got;
    }
    return copied;
}

void NewFile::startWriteBack(std::int64_t offset, std::int64_t bytes)
{
#if defined(__linux__)
    ::sync_file_range(asFd(handle), static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)bytes;
#endif
}

bool NewFile::seek(std::int64_t to, std::string& error)
{
    // The new place may be unaligned, and whatever is written after a seek is usually a small
    // patch, so it goes through the cache.
    stopDirectWrites();
    if (::lseek(asFd(handle), static_cast<off_t>(to), SEEK_SET) < 0)
        return systemError(error);
    position = to;
    return true;
}

bool NewFile::sync(std::string& error)
{
    int result = 0;
    do
        result = ::fsync(asFd(handle));
    while (result != 0 && errno == EINTR);
    return result == 0 ? true : systemError(error);
}

bool NewFile::close(std::string& error)
{
    const int fd = asFd(handle);
    // Reset first, so that the descriptor number, which the system may give to another file after
    // the close, is not closed a second time.
    handle = invalid;
    // A close that fails (even by a signal) may have lost written data:
    // never retried, reported.
    return ::close(fd) == 0 ? true : systemError(error);
}

bool renameOver(const std::string& from, const std::string& to, std::string& error)
{
    // rename replaces an existing target in one step, so other programs see either the old file or
    // the new one. Both names must be on the same file system.
    return ::rename(from.c_str(), to.c_str()) == 0 ? true : systemError(error);
}

bool syncFolder(const std::string& folder, std::string& error)
{
    // A rename changes the folder's entries, not the file's data, so syncing the file alone does
    // not make the new name last through a power loss.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return systemError(error);
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    const bool ok = result == 0 || errno == EINVAL; // file systems that can't sync a folder
    // The message is taken before the close below, which could change errno.
    if (!ok)
        systemError(error);
    ::close(fd);
    return ok;
}

void removeFile(const std::string& path)
{
    ::unlink(path.c_str());
}

bool linkFile(const std::string& existing, const std::string& newName, std::string& error)
{
    // link does not replace: it fails with EEXIST when newName is already there.
    return ::link(existing.c_str(), newName.c_str()) == 0 ? true : systemError(error);
}

#endif

} // namespace yemt::platform

#pragma once
// The system calls behind a file that is written whole or not at all: a new
// file written without a buffer of its own, forced to the disk, renamed over
// the old one, and the rename itself forced to the disk. Every call reports
// the system's reason when it fails (a full disk shows up here, in a write,
// the sync or the close, never silently).
// Paths are UTF-8. Any thread, one file per thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace yemt::platform {

class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `path`, which must not exist yet. When `permissionsFrom` names
    // an existing file, the new one gets its permissions (the file it will
    // replace keeps what the user gave it).
    bool create(const std::string& path, const std::string& permissionsFrom, std::string& error);
    // All of the bytes, or false.
    bool write(const void* data, std::size_t bytes, std::string& error);
    // Up to `bytes` bytes of the open file `source` (a handle as
    // nativeHandleOf gives it) from `sourceOffset` on, written at the current
    // position; copied by the system itself where it can, without passing
    // through this process. The count copied, fewer when the source ends
    // first; -1 with the reason when a read or a write fails.
    std::int64_t copyFrom(std::intptr_t source, std::int64_t sourceOffset, std::int64_t bytes, std::string& error);
    // Starts writing [offset, offset + bytes) to the disk now, without
    // waiting for it: the sync at the end then finds little left to write,
    // and the system does not hold the writer back for a large backlog of
    // unwritten data. Only a hint: nothing fails.
    void startWriteBack(std::int64_t offset, std::int64_t bytes);
    // From now on, writes of whole aligned blocks (kDirectAlignment: the
    // data's address, the file position and the size) go to the disk without
    // passing through the system's cache, where the system allows it. On a
    // busy machine a file of hundreds of megabytes written through the cache
    // waited seconds behind other programs' writes; written past it, it takes
    // about as long as the disk needs. Any other write (a file's last
    // partial block, a seek, a copy) goes through the cache again, for good.
    // Only a hint: nothing fails, and the bytes are the same.
    void preferDirectWrites();
    static constexpr std::size_t kDirectAlignment = 4096;
    bool seek(std::int64_t position, std::string& error);
    // Data and size on the disk.
    bool sync(std::string& error);
    bool close(std::string& error);
    bool isOpen() const { return handle != invalid; }

private:
    static constexpr std::intptr_t invalid = -1;
    void stopDirectWrites();

    std::intptr_t handle = invalid;
    std::int64_t position = 0;
    bool direct = false;
};

// Replaces `to` by `from` in one step: a reader finds the old file or the new
// one, never a mixture.
bool renameOver(const std::string& from, const std::string& to, std::string& error);
// Makes a rename in `folder` survive a power cut (a no-op where renames are
// written through).
bool syncFolder(const std::string& folder, std::string& error);
void removeFile(const std::string& path);
// A second name for the file at `existing`; false with the reason where the
// file system has no such names.
bool linkFile(const std::string& existing, const std::string& newName, std::string& error);

} // namespace yemt::platform

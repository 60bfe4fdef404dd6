/*
 * Writes to a ".part" file beside the target and renames it into place in commit(), so an
 * abandoned or failed write leaves the target's contents alone. A null file pointer means nothing
 * is open: write() and commit() then return false and discard() does nothing.
 */
#include "engine/export/AtomicFileWriter.h"

namespace yemt {

namespace {

// An existing target must be a file this process may overwrite (not a folder,
// not write-protected); opening it for update truncates nothing.
bool targetWritable(const std::string& path)
{
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
        std::FILE* update = std::fopen(path.c_str(), "r+b");
        if (update == nullptr)
            return false;
        std::fclose(update);
    }
    return true;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path) : target(path), temporary(path + ".part")
{
    if (targetWritable(target))
        file = std::fopen(temporary.c_str(), "wb");
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::write(const void* data, std::size_t bytes)
{
    if (file == nullptr || failed)
        return false;
    // A short write is remembered: later writes are refused, and commit() deletes the temporary
    // file.
    if (bytes > 0 && std::fwrite(data, 1, bytes, file) != bytes)
        failed = true;
    return !failed;
}

bool AtomicFileWriter::commit()
{
    if (file == nullptr)
        return false;
    const bool flushed = !failed && std::fflush(file) == 0 && std::ferror(file) == 0;
    // Closed even after a failure, and checked, since closing can still report a write error.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!flushed || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void AtomicFileWriter::discard()
{
    // After commit() the pointer is null, so the destructor removes nothing.
    if (file == nullptr)
        return;
    std::fclose(file);
    file = nullptr;
    std::remove(temporary.c_str());
}

} // namespace yemt

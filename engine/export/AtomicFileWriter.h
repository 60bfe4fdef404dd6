#pragma once
// Writes a file under a temporary name beside its target and renames it into
// place on commit; dropped without commit, the temporary file is removed and the
// target is left as it was. Not for the audio thread.

#include <cstddef>
#include <cstdio>
#include <string>

namespace yemt {

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return file != nullptr; }
    // False once any write failed; later writes are skipped.
    bool write(const void* data, std::size_t bytes);
    // Flushes, closes and renames over the target. False when anything failed.
    bool commit();

private:
    void discard();

    std::string target;
    std::string temporary;
    std::FILE* file = nullptr;
    bool failed = false;
};

} // namespace yemt

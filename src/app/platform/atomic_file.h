// Files that replace other files are written under "<path>.tmp" and renamed into place, so a
// failed or interrupted write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tolm {

// Writes the whole of data to path through "<path>.tmp"; false with a reason on failure
// (the temporary file is removed, the old file is untouched). Without sync it is renamed into
// place before it is on the disk (for a caller that puts it there itself).
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                     bool sync = true);

// "cannot write <path>: <the system's words for err>": how every failed write is told.
std::string cannotWriteReason(const std::string& path, int err);

// Reads a whole file; false with a reason when it cannot be opened or read.
bool readFileAll(const std::string& path, std::string& out, std::string* error = nullptr);

// Moves a file into place, replacing the target: rename(2), or copy and remove across file
// systems.
bool moveFileReplace(const std::string& from, const std::string& to, std::string* error = nullptr);

// A streaming writer for large outputs: write() as often as needed, then commit() flushes,
// syncs, closes and renames; the destructor of an uncommitted file removes the temporary.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open(const std::string& path, std::string* error = nullptr);
    bool write(const void* data, size_t bytes);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // Writes at an absolute offset of the temporary file (header fix-ups).
    bool writeAt(uint64_t offset, const void* data, size_t bytes);
    bool ok() const { return file_ != nullptr && !failed_; }
    uint64_t bytesWritten() const { return written_; }
    const std::string& tempPath() const { return tmp_; }
    // errno of the first failure (open, write, flush, close), 0 when none.
    int systemError() const { return errno_; }
    // Flushes and moves the file into place; false with a reason on any failure so far.
    bool commit(std::string* error = nullptr, bool sync = true);
    // Drops the temporary file.
    void abandon();

private:
    std::FILE* file_ = nullptr;
    std::string path_, tmp_;
    uint64_t written_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

}  // namespace tolm

// Thin POSIX file helpers of the cloud store: whole reads and writes at an offset that retry
// short transfers, an owned descriptor, file sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolm::fio {

// Reads n bytes at offset; returns the bytes read (fewer only at the end of the file or on
// an error).
size_t preadFull(int fd, void* buf, size_t n, uint64_t offset);
// Writes n bytes at offset; false on any error (errno tells which).
bool pwriteFull(int fd, const void* buf, size_t n, uint64_t offset);
// Appends n bytes at the file position; false on any error.
bool writeFull(int fd, const void* buf, size_t n);
// Copies bytes between two files at given offsets (in the kernel where it can); false on any
// error or when the source ends early.
bool copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t bytes);
// Gives back the whole pages within [offset, offset + bytes) of a temporary file whose bytes
// there are no longer needed, so the memory they held serves the build's next writes; a file
// system that cannot do it keeps them.
void dropRange(int fd, uint64_t offset, uint64_t bytes);
// The same while the disk that holds the file has more than `spare` bytes free, keeping the
// blocks the file has on the disk already: their pages leave the page cache and the blocks go
// with the file. Given back at once, each such stretch waited for the disk's discard of it
// (a disk mounted to discard freed blocks does so as they are freed): half the thread time of
// a 200 M-point build's copy into its folder. What was never written out goes as with
// dropRange.
void forgetRange(int fd, uint64_t offset, uint64_t bytes, uint64_t spare);
// Bytes free to this process on the disk that holds the file (0 when it cannot be told).
uint64_t freeBytesOf(int fd);
// Size of a file, or false when it cannot be read.
bool fileSize(const std::string& path, uint64_t* size);
// Size and modification time (nanoseconds) of a file: what tells a changed file apart.
bool fileIdentity(const std::string& path, uint64_t* size, int64_t* timeNs);

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    void reset(int f = -1);
    bool ok() const { return fd >= 0; }
};

// Opens for reading (O_CLOEXEC); invalid on failure.
Fd openRead(const std::string& path);
// Creates or truncates for writing (mode 0644).
Fd openWrite(const std::string& path);

}  // namespace tolm::fio

/*
 * Loops over the POSIX transfer calls until a whole range has moved, and gives back the space or
 * cached pages of ranges that are done with. A call broken off by a signal is repeated, and other
 * failures reach the caller as a return value. copyRange tries the kernel first and ends through
 * preadFull and pwriteFull, while forgetRange turns to dropRange when space is short or the file's
 * extents cannot be listed. The calls that take an offset leave the descriptor's file position
 * alone; writeFull moves it.
 */
#include "cloudstore/file_io.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tolm::fio {

size_t preadFull(int fd, void* buf, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r =
            ::pread(fd, static_cast<uint8_t*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the end of the file and a negative value an error; both show only as a count
        // below n.
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

bool pwriteFull(int fd, const void* buf, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, static_cast<const uint8_t*>(buf) + done, n - done,
                             static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A transfer of zero bytes sets no errno, so one is put there for callers that report
            // it.
            if (r == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, static_cast<const uint8_t*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

namespace {

// The whole pages inside [offset, offset + bytes): a part page may hold bytes still wanted.
void wholePagesIn(uint64_t offset, uint64_t bytes, uint64_t& lo, uint64_t& hi) {
    constexpr uint64_t kPage = 4096;
    // Rounds the start up and the end down. Offset 5000 with 10000 bytes gives 8192 to 12288, one
    // page; offset 100 with 200 bytes gives 4096 to 0, so callers must test hi > lo.
    lo = (offset + kPage - 1) & ~(kPage - 1);
    hi = (offset + bytes) & ~(kPage - 1);
}

}  // namespace

void dropRange(int fd, uint64_t offset, uint64_t bytes) {
    uint64_t lo = 0, hi = 0;
    wholePagesIn(offset, bytes, lo, hi);
    if (hi > lo)
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(lo),
                    static_cast<off_t>(hi - lo));
}

uint64_t freeBytesOf(int fd) {
    struct statvfs v;
    if (::fstatvfs(fd, &v) != 0) return 0;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize.
    return static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
}

void forgetRange(int fd, uint64_t offset, uint64_t bytes, uint64_t spare) {
    // A free count that could not be read is 0, never above spare, so the range is then punched
    // out.
    if (freeBytesOf(fd) <= spare) return dropRange(fd, offset, bytes);
    uint64_t lo = 0, hi = 0;
    wholePagesIn(offset, bytes, lo, hi);
    constexpr uint32_t kExtents = 32;
    // fiemap ends in an array without a length of its own, so the buffer adds room for 32 extents
    // behind the header.
    alignas(fiemap) uint8_t buffer[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)];
    fiemap& map = *reinterpret_cast<fiemap*>(buffer);
    for (uint64_t at = lo; at < hi;) {
        std::memset(buffer, 0, sizeof buffer);
        map.fm_start = at;
        map.fm_length = hi - at;
        map.fm_extent_count = kExtents;
        // Only the part from at onward is dropped; the extents before it were dealt with in
        // earlier rounds.
        if (::ioctl(fd, FS_IOC_FIEMAP, &map) != 0) return dropRange(fd, at, hi - at);
        if (map.fm_mapped_extents == 0) return;  // a hole to the end
        for (uint32_t k = 0; k < map.fm_mapped_extents; ++k) {
            const fiemap_extent& e = map.fm_extents[k];
            const uint64_t from = std::max(at, static_cast<uint64_t>(e.fe_logical));
            const uint64_t to = std::min(hi, static_cast<uint64_t>(e.fe_logical + e.fe_length));
            if (to <= from) continue;
            // These bytes have no disk blocks yet. Dropping cached pages does not discard
            // unwritten data, so a hole is punched and they need never be written.
            if (e.fe_flags & FIEMAP_EXTENT_DELALLOC) {
                dropRange(fd, from, to - from);
            } else {
                ::posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                POSIX_FADV_DONTNEED);
            }
            at = to;
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return;
        }
        // A list that is not full reached the end of the range; a full one may have more behind
        // it, so the next round asks again from at.
        if (map.fm_mapped_extents < kExtents) return;
    }
}

bool copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t bytes) {
    loff_t in = static_cast<loff_t>(fromOffset), out = static_cast<loff_t>(toOffset);
    uint64_t left = bytes;
    while (left > 0) {
        // The kernel advances in and out itself, so the buffered loop below can go on exactly
        // where this one stopped.
        ssize_t r = ::copy_file_range(from, &in, to, &out,
                                      static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // the source ended early
            return false;
        }
        left -= static_cast<uint64_t>(r);
    }
    if (left == 0) return true;
    // No in-kernel copy here: through a buffer.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        // A short read, by early end or by error, counts as failure, since the range promised to
        // the caller cannot be filled.
        if (preadFull(from, buf.data(), n, static_cast<uint64_t>(in)) != n) {
            errno = EIO;
            return false;
        }
        if (!pwriteFull(to, buf.data(), n, static_cast<uint64_t>(out))) return false;
        in += static_cast<loff_t>(n);
        out += static_cast<loff_t>(n);
        left -= n;
    }
    return true;
}

bool fileSize(const std::string& path, uint64_t* size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool fileIdentity(const std::string& path, uint64_t* size, int64_t* timeNs) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    *timeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void Fd::reset(int f) {
    // Closes the descriptor held so far, so f must not be that same descriptor.
    if (fd >= 0) ::close(fd);
    fd = f;
}

Fd openRead(const std::string& path) {
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Fd openWrite(const std::string& path) {
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

}  // namespace tolm::fio

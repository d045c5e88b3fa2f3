// Node output spools of an octree build: the kept points of finished nodes wait here, split
// into the streams of the final files, until the assembly orders them.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

namespace {
// Capacity of an AppendSpool's buffer: append() flushes on reaching it, so 65536 points put 16 x
// 65536 = 1 MiB into the .pts file at a time.
constexpr size_t kSpoolBufferPoints = 65536;

fio::Fd openSpoolFile(const std::string& path) {
    return fio::Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}
}  // namespace

// An err of 0 means the transfer came up short without setting errno, so callers clear errno
// before the I/O they report on.
std::string fileFailure(const std::string& what, int err) {
    return err ? what + ": " + std::strerror(err) : what + " (disk full?)";
}

// Leaves out the 16 bytes per point that go to pts; callers sizing a buffer add those.
uint32_t sideBytes(const SideSet& s) {
    uint32_t n = 0;
    for (int k = 0; k < kSideCount; ++k)
        if (s.on[k]) n += kSides[k].bytes;
    return n;
}

// Lays the streams end to end in mem, which must hold (16 + sideBytes(sides)) * n bytes and stays
// the caller's. With n = 4, pts takes bytes 0 to 63 and the first side present starts at 64. An
// absent side gets null, which putSide tests.
void SplitBuffers::carve(uint8_t* mem, size_t n, const SideSet& sides) {
    pts = mem;
    mem += 16 * n;
    for (int k = 0; k < kSideCount; ++k) {
        side[k] = sides.on[k] ? mem : nullptr;
        if (sides.on[k]) mem += kSides[k].bytes * n;
    }
}

namespace {
// One side stream's bytes of a record, with the sizes known to the compiler (a copy of a few
// bytes, not a call).
template <int K>
inline void putSide(const SplitBuffers& out, const uint8_t* b, size_t i) {
    if (out.side[K]) std::memcpy(out.side[K] + kSides[K].bytes * i, b + kSides[K].at, kSides[K].bytes);
}

inline void splitOne(const uint8_t* b, size_t i, const SplitBuffers& out) {
    std::memcpy(out.pts + 16 * i, b, 16);
    // Has no null test, unlike putSide, so the class stream must be on in the carved set.
    out.side[kSideClass][i] = b[16];
    putSide<kSideNormal>(out, b, i);
    putSide<kSideIntensity>(out, b, i);
    putSide<kSideGpsTime>(out, b, i);
    putSide<kSideRecord>(out, b, i);
}
static_assert(kSideCount == 5, "splitOne names every side stream");
}  // namespace

void splitPoints(const BuildPoint* p, size_t n, const SplitBuffers& out) {
    for (size_t i = 0; i < n; ++i) splitOne(reinterpret_cast<const uint8_t*>(p + i), i, out);
}

void splitHeld(const HeldPoints& h, uint64_t from, size_t n, const SplitBuffers& out, size_t at) {
    SplitBuffers to = out;  // from buffer index `at`
    to.pts += 16 * at;
    // An absent side must stay null: an offset added to it would pass putSide's test.
    for (int k = 0; k < kSideCount; ++k)
        if (to.side[k]) to.side[k] += kSides[k].bytes * at;
    uint8_t b[sizeof(BuildPoint)] = {};
    const size_t stride = h.layout.bytes();
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(b, &h.pos[from + i], sizeof(PackedPos));
        // Positions lie in output order, but the rest of a record is found through idx.
        h.layout.unpack(h.rest + size_t(h.idx[from + i]) * stride, b);
        splitOne(b, i, to);
    }
}

// Point k of the spool lies at the same index in each stream, so at = 1000 means byte 16000 of
// pts. Positioned writes let threads fill separate ranges of one spool.
bool writeSplit(const Spool& out, const SplitBuffers& b, size_t k, uint64_t at) {
    if (!fio::pwriteFull(out.pts.fd, b.pts, 16 * k, 16 * at)) return false;
    for (int s = 0; s < kSideCount; ++s) {
        const uint64_t w = kSides[s].bytes;
        if (out.sides.on[s] && !fio::pwriteFull(out.side[s].fd, b.side[s], w * k, w * at)) return false;
    }
    return true;
}

bool Spool::open(const std::string& basePath, const SideSet& withSides) {
    base = basePath;
    sides = withSides;
    pts = openSpoolFile(base + ".pts");
    bool ok = pts.ok();
    for (int k = 0; k < kSideCount; ++k) {
        if (!sides.on[k]) continue;
        side[k] = openSpoolFile(base + kSides[k].ext);
        ok = ok && side[k].ok();
    }
    return ok;
}

void Spool::close() {
    pts.reset();
    for (fio::Fd& f : side) f.reset();
}

// Tries each side's extension whether or not it was opened, ignoring unlink failures. An empty
// base means open() never ran.
void Spool::remove() {
    close();
    if (base.empty()) return;
    ::unlink((base + ".pts").c_str());
    for (const SideStream& k : kSides) ::unlink((base + k.ext).c_str());
}

bool AppendSpool::open(const std::string& basePath, const SideSet& withSides) {
    count = 0;
    buffered = 0;
    failed = false;
    error = 0;
    buf.carve(buffer.get(kSpoolBufferPoints * sizeof(BuildPoint)), kSpoolBufferPoints, withSides);
    return files.open(basePath, withSides);
}

// The flush result is dropped here because failed persists: a later flush() still returns false.
void AppendSpool::append(const BuildPoint& p) {
    splitOne(reinterpret_cast<const uint8_t*>(&p), buffered, buf);
    ++buffered;
    ++count;
    if (buffered == kSpoolBufferPoints) flush();
}

// After a failure the points are discarded but buffered still returns to 0, so append() cannot run
// past the buffer.
bool AppendSpool::flush() {
    if (buffered > 0 && !failed) {
        failed = !fio::writeFull(files.pts.fd, buf.pts, 16 * buffered);
        for (int k = 0; k < kSideCount && !failed; ++k)
            if (files.sides.on[k]) failed = !fio::writeFull(files.side[k].fd, buf.side[k], kSides[k].bytes * buffered);
        // Saved at once, before another call can change errno.
        if (failed) error = errno;
    }
    buffered = 0;
    return !failed;
}

}  // namespace tolm::obuild

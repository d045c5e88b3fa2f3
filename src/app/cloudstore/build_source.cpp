// The two passes over the source of an octree build: the bounds pass (which also decodes a
// LAZ file once into a spill file) and the conversion of points into build records.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cloudstore/build_root_tally.h"
#include "cloudstore/laz_cursor.h"
#include "cloudstore/octree_build_detail.h"
#include "platform/platform.h"

namespace tolm::obuild {

namespace {

struct BoundsPart {
    int32_t lo[3] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                     std::numeric_limits<int32_t>::max()};
    int32_t hi[3] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::min()};
    uint16_t ilo = 65535, ihi = 0;
    uint16_t colourMax = 0;  // greatest red, green or blue value
    uint64_t count = 0;

    void add(const int32_t v[3], uint16_t intensity, uint16_t colour) {
        colourMax = std::max(colourMax, colour);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
        ilo = std::min(ilo, intensity);
        ihi = std::max(ihi, intensity);
    }
    void add(const LasRawPoint* p, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            const int32_t v[3] = {p[i].X, p[i].Y, p[i].Z};
            add(v, p[i].intensity, std::max({p[i].red, p[i].green, p[i].blue}));
        }
        count += n;
    }
    // The same from the stored records, read where decodeLasRecord reads them.
    void add(const uint8_t* rec, uint64_t n, const LasReader& r) {
        const bool colour = r.colorOffset >= 0 && r.colorOffset + 6 <= r.recordLength;
        for (uint64_t i = 0; i < n; ++i, rec += r.recordLength) {
            int32_t v[3];
            lasStoredPosition(rec, v);
            uint16_t in = 0, c[3] = {0, 0, 0};
            std::memcpy(&in, rec + 12, 2);
            if (colour) std::memcpy(c, rec + r.colorOffset, 6);
            add(v, in, std::max({c[0], c[1], c[2]}));
        }
        count += n;
    }
    void merge(const BoundsPart& o) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], o.lo[a]);
            hi[a] = std::max(hi[a], o.hi[a]);
        }
        ilo = std::min(ilo, o.ilo);
        ihi = std::max(ihi, o.ihi);
        colourMax = std::max(colourMax, o.colourMax);
        count += o.count;
    }
};

// Whether a file opened past the page cache takes a whole page written from a page boundary
// (a file system may refuse such writes although it opened the file).
bool directPageWrites(int fd) {
    alignas(Source::kSpillAlign) static const uint8_t zeros[Source::kSpillAlign] = {};
    return ::pwrite(fd, zeros, sizeof(zeros), 0) == static_cast<ssize_t>(sizeof(zeros));
}

uint8_t rampByte(double t, int k) {
    double v = 1.5 - std::fabs(4.0 * t - k);
    v = std::clamp(v, 0.0, 1.0);
    return static_cast<uint8_t>(static_cast<int>(v * 255.0 + 0.5));
}

}  // namespace

void Source::giveBackCachedPages() const {
    const fio::Fd file = fio::openRead(reader.path);
    if (file.ok()) ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
    if (normals.ok()) ::posix_fadvise(normals.fd, 0, 0, POSIX_FADV_DONTNEED);
}

void Source::openNormals(const std::string& path) {
    hasNormals = false;
    fio::Fd f = fio::openRead(path + ".normals");
    if (!f.ok()) return;
    uint8_t head[16];
    uint64_t size = 0;
    if (fio::preadFull(f.fd, head, 16, 0) != 16 || std::memcmp(head, "TOLMNRM1", 8) != 0) return;
    uint64_t n = 0;
    std::memcpy(&n, head + 8, 8);
    if (n != count || !fio::fileSize(path + ".normals", &size) || size < 16 || (size - 16) / 4 < count)
        return;
    normals = std::move(f);
    hasNormals = true;
}

bool Source::scan(const std::string& path, const Settings& s, StreamPool& pool, Failure& fail) {
    std::string err;
    if (!reader.open(path, &err)) {
        fail.set(err);
        return false;
    }
    const uint64_t total = reader.availablePoints;
    std::vector<BoundsPart> parts(static_cast<size_t>(s.threads));
    std::atomic<uint64_t> nextShare{0};  // the next stretch or block a thread takes
    growStreamPool(pool, s.threads);

    // The root's tally places the points from the header's bounds (this pass's own replace them).
    if (rootTally && !reader.compressed) std::copy(rootTally->origin(), rootTally->origin() + 3, min);
    if (!reader.compressed) {
        // Each thread reads stretches of the file in order, a stretch at a time.
        const uint64_t blocks = (total + s.chunk - 1) / s.chunk;
        const uint64_t perStretch = readStretchBlocks(blocks, s.threads);
        const uint64_t stretches = (blocks + perStretch - 1) / perStretch;
        onThreads(s.threads, fail, [&](int w) {
            ConvertScratch& scratch = poolConvertScratch(pool, w);
            uint8_t* bytes = scratch.bytes.get(reader.readScratchBytes(s.chunk));
            const uint64_t perRead = std::max<uint64_t>(1, reader.readScratchBytes(s.chunk) / reader.recordLength);
            std::vector<PackedPos> placed(rootTally ? perRead : 0);
            for (uint64_t k; !fail.any() && (k = nextShare++) < stretches;) {
                const uint64_t first = k * perStretch * s.chunk;
                const uint64_t end = std::min<uint64_t>(first + perStretch * s.chunk, total);
                for (uint64_t at = first; !fail.any() && at < end; at += perRead) {
                    const uint64_t n = std::min(perRead, end - at);
                    if (!reader.readBytesAt(at, n, bytes)) return fail.set("cannot read " + path);
                    parts[static_cast<size_t>(w)].add(bytes, n, reader);
                    if (rootTally) tallyRoot(w, at, n, bytes, placed);
                }
            }
        });
    } else {
        // Decode once; the conversion pass reads the spill instead of decoding again. For a cloud
        // held whole, when the budget holds the spill beside it, the spill stays in memory: in a
        // file the kernel wrote it to the disk while the folder waited for the disk too.
        spill = SpillLayout(reader.hasColor(), reader.hasGpsTime());
        if (total * heldBytesPerPoint(true) <= s.memoryBudget) rawSpill = fio::Fd(::memfd_create("nirpo-decoded-points", MFD_CLOEXEC));
        if (!rawSpill.ok()) {
            // A file the page cache cannot hold beside the build's memory passes it by: read
            // again piece by piece, its pages were pushed out by the files the build writes,
            // and a billion points' 21 GB took the page cache's fresh pages first (in a virtual
            // machine 0.6 GB/s a core; the disk itself took them at 2 GB/s and more). One that
            // fits is read again from the page cache.
            rawSpillPath = s.tmpDir + "/source.raw";
            const uint64_t free = s.decodedPastCache < 0 ? platform::availableMemoryBytes() : 0;
            const bool pastCache = s.decodedPastCache < 0
                                       ? total * spill.bytes() > (free > s.memoryBudget ? free - s.memoryBudget : 0)
                                       : s.decodedPastCache == 1;
            constexpr int kOpen = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
            if (pastCache) rawSpill = fio::Fd(::open(rawSpillPath.c_str(), kOpen | O_DIRECT, 0644));
            spillDirect = rawSpill.ok() && directPageWrites(rawSpill.fd);
            if (!spillDirect) rawSpill = fio::Fd(::open(rawSpillPath.c_str(), kOpen, 0644));
        }
        if (!rawSpill.ok()) {
            fail.set("cannot write temp file: " + rawSpillPath);
            return false;
        }
        const bool parallel = reader.lazSeekable() && s.threads > 1 && total > 4ull * s.chunk;
        const uint64_t chunk = reader.lazChunkSize;
        // Whole LASzip chunks of about one batch each: the threads finish close together.
        const uint64_t block = parallel ? chunk * std::max<uint64_t>(1, s.chunk / chunk) : s.chunk;
        const uint64_t blocks = (total + block - 1) / block;
        const uint32_t spilt = spill.bytes();
        spillBlock = block;
        spillBlockBytes = spillDirect ? alignedUp(block * spilt) : block * spilt;
        onThreads(parallel ? s.threads : 1, fail, [&](int w) {
            LasRawPoint* buf = poolConvertScratch(pool, w).raw.get(static_cast<size_t>(block));
            uint8_t* packed = alignedPtr(poolConvertScratch(pool, w).bytes.get(
                static_cast<size_t>(alignedUp(block * spilt) + kSpillAlign)));
            LazCursor cursor;
            std::string why;
            if (parallel && !cursor.open(path, &why)) return fail.set(why);
            uint64_t at = 0;
            for (uint64_t b; !fail.any() && (b = nextShare++) < blocks;) {
                const uint64_t first = b * block, n = std::min<uint64_t>(block, total - first);
                uint64_t got = 0;
                if (parallel) {
                    if (at != first && !cursor.seek(first, &why)) return fail.set(why);
                    got = cursor.read(n, reader.pointFormat, buf, &why);
                    at = first + got;
                } else {
                    got = reader.readRawBatch(buf, n);
                    why = reader.lastError;
                }
                if (got < n) {
                    if (why.empty()) why = "LAZ decode failed";
                    return fail.set(why + " (at point " + std::to_string(first + got) + " of " +
                                    std::to_string(total) + ")");
                }
                for (uint64_t i = 0; i < n; ++i) spill.pack(buf[i], packed + i * spilt);
                const uint64_t bytes = spillDirect ? alignedUp(n * spilt) : n * spilt;
                if (!fio::pwriteFull(rawSpill.fd, packed, bytes, spillAt(first)))
                    return fail.set(rawSpillPath.empty() ? std::string("out of memory for the decoded points")
                                                         : "cannot write temp file: " + rawSpillPath);
                parts[static_cast<size_t>(w)].add(buf, n);
            }
        });
    }
    if (fail.any()) return false;

    BoundsPart all;
    for (const BoundsPart& p : parts) all.merge(p);
    count = all.count;
    if (count < reader.pointCount) {
        fail.set("the file is truncated: its header promises " + std::to_string(reader.pointCount) +
                 " points but only " + std::to_string(count) + " are in it");
        return false;
    }
    if (count == 0) {
        fail.set("no points in input");
        return false;
    }
    // Scaling is monotonic, so the extreme stored integers give the extreme coordinates.
    for (int a = 0; a < 3; ++a) {
        const double u = reader.coordinate(a, all.lo[a]), v = reader.coordinate(a, all.hi[a]);
        min[a] = std::min(u, v);
        max[a] = std::max(u, v);
    }
    intensityMin = all.ilo;
    intensityMax = all.ihi;
    hasColor = reader.hasColor();
    // Many writers store 8-bit colours in the 16-bit fields: when no value of the file needs
    // more than 8 bits, the values are the bytes; otherwise the high byte is.
    colourIs8Bit = hasColor && all.colourMax <= 255;
    classMask = reader.pointFormat < 6 ? 31 : 255;
    openNormals(path);
    return true;
}

void Source::describe(OctreeMetadata& m) const {
    for (int a = 0; a < 3; ++a) {
        m.sourceScale[a] = reader.scale[a];
        m.sourceOffset[a] = reader.offset[a];
    }
    m.sourcePointFormat = reader.pointFormat;
    m.sourceExtraBytes = reader.extraBytes();
    m.sourceGpsStandardTime = (reader.globalEncoding & 1) != 0;
    m.sourceByteColours = colourIs8Bit;
}

namespace {

// Turns stored records into build records, the same way for every point of one build.
struct Conversion {
    const Source& src;
    double zExtent;
    float range;
    explicit Conversion(const Source& s)
        : src(s),
          zExtent(std::max(s.max[2] - s.min[2], 1e-9)),
          range(s.intensityMax > s.intensityMin ? static_cast<float>(s.intensityMax - s.intensityMin) : 1.0f) {}

    // Called for every point of every conversion: kept inline (the compiler had left it a call).
    [[gnu::always_inline]] void operator()(const LasRawPoint& p, uint64_t record, BuildPoint& b) const {
        const LasReader& reader = src.reader;
        const double x = reader.coordinate(0, p.X), y = reader.coordinate(1, p.Y), z = reader.coordinate(2, p.Z);
        b.x = static_cast<float>(x - src.min[0]);
        b.y = static_cast<float>(y - src.min[1]);
        b.z = static_cast<float>(z - src.min[2]);
        if (src.colourIs8Bit) {
            b.r = static_cast<uint8_t>(p.red);
            b.g = static_cast<uint8_t>(p.green);
            b.b = static_cast<uint8_t>(p.blue);
        } else if (src.hasColor) {
            b.r = static_cast<uint8_t>(p.red / 256);
            b.g = static_cast<uint8_t>(p.green / 256);
            b.b = static_cast<uint8_t>(p.blue / 256);
        } else {
            // Height ramp: low points blue, high points red.
            const double t = std::clamp((z - src.min[2]) / zExtent, 0.0, 1.0);
            b.r = rampByte(t, 3);
            b.g = rampByte(t, 2);
            b.b = rampByte(t, 1);
        }
        float iv = static_cast<float>(p.intensity - src.intensityMin) / range * 255.0f;
        iv = std::clamp(iv, 0.0f, 255.0f);
        b.intensity = static_cast<uint8_t>(iv);
        b.classification = p.classification & src.classMask;
        std::memset(b.normal, 0, 4);
        b.sourceIntensity = p.intensity;
        b.gpsTime = p.gpsTime;
        b.sourceRecord = record;
    }
    // The position alone, as the whole conversion gives it.
    void operator()(const int32_t stored[3], PackedPos& q) const {
        const LasReader& reader = src.reader;
        q.x = static_cast<float>(reader.coordinate(0, stored[0]) - src.min[0]);
        q.y = static_cast<float>(reader.coordinate(1, stored[1]) - src.min[1]);
        q.z = static_cast<float>(reader.coordinate(2, stored[2]) - src.min[2]);
    }
};

}  // namespace

bool Source::readSpill(uint64_t first, uint64_t n, LasRawPoint* raw, ConvertScratch& scratch) const {
    const uint32_t w = spill.bytes();
    if (spillDirect) {
        // Whole aligned pages, block by block (each block starts on a page).
        for (uint64_t a = first, end = first + n; a < end;) {
            const uint64_t k = std::min(spillBlock - a % spillBlock, end - a);
            const uint64_t lo = spillAt(a), from = lo & ~(kSpillAlign - 1), to = alignedUp(lo + k * w);
            uint8_t* pages = alignedPtr(scratch.bytes.get(static_cast<size_t>(to - from + kSpillAlign)));
            if (fio::preadFull(rawSpill.fd, pages, static_cast<size_t>(to - from), from) < lo + k * w - from)
                return false;
            for (uint64_t i = 0; i < k; ++i) spill.unpack(pages + (lo - from) + i * w, raw[a - first + i]);
            a += k;
        }
        return true;
    }
    const size_t bytes = static_cast<size_t>(n * w);
    uint8_t* packed = scratch.bytes.get(bytes);
    if (fio::preadFull(rawSpill.fd, packed, bytes, spillAt(first)) != bytes) return false;
    // The root's stream reads each stretch of the spill once, unless its children are read
    // again from it.
    if (spillReadOnce) fio::forgetRange(rawSpill.fd, spillAt(first), bytes, spareDisk);
    for (uint64_t i = 0; i < n; ++i) spill.unpack(packed + i * w, raw[i]);
    return true;
}

void Source::forgetRecords(uint64_t first, uint64_t end) const {
    if (end <= first) return;
    // Behind the root's children streamed side by side, the pages the file took in the page
    // cache serve their files' writes: fresh pages are slow to come by (in a virtual machine,
    // at 200 M points, a quarter of those streams' processor time went to the kernel readying
    // fresh pages for their 5.4 GB of files, the source's 6.8 GB held in the page cache beside).
    if (!rawSpill.ok()) {
        if (!reader.compressed) reader.forgetCachedRecords(first, end - first);
        return;
    }
    fio::forgetRange(rawSpill.fd, spillAt(first), spillAt(end) - spillAt(first), spareDisk);
}

bool Source::convert(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch) const {
    LasRawPoint* raw = scratch.raw.get(static_cast<size_t>(n));
    if (rawSpill.ok()) {
        if (!readSpill(first, n, raw, scratch)) return false;
    } else if (!reader.readRecordsAt(first, n, raw, scratch.bytes.get(reader.readScratchBytes(n)))) {
        return false;
    }
    const Conversion conv(*this);
    for (uint64_t i = 0; i < n; ++i) conv(raw[i], first + i, out[i]);
    if (hasNormals) {
        uint8_t* nb = scratch.bytes.get(static_cast<size_t>(4 * n));
        if (fio::preadFull(normals.fd, nb, 4 * n, 16 + 4 * first) != 4 * n) return false;
        for (uint64_t i = 0; i < n; ++i) std::memcpy(out[i].normal, nb + 4 * i, 4);
    }
    return true;
}

bool Source::readPositions(uint64_t first, uint64_t n, PackedPos* out, ConvertScratch& scratch) const {
    const Conversion conv(*this);
    const uint16_t len = reader.recordLength;
    // Records wider than a read block (many extra bytes) are decoded instead of kept.
    scratch.decodedHeld = rawSpill.ok() || n * len > kLasReadBlockBytes;
    if (scratch.decodedHeld) {
        LasRawPoint* raw = scratch.raw.get(static_cast<size_t>(n));
        if (rawSpill.ok() ? !readSpill(first, n, raw, scratch)
                          : !reader.readRecordsAt(first, n, raw, scratch.bytes.get(reader.readScratchBytes(n))))
            return false;
        for (uint64_t i = 0; out && i < n; ++i) {
            const int32_t xyz[3] = {raw[i].X, raw[i].Y, raw[i].Z};
            conv(xyz, out[i]);
        }
        return true;
    }
    uint8_t* bytes = scratch.bytes.get(static_cast<size_t>(n * len));
    if (!reader.readBytesAt(first, n, bytes)) return false;
    for (uint64_t i = 0; out && i < n; ++i) {
        int32_t xyz[3];
        lasStoredPosition(bytes + i * len, xyz);
        conv(xyz, out[i]);
    }
    return true;
}

void Source::tallyRoot(int w, uint64_t first, uint64_t n, const uint8_t* records, std::vector<PackedPos>& pos) const {
    const Conversion conv(*this);
    for (uint64_t i = 0; i < n; ++i) {
        int32_t xyz[3];
        lasStoredPosition(records + i * reader.recordLength, xyz);
        conv(xyz, pos[i]);
    }
    rootTally->add(w, first, n, pos.data());
}

bool Source::convertChosen(uint64_t first, const uint32_t* which, uint64_t m, BuildPoint* out,
                           ConvertScratch& scratch) const {
    if (m == 0) return true;
    const Conversion conv(*this);
    if (scratch.decodedHeld) {
        const LasRawPoint* raw = scratch.raw.data;
        for (uint64_t j = 0; j < m; ++j) conv(raw[which[j]], first + which[j], out[j]);
    } else {
        const uint8_t* bytes = scratch.bytes.data;
        const LasReader& r = reader;
        for (uint64_t j = 0; j < m; ++j) {
            LasRawPoint p;
            decodeLasRecord(bytes + static_cast<size_t>(which[j]) * r.recordLength, r.recordLength, r.colorOffset,
                            r.classOffset, r.gpsOffset, p);
            conv(p, first + which[j], out[j]);
        }
    }
    if (hasNormals) {
        // The normals of the stretch that holds the chosen points (the records still wait in
        // the other buffers).
        const uint64_t lo = which[0], span = which[m - 1] + 1 - lo;
        uint8_t* nb = scratch.side.get(static_cast<size_t>(4 * span));
        if (fio::preadFull(normals.fd, nb, 4 * span, 16 + 4 * (first + lo)) != 4 * span) return false;
        for (uint64_t j = 0; j < m; ++j) std::memcpy(out[j].normal, nb + 4 * (which[j] - lo), 4);
    }
    return true;
}

}  // namespace tolm::obuild

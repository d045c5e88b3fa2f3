// Inner parts of the octree build, shared by its files: the source passes, node geometry and
// cell sets, the node output spools, the streaming pipeline, in-memory subtrees and the final
// assembly.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cloudstore/file_io.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "formats/large_array.h"
#include "platform/thread_budget.h"

namespace tolm::obuild {

// ---- settings of one build -------------------------------------------------------------

struct StreamCrew;

struct Settings {
    uint32_t res = 128;  // lattice cells per axis
    int maxLevel = 20;
    uint64_t leafLimit = 10000;
    uint32_t chunk = 65536;  // points per piece of work
    int threads = 1;
    uint64_t memoryBudget = 0;
    uint64_t inMemoryMax = 0;    // largest node (in points) whose subtree is built in memory
    uint64_t splitTogether = 0;  // in-memory nodes at least this large are split by every thread
    bool sync = true;
    bool childrenFromSource = true;
    bool holdInMemory = true;
    int decodedPastCache = -1;  // OctreeBuildTuning's
    std::string tmpDir;
    // While the disk has more than this free, temporary files keep their blocks on it until
    // they are removed (fio::forgetRange) and the folder's files are reserved whole.
    uint64_t spareDisk = UINT64_MAX;
    StreamCrew* crew = nullptr;  // a streamed node's workers help the other streams of its wave
};

// Shared failure state: the first error wins, everyone stops.
struct Failure {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string text;
    void set(const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.load()) text = why;
        failed.store(true);
    }
    bool any() const { return failed.load(std::memory_order_relaxed); }
};

// Runs fn(worker) for workers [0, threads) on as many threads as the process's share allows
// (the caller is worker 0; the others are taken in turn), and joins them all; an exception
// becomes the build's failure. Every fn shares out its work, so any one thread may finish it.
template <class Fn>
void onThreads(int threads, Failure& fail, Fn fn) {
    auto guarded = [&](int w) {
        try {
            fn(w);
        } catch (const std::bad_alloc&) {
            fail.set("out of memory");
        } catch (const std::exception& e) {
            fail.set(e.what());
        }
    };
    const platform::ThreadShare share(static_cast<size_t>(std::max(threads, 1)));
    std::atomic<int> next{1};
    auto take = [&] {
        for (int w; (w = next++) < threads;) guarded(w);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < share.threads(); ++t) pool.emplace_back(take);
    guarded(0);
    take();
    for (std::thread& t : pool) t.join();
}

// One mapping for the large work memory of a build, with huge pages asked for: the streaming
// threads' buffers are carved from its front, and once they are done the subtrees' arena takes
// the whole of it. Fresh pages are slow to come by on some machines (the kernel clears each,
// and a virtual machine's host may have to supply it first), so the subtrees find the pages
// the streaming faulted in instead of fresh ones.
class BuildRegion {
public:
    explicit BuildRegion(uint64_t bytes);  // no memory (size 0) when none is to be had
    ~BuildRegion();
    BuildRegion(const BuildRegion&) = delete;
    BuildRegion& operator=(const BuildRegion&) = delete;
    uint8_t* base() const { return base_; }
    uint64_t size() const { return size_; }
    // The next `bytes` of the region (page aligned); null when they do not fit. Safe from
    // several threads.
    uint8_t* carve(uint64_t bytes);
    // The memory goes back to the system; nothing carved may be used after.
    void release();
    // Everything carved is free again.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ = 0;
    }

private:
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0, used_ = 0;
    std::mutex mutex_;
};

// A work buffer that is never cleared: its contents are always written before they are read.
// Buffers of half a megabyte or more take whole huge pages: where a page fault is dear
// (virtual machines above all), faulting in the 4 KiB pages of the threads' fresh buffers cost
// more than the work done in them. Given a region, a buffer is carved from it while it has room.
inline constexpr size_t kScratchHugeFrom = 512u << 10;
inline constexpr size_t kScratchHugePage = 2u << 20;

template <class T>
struct Scratch {
    static_assert(std::is_trivially_copyable_v<T>);
    LargeArray<uint8_t> mem;
    T* data = nullptr;
    size_t size = 0;
    BuildRegion* region = nullptr;
    T* get(size_t n) {
        if (n > size) {
            size_t bytes = n * sizeof(T);
            if (bytes >= kScratchHugeFrom) bytes = (bytes + kScratchHugePage - 1) & ~(kScratchHugePage - 1);
            uint8_t* carved = region ? region->carve(bytes) : nullptr;
            if (carved) {
                mem.release();
            } else {
                mem.allocate(bytes);
                carved = mem.data;
            }
            data = reinterpret_cast<T*>(carved);
            size = bytes / sizeof(T);
        }
        return data;
    }
};

// Buffers of one thread converting source points, kept between pieces.
struct ConvertScratch {
    Scratch<LasRawPoint> raw;
    Scratch<uint8_t> bytes;
    Scratch<uint8_t> side;  // a piece's normals read while its records wait in the others
    bool decodedHeld = false;  // readPositions left the piece's records decoded in raw (else stored, in bytes)
    std::vector<BuildPoint> parentPiece;  // a piece of a parent's input, for ChildInput
    std::vector<uint32_t> chosen;         // the points of a piece a reader of it wants
    void useRegion(BuildRegion* r) { raw.region = bytes.region = side.region = r; }
};

// Buffers of the streaming pipeline's threads, kept for the whole build (fresh memory is slow
// to come by on some machines).
struct StreamScratch;
struct StreamPool {
    std::vector<std::unique_ptr<StreamScratch>> threads;
    BuildRegion* region = nullptr;  // where the buffers are carved from while it has room
    StreamPool();
    ~StreamPool();
};
// Gives the pool buffers for at least `threads` threads.
void growStreamPool(StreamPool& pool, int threads);
// The conversion buffers of thread w of the pool.
ConvertScratch& poolConvertScratch(StreamPool& pool, int w);
// Frees the threads' buffers (where StreamScratch is complete) and gives back what they
// carved from the region.
void clearStreamPool(StreamPool& pool);

// ---- the per-point files beside "points.bin" --------------------------------------------

// Each is cut from its bytes of the build record, through the spools into its final file.
enum SideKind { kSideClass, kSideNormal, kSideIntensity, kSideGpsTime, kSideRecord, kSideCount };
struct SideStream {
    uint32_t at, bytes;  // in BuildPoint
    const char* ext;     // of its spool file
    const char* file;
};
inline constexpr SideStream kSides[kSideCount] = {{16, 1, ".cls", kOctreeClassFile},
                                                  {17, 4, ".nrm", kOctreeNormalsFile},
                                                  {21, 2, ".ity", kOctreeIntensityFile},
                                                  {23, 8, ".gps", kOctreeGpsTimeFile},
                                                  {31, 8, ".rec", kOctreeRecordFile}};
// Which of them a build writes: classes, intensities and source records always, normals and
// GPS times when the source has them.
struct SideSet {
    bool on[kSideCount] = {true, false, true, false, true};
    // The source's record numbers need more than 32 bits (a subtree then holds 8 bytes of each,
    // else 4: the files keep 8 either way).
    bool wideRecords = true;
};
// Bytes a point of the side streams that are on take.
uint32_t sideBytes(const SideSet& s);
// Bytes the folder's "points.bin" and side files take for this many points.
inline uint64_t folderBytesFor(uint64_t points, const SideSet& s) {
    return points * (16 + sideBytes(s));
}

// ---- the source: bounds pass and conversion --------------------------------------------

// The bounds pass of an uncompressed file reads it in stretches of blocks, each stretch in
// order by one thread, a few stretches a thread (so that a thread the machine gives less time
// holds up no more than a share of one). Blocks taken in turn by every thread interleaved the
// reads of eight threads across the file, and the kernel's read-ahead followed none of them: a
// 6.8 GB file not in the page cache came at 3.3-3.5 GB/s in most runs, in stretches at 6.5-7.7
// (one thread alone read it at 6.8).
inline constexpr uint64_t kReadStretchesPerThread = 4;
inline uint64_t readStretchBlocks(uint64_t blocks, int threads) {
    const uint64_t stretches = kReadStretchesPerThread * static_cast<uint64_t>(std::max(threads, 1));
    return std::max<uint64_t>(1, (blocks + stretches - 1) / stretches);
}

// A point's position alone: the splits of a subtree in memory read these 12 bytes instead of
// the 39-byte record (most points pass down many levels before a node keeps them), and the
// streamed root converts only these for the points it does not keep.
struct PackedPos {
    float x, y, z;
};

// A decoded LAZ record as the spill keeps it: the fields the point format has, without the
// colour or GPS time it lacks (a scan without GPS times spilled 32 bytes a point for 21).
struct SpillLayout {
    bool colour = true, gps = true;
    SpillLayout() = default;
    SpillLayout(bool c, bool g) : colour(c), gps(g) {}
    static constexpr uint32_t kMost = 29;
    uint32_t bytes() const { return 15 + (colour ? 6 : 0) + (gps ? 8 : 0); }
    void pack(const LasRawPoint& p, uint8_t* b) const {
        std::memcpy(b, &p.X, 4);
        std::memcpy(b + 4, &p.Y, 4);
        std::memcpy(b + 8, &p.Z, 4);
        std::memcpy(b + 12, &p.intensity, 2);
        b[14] = p.classification;
        b += 15;
        if (colour) {
            std::memcpy(b, &p.red, 2);
            std::memcpy(b + 2, &p.green, 2);
            std::memcpy(b + 4, &p.blue, 2);
            b += 6;
        }
        if (gps) std::memcpy(b, &p.gpsTime, 8);
    }
    // What the decoder gave for the fields the format lacks: zeros.
    void unpack(const uint8_t* b, LasRawPoint& p) const {
        std::memcpy(&p.X, b, 4);
        std::memcpy(&p.Y, b + 4, 4);
        std::memcpy(&p.Z, b + 8, 4);
        std::memcpy(&p.intensity, b + 12, 2);
        p.classification = b[14];
        b += 15;
        p.hasColor = colour ? 1 : 0;
        p.red = p.green = p.blue = 0;
        if (colour) {
            std::memcpy(&p.red, b, 2);
            std::memcpy(&p.green, b + 2, 2);
            std::memcpy(&p.blue, b + 4, 2);
            b += 6;
        }
        p.gpsTime = 0.0;
        if (gps) std::memcpy(&p.gpsTime, b, 8);
    }
};

class RootTally;
struct Source {
    LasReader reader;
    uint64_t count = 0;  // points read in the bounds pass
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    uint16_t intensityMin = 0, intensityMax = 0;
    bool hasColor = false;
    bool colourIs8Bit = false;  // every colour value of the file is at most 255
    uint8_t classMask = 31;
    bool hasNormals = false;
    SideSet sides() const {
        SideSet s;
        s.on[kSideNormal] = hasNormals;
        s.on[kSideGpsTime] = reader.hasGpsTime();
        s.wideRecords = count > (1ull << 32);
        return s;
    }
    fio::Fd normals;   // the ".normals" sidecar, positioned reads
    SpillLayout spill;
    fio::Fd rawSpill;  // decoded LAZ records (packed by SpillLayout), so LASzip decodes once
    std::string rawSpillPath;
    bool spillReadOnce = true;  // a stretch of the spill read is given back to the disk
    uint64_t spareDisk = UINT64_MAX;  // Settings': the spill keeps its blocks while the disk has room
    // A spill file read and written past the page cache: its blocks of the bounds pass each
    // start on a page (and its reads and writes are whole pages).
    bool spillDirect = false;
    uint64_t spillBlock = 1, spillBlockBytes = 0;  // points a block, and the bytes it takes
    static constexpr uint64_t kSpillAlign = 4096;
    static uint64_t alignedUp(uint64_t bytes) { return (bytes + kSpillAlign - 1) & ~(kSpillAlign - 1); }
    static uint8_t* alignedPtr(uint8_t* p) {
        return reinterpret_cast<uint8_t*>(alignedUp(reinterpret_cast<uintptr_t>(p)));
    }
    uint64_t spillAt(uint64_t point) const {
        return point / spillBlock * spillBlockBytes + point % spillBlock * spill.bytes();
    }

    // Opens the file and runs the bounds pass (in parallel where the file allows), in the
    // conversion buffers of the pool's threads (the next pass finds them faulted in).
    bool scan(const std::string& path, const Settings& s, StreamPool& pool, Failure& fail);
    // The root's pass the bounds pass of an uncompressed file makes too (build_root_tally.h):
    // stored records [first, first + n) placed from the header's bounds, by worker w.
    RootTally* rootTally = nullptr;
    void tallyRoot(int w, uint64_t first, uint64_t n, const uint8_t* records, std::vector<PackedPos>& pos) const;
    // The ".normals" sidecar counts only with its magic, the point count and every record.
    void openNormals(const std::string& path);
    // Once nothing reads the source again: its pages in the page cache go back to the system,
    // so the folder's writes take pages already faulted in instead of fresh ones (in a
    // virtual machine fresh pages came at 0.4-0.6 GB/s a core, freed ones at several GB/s).
    void giveBackCachedPages() const;
    // The source's facts into the metadata.
    void describe(OctreeMetadata& m) const;
    // Converts points [first, first + n) into build records; safe from several threads.
    bool convert(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch) const;
    // The positions alone of points [first, first + n) (what convert gives them; none when out
    // is null), their records left in the scratch; then the whole build records of the chosen
    // ones among them (indices from first, ascending), from the records the scratch still holds.
    bool readPositions(uint64_t first, uint64_t n, PackedPos* out, ConvertScratch& scratch) const;
    bool convertChosen(uint64_t first, const uint32_t* which, uint64_t m, BuildPoint* out,
                       ConvertScratch& scratch) const;
    // Nothing reads points [first, end) again: a LAZ file's decoded records go from the disk
    // (whole pages within them), an uncompressed file's records from the page cache.
    void forgetRecords(uint64_t first, uint64_t end) const;

private:
    bool readSpill(uint64_t first, uint64_t n, LasRawPoint* raw, ConvertScratch& scratch) const;
};

// ---- node geometry ---------------------------------------------------------------------

struct NodeBox {
    uint64_t key = 1;
    int level = 0;
    float min[3] = {0, 0, 0};
    float edge = 1;
};

inline NodeBox childBox(const NodeBox& b, int octant) {
    const float half = b.edge * 0.5f;
    NodeBox c;
    c.key = b.key * 8 + static_cast<uint64_t>(octant);
    c.level = b.level + 1;
    c.edge = half;
    for (int a = 0; a < 3; ++a) c.min[a] = (octant >> a) & 1 ? b.min[a] + half : b.min[a];
    return c;
}

// Lattice cell and octant of points in one split node, as float32 arithmetic gives them.
struct Split {
    float min[3], centre[3], scale;
    uint32_t res;
    float last;  // the last cell, as a float
    Split(const NodeBox& b, uint32_t r) : res(r), last(static_cast<float>(r - 1)) {
        scale = static_cast<float>(r) / b.edge;
        const float half = b.edge * 0.5f;
        for (int a = 0; a < 3; ++a) {
            min[a] = b.min[a];
            centre[a] = b.min[a] + half;
        }
    }
    // Negative, zero and NaN give cell 0, anything past the last cell the last; written as
    // the compiler's max and min instructions compare (NaN gives the second operand), so it
    // makes them, not branches.
    uint32_t axisCell(float v, int a) const {
        float t = (v - min[a]) * scale;
        t = t > 0.0f ? t : 0.0f;
        t = t < last ? t : last;
        return static_cast<uint32_t>(t);
    }
    // P: a BuildPoint or a PackedPos (the same floats, so the same cell).
    template <class P>
    uint32_t cell(const P& p) const {
        return (axisCell(p.x, 0) * res + axisCell(p.y, 1)) * res + axisCell(p.z, 2);
    }
    template <class P>
    uint8_t octant(const P& p) const {
        return static_cast<uint8_t>((p.x >= centre[0] ? 1 : 0) + (p.y >= centre[1] ? 2 : 0) +
                                    (p.z >= centre[2] ? 4 : 0));
    }
};

// Which lattice cells of the node being split are taken; cleared word by word afterwards.
struct CellSet {
    std::vector<uint64_t> bits;
    std::vector<uint32_t> touched;
    explicit CellSet(uint32_t res = 0) { reset(res); }
    void reset(uint32_t res) {
        const uint64_t cells = static_cast<uint64_t>(res) * res * res;
        bits.assign(static_cast<size_t>((cells + 63) / 64), 0);
        touched.clear();
    }
    // True when the cell was free (the point stays in the node). Called for every point of
    // every split: kept inline (left a call, it cost more than the test).
    [[gnu::always_inline]] bool take(uint32_t cell) {
        uint64_t& w = bits[cell >> 6];
        const uint64_t m = 1ull << (cell & 63);
        if (w & m) return false;
        if (w == 0) touched.push_back(cell >> 6);
        w |= m;
        return true;
    }
    void clear() {
        for (uint32_t i : touched) bits[i] = 0;
        touched.clear();
    }
};

inline bool isLeaf(const NodeBox& b, uint64_t count, const Settings& s) {
    return b.level >= s.maxLevel || count <= s.leafLimit;
}

// ---- node outputs ----------------------------------------------------------------------

// The rest of a build record (BuildPoint from byte 12) as a subtree holds it: without the
// bytes of the side streams that are off (most files have no normals, many no GPS time), which
// were a fifth of a subtree's memory and of the fresh pages it faults in, and with the record
// number in 4 bytes where the source's fit (a fresh page costs more than its points' work).
inline constexpr size_t kRestBytes = sizeof(BuildPoint) - sizeof(PackedPos);
struct RestLayout {
    bool normals = true, gps = true, wideRecords = true;
    RestLayout() = default;
    explicit RestLayout(const SideSet& s)
        : normals(s.on[kSideNormal]), gps(s.on[kSideGpsTime]), wideRecords(s.wideRecords) {}
    uint32_t bytes() const {
        return static_cast<uint32_t>(kRestBytes) - (normals ? 0 : 4) - (gps ? 0 : 8) - (wideRecords ? 0 : 4);
    }
    // b: a whole BuildPoint's bytes; packed: bytes() of them. Every point of a subtree passes
    // here: the copies are of sizes the compiler knows.
    void pack(const uint8_t* b, uint8_t* packed) const {
        if (normals && gps && wideRecords) return (void)std::memcpy(packed, b + 12, kRestBytes);
        std::memcpy(packed, b + 12, 5);  // colour, 8-bit intensity, class
        uint8_t* p = packed + 5;
        if (normals) std::memcpy(p, b + 17, 4), p += 4;
        std::memcpy(p, b + 21, 2);
        p += 2;
        if (gps) std::memcpy(p, b + 23, 8), p += 8;
        if (wideRecords) std::memcpy(p, b + 31, 8);
        else std::memcpy(p, b + 31, 4);  // the low half (little-endian)
    }
    // The bytes of the streams that are off are left as they were.
    void unpack(const uint8_t* packed, uint8_t* b) const {
        if (normals && gps && wideRecords) return (void)std::memcpy(b + 12, packed, kRestBytes);
        std::memcpy(b + 12, packed, 5);
        const uint8_t* p = packed + 5;
        if (normals) std::memcpy(b + 17, p, 4), p += 4;
        std::memcpy(b + 21, p, 2);
        p += 2;
        if (gps) std::memcpy(b + 23, p, 8), p += 8;
        if (wideRecords) {
            std::memcpy(b + 31, p, 8);
        } else {
            std::memcpy(b + 31, p, 4);
            std::memset(b + 35, 0, 4);
        }
    }
};
static_assert(std::endian::native == std::endian::little, "RestLayout keeps a record number's low half");
static_assert(kSides[kSideNormal].at == 17 && kSides[kSideIntensity].at == 21 && kSides[kSideGpsTime].at == 23 &&
                  kSides[kSideRecord].at == 31,
              "RestLayout cuts the record where the side streams lie");

// A point as the temporary file of a node waiting to be built holds it: its position, then the
// rest of its record as a subtree holds it. The dense core of a billion-point scan passed nearly
// every point through such files at 39 bytes each (with the decoded source beside them, 57 GB
// and growing when the build was stopped); a source without GPS times takes 23.
struct FileRecord {
    RestLayout rest;
    FileRecord() = default;
    explicit FileRecord(const SideSet& s) : rest(s) {}
    uint32_t bytes() const { return static_cast<uint32_t>(sizeof(PackedPos)) + rest.bytes(); }
    void pack(const BuildPoint& p, uint8_t* to) const {
        std::memcpy(to, &p, sizeof(PackedPos));
        rest.pack(reinterpret_cast<const uint8_t*>(&p), to + sizeof(PackedPos));
    }
    // The bytes of the streams that are off are left as they were.
    void unpack(const uint8_t* from, BuildPoint& p) const {
        std::memcpy(&p, from, sizeof(PackedPos));
        rest.unpack(from + sizeof(PackedPos), reinterpret_cast<uint8_t*>(&p));
    }
};

// Points a node keeps that stay in their subtree's memory until the assembly (a build whose
// subtrees are all held at once writes no spool): the positions and point indices of the
// node's points, and the rest of each record (packed by layout) by point index.
struct HeldPoints {
    const PackedPos* pos = nullptr;
    const uint32_t* idx = nullptr;
    const uint8_t* rest = nullptr;
    RestLayout layout;
    // The whole subtree's memory: given back once all its nodes are in the final files, so
    // the pages the files take next are ones already faulted in.
    uint8_t* memory = nullptr;
    uint64_t memoryBytes = 0;
};

// One finished node: its points lie in spool `spool` from index `first`, or in memory where
// held.pos is set.
struct NodeRecord {
    NodeBox box;
    uint64_t count = 0;
    uint64_t first = 0;
    uint32_t spool = 0;
    uint8_t childMask = 0;
    HeldPoints held;
};

// The files of node outputs: the 16-byte points and the side streams that are on.
struct Spool {
    fio::Fd pts;
    fio::Fd side[kSideCount];
    SideSet sides;
    std::string base;
    uint32_t id = 0;  // its number among the build's spools, as a node's record names it
    bool open(const std::string& basePath, const SideSet& withSides);
    void remove();
    void close();  // the files stay (they go with their folder)
};

// A write or open of the build's files that failed, named with the system's reason where it
// gave one (a full disk is only the likeliest of several).
std::string fileFailure(const std::string& what, int err);

// Output buffers of n points: the points, then each side stream that is on (null when off).
struct SplitBuffers {
    uint8_t* pts = nullptr;
    uint8_t* side[kSideCount] = {};
    // Carves them from mem, which holds n * sizeof(BuildPoint) bytes.
    void carve(uint8_t* mem, size_t n, const SideSet& sides);
};

// A spool filled in order by one thread, through buffers.
struct AppendSpool {
    Spool files;
    uint64_t count = 0;  // points appended
    Scratch<uint8_t> buffer;  // the streams' buffers, one after the other
    SplitBuffers buf;
    size_t buffered = 0;
    bool failed = false;
    int error = 0;  // the system's reason for the failed write
    bool open(const std::string& basePath, const SideSet& withSides);
    void append(const BuildPoint& p);
    bool flush();
};

// Splits build records into the output streams.
void splitPoints(const BuildPoint* p, size_t n, const SplitBuffers& out);
// Splits held points [from, from + n) into the output streams from buffer index `at`.
void splitHeld(const HeldPoints& h, uint64_t from, size_t n, const SplitBuffers& out, size_t at);
// Writes k split points into the spool's files from point index `at`.
bool writeSplit(const Spool& out, const SplitBuffers& b, size_t k, uint64_t at);

// A node waiting to be built: its points are in a temporary file. A streamed parent also
// counts them by their octant in this node and in that child (before either keeps its own),
// which tells a later stream of this node which children and grandchildren are certainly
// inner nodes.
// A node whose points are still in the source (a cloud that fits in memory whole) names the
// source instead of a file.
// A child of a streamed node whose points were not written out names the node's record of
// its stream instead (see ChildrenInInput).
struct StreamInput;
struct ChildrenInInput;
struct Task {
    NodeBox box;
    uint64_t count = 0;
    std::string file;
    StreamInput* source = nullptr;  // where the points are when there is no file
    const ChildrenInInput* parent = nullptr;  // or: read again from the parent's input
    int octant = 0;                           // this node's octant in that parent
    bool counted = false;
    uint64_t byOctants[64] = {};  // [8 * octant in this node + octant in that child]
    bool counted3 = false;         // and one octant more (a child of a streamed node):
    uint64_t byOctants3[512] = {};  // [64 * octant + 8 * octant in the child + octant in the grandchild]
};

// ---- the phases ------------------------------------------------------------------------

struct Progress {
    BuildProgress fn;
    std::atomic<uint64_t> written{0};  // points placed in nodes
    uint64_t total = 1;
    // The thread fn runs on (any when unset): work side by side on other threads reports
    // through the points it places.
    std::thread::id owner;
    void report(float f, const char* text) const {
        if (fn && (owner == std::thread::id() || owner == std::this_thread::get_id())) fn(f, text);
    }
    void tree() const {
        const double w = static_cast<double>(written.load()) / static_cast<double>(total);
        report(static_cast<float>(0.35 + 0.6 * (w < 1.0 ? w : 1.0)), "Building tree...");
    }
};

// Input of a streamed node: converts or reads points [first, first + n) into out.
struct StreamInput {
    virtual ~StreamInput() = default;
    virtual bool read(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch,
                      std::string* error) = 0;
    // An input that reads the positions alone of a piece (or, given no out, only the records),
    // then the whole records of the chosen points of that piece (indices from first, ascending;
    // the same scratch): a node whose children are read again needs the rest only of the
    // points it keeps, and a child read again only its own.
    virtual bool readsPositions() const { return false; }
    virtual bool readPositions(uint64_t, uint64_t, PackedPos*, ConvertScratch&, std::string*) { return false; }
    virtual bool readChosen(uint64_t, const uint32_t*, uint64_t, BuildPoint*, ConvertScratch&, std::string*) {
        return false;
    }
    // The points before `end` are read and will not be read again (a stream says so piece by
    // piece, in order).
    virtual void passed(uint64_t /*end*/) {}
    // Points [first, end) will not be read again: their room on the disk may go.
    virtual void forget(uint64_t /*first*/, uint64_t /*end*/) {}
};

// A streamed node's children read again from the node's own input instead of temporary files
// (at sizes beyond the memory budget those files were the largest share of the bytes a build
// writes): which of the node's points it kept, and its other points by octant up to each piece
// of the stream, so that a child's k-th point can be found without reading the others' files.
struct ChildrenInInput {
    StreamInput* input = nullptr;  // the source: a ChildInput reads it with parentPiece
    NodeBox box;
    uint32_t res = 0;
    uint64_t count = 0, piece = 0;  // the node's points and the stream's piece size
    // Each input point's way, two a byte (low nibble first): its child's octant, or kKeptWay
    // when the node kept it. A round then converts only the stretches that hold its points.
    static constexpr uint8_t kKeptWay = 8;
    std::vector<uint8_t> ways;
    // What the ways of a stream of `points` points take beside the budget.
    static constexpr uint64_t recordBytes(uint64_t points) { return points / 2; }
    std::vector<uint64_t> before;  // [p * 8 + octant]: points of that child in pieces before p
    uint8_t way(uint64_t i) const { return (ways[static_cast<size_t>(i >> 1)] >> ((i & 1) * 4)) & 15; }
    uint64_t pieces() const { return before.size() / 8 - 1; }
    // The ways of points [first, first + n), one a byte in `of`, into zeroed ways written side
    // by side: a byte half in a neighbour's stretch is shared with its worker.
    static void putWays(uint8_t* ways, uint64_t first, uint64_t n, const uint8_t* of) {
        auto shared = [&](uint64_t i) {
            const uint64_t j = first + i;
            const uint8_t bits = static_cast<uint8_t>(of[i] << ((j & 1) * 4));
            std::atomic_ref<uint8_t>(ways[j / 2]).fetch_or(bits, std::memory_order_relaxed);
        };
        uint64_t i = 0;
        if (n > 0 && (first & 1)) shared(i++);
        for (; i + 1 < n; i += 2) ways[(first + i) / 2] = static_cast<uint8_t>(of[i] | (of[i + 1] << 4));
        if (i < n) shared(i);
    }
    // Each piece's own counts in before turned into the counts of the pieces before it.
    void sumBefore() {
        for (uint64_t p = 1, n = pieces(); p <= n; ++p)
            for (int o = 0; o < 8; ++o) before[p * 8 + o] += before[(p - 1) * 8 + o];
    }
    // Children streamed side by side as the input's last readers give its disk back behind
    // them: once each has read past a piece, the input forgets the pieces before (a
    // billion-point scan's decoded records beside the children's files took 42 GB at once).
    struct Forgetting {
        std::mutex mutex;
        bool on = false;        // nothing reads the input after the readers
        bool reader[8] = {};    // the children streamed
        uint64_t done[8] = {};  // the pieces each has read
        uint64_t forgotten = 0;
    };
    mutable Forgetting forgetting;
    // The round of subtrees being read is the input's last reader: the round's first trees
    // forget each piece of it once read, where they are all of the round's trees of it.
    bool lastRound = false;
    void enlist(int octant) const {
        std::lock_guard<std::mutex> lock(forgetting.mutex);
        forgetting.reader[octant] = forgetting.on;
    }
    // The child of that octant has read the pieces before `piece`.
    void passed(int octant, uint64_t piece) const;
    // fn(first, n) for stretches of [from, to) that hold every point whose way is wanted, gaps
    // without any shorter than kStretchGap taken along (converting a few points costs less
    // than reading a stretch more); stops when fn returns false, and returns false then.
    static constexpr uint64_t kStretchGap = 128;
    template <class Want, class Fn>
    bool eachStretch(uint64_t from, uint64_t to, Want wanted, Fn fn) const {
        uint64_t i = from;
        while (i < to) {
            while (i < to && !wanted(way(i))) ++i;
            if (i == to) break;
            uint64_t end = i + 1, gap = 0;
            for (uint64_t j = end; j < to && gap < kStretchGap; ++j) {
                if (wanted(way(j))) end = j + 1, gap = 0;
                else ++gap;
            }
            if (!fn(i, end - i)) return false;
            i = end;
        }
        return true;
    }
};

// The points of a child of `parent` in the given octant, read again from the parent's input.
struct ChildInput : StreamInput {
    const ChildrenInInput& parent;
    int octant;
    ChildInput(const ChildrenInInput& p, int o) : parent(p), octant(o) {}
    bool read(uint64_t first, uint64_t n, BuildPoint* out, ConvertScratch& scratch, std::string* error) override;
    void passed(uint64_t end) override;
};

// Builds one node whose points stream past (too many to hold), with every thread: reading and
// cell finding in parallel, the first-come test in order, routing in parallel. Its kept points
// go to the stream spool; children become tasks in `children`. Given the node's points counted
// by octant in it and in its child (byOctants, as Task has them), children that are certainly
// inner nodes are built in the same pass and their children become the tasks; so are the
// grandchildren among theirs that are certainly inner nodes too large for memory (the dense
// core of a scan passed every point through a file once more per two levels), and, given the
// counts one level deeper (byOctants3), such children of those grandchildren.
// Given inInput, the children's points are not written: the node's stream is recorded there
// and the children's tasks name it.
bool streamNode(const NodeBox& box, uint64_t count, const uint64_t* byOctants, const uint64_t* byOctants3,
                StreamInput& input, const Settings& s, StreamPool& pool, Spool& out, uint64_t& outCount,
                std::vector<NodeRecord>& records, std::vector<Task>& children, Failure& fail, Progress& progress,
                float fromFraction, float toFraction, ChildrenInInput* inInput = nullptr);

// Bytes a subtree needs in memory per point: the point and a second copy of its position,
// two index arrays and an octant byte (fresh memory is slow to come by: each byte counts).
// The constant is the most, with every side stream on (budgets made before the source is read).
inline constexpr uint64_t kSubtreeBytesPerPoint = sizeof(BuildPoint) + sizeof(PackedPos) + 2 * 4 + 1;
inline uint64_t subtreeBytesPerPoint(const RestLayout& rest) {
    return kSubtreeBytesPerPoint - kRestBytes + rest.bytes();
}
// A cloud held whole takes these; a LAZ file's decoded records then wait in memory too.
inline constexpr uint64_t heldBytesPerPoint(bool compressed) {
    return kSubtreeBytesPerPoint + (compressed ? SpillLayout::kMost : 0);
}

// Builds the whole subtrees of the given tasks in memory, several at once within the memory
// budget; each thread appends node outputs to its own spool (spool numbers from firstSpool).
// The arena takes the region's memory when the region is large enough. Given mayHold, tasks
// that fit the region all at once keep their points there instead (records name them by
// held; no spool is written): the region must then stay until the assembly.
bool buildSubtrees(std::vector<Task>& tasks, BuildRegion* region, bool mayHold, const Settings& s,
                   const SideSet& sides, uint32_t firstSpool,
                   std::vector<AppendSpool>& spools, std::vector<NodeRecord>& records, Failure& fail,
                   Progress& progress);

struct Assembled {
    uint64_t pointCount = 0;
    uint64_t nodeCount = 0;
    int maxLevel = 0;
    std::vector<fio::Fd> files;  // the final files, open until they are on the disk
};

// Orders the nodes breadth-first, copies their points from the spools (or memory) into the final files
// (written under temporary names in dir) and writes the hierarchy.
bool assemble(std::vector<NodeRecord>& records, const std::vector<const Spool*>& spools,
              const std::string& dir, const SideSet& sides, const Settings& s, Assembled& result, Failure& fail);

}  // namespace tolm::obuild

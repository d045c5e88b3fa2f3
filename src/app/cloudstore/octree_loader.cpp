/*
 * Loads the nodes of an octree folder, down to a level and up to a number of points, into one
 * array per attribute, all in the same point order. The hierarchy is read first and picks the
 * nodes; the arrays are then sized, the file ranges cut into jobs, and threads read those straight
 * into place while gathering the bounds. Bounds, origin, source facts and point spacing are set
 * last, when all reads have succeeded. Failures found before the reset leave the cloud's old
 * arrays alone; a later failure leaves them empty.
 */
#include "cloudstore/octree_loader.h"

#include <sys/mman.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include <glm/common.hpp>

#include "cloudstore/file_io.h"
#include "cloudstore/folder_commit.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/scan_grid.h"
#include "platform/atomic_file.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

// Must stay a multiple of 16, the size of a point record, because each piece of "points.bin" is
// scanned for bounds by itself: 8 MiB is 524288 whole records.
constexpr uint64_t kLoadPiece = 8u << 20;   // bytes per read job
constexpr uint64_t kLoadInline = 4u << 20;  // smaller loads need no threads
// Must be a power of two: sizeForLoad rounds addresses with it as a mask.
constexpr uintptr_t kLargePage = 2u << 20;

// No two jobs share destination bytes, so the threads write without a lock.
struct ReadJob {
    int file;  // index in the load's files: points, classes, normals, intensities, GPS times
    uint64_t offset;
    uint8_t* dest;
    uint64_t length;
};

unsigned loadThreads() {
    return unsigned(platform::usableCores());
}

// Touches every page of [base, base + bytes) once, on every thread: the kernel clears a fresh
// page when it is first touched, and one thread clearing a big cloud's pages takes longer than
// all threads reading the cloud.
void faultInOnAllThreads(uint8_t* base, uint64_t bytes) {
    // Rounded up, so 5 MiB makes three slices; the last one is cut short at the array's end by the
    // min below.
    const uint64_t slices = (bytes + kLargePage - 1) / kLargePage;
    std::atomic<uint64_t> next{0};
    auto touch = [&] {
        for (uint64_t i; (i = next++) < slices;) {
            const uint64_t end = std::min(bytes, (i + 1) * kLargePage);
            // One write per 4 KiB page is enough to have the kernel supply it. The access is
            // volatile because the compiler could otherwise drop writes that nothing reads.
            for (uint64_t at = i * kLargePage; at < end; at += 4096)
                reinterpret_cast<volatile uint8_t*>(base)[at] = 0;
        }
    };
    const platform::ThreadShare share(std::min<uint64_t>(loadThreads(), slices));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread touches slices too; a share of one thread starts
    // none.
    for (size_t t = 1; t < share.threads(); ++t) pool.emplace_back(touch);
    touch();
    for (std::thread& t : pool) t.join();
}

// Sizes an array for n entries, asking for large pages and faulting its memory in on every
// thread before the array's own (single-threaded) initialisation runs over it.
template <class T>
void sizeForLoad(std::vector<T>& v, uint64_t n) {
    // The array must be empty, as resetForLoad leaves it: the touching writes zeros over the
    // storage. Reserving first also means the resize below does not move the array away from the
    // pages prepared here.
    v.reserve(static_cast<size_t>(n));
    auto* base = reinterpret_cast<uint8_t*>(v.data());
    const uint64_t bytes = n * sizeof(T);
    // The start is rounded up and the end down, so the advice covers only whole large pages within
    // the array: storage from 3 MiB to 9 MiB gives 4 to 8. A small array may hold none, then hi is
    // not above lo. The advice is only a hint, so its result is not checked.
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(base) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(base) + bytes) & ~(kLargePage - 1);
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    // The reserved storage is still raw memory; only its pages are touched.
    if (bytes >= kLoadInline) faultInOnAllThreads(base, bytes);
    v.resize(static_cast<size_t>(n));
}

// Bounds of visible points, gathered piece by piece while the pieces are fresh in the cache.
struct BoundsPart {
    // Starts inside out, so the first visible point sets both ends, and merging a part that saw no
    // point changes nothing.
    glm::vec3 lo{std::numeric_limits<float>::max()}, hi{-std::numeric_limits<float>::max()};
    void add(const OctreePoint* p, uint64_t n) {
        float l0 = lo.x, l1 = lo.y, l2 = lo.z, h0 = hi.x, h1 = hi.y, h2 = hi.z;
        for (uint64_t i = 0; i < n; ++i) {
            const OctreePoint& q = p[i];
            // Comparisons with NaN would leave the x limits alone, but the y and z of a hidden
            // point would still widen the box.
            if (std::isnan(q.x)) continue;  // hidden
            l0 = std::min(l0, q.x), l1 = std::min(l1, q.y), l2 = std::min(l2, q.z);
            h0 = std::max(h0, q.x), h1 = std::max(h1, q.y), h2 = std::max(h2, q.z);
        }
        lo = glm::vec3(l0, l1, l2);
        hi = glm::vec3(h0, h1, h2);
    }
    void merge(const BoundsPart& o) {
        lo = glm::min(lo, o.lo);
        hi = glm::max(hi, o.hi);
    }
};

// Empties what belongs to one loaded cloud, before a load and again after a failed one. The node
// count, cube size, point total and grid resolution are not touched; loadOctree has set the first
// three by then.
void resetForLoad(LoadedOctree& c, const std::string& dir) {
    c.points.clear();
    c.classes.clear();
    c.normals.clear();
    c.intensities.clear();
    c.gpsTimes.clear();
    c.source = CloudSource{};
    c.madeFrom = SourceRecords{};
    c.gridCells.clear();
    c.grid = GridInfo();
    c.colourBackup.clear();
    c.colourMode = 0;
    c.densityConfidence.clear();
    c.normalConfidence.clear();
    c.confidence.clear();
    c.confidenceHidden.clear();
    c.confidenceSaved.clear();
    c.planeGroup.clear();
    c.complexSurface.clear();
    c.horizontalHidden.clear();
    c.horizontalSaved.clear();
    c.nodes.clear();
    c.loadedLevel = 0;
    c.octreeDir = dir;
}

// Pieces of at most kLoadPiece bytes covering [offset, offset + bytes) of one file.
void addJobs(std::vector<ReadJob>& jobs, int file, uint64_t offset, uint8_t* dest, uint64_t bytes) {
    // 20 MiB becomes pieces of 8, 8 and 4 MiB; zero bytes add no job.
    for (uint64_t done = 0; done < bytes; done += kLoadPiece)
        jobs.push_back({file, offset + done, dest + done, std::min(kLoadPiece, bytes - done)});
}

void storeBounds(LoadedOctree& c, BoundsPart all) {
    if (all.lo.x > all.hi.x) all.lo = all.hi = glm::vec3(0.0f);  // nothing visible
    c.boundsMin = all.lo;
    c.boundsMax = all.hi;
    c.centre = (all.lo + all.hi) * 0.5f;
}

// Estimates the distance between neighbouring points of each node. An inner node keeps one point
// per lattice cell, so it is the cell's width: edge 10 at resolution 128 gives about 0.08. A
// leaf's points are taken as spread over a surface across its cube, so k points make about sqrt(k)
// per side: edge 10 and 2500 points give 0.2.
void computeSpacing(LoadedOctree& c) {
    std::map<int, std::vector<uint32_t>> leafCounts;
    for (const LoadedNode& n : c.nodes)
        if (n.leaf && n.count > 0) leafCounts[n.level].push_back(n.count);
    std::map<int, uint32_t> median;
    for (auto& [level, counts] : leafCounts) {
        std::sort(counts.begin(), counts.end());
        // Leaves of one level share the median count, so a nearly empty leaf does not get a far
        // wider spacing than its neighbours. With an even number of leaves the upper middle one is
        // taken: 100 and 400 give 400.
        median[level] = counts[counts.size() / 2];
    }
    const float res = static_cast<float>(std::clamp(c.gridResolution, 8, 512));
    for (LoadedNode& n : c.nodes) {
        // Written as a negation so that a NaN edge is caught along with zero and negative ones.
        if (!(n.edge > 0.0f)) {
            n.spacing = 0.0f;
        } else if (n.leaf) {
            auto m = median.find(n.level);
            const uint32_t k = m != median.end() && m->second > 0 ? m->second : n.count;
            // At least 4 points are assumed, so the spacing is never more than half the edge.
            n.spacing = n.edge / std::sqrt(static_cast<float>(std::max<uint32_t>(k, 4)));
        } else {
            n.spacing = n.edge / res;
        }
    }
}

// Without recorded facts the source stays as resetForLoad left it, and known is not set.
void loadSourceFacts(LoadedOctree& c, const std::string& meta) {
    OctreeMetadata m;
    if (!readSourceFacts(meta, &m)) return;
    CloudSource& s = c.source;
    s.known = true;
    for (int a = 0; a < 3; ++a) {
        s.scale[a] = m.sourceScale[a];
        s.offset[a] = m.sourceOffset[a];
    }
    s.pointFormat = static_cast<uint8_t>(m.sourcePointFormat);
    s.extraBytes = static_cast<uint16_t>(m.sourceExtraBytes);
    s.gpsStandardTime = m.sourceGpsStandardTime;
    s.byteColours = m.sourceByteColours;
    s.file = m.sourceFile;
    s.fileBytes = m.sourceBytes;
    s.fileTimeNs = m.sourceTimeNs;
}

}  // namespace

bool loadOctree(const std::string& dir, int level, uint64_t cap, LoadedOctree* octree, std::string* error,
                LoadProgress progress) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!octree) return fail("no cloud to load into");
    LoadedOctree& c = *octree;

    if (folderCutOffBeforeDisk(dir))
        return fail("the last build of " + dir + " did not reach the disk whole: build it again");
    const std::string hierPath = octreeFile(dir, kOctreeHierarchyFile);
    fio::Fd hier = fio::openRead(hierPath);
    uint64_t hierSize = 0;
    if (!hier.ok()) return fail("cannot open hierarchy.bin in " + dir);
    if (!fio::fileSize(hierPath, &hierSize) || hierSize == 0 || hierSize % sizeof(OctreeNode) != 0)
        return fail("hierarchy.bin has an invalid size");
    std::vector<OctreeNode> records(static_cast<size_t>(hierSize / sizeof(OctreeNode)));
    if (fio::preadFull(hier.fd, records.data(), hierSize, 0) != hierSize)
        return fail("cannot read hierarchy.bin in " + dir);
    hier.reset();
    c.nodeCount = records.size();
    // Nodes are stored breadth-first, so the first record is the root and its edge is that of the
    // whole cube.
    c.cubeSize = records.empty() ? 1.0f : records[0].edge;
    c.totalPoints = 0;
    // Counts the points of all nodes in the folder, not just of those this load will pick.
    for (const OctreeNode& r : records) c.totalPoints += r.count;

    const std::string ptsPath = octreeFile(dir, kOctreePointsFile);
    constexpr int kFiles = 5;
    fio::Fd files[kFiles];
    files[0] = fio::openRead(ptsPath);
    uint64_t ptsSize = 0;
    if (!files[0].ok() || !fio::fileSize(ptsPath, &ptsSize)) return fail("cannot open points.bin in " + dir);
    // Side files count only when they hold exactly one entry per point of "points.bin".
    const uint64_t filePoints = ptsSize / 16;
    const char* sideNames[kFiles] = {nullptr, kOctreeClassFile, kOctreeNormalsFile, kOctreeIntensityFile,
                                     kOctreeGpsTimeFile};
    const uint64_t sideBytes[kFiles] = {16, 1, 4, 2, 8};
    // A side file that is missing or of another size stays closed, and its array stays empty; the
    // load goes on without it. With 100 points, "normals.bin" must have exactly 400 bytes.
    for (int f = 1; f < kFiles; ++f) {
        uint64_t size = 0;
        const std::string p = octreeFile(dir, sideNames[f]);
        if (fio::fileSize(p, &size) && size == filePoints * sideBytes[f]) files[f] = fio::openRead(p);
    }

    // The origin comes from the metadata; without it the points would land in the wrong place.
    std::string meta;
    double origin[3];
    if (!readFileAll(octreeFile(dir, kOctreeMetadataFile), meta) || meta.size() <= 9 ||
        !metadataTriple(meta, "cloudMin", origin))
        return fail("metadata.json in " + dir + " is missing or has no cloudMin");

    resetForLoad(c, dir);

    // Selection: breadth-first prefix within the level and the cap.
    cap = std::min<uint64_t>(cap, std::numeric_limits<uint32_t>::max());
    // The cap was just limited to 32 bits because each loaded node stores its first point as a
    // uint32.
    uint64_t selected = 0;
    std::vector<size_t> chosen;
    for (size_t i = 0; i < records.size(); ++i) {
        const OctreeNode& r = records[i];
        if (r.level > level || r.count == 0 || level < 0) continue;
        // Stops at the first node that does not fit, even if a later one would, so the choice
        // stays a breadth-first prefix. With a cap of 25000 and nodes of 10000, 9000, 8000 and 500
        // points, the first two are taken.
        if (selected + r.count > cap) break;
        // The offset is compared with the file size before the subtraction, which would wrap round
        // otherwise, and the space left is divided by 16 so that the count need not be multiplied.
        // In a file of 1600 bytes, a node at offset 1280 may have up to 20 points.
        if (r.offset % 16 != 0 || r.offset > ptsSize || r.count > (ptsSize - r.offset) / 16)
            return fail("the octree in " + dir + " is damaged: node " + std::to_string(r.key) +
                        " lies outside points.bin (build it again)");
        chosen.push_back(i);
        selected += r.count;
        c.loadedLevel = std::max<int32_t>(c.loadedLevel, r.level);
    }
    if (chosen.empty()) return fail("no points loaded (empty octree or budget too small)");

    try {
        sizeForLoad(c.points, selected);
        if (files[1].ok()) sizeForLoad(c.classes, selected);
        if (files[2].ok()) sizeForLoad(c.normals, selected);
        if (files[3].ok()) sizeForLoad(c.intensities, selected);
        if (files[4].ok()) sizeForLoad(c.gpsTimes, selected);
        c.nodes.reserve(chosen.size());
    } catch (const std::bad_alloc&) {
        resetForLoad(c, dir);
        return fail("not enough memory to load " + std::to_string(selected) + " points");
    }

    std::vector<ReadJob> jobs;
    // Index in the loaded arrays of the next node's first point; it moves on by each node's count,
    // so the nodes fill the arrays without gaps.
    uint64_t first = 0;
    for (size_t k = 0; k < chosen.size();) {
        // A run: nodes that follow each other in "points.bin".
        size_t e = k + 1;
        uint64_t runPoints = records[chosen[k]].count;
        // Offsets 0, 1600 and 4000 with 100, 50 and 30 points: the second node starts where the
        // first ends and joins its run, the third does not (1600 + 800 is 2400) and starts a new
        // one.
        while (e < chosen.size() && records[chosen[e]].offset == records[chosen[e - 1]].offset +
                                                                     16ull * records[chosen[e - 1]].count) {
            runPoints += records[chosen[e]].count;
            ++e;
        }
        // The run's start as a point index, which holds for every file once scaled by its entry
        // size: point 100 is byte 1600 of "points.bin" and byte 400 of "normals.bin".
        const uint64_t runFile = records[chosen[k]].offset / 16;
        addJobs(jobs, 0, runFile * 16, reinterpret_cast<uint8_t*>(c.points.data() + first), runPoints * 16);
        if (files[1].ok()) addJobs(jobs, 1, runFile, c.classes.data() + first, runPoints);
        if (files[2].ok())
            addJobs(jobs, 2, runFile * 4, reinterpret_cast<uint8_t*>(c.normals.data() + first),
                    runPoints * 4);
        if (files[3].ok())
            addJobs(jobs, 3, runFile * 2, reinterpret_cast<uint8_t*>(c.intensities.data() + first),
                    runPoints * 2);
        if (files[4].ok())
            addJobs(jobs, 4, runFile * 8, reinterpret_cast<uint8_t*>(c.gpsTimes.data() + first),
                    runPoints * 8);
        for (size_t j = k; j < e; ++j) {
            const OctreeNode& r = records[chosen[j]];
            LoadedNode n;
            n.first = static_cast<uint32_t>(first);
            n.count = r.count;
            n.minX = r.minX;
            n.minY = r.minY;
            n.minZ = r.minZ;
            n.edge = r.edge;
            n.level = r.level;
            n.leaf = r.childMask == 0 ? 1 : 0;
            // The node's place in the files, which differs from first as soon as nodes before it
            // were left out.
            n.fileFirst = r.offset / 16;
            c.nodes.push_back(n);
            first += r.count;
        }
        k = e;
    }

    uint64_t totalBytes = 0;
    for (const ReadJob& j : jobs) totalBytes += j.length;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> done{0};
    std::atomic<int> failedFile{-1};
    const size_t T = std::min<size_t>(loadThreads(), jobs.size());
    // One part per worker, so the bounds need no lock; they are merged after the threads have
    // joined.
    std::vector<BoundsPart> bounds(std::max<size_t>(T, 1));
    auto worker = [&](size_t w) {
        // The failure flag is read before a job is taken, so after one failed read the other
        // workers finish the job in hand and stop.
        for (size_t i; failedFile.load() < 0 && (i = next++) < jobs.size();) {
            const ReadJob& j = jobs[i];
            if (fio::preadFull(files[j.file].fd, j.dest, static_cast<size_t>(j.length), j.offset) !=
                j.length) {
                failedFile.store(j.file);
                return;
            }
            // Points pieces hold whole records (runs and pieces are multiples of 16 bytes).
            if (j.file == 0) bounds[w].add(reinterpret_cast<const OctreePoint*>(j.dest), j.length / 16);
            done += j.length;
        }
    };
    // A small load, or one with a single job or thread, is read on the calling thread, and
    // progress is then reported only once, at the end.
    if (totalBytes < kLoadInline || T < 2) {
        worker(0);
    } else {
        const platform::ThreadShare share(T);
        std::vector<std::thread> pool;
        for (size_t t = 0; t < share.threads(); ++t) pool.emplace_back(worker, t);
        // The calling thread reads nothing here; it reports progress until the last job is handed
        // out or a read fails. Jobs may still be running then, and the join waits for them.
        while (next.load() < jobs.size() && failedFile.load() < 0) {
            if (progress)
                progress(std::min(1.0f, static_cast<float>(done.load()) / static_cast<float>(totalBytes)),
                         "Loading octree...");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::thread& t : pool) t.join();
    }
    if (failedFile.load() >= 0) {
        const int f = failedFile.load();
        resetForLoad(c, dir);
        return fail(std::string("cannot read ") + (f == 0 ? "points.bin" : sideNames[f]) + " in " + dir);
    }
    if (progress) progress(1.0f, "Loading octree...");

    loadScanGrid(&c, nullptr);
    BoundsPart all;
    for (const BoundsPart& b : bounds) all.merge(b);
    storeBounds(c, all);
    c.origin = glm::dvec3(origin[0], origin[1], origin[2]);
    loadSourceFacts(c, meta);
    long long res = 0;
    // A missing or out-of-range value leaves the resolution the cloud already had. This has to
    // come before computeSpacing, which divides by it.
    if (meta.size() > 15 && metadataInteger(meta, "gridResolution", &res) && res >= 8 && res <= 512)
        c.gridResolution = static_cast<int32_t>(res);
    computeSpacing(c);
    return true;
}

}  // namespace tolm

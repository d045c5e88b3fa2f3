// The last step of an octree build: the finished nodes in breadth-first order (level by level,
// by key within a level, which is the order a first-in-first-out queue from the root visits
// them), their points copied from the spools into the final files at offsets known in
// advance, and the hierarchy.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>

#include "cloudstore/octree_build_detail.h"
#include "cloudstore/octree_format.h"

namespace tolm::obuild {

namespace {

bool reserveSpace(int fd, uint64_t bytes) {
    if (bytes == 0) return true;
    if (::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0) return true;
    return errno != ENOSPC && errno != EDQUOT;  // other errors: the file system cannot reserve
}

// Where points come from the spools, the files are reserved whole only on a disk with room to
// spare (Settings::spareDisk) beside the folder: the spools give their bytes back as they are
// copied, and reserved beside them the folder took their room twice (at a billion points, 27 GB
// beside 22 GB of spools). The disk must then have room for the points held in memory.
bool roomBeside(const std::string& dir, uint64_t bytes) {
    std::error_code ec;
    const std::filesystem::space_info room = std::filesystem::space(dir, ec);
    return ec || room.available >= bytes;
}

// The disk's writes of the files start when the folder goes to the disk, behind the build
// (folder_commit.h), not as each stretch is copied: started here they waited for the disk's
// queue inside the build (1-2 s of a 100 M-point build's 4-9 s, and the folder was no sooner
// on the disk).

// Pieces of the copy are at least this many points (64 KiB of "points.bin").
constexpr uint64_t kMinCopyPiece = 4096;
// A spool gives back what a piece has copied at least this often (in points): the disk then
// holds little more than the folder's points once.
constexpr uint64_t kGiveBackPoints = 1u << 20;

// The final files, open for writing.
struct OutFiles {
    int pts = -1;
    int side[kSideCount] = {-1, -1, -1, -1, -1};
};

// The whole pages of a held subtree's memory go back to the system once all its points are in
// the final files: the page cache that the next ones go to then takes pages already faulted in
// (fresh pages came at 0.4-0.6 GB/s a core in a virtual machine, freed ones at several GB/s;
// at 200 M points the files phase took a third less).
void giveBack(uint8_t* memory, uint64_t bytes) {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(memory) + kPage - 1) & ~(kPage - 1);
    const uintptr_t hi = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kPage - 1);
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

// Points go to the final files through one thread's buffers, the runs of neighbouring nodes
// together: a thread reads or splits a run without a lock and takes each file's lock once to
// place it. The kernel holds a file's lock for the whole of each write to it; copied in the
// kernel (copy_file_range, 64 KiB a write) the spooled points took it tens of thousands of
// times at 200 M points, the lock went from writer to writer at each, and 8 threads wrote
// about 2.5 GB/s with 55 % of their processor time spinning on it.
class RunWriter {
public:
    static constexpr size_t kPoints = 65536;  // 1 MiB of "points.bin" a write
    RunWriter(const OutFiles& f, const SideSet& sides) : files_(f), sides_(sides) {}
    // The node's n points go to the files from point `at`.
    bool add(const HeldPoints& h, uint64_t n, uint64_t at) {
        return fill(n, at, [&](uint64_t done, size_t k) {
            splitHeld(h, done, k, buf_, held_);
            return true;
        });
    }
    // Points [first, first + n) of the spool go to the files from point `at`.
    bool add(const Spool& sp, uint64_t first, uint64_t n, uint64_t at) {
        return fill(n, at, [&](uint64_t done, size_t k) {
            if (!readRun(sp.pts.fd, buf_.pts, 16, first + done, k)) return false;
            for (int s = 0; s < kSideCount; ++s)
                if (sides_.on[s] && !readRun(sp.side[s].fd, buf_.side[s], kSides[s].bytes, first + done, k))
                    return false;
            return true;
        });
    }
    bool flush() {
        if (held_ == 0) return true;
        bool ok = fio::pwriteFull(files_.pts, buf_.pts, 16 * held_, 16 * at_);
        for (int k = 0; k < kSideCount && ok; ++k) {
            const uint64_t w = kSides[k].bytes;
            ok = !buf_.side[k] || fio::pwriteFull(files_.side[k], buf_.side[k], w * held_, w * at_);
        }
        held_ = 0;
        return ok;
    }

private:
    // Fills the buffers with k points at a time through put(done, k), written when full or
    // when the next points do not follow on in the files.
    template <class Put>
    bool fill(uint64_t n, uint64_t at, Put put) {
        if (!buf_.pts) buf_.carve(mem_.get(kPoints * sizeof(BuildPoint)), kPoints, sides_);
        if (held_ > 0 && at_ + held_ != at && !flush()) return false;
        for (uint64_t done = 0; done < n;) {
            if (held_ == 0) at_ = at + done;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, kPoints - held_));
            if (!put(done, k)) return false;
            held_ += k;
            done += k;
            if (held_ == kPoints && !flush()) return false;
        }
        return true;
    }
    // k points of width w from point `from` of a spool's stream, after those held.
    bool readRun(int fd, uint8_t* to, uint64_t w, uint64_t from, size_t k) {
        errno = 0;
        if (fio::preadFull(fd, to + w * held_, w * k, w * from) == w * k) return true;
        if (errno == 0) errno = EIO;  // the spool ended early
        return false;
    }
    OutFiles files_;
    SideSet sides_;
    Scratch<uint8_t> mem_;
    SplitBuffers buf_;
    uint64_t at_ = 0;
    size_t held_ = 0;
};

// A share of the copy, taken by any thread: a run of nodes of one subtree held in memory, in
// file order, or of nodes of one spool in the order they were written, so that every spool is
// read once front to back (taken in file order, the copies read the spools all over, and once
// their pages had gone to the disk the files phase waited for the disk's seeks).
struct CopyPiece {
    size_t from, to;  // in the copy order
    bool held;
};

// The order of the copies and its pieces of about `share` points each: the spooled nodes
// first, the spools newest first, then the nodes held in memory, subtree by subtree. The newest
// spools' pages are the likeliest not to be on the disk yet, and given back before they are they
// never go there; a stretch the disk holds is freed with the disk's discard of it, which the
// copy waits for. Taken oldest first (whose pages the kernel takes back from the page cache
// first), at 200 M points the later spools went to the disk while the copy read the earlier
// ones and the copy waited for their discards: 2.4-2.6 s against 1.9-2.1 newest first.
std::vector<CopyPiece> copyPieces(const std::vector<NodeRecord>& records, uint64_t share, std::vector<size_t>& order) {
    order.clear();
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].held.pos) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const NodeRecord &x = records[a], &y = records[b];
        return x.spool != y.spool ? x.spool > y.spool : x.first < y.first;
    });
    const size_t spooled = order.size();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].held.pos) order.push_back(i);
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(spooled), order.end(),
                     [&](size_t a, size_t b) { return records[a].held.memory < records[b].held.memory; });
    std::vector<CopyPiece> pieces;
    uint64_t points = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const NodeRecord& r = records[order[k]];
        const bool held = k >= spooled;
        const NodeRecord& runStart = records[order[pieces.empty() ? 0 : pieces.back().from]];
        const bool sameRun = !pieces.empty() && pieces.back().held == held &&
                             (held ? runStart.held.memory == r.held.memory : runStart.spool == r.spool);
        if (!sameRun || points >= share) {
            pieces.push_back({k, k, held});
            points = 0;
        }
        pieces.back().to = k + 1;
        points += r.count;
    }
    return pieces;
}

// The spooled nodes of a piece to the final files; the spool's stretch is given back as it goes
// (its pages, not yet on the disk, then never go there; those that are leave the page cache).
bool copySpooled(const std::vector<NodeRecord>& records, const std::vector<uint64_t>& at, const size_t* order,
                 size_t n, const Spool& sp, const SideSet& sides, uint64_t spareDisk, RunWriter& out) {
    uint64_t from = records[order[0]].first;  // the stretch copied and not yet given back
    auto giveBack = [&](uint64_t end) {
        fio::forgetRange(sp.pts.fd, 16 * from, 16 * (end - from), spareDisk);
        for (int s = 0; s < kSideCount; ++s)
            if (sides.on[s])
                fio::forgetRange(sp.side[s].fd, kSides[s].bytes * from, kSides[s].bytes * (end - from),
                                 spareDisk);
        from = end;
    };
    for (size_t k = 0; k < n; ++k) {
        const NodeRecord& r = records[order[k]];
        if (!out.add(sp, r.first, r.count, at[order[k]])) return false;
        if (r.first + r.count - from >= kGiveBackPoints || k + 1 == n) giveBack(r.first + r.count);
    }
    return out.flush();
}

// Copies every node's points to its place `at` in the final files, on every thread.
bool copyPoints(const std::vector<NodeRecord>& records, const std::vector<uint64_t>& at,
                const std::vector<const Spool*>& spools, const OutFiles& files, const SideSet& sides,
                const Settings& s, Failure& fail) {
    const int T = std::max(1, s.threads);
    uint64_t total = 0;
    for (const NodeRecord& r : records) total += r.count;
    std::vector<size_t> order;
    const std::vector<CopyPiece> pieces =
        copyPieces(records, std::max<uint64_t>(total / (4 * static_cast<uint64_t>(T)), kMinCopyPiece), order);
    // Pieces of each held subtree still to copy, by its memory.
    std::map<uint8_t*, std::atomic<size_t>> piecesLeft;
    for (const CopyPiece& c : pieces)
        if (c.held) ++piecesLeft[records[order[c.from]].held.memory];
    std::atomic<size_t> next{0};
    onThreads(T, fail, [&](int) {
        RunWriter out(files, sides);
        for (size_t p; !fail.any() && (p = next++) < pieces.size();) {
            const CopyPiece& c = pieces[p];
            bool ok = true;
            if (c.held) {
                for (size_t k = c.from; k < c.to && ok; ++k) {
                    const NodeRecord& r = records[order[k]];
                    ok = out.add(r.held, r.count, at[order[k]]);
                }
                ok = ok && out.flush();
                const HeldPoints& tree = records[order[c.from]].held;
                if (ok && --piecesLeft.at(tree.memory) == 0) giveBack(tree.memory, tree.memoryBytes);
            } else {
                const Spool& sp = *spools[records[order[c.from]].spool];
                ok = copySpooled(records, at, order.data() + c.from, c.to - c.from, sp, sides, s.spareDisk,
                                 out);
            }
            if (!ok) return fail.set(fileFailure("cannot write points.bin", errno));
        }
    });
    return !fail.any();
}
}  // namespace

bool assemble(std::vector<NodeRecord>& records, const std::vector<const Spool*>& spools,
              const std::string& dir, const SideSet& sides, const Settings& s, Assembled& result, Failure& fail) {
    std::sort(records.begin(), records.end(), [](const NodeRecord& a, const NodeRecord& b) {
        return a.box.level != b.box.level ? a.box.level < b.box.level : a.box.key < b.box.key;
    });
    std::vector<uint64_t> at(records.size());
    uint64_t total = 0;
    int maxLevel = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].count > 0xFFFFFFFFull) {
            fail.set("a node would hold more than 4294967295 points (too many points at one position)");
            return false;
        }
        at[i] = total;
        total += records[i].count;
        maxLevel = std::max(maxLevel, records[i].box.level);
    }

    const std::string ptsPath = octreeFile(dir, kOctreePointsFile) + ".tmp";
    const std::string hierPath = octreeFile(dir, kOctreeHierarchyFile) + ".tmp";
    uint64_t spooled = 0;
    for (const NodeRecord& r : records) spooled += r.held.pos ? 0 : r.count;
    const uint64_t folderBytes = folderBytesFor(total, sides);
    fio::Fd pts = fio::openWrite(ptsPath);
    fio::Fd side[kSideCount];
    if (!pts.ok()) return fail.set("cannot write points.bin"), false;
    // Reserved, the files are written without the file system placing each new block under the
    // file's lock, which every writer of that file waits for.
    const uint64_t free = fio::freeBytesOf(pts.fd);
    const bool reserve = spooled == 0 || (free > folderBytes && free - folderBytes > s.spareDisk);
    bool roomy =
        reserve ? reserveSpace(pts.fd, 16 * total) : roomBeside(dir, folderBytesFor(total - spooled, sides));
    for (int k = 0; k < kSideCount; ++k) {
        if (!sides.on[k]) continue;
        side[k] = fio::openWrite(octreeFile(dir, kSides[k].file) + ".tmp");
        if (!side[k].ok()) return fail.set(std::string("cannot write ") + kSides[k].file), false;
        roomy = roomy && (!reserve || reserveSpace(side[k].fd, kSides[k].bytes * total));
    }
    if (!roomy) {
        fail.set("not enough disk space for the octree in " + dir);
        return false;
    }

    OutFiles files;
    files.pts = pts.fd;
    for (int k = 0; k < kSideCount; ++k) files.side[k] = side[k].fd;
    if (!copyPoints(records, at, spools, files, sides, s, fail)) return false;

    std::vector<OctreeNode> nodes(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const NodeRecord& r = records[i];
        OctreeNode& n = nodes[i];
        n.key = r.box.key;
        n.offset = 16 * at[i];
        n.count = static_cast<uint32_t>(r.count);
        n.childMask = r.childMask;
        n.level = static_cast<uint8_t>(r.box.level);
        n.minX = r.box.min[0];
        n.minY = r.box.min[1];
        n.minZ = r.box.min[2];
        n.edge = r.box.edge;
    }
    fio::Fd hier = fio::openWrite(hierPath);
    if (!hier.ok() || !fio::writeFull(hier.fd, nodes.data(), nodes.size() * sizeof(OctreeNode))) {
        fail.set("cannot write hierarchy.bin");
        return false;
    }
    result.files.push_back(std::move(pts));
    result.files.push_back(std::move(hier));
    for (fio::Fd& f : side)
        if (f.ok()) result.files.push_back(std::move(f));
    result.pointCount = total;
    result.nodeCount = records.size();
    result.maxLevel = maxLevel;
    return true;
}

}  // namespace tolm::obuild

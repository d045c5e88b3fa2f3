// The last step of an octree build: the finished nodes in breadth-first order (level by level,
// by key within a level, which is the order a first-in-first-out queue from the root visits
// them), their points copied from the spools into the final files at offsets known in
// advance, and the hierarchy.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "cloudstore/octree_build_detail.h"
#include "cloudstore/octree_format.h"

namespace tolm::obuild {

namespace {

bool reserveSpace(int fd, uint64_t bytes) {
    if (bytes == 0) return true;
    if (::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0) return true;
    return errno != ENOSPC && errno != EDQUOT;  // other errors: the file system cannot reserve
}

// The disk's writes of the files start when the folder goes to the disk, behind the build
// (folder_commit.h), not as each stretch is copied: started here they waited for the disk's
// queue inside the build (1-2 s of a 100 M-point build's 4-9 s, and the folder was no sooner
// on the disk).

// The final files, open for writing.
struct OutFiles {
    int pts = -1;
    int side[kSideCount] = {-1, -1, -1, -1, -1};
};

// Points held in memory go to the final files through one thread's buffers, the runs of
// neighbouring nodes together.
class HeldWriter {
public:
    static constexpr size_t kPoints = 65536;
    HeldWriter(const OutFiles& f, const SideSet& sides) : files_(f), sides_(sides) {}
    // The node's n points go to the files from point `at`.
    bool add(const HeldPoints& h, uint64_t n, uint64_t at) {
        if (!buf_.pts) buf_.carve(mem_.get(kPoints * sizeof(BuildPoint)), kPoints, sides_);
        if (held_ > 0 && at_ + held_ != at && !flush()) return false;
        for (uint64_t done = 0; done < n;) {
            if (held_ == 0) at_ = at + done;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, kPoints - held_));
            splitHeld(h, done, k, buf_, held_);
            held_ += k;
            done += k;
            if (held_ == kPoints && !flush()) return false;
        }
        return true;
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
    OutFiles files_;
    SideSet sides_;
    Scratch<uint8_t> mem_;
    SplitBuffers buf_;
    uint64_t at_ = 0;
    size_t held_ = 0;
};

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
    fio::Fd pts = fio::openWrite(ptsPath);
    fio::Fd side[kSideCount];
    if (!pts.ok()) return fail.set("cannot write points.bin"), false;
    bool roomy = reserveSpace(pts.fd, 16 * total);
    for (int k = 0; k < kSideCount; ++k) {
        if (!sides.on[k]) continue;
        side[k] = fio::openWrite(octreeFile(dir, kSides[k].file) + ".tmp");
        if (!side[k].ok()) return fail.set(std::string("cannot write ") + kSides[k].file), false;
        roomy = roomy && reserveSpace(side[k].fd, kSides[k].bytes * total);
    }
    if (!roomy) {
        fail.set("not enough disk space for the octree in " + dir);
        return false;
    }

    // Copy in parallel: each thread takes a run of nodes holding about an equal share of points.
    const int T = std::max(1, s.threads);
    std::vector<size_t> cut(static_cast<size_t>(T) + 1, records.size());
    cut[0] = 0;
    for (int t = 1, i = 0; t < T; ++t) {
        const uint64_t goal = total / static_cast<uint64_t>(T) * static_cast<uint64_t>(t);
        while (static_cast<size_t>(i) < records.size() && at[static_cast<size_t>(i)] < goal) ++i;
        cut[static_cast<size_t>(t)] = static_cast<size_t>(i);
    }
    OutFiles files;
    files.pts = pts.fd;
    for (int k = 0; k < kSideCount; ++k) files.side[k] = side[k].fd;
    onThreads(T, fail, [&](int t) {
        const size_t from = cut[static_cast<size_t>(t)], to = cut[static_cast<size_t>(t) + 1];
        HeldWriter held(files, sides);
        for (size_t i = from; i < to && !fail.any(); ++i) {
            const NodeRecord& r = records[i];
            bool ok = true;
            if (r.held.pos) {
                ok = held.add(r.held, r.count, at[i]);
            } else {
                const Spool& sp = *spools[r.spool];
                ok = held.flush() && fio::copyRange(sp.pts.fd, 16 * r.first, pts.fd, 16 * at[i], 16 * r.count);
                for (int k = 0; k < kSideCount && ok; ++k) {
                    const uint64_t w = kSides[k].bytes;
                    ok = !sides.on[k] ||
                         fio::copyRange(sp.side[k].fd, w * r.first, side[k].fd, w * at[i], w * r.count);
                }
            }
            if (ok && i + 1 == to) ok = held.flush();
            if (!ok) return fail.set("cannot write points.bin (disk full?)");
        }
    });
    if (fail.any()) return false;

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

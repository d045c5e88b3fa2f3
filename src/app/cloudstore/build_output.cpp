// The last step of an octree build: the finished nodes in breadth-first order (level by level,
// by key within a level, which is the order a first-in-first-out queue from the root visits
// them), their points copied from the spools or memory into the final files at offsets known
// in advance, and the hierarchy. A level's places are known once no node of it or above is
// left to make: held nodes are then written while the deeper ones are still built, so the
// disk has the folder's first levels while the cores work on the rest.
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

// The closing flush waits for every byte: starting the disk writes of each copied stretch at
// once lets them run while the other nodes are still copied.
constexpr uint64_t kWritebackPoints = 1u << 20;

void startWriteback(int fd, uint64_t offset, uint64_t bytes) {
    if (bytes > 0)
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
}

// Points held in memory go to the final files through one thread's buffers, the runs of
// neighbouring nodes together.
class HeldWriter {
public:
    static constexpr size_t kPoints = 65536;
    explicit HeldWriter(const FolderFiles& f) : files_(f) {}
    // The node's n points go to the files from point `at`.
    bool add(const HeldPoints& h, uint64_t n, uint64_t at) {
        if (!buf_.pts) buf_.carve(mem_.get(kPoints * sizeof(BuildPoint)), kPoints, files_.sides);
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
        bool ok = fio::pwriteFull(files_.pts.fd, buf_.pts, 16 * held_, 16 * at_);
        for (int k = 0; k < kSideCount && ok; ++k) {
            const uint64_t w = kSides[k].bytes;
            ok = !buf_.side[k] || fio::pwriteFull(files_.side[k].fd, buf_.side[k], w * held_, w * at_);
        }
        held_ = 0;
        return ok;
    }

private:
    const FolderFiles& files_;
    Scratch<uint8_t> mem_;
    SplitBuffers buf_;
    uint64_t at_ = 0;
    size_t held_ = 0;
};

// Writes nodes [from, to) of recs (node i from point at[i]) that are not written yet: held
// nodes, and without spools only those; the disk writes of each stretch start as it is done.
bool writeNodes(std::vector<NodeRecord>& recs, const uint64_t* at, size_t from, size_t to,
                const std::vector<const Spool*>* spools, const FolderFiles& f) {
    HeldWriter held(f);
    uint64_t unsent = 0, end = 0;  // written points whose writeback is not started
    auto send = [&] {
        if (!held.flush()) return false;
        if (f.sync && end > unsent) {
            startWriteback(f.pts.fd, 16 * unsent, 16 * (end - unsent));
            for (int k = 0; k < kSideCount; ++k) {
                const uint64_t w = kSides[k].bytes;
                if (f.sides.on[k]) startWriteback(f.side[k].fd, w * unsent, w * (end - unsent));
            }
        }
        unsent = end;
        return true;
    };
    for (size_t i = from; i < to; ++i) {
        NodeRecord& r = recs[i];
        if (r.written || (!r.held.pos && !spools)) continue;
        if (end != at[i]) {
            if (!send()) return false;
            unsent = end = at[i];
        }
        bool ok = true;
        if (r.held.pos) {
            ok = held.add(r.held, r.count, at[i]);
        } else {
            const Spool& sp = *(*spools)[r.spool];
            ok = fio::copyRange(sp.pts.fd, 16 * r.first, f.pts.fd, 16 * at[i], 16 * r.count);
            for (int k = 0; k < kSideCount && ok; ++k) {
                const uint64_t w = kSides[k].bytes;
                ok = !f.sides.on[k] ||
                     fio::copyRange(sp.side[k].fd, w * r.first, f.side[k].fd, w * at[i], w * r.count);
            }
        }
        if (!ok) return false;
        r.written = true;
        end = at[i] + r.count;
        if (end - unsent >= kWritebackPoints && !send()) return false;
    }
    return send();
}

bool byPlace(const NodeRecord& a, const NodeRecord& b) {
    return a.box.level != b.box.level ? a.box.level < b.box.level : a.box.key < b.box.key;
}

}  // namespace

bool openFolderFiles(const std::string& dir, const SideSet& sides, uint64_t points, bool sync, FolderFiles& f,
                     Failure& fail) {
    f.sides = sides;
    f.sync = sync;
    f.pts = fio::openWrite(octreeFile(dir, kOctreePointsFile) + ".tmp");
    if (!f.pts.ok()) return fail.set("cannot write points.bin"), false;
    bool roomy = reserveSpace(f.pts.fd, 16 * points);
    for (int k = 0; k < kSideCount; ++k) {
        if (!sides.on[k]) continue;
        f.side[k] = fio::openWrite(octreeFile(dir, kSides[k].file) + ".tmp");
        if (!f.side[k].ok()) return fail.set(std::string("cannot write ") + kSides[k].file), false;
        roomy = roomy && reserveSpace(f.side[k].fd, kSides[k].bytes * points);
    }
    if (!roomy) {
        fail.set("not enough disk space for the octree in " + dir);
        return false;
    }
    return true;
}

LevelWriter::LevelWriter(const FolderFiles& files, Failure& fail)
    : files_(files), fail_(fail), thread_([this] { loop(); }) {}

LevelWriter::~LevelWriter() {
    finish();
}

void LevelWriter::post(std::vector<NodeRecord> level, uint64_t base) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back({std::move(level), base});
    }
    wake_.notify_one();
}

std::vector<NodeRecord> LevelWriter::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (Level& l : waiting_) done_.insert(done_.end(), l.records.begin(), l.records.end());
    waiting_.clear();
    return std::move(done_);
}

void LevelWriter::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
        if (stop_) return;  // the assembly writes the rest with every thread
        Level l = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        std::sort(l.records.begin(), l.records.end(), byPlace);
        std::vector<uint64_t> at(l.records.size());
        uint64_t p = l.base;
        for (size_t i = 0; i < at.size(); ++i) {
            at[i] = p;
            p += l.records[i].count;
        }
        if (!fail_.any() && !writeNodes(l.records, at.data(), 0, at.size(), nullptr, files_))
            fail_.set("cannot write points.bin (disk full?)");
        lock.lock();
        done_.insert(done_.end(), l.records.begin(), l.records.end());
    }
}

bool assemble(std::vector<NodeRecord>& records, const std::vector<const Spool*>& spools, FolderFiles& files,
              const std::string& dir, const Settings& s, Assembled& result, Failure& fail) {
    std::sort(records.begin(), records.end(), byPlace);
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

    // Copy in parallel: each thread takes a run of nodes holding about an equal share of the
    // points not written yet.
    uint64_t left = 0;
    for (const NodeRecord& r : records)
        if (!r.written) left += r.count;
    const int T = std::max(1, s.threads);
    std::vector<size_t> cut(static_cast<size_t>(T) + 1, records.size());
    cut[0] = 0;
    uint64_t seen = 0;
    for (int t = 1, i = 0; t < T; ++t) {
        const uint64_t goal = left / static_cast<uint64_t>(T) * static_cast<uint64_t>(t);
        for (; static_cast<size_t>(i) < records.size() && seen < goal; ++i)
            if (!records[static_cast<size_t>(i)].written) seen += records[static_cast<size_t>(i)].count;
        cut[static_cast<size_t>(t)] = static_cast<size_t>(i);
    }
    onThreads(T, fail, [&](int t) {
        if (!writeNodes(records, at.data(), cut[static_cast<size_t>(t)], cut[static_cast<size_t>(t) + 1], &spools,
                        files))
            fail.set("cannot write points.bin (disk full?)");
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
    fio::Fd hier = fio::openWrite(octreeFile(dir, kOctreeHierarchyFile) + ".tmp");
    if (!hier.ok() || !fio::writeFull(hier.fd, nodes.data(), nodes.size() * sizeof(OctreeNode))) {
        fail.set("cannot write hierarchy.bin");
        return false;
    }
    result.files.push_back(std::move(files.pts));
    result.files.push_back(std::move(hier));
    for (fio::Fd& f : files.side)
        if (f.ok()) result.files.push_back(std::move(f));
    result.pointCount = total;
    result.nodeCount = records.size();
    result.maxLevel = maxLevel;
    return true;
}

bool flushAssembled(Assembled& done, Failure& fail) {
    onThreads(static_cast<int>(done.files.size()), fail, [&](int t) {
        if (::fdatasync(done.files[static_cast<size_t>(t)].fd) != 0 && errno != EINVAL)
            fail.set("cannot write the octree files (disk full?)");
    });
    done.files.clear();
    return !fail.any();
}

}  // namespace tolm::obuild

// Subtrees small enough for memory are built whole. A loaded subtree's records stay where they
// were read; the nodes are ranges of two arrays of its size of point indices with their
// positions: a node's points lie in one, and splitting it moves its children's into the same
// range of the other, each child in a range of its own (moving 16 bytes a point instead of
// 39-byte records, and reading them in order, level after level, is what keeps the build
// within the memory bandwidth). Points keep the input order within every range. Children are independent, so
// every thread can take one: large children are queued as jobs for any thread, small ones are
// finished depth first by the thread that made them. Each thread writes kept points to its
// own spool. Subtrees are loaded while the memory budget allows.
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <cstddef>
#include <cstring>
#include <map>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

namespace {

// Children smaller than this are built on the spot rather than queued.
constexpr uint64_t kJobMinPoints = 32768;

uint64_t subtreeBytes(uint64_t n, const RestLayout& rest) {
    return n * subtreeBytesPerPoint(rest);
}

// One mapping for every subtree of the build, handed out first fit and mapped (with huge
// pages where the system offers them) once: faulting in fresh pages for each subtree costs
// more than building it. It goes back to the system when the build's subtrees are done.
class SubtreeArena {
public:
    // In the build's region when it is large enough, else in a mapping of its own.
    SubtreeArena(uint64_t bytes, BuildRegion* region) : size_(std::max<uint64_t>(bytes, 4096)) {
        if (region && region->size() >= size_) {
            region->reset();
            base_ = region->carve(size_);
        }
        if (!base_) {
            void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            ::madvise(p, static_cast<size_t>(size_), MADV_HUGEPAGE);
            base_ = static_cast<uint8_t*>(p);
            owned_ = true;
        }
        free_[0] = size_;
    }
    ~SubtreeArena() {
        if (owned_) ::munmap(base_, static_cast<size_t>(size_));
    }
    SubtreeArena(const SubtreeArena&) = delete;
    SubtreeArena& operator=(const SubtreeArena&) = delete;
    bool inRegion() const { return !owned_; }  // its memory outlives it
    uint8_t* take(uint64_t bytes) {
        bytes = (bytes + 63) & ~uint64_t(63);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < bytes) continue;
            const uint64_t at = it->first, left = it->second - bytes;
            free_.erase(it);
            if (left) free_[at + bytes] = left;
            return base_ + at;
        }
        return nullptr;
    }
    void give(uint8_t* p, uint64_t bytes) {
        bytes = (bytes + 63) & ~uint64_t(63);
        uint64_t at = static_cast<uint64_t>(p - base_);
        auto next = free_.lower_bound(at);
        if (next != free_.end() && next->first == at + bytes) {
            bytes += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == at) {
                prev->second += bytes;
                return;
            }
        }
        free_[at] = bytes;
    }

private:
    uint64_t size_;
    uint8_t* base_ = nullptr;
    bool owned_ = false;
    std::map<uint64_t, uint64_t> free_;  // offset -> length
};

// Threads that help split large nodes, with a cell set each, kept for the whole subtree
// phase: starting threads and clearing fresh memory for every large node would cost more than
// the split. One large node at a time uses them (hold `use`). The caller works too and waits
// only for helpers that took part: on a busy machine a helper may get the processor only after
// the work is done, and the split must not wait for it, pass after pass.
class SplitHelpers {
public:
    SplitHelpers(int threads, uint32_t res, Failure& fail) : fail_(fail) {
        for (int w = 0; w < threads; ++w) cells_.emplace_back(res);
        for (int w = 0; w < threads; ++w) threads_.emplace_back([this, w] { loop(w); });
    }
    ~SplitHelpers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    SplitHelpers(const SplitHelpers&) = delete;
    SplitHelpers& operator=(const SplitHelpers&) = delete;

    // Threads that may work at once: the helpers and the caller.
    int size() const { return static_cast<int>(cells_.size()) + 1; }
    // Jobs waiting in the queue: with one for every thread, a large node is split by its own
    // thread (the others have work), else by all of them (the dense core's chain of nodes).
    std::atomic<size_t> waiting{0};
    bool worthIt() const { return waiting.load(std::memory_order_relaxed) < static_cast<size_t>(size()); }
    // Runs fn(its cell set) on the caller (with `own`) and on every helper that wakes before
    // the caller's fn returns; fn must share its work out so that any one caller finishes it.
    // Returns when no helper is left inside fn.
    void run(const std::function<void(CellSet&)>& fn, CellSet& own) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &fn;
            ++generation_;
        }
        wake_.notify_all();
        std::exception_ptr error;
        try {
            fn(own);
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = nullptr;  // helpers waking from now on skip this job
        done_.wait(lock, [&] { return inside_ == 0; });
        if (error) std::rethrow_exception(error);
    }
    std::mutex use;

private:
    void loop(int w) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            const auto* fn = job_;
            if (!fn) continue;
            ++inside_;
            lock.unlock();
            try {
                (*fn)(cells_[static_cast<size_t>(w)]);
            } catch (const std::bad_alloc&) {
                fail_.set("out of memory");
            } catch (const std::exception& e) {
                fail_.set(e.what());
            }
            lock.lock();
            if (--inside_ == 0) done_.notify_all();
        }
    }
    Failure& fail_;
    std::vector<CellSet> cells_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(CellSet&)>* job_ = nullptr;
    uint64_t generation_ = 0;
    int inside_ = 0;
    bool stop_ = false;
};

// A loaded subtree's points are held in two parts: the positions, which every split reads,
// and the rest of each record, read only when a node keeps the point. The positions move with
// the indices from one array to the other, so a split reads them in order instead of
// gathering them from all over the subtree.
struct ReadBuffers {
    std::vector<BuildPoint> points;
    std::vector<uint8_t> packed;  // a piece of a node's file
    ConvertScratch scratch;
};
static_assert(offsetof(BuildPoint, r) == sizeof(PackedPos));

struct LoadedSubtree {
    uint8_t* memory;
    uint64_t count;
    RestLayout layout;
    uint32_t* idx[2];
    PackedPos* pos[2];  // pos[side][k]: the position of point idx[side][k]
    uint8_t* rest;      // by point index, layout.bytes() each
    uint8_t* octs;
    int pending = 0;  // queued or running jobs
    LoadedSubtree(uint8_t* mem, uint64_t n, const RestLayout& l) : memory(mem), count(n), layout(l) {
        idx[0] = reinterpret_cast<uint32_t*>(memory);
        idx[1] = idx[0] + n;
        pos[0] = reinterpret_cast<PackedPos*>(idx[1] + n);
        pos[1] = pos[0] + n;
        rest = reinterpret_cast<uint8_t*>(pos[1] + n);
        octs = rest + n * layout.bytes();
    }
    BuildPoint point(const PackedPos& at, uint32_t k) const {
        BuildPoint p{};
        std::memcpy(&p, &at, sizeof(PackedPos));
        layout.unpack(rest + size_t(k) * layout.bytes(), reinterpret_cast<uint8_t*>(&p));
        return p;
    }
    // Reads points [from, from + n) of the task (from its file, open as fd, or its source)
    // through the reading thread's buffers.
    bool readIn(const Task& task, int fd, uint64_t from, uint64_t n, ReadBuffers& with, std::string* why) {
        constexpr uint64_t kPiece = 65536;
        std::vector<BuildPoint>& buffer = with.points;
        ConvertScratch& scratch = with.scratch;
        buffer.resize(kPiece);
        for (uint64_t at = from; at < from + n; at += kPiece) {
            const uint64_t k = std::min(kPiece, from + n - at);
            if (task.source) {
                if (!task.source->read(at, k, buffer.data(), scratch, why)) return false;
            } else if (task.parent) {
                ChildInput again(*task.parent, task.octant);  // alone: the siblings' pieces are read too
                if (!again.read(at, k, buffer.data(), scratch, why)) return false;
            } else {
                // The file holds the points as the subtree does: copied, not converted.
                const size_t w = sizeof(PackedPos) + layout.bytes(), bytes = static_cast<size_t>(k) * w;
                with.packed.resize(bytes);
                if (fio::preadFull(fd, with.packed.data(), bytes, at * w) != bytes) {
                    *why = "cannot read temp file: " + task.file;
                    return false;
                }
                for (uint64_t i = 0; i < k; ++i) putPacked(at + i, with.packed.data() + w * i);
                continue;
            }
            for (uint64_t i = 0; i < k; ++i) put(at + i, buffer[i]);
        }
        return true;
    }
    // A point as a node's file holds it (FileRecord of this layout).
    void putPacked(uint64_t at, const uint8_t* rec) {
        std::memcpy(&pos[0][at], rec, sizeof(PackedPos));
        std::memcpy(rest + at * layout.bytes(), rec + sizeof(PackedPos), layout.bytes());
        idx[0][at] = static_cast<uint32_t>(at);
    }
    void put(uint64_t at, const BuildPoint& p) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
        std::memcpy(&pos[0][at], b, sizeof(PackedPos));
        layout.pack(b, rest + at * layout.bytes());
        idx[0][at] = static_cast<uint32_t>(at);
    }
};

// A node of a loaded subtree: the indices of its points at idx[side] + start.
struct SubtreeJob {
    LoadedSubtree* tree;
    NodeBox box;
    uint64_t start, count;
    int side;
};

struct SubtreeThread {
    AppendSpool* spool;
    uint32_t spoolId;
    bool hold;  // kept points stay in the subtree's memory
    CellSet cells;
    std::vector<NodeRecord> records;
    std::vector<SubtreeJob> queued;  // large children made by the last job
};

// A node's k kept points (positions and indices side by side) to its output.
void keepPoints(SubtreeThread& t, const LoadedSubtree& tree, const PackedPos* pos, const uint32_t* idx,
                uint64_t k, NodeRecord& rec) {
    if (t.hold) {
        rec.held = {pos, idx, tree.rest, tree.layout, tree.memory, subtreeBytes(tree.count, tree.layout)};
        return;
    }
    for (uint64_t i = 0; i < k; ++i) t.spool->append(tree.point(pos[i], idx[i]));
}

// Splits a large node with every thread and returns the number of points it keeps: their
// indices end up, in input order, at the end of the node's range of dst; the children's fill
// the front, child by child, each in input order. The points are cut into blocks; only the
// first point of a cell within its block can be the first of the node, so each block lists
// those (few where the points crowd, as in the dense core of a scan), sorted by a hash of the
// cell into shards. Points of one cell only ever compete with each other, so each shard then
// walks its lists block by block, in input order, on its own with the same first-come result.
// The arrays of one node being split: its points' indices and positions (src, spos) go to
// the other side (dst, dpos) child by child; firsts and octs are work space of the same range
// (firsts lies in dpos, which is written only after the last read of firsts).
struct NodeArrays {
    const uint32_t* src;
    uint32_t* dst;
    const PackedPos* spos;
    PackedPos* dpos;
    uint32_t* firsts;
    uint8_t* octs;
    uint64_t n;
};

uint64_t splitInParallel(SplitHelpers& helpers, CellSet& own, const Split& split, const NodeArrays& a,
                         uint64_t count[8]) {
    const uint32_t* src = a.src;
    uint32_t* dst = a.dst;
    uint32_t* firsts = a.firsts;
    uint8_t* octs = a.octs;
    const uint64_t n = a.n;
    constexpr uint64_t kMaxShards = 64;
    const uint64_t B = static_cast<uint64_t>(helpers.size()) * 4;                // blocks of points
    const uint64_t S = std::min<uint64_t>(static_cast<uint64_t>(helpers.size()), kMaxShards);  // of cells
    auto blockBegin = [&](uint64_t b) { return n * b / B; };
    auto shardOf = [&](uint32_t cell) {
        return static_cast<uint64_t>(((static_cast<uint64_t>(cell * 2654435761u) * S) >> 32));
    };
    std::vector<uint64_t> shardAt(B * (S + 1), 0);  // [block][shard] where its list starts in firsts
    std::vector<uint64_t> blockCount(B * 9, 0);  // [block][way] points, then positions
    std::vector<uint64_t> keptBy(S * B * 8, 0);    // [shard][block][octant] first points kept
    std::atomic<uint64_t> next{0};
    auto eachBlock = [&](auto fn) {
        next = 0;
        helpers.run(
            [&](CellSet& cellSet) {
                for (uint64_t b; (b = next++) < B;) fn(cellSet, b, blockBegin(b), blockBegin(b + 1));
            },
            own);
    };
    // The one pass that reads the points: each one's cell waits in dst (written last) and its
    // octant in octs, so the passes after this one stream through small arrays.
    uint32_t* cells = dst;
    eachBlock([&](CellSet& seen, uint64_t b, uint64_t lo, uint64_t hi) {
        thread_local std::vector<uint32_t> found;
        found.clear();
        uint64_t* c = &blockCount[b * 9];
        for (uint64_t i = lo; i < hi; ++i) {
            const PackedPos& pt = a.spos[i];
            const uint32_t cell = split.cell(pt);
            const uint8_t o = split.octant(pt);
            cells[i] = cell;
            octs[i] = o;
            ++c[o];
            if (seen.take(cell)) found.push_back(static_cast<uint32_t>(i));
        }
        seen.clear();
        uint64_t* at = &shardAt[b * (S + 1)];
        for (uint32_t i : found) ++at[shardOf(cells[i]) + 1];
        at[0] = lo;
        for (uint64_t h = 0; h < S; ++h) at[h + 1] += at[h];
        uint64_t pos[kMaxShards];
        std::copy(at, at + S, pos);
        for (uint32_t i : found) firsts[pos[shardOf(cells[i])]++] = i;
    });
    next = 0;
    helpers.run(
        [&](CellSet& taken) {
            for (uint64_t h; (h = next++) < S;) {
                for (uint64_t b = 0; b < B; ++b) {
                    const uint64_t* at = &shardAt[b * (S + 1)];
                    uint64_t* kept = &keptBy[(h * B + b) * 8];
                    for (uint64_t k = at[h]; k < at[h + 1]; ++k) {
                        const uint32_t i = firsts[k];
                        if (!taken.take(cells[i])) continue;
                        ++kept[octs[i]];
                        octs[i] = 8;
                    }
                }
            }
            taken.clear();
        },
        own);
    // The block counts by octant lose the kept points, which count apart.
    for (uint64_t h = 0; h < S; ++h)
        for (uint64_t b = 0; b < B; ++b)
            for (uint64_t o = 0; o < 8; ++o) {
                const uint64_t k = keptBy[(h * B + b) * 8 + o];
                blockCount[b * 9 + o] -= k;
                blockCount[b * 9 + 8] += k;
            }
    // Children first (octant by octant, block by block), the kept points last.
    uint64_t start[9], p = 0;
    for (int o = 0; o < 9; ++o) {
        start[o] = p;
        for (uint64_t b = 0; b < B; ++b) {
            const uint64_t k = blockCount[b * 9 + static_cast<uint64_t>(o)];
            blockCount[b * 9 + static_cast<uint64_t>(o)] = p;
            p += k;
        }
        if (o < 8) count[o] = p - start[o];
    }
    eachBlock([&](CellSet&, uint64_t b, uint64_t lo, uint64_t hi) {
        uint64_t* pos = &blockCount[b * 9];
        for (uint64_t i = lo; i < hi; ++i) {
            const uint64_t at = pos[octs[i]]++;
            dst[at] = src[i];
            a.dpos[at] = a.spos[i];
        }
    });
    return n - start[8];
}

// Builds one node; small children are built at once, large ones returned in t.queued.
void buildNodeInMemory(SubtreeThread& t, const Settings& s, Progress& progress, SplitHelpers* helpers,
                       const SubtreeJob& job) {
    LoadedSubtree& tree = *job.tree;
    const uint32_t* src = tree.idx[job.side] + job.start;
    uint32_t* dst = tree.idx[1 - job.side] + job.start;
    const PackedPos* spos = tree.pos[job.side] + job.start;
    PackedPos* dpos = tree.pos[1 - job.side] + job.start;
    uint8_t* octs = tree.octs + job.start;
    const uint64_t n = job.count;
    NodeRecord rec;
    rec.box = job.box;
    rec.first = t.spool->count;
    rec.spool = t.spoolId;
    if (isLeaf(job.box, n, s)) {
        keepPoints(t, tree, spos, src, n, rec);
        rec.count = n;
        t.records.push_back(rec);
        progress.written += n;
        return;
    }
    const Split split(job.box, s.res);
    uint64_t count[8] = {}, kept = 0;
    if (n >= s.splitTogether && helpers && helpers->worthIt()) {
        std::lock_guard<std::mutex> one(helpers->use);
        uint32_t* firsts = reinterpret_cast<uint32_t*>(dpos);  // 4 of its 12 bytes a point, free until the scatter
        kept = splitInParallel(*helpers, t.cells, split, {src, dst, spos, dpos, firsts, octs, n}, count);
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            const PackedPos& p = spos[i];
            if (t.cells.take(split.cell(p))) {
                octs[i] = 8;
                ++kept;
            } else {
                const uint8_t o = split.octant(p);
                octs[i] = o;
                ++count[o];
            }
        }
        t.cells.clear();
        // Children first, the kept points last (in input order, as the parallel split leaves
        // them): no child's split writes over them.
        uint64_t pos[9], p = 0;
        for (int o = 0; o < 8; ++o) {
            pos[o] = p;
            p += count[o];
        }
        pos[8] = p;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t at = pos[octs[i]]++;
            dst[at] = src[i];
            dpos[at] = spos[i];
        }
    }
    keepPoints(t, tree, dpos + (n - kept), dst + (n - kept), kept, rec);
    rec.count = kept;
    for (int o = 0; o < 8; ++o)
        if (count[o]) rec.childMask |= static_cast<uint8_t>(1u << o);
    t.records.push_back(rec);
    progress.written += kept;
    uint64_t p = 0;
    for (int o = 0; o < 8; ++o) {
        if (count[o] == 0) continue;
        const SubtreeJob child{job.tree, childBox(job.box, o), job.start + p, count[o], 1 - job.side};
        if (count[o] >= kJobMinPoints) {
            t.queued.push_back(child);
        } else {
            buildNodeInMemory(t, s, progress, helpers, child);  // too small to queue anything itself
        }
        p += count[o];
    }
}

// A task's points are in a temporary file unless it names its source or its parent's input.
bool hasFile(const Task& t) {
    return !t.source && !t.parent;
}

struct FirstTree {
    LoadedSubtree* tree;
    size_t task;
    fio::Fd file;
};

// The first trees whose points are read again from their parent's input, siblings together:
// each piece of the parent is converted once, on any thread, and its points go to the trees
// of their octants (each child's points in input order, at the places the parent's stream
// counted for them).
void readChildrenAgain(const std::vector<Task>& tasks, const std::vector<FirstTree>& first, int threads,
                       Failure& fail) {
    std::vector<const ChildrenInInput*> parents;
    for (const FirstTree& f : first) {
        const ChildrenInInput* p = tasks[f.task].parent;
        if (p && std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
    }
    for (const ChildrenInInput* P : parents) {
        LoadedSubtree* treeOf[8] = {};
        for (const FirstTree& f : first)
            if (tasks[f.task].parent == P) treeOf[tasks[f.task].octant] = f.tree;
        const auto inRound = [&](uint8_t way) { return way < 8 && treeOf[way]; };
        // The input's last reading, every tree of the round that reads it here: each piece goes
        // once read (an input that reads positions is never one).
        const auto here = 8 - std::count(treeOf, treeOf + 8, nullptr);
        const bool forget = P->lastRound && here == std::count_if(tasks.begin(), tasks.end(),
                                                                  [&](const Task& t) { return t.parent == P; });
        std::atomic<uint64_t> next{0};
        onThreads(threads, fail, [&](int) {
            ReadBuffers buffers;
            buffers.points.resize(static_cast<size_t>(P->piece));
            for (uint64_t p; !fail.any() && (p = next++) < P->pieces();) {
                uint64_t at[8];
                for (int o = 0; o < 8; ++o) at[o] = P->before[static_cast<size_t>(p * 8 + static_cast<uint64_t>(o))];
                const uint64_t from = p * P->piece, to = std::min(from + P->piece, P->count);
                std::string why;
                if (P->input->readsPositions()) {
                    // The piece's stretch that holds the round's points is read once, and only
                    // those points are converted (as ChildInput reads one child).
                    std::vector<uint32_t>& chosen = buffers.scratch.chosen;
                    chosen.clear();
                    for (uint64_t i = from; i < to; ++i)
                        if (inRound(P->way(i))) chosen.push_back(static_cast<uint32_t>(i - from));
                    if (chosen.empty()) continue;
                    const uint32_t base = chosen.front();
                    for (uint32_t& c : chosen) c -= base;
                    const uint64_t start = from + base, m = chosen.size();
                    if (!P->input->readPositions(start, chosen.back() + 1u, nullptr, buffers.scratch, &why) ||
                        !P->input->readChosen(start, chosen.data(), m, buffers.points.data(), buffers.scratch,
                                              &why))
                        return fail.set(why);
                    for (uint64_t j = 0; j < m; ++j) {
                        const uint8_t w = P->way(start + chosen[j]);
                        treeOf[w]->put(at[w]++, buffers.points[static_cast<size_t>(j)]);
                    }
                    continue;
                }
                P->eachStretch(from, to, inRound, [&](uint64_t a, uint64_t k) {
                    if (!P->input->read(a, k, buffers.points.data(), buffers.scratch, &why)) return false;
                    for (uint64_t i = 0; i < k; ++i) {
                        const uint8_t w = P->way(a + i);
                        if (inRound(w)) treeOf[w]->put(at[w]++, buffers.points[static_cast<size_t>(i)]);
                    }
                    return true;
                });
                if (!why.empty()) return fail.set(why);
                if (forget) P->input->forget(from, to);
            }
        });
    }
}

}  // namespace

BuildRegion::BuildRegion(uint64_t bytes) {
    // Whole pages, as carve hands them out: a budget of any size then gives a subtree arena of
    // that size the region (cut short by a part of a page, the arena took a mapping of its own
    // beside it, and a billion-point build held 15 GB on a budget of 9).
    bytes = (bytes + 4095) & ~uint64_t(4095);
    void* p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, static_cast<size_t>(bytes), MADV_HUGEPAGE);
    base_ = static_cast<uint8_t*>(p);
    size_ = bytes;
}

BuildRegion::~BuildRegion() {
    release();
}

void BuildRegion::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (base_) ::munmap(base_, static_cast<size_t>(size_));
    base_ = nullptr;
    size_ = used_ = 0;
}

uint8_t* BuildRegion::carve(uint64_t bytes) {
    bytes = (bytes + 4095) & ~uint64_t(4095);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!base_ || bytes > size_ - used_) return nullptr;
    uint8_t* p = base_ + used_;
    used_ += bytes;
    return p;
}

bool buildSubtrees(std::vector<Task>& tasks, BuildRegion* region, bool mayHold, const Settings& s,
                   const SideSet& sides, uint32_t firstSpool,
                   std::vector<AppendSpool>& spools, std::vector<NodeRecord>& records, Failure& fail,
                   Progress& progress) {
    const platform::ThreadShare share(static_cast<size_t>(std::max(1, s.threads)));
    const int T = static_cast<int>(share.threads());
    std::sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.count > b.count; });

    const RestLayout layout(sides);
    uint64_t all = 0;
    for (const Task& t : tasks) all += (subtreeBytes(t.count, layout) + 63) & ~uint64_t(63);
    SubtreeArena arena(std::min(all, s.memoryBudget), region);
    // Held, the kept points are written once, by the assembly, instead of to the spools and
    // from there again (the spools went to the disk beside the folder).
    const bool hold = mayHold && all <= s.memoryBudget && arena.inRegion();
    spools.resize(static_cast<size_t>(T));
    for (int w = 0; w < T && !hold; ++w) {
        const std::string base = s.tmpDir + "/spool" + std::to_string(firstSpool + static_cast<uint32_t>(w));
        if (!spools[static_cast<size_t>(w)].open(base, sides)) {
            fail.set(fileFailure("cannot write temp file: " + base + ".pts", errno));
            return false;
        }
    }

    std::unique_ptr<SplitHelpers> helpers;
    if (T > 1 && tasks.front().count >= s.splitTogether)
        helpers = std::make_unique<SplitHelpers>(T - 1, s.res, fail);

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SubtreeJob> jobs;
    std::vector<bool> loaded(tasks.size(), false);
    size_t toLoad = tasks.size();
    int busy = 0;     // threads loading a subtree or running a job
    int running = T;  // threads not finished

    // The largest waiting task that has room in the arena (an empty arena holds any task);
    // -1 when none fits now.
    auto fitting = [&](uint8_t** mem) -> long {
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (loaded[i]) continue;
            if ((*mem = arena.take(subtreeBytes(tasks[i].count, layout))) != nullptr) return static_cast<long>(i);
        }
        return -1;
    };

    // The subtrees that fit at first are read on every thread, piece by piece: read by one
    // thread each (and their fresh memory faulted in by that thread), they kept the others idle.
    {
        std::vector<FirstTree> first;
        uint8_t* mem = nullptr;
        for (long i; (i = fitting(&mem)) >= 0;) {
            loaded[static_cast<size_t>(i)] = true;
            --toLoad;
            const Task& task = tasks[static_cast<size_t>(i)];
            first.push_back({new LoadedSubtree(mem, task.count, layout), static_cast<size_t>(i),
                             hasFile(task) ? fio::openRead(task.file) : fio::Fd()});
        }
        const uint64_t kReadPoints = 4ull * s.chunk;
        std::vector<std::pair<size_t, uint64_t>> pieces;  // tree, first point
        for (size_t f = 0; f < first.size(); ++f) {
            if (hasFile(tasks[first[f].task]) && !first[f].file.ok())
                fail.set("cannot read temp file: " + tasks[first[f].task].file);
            if (tasks[first[f].task].parent) continue;  // read below, with its siblings
            for (uint64_t p = 0; p < first[f].tree->count; p += kReadPoints) pieces.emplace_back(f, p);
        }
        readChildrenAgain(tasks, first, T, fail);
        std::atomic<size_t> next{0};
        // Points converted from the source (a cloud held whole) count as the conversion's
        // progress, reported by the calling thread (worker 0) as the streamed root reports it.
        std::atomic<uint64_t> converted{0};
        onThreads(T, fail, [&](int w) {
            ReadBuffers buffers;
            for (size_t k; !fail.any() && (k = next++) < pieces.size();) {
                const FirstTree& f = first[pieces[k].first];
                const uint64_t from = pieces[k].second, n = std::min(kReadPoints, f.tree->count - from);
                std::string why;
                if (!f.tree->readIn(tasks[f.task], f.file.fd, from, n, buffers, &why)) return fail.set(why);
                if (!tasks[f.task].source) continue;
                const uint64_t done = converted += n;
                if (w == 0)
                    progress.report(0.15f + 0.2f * static_cast<float>(done) / static_cast<float>(progress.total),
                                    "Converting points...");
            }
        });
        for (FirstTree& f : first) {
            f.file.reset();
            if (hasFile(tasks[f.task])) ::unlink(tasks[f.task].file.c_str());
            f.tree->pending = 1;
            jobs.push_back({f.tree, tasks[f.task].box, 0, f.tree->count, 0});
        }
        std::reverse(jobs.begin(), jobs.end());  // the largest subtree is taken first
    }

    auto worker = [&](int w) {
        SubtreeThread t{&spools[static_cast<size_t>(w)], firstSpool + static_cast<uint32_t>(w), hold,
                        CellSet(s.res), {}, {}};
        ReadBuffers buffers;  // for the subtrees this thread loads
        std::unique_lock<std::mutex> lock(mutex);
        while (!fail.any()) {
            if (!jobs.empty()) {
                SubtreeJob job = jobs.back();  // newest first: subtrees finish, memory comes back
                jobs.pop_back();
                if (helpers) helpers->waiting = jobs.size();
                ++busy;
                lock.unlock();
                t.queued.clear();
                buildNodeInMemory(t, s, progress, helpers.get(), job);
                if (t.spool->failed) fail.set(fileFailure("cannot write temp file in " + s.tmpDir, t.spool->error));
                lock.lock();
                --busy;
                for (const SubtreeJob& j : t.queued) jobs.push_back(j);
                if (helpers) helpers->waiting = jobs.size();
                LoadedSubtree* tree = job.tree;
                tree->pending += static_cast<int>(t.queued.size()) - 1;
                if (tree->pending == 0) {
                    if (!hold) arena.give(tree->memory, subtreeBytes(tree->count, layout));
                    delete tree;
                }
                cv.notify_all();
                continue;
            }
            uint8_t* mem = nullptr;
            const long i = toLoad > 0 ? fitting(&mem) : -1;
            if (i >= 0) {
                const Task& task = tasks[static_cast<size_t>(i)];
                loaded[static_cast<size_t>(i)] = true;
                --toLoad;
                ++busy;
                lock.unlock();
                auto* tree = new LoadedSubtree(mem, task.count, layout);
                fio::Fd f = hasFile(task) ? fio::openRead(task.file) : fio::Fd();
                std::string why = "cannot read temp file: " + task.file;
                const bool ok = (!hasFile(task) || f.ok()) && tree->readIn(task, f.fd, 0, task.count, buffers, &why);
                f.reset();
                if (hasFile(task)) ::unlink(task.file.c_str());
                lock.lock();
                --busy;
                if (!ok) {
                    arena.give(tree->memory, subtreeBytes(task.count, layout));
                    delete tree;
                    fail.set(why);
                    break;
                }
                tree->pending = 1;
                jobs.push_back({tree, task.box, 0, task.count, 0});
                if (helpers) helpers->waiting = jobs.size();
                cv.notify_all();
                continue;
            }
            if (toLoad == 0 && busy == 0) break;  // nothing queued, nothing left to make
            if (busy == 0) {
                fail.set("internal error: a subtree does not fit the build's memory");
                break;
            }
            cv.wait(lock);
        }
        --running;
        cv.notify_all();
        lock.unlock();
        if (!t.spool->flush()) fail.set(fileFailure("cannot write temp file in " + s.tmpDir, t.spool->error));
        std::lock_guard<std::mutex> g(mutex);
        records.insert(records.end(), t.records.begin(), t.records.end());
    };

    std::vector<std::thread> pool;
    for (int w = 0; w < T; ++w) {
        pool.emplace_back([&, w] {
            try {
                worker(w);
            } catch (const std::bad_alloc&) {
                fail.set("out of memory");
            } catch (const std::exception& e) {
                fail.set(e.what());
            }
            std::lock_guard<std::mutex> lock(mutex);
            cv.notify_all();
        });
    }
    {
        // The calling thread reports progress while the workers run.
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0 && !fail.any()) {
            cv.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            progress.tree();
            lock.lock();
        }
    }
    for (std::thread& th : pool) th.join();
    // After a failure, subtrees still queued are dropped here.
    for (const SubtreeJob& j : jobs) {
        if (--j.tree->pending == 0) delete j.tree;
    }
    return !fail.any();
}

}  // namespace tolm::obuild

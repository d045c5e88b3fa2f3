// A node too large to hold in memory is built as its points stream past, with every thread:
// workers read a piece of the input and find each point's lattice cell and octant, then let the
// first point of each cell stay (the only step that must keep the input order). For that the
// cells are dealt into shards by their word of the taken-cell bits, and each shard takes the
// pieces strictly in order, so the workers of consecutive pieces pass through the shards one
// behind the other instead of one thread testing every point. The calling thread then fixes
// each piece's offsets in order, and workers route the piece's points to the node's output and
// to the children's files.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

namespace {

constexpr uint64_t kFreeSlot = std::numeric_limits<uint64_t>::max();
constexpr uint8_t kKept = 8;
constexpr int kShardBits = 5, kShards = 1 << kShardBits;
constexpr uint64_t kShardsStopped = std::numeric_limits<uint64_t>::max();

// Cells of one 64-bit word of the taken-cell bits fall in one shard.
inline uint32_t shardOf(uint32_t cell) {
    return ((cell >> 6) * 2654435761u) >> (32 - kShardBits);
}

// Where the ordered step placed one piece.
struct PiecePlan {
    uint64_t kept = 0;
    uint64_t keptAt = 0;  // index in the output spool
    uint64_t count[8] = {};
    uint64_t at[8] = {};  // index in each child's file
};

}  // namespace

struct StreamScratch {
    BuildPoint* pts = nullptr;
    BuildPoint* sorted = nullptr;
    uint32_t* cells = nullptr;
    uint32_t* order = nullptr;  // the piece's point indices grouped by shard
    uint8_t* octs = nullptr;
    uint8_t *outPts = nullptr, *outCls = nullptr, *outNrm = nullptr;
    ConvertScratch raw;
    Scratch<BuildPoint> ptsMem, sortedMem;
    Scratch<uint32_t> cellsMem, orderMem;
    Scratch<uint8_t> octsMem, outMem;
    void size(uint64_t k, bool leaf, bool normals) {
        pts = ptsMem.get(k);
        sorted = leaf ? nullptr : sortedMem.get(k);
        cells = leaf ? nullptr : cellsMem.get(k);
        order = leaf ? nullptr : orderMem.get(k);
        octs = leaf ? nullptr : octsMem.get(k);
        outPts = outMem.get(21 * k);
        outCls = outPts + 16 * k;
        outNrm = normals ? outCls + k : nullptr;
    }
};

StreamPool::StreamPool() = default;
StreamPool::~StreamPool() = default;

void growStreamPool(StreamPool& pool, int threads) {
    while (pool.threads.size() < static_cast<size_t>(threads)) pool.threads.push_back(std::make_unique<StreamScratch>());
}

ConvertScratch& poolConvertScratch(StreamPool& pool, int w) {
    return pool.threads[static_cast<size_t>(w)]->raw;
}

void clearStreamPool(StreamPool& pool) {
    pool.threads.clear();
}

namespace {

using WorkerBuffers = StreamScratch;

struct Slot {
    uint64_t piece = kFreeSlot;
    bool ready = false;    // read and classified
    bool ordered = false;  // the ordered step is done
    uint64_t n = 0;
    WorkerBuffers* buffers = nullptr;
    PiecePlan plan;
};

struct StreamState {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Slot> slots;
    uint64_t nextPiece = 0;
    fio::Fd childFd[8];
    std::string childPath[8];
    std::vector<uint64_t> taken;                     // bits of the taken lattice cells
    std::atomic<uint64_t> shardNext[kShards] = {};  // the piece each shard takes next

    // A worker waits for its piece's turn in a shard; false once the node has failed.
    bool waitTurn(int shard, uint64_t piece) {
        for (uint64_t v; (v = shardNext[shard].load(std::memory_order_acquire)) != piece;) {
            if (v == kShardsStopped) return false;
            shardNext[shard].wait(v, std::memory_order_acquire);
        }
        return true;
    }
    void passTurn(int shard, uint64_t piece) {
        shardNext[shard].store(piece + 1, std::memory_order_release);
        shardNext[shard].notify_all();
    }
    // Wakes every worker waiting for a turn (after a failure).
    void stopShards() {
        for (std::atomic<uint64_t>& n : shardNext) {
            n.store(kShardsStopped, std::memory_order_release);
            n.notify_all();
        }
    }
};

// The first-come test of one piece: points whose cell is still free stay (octant kKept). The
// piece's points are grouped by shard in input order and each shard's turn comes after the
// previous piece's, so the result is the one a single pass in input order gives.
bool takeCells(StreamState& st, WorkerBuffers& b, uint64_t piece, uint64_t n, PiecePlan& plan) {
    uint32_t start[kShards + 1] = {};
    for (uint64_t i = 0; i < n; ++i) ++start[shardOf(b.cells[i]) + 1];
    for (int h = 0; h < kShards; ++h) start[h + 1] += start[h];
    uint32_t pos[kShards];
    std::copy(start, start + kShards, pos);
    for (uint64_t i = 0; i < n; ++i) b.order[pos[shardOf(b.cells[i])]++] = static_cast<uint32_t>(i);
    uint64_t* bits = st.taken.data();
    for (int h = 0; h < kShards; ++h) {
        if (!st.waitTurn(h, piece)) return false;
        for (uint32_t k = start[h]; k < start[h + 1]; ++k) {
            const uint32_t i = b.order[k], cell = b.cells[i];
            uint64_t& w = bits[cell >> 6];
            const uint64_t m = 1ull << (cell & 63);
            if (!(w & m)) {
                w |= m;
                b.octs[i] = kKept;
            }
        }
        st.passTurn(h, piece);
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (b.octs[i] == kKept)
            ++plan.kept;
        else
            ++plan.count[b.octs[i]];
    }
    return true;
}

// Writes the kept points and the routed points of a piece.
bool routePiece(WorkerBuffers& b, uint64_t n, const PiecePlan& plan, bool leaf, bool normals, Spool& out,
                const StreamState& st) {
    const BuildPoint* kept = b.pts;
    if (!leaf) {
        // Counting sort by octant, kept points first, keeping the input order within each.
        uint64_t pos[9];
        pos[kKept] = 0;
        uint64_t p = plan.kept;
        for (int o = 0; o < 8; ++o) {
            pos[o] = p;
            p += plan.count[o];
        }
        for (uint64_t i = 0; i < n; ++i) b.sorted[pos[b.octs[i]]++] = b.pts[i];
        kept = b.sorted;
        uint64_t start = plan.kept;
        for (int o = 0; o < 8; ++o) {
            if (plan.count[o] > 0 &&
                !fio::pwriteFull(st.childFd[o].fd, b.sorted + start, plan.count[o] * sizeof(BuildPoint),
                                 plan.at[o] * sizeof(BuildPoint)))
                return false;
            start += plan.count[o];
        }
    }
    if (plan.kept == 0) return true;
    const size_t k = static_cast<size_t>(plan.kept);
    splitPoints(kept, k, b.outPts, b.outCls, normals ? b.outNrm : nullptr);
    return fio::pwriteFull(out.pts.fd, b.outPts, 16 * k, 16 * plan.keptAt) &&
           fio::pwriteFull(out.cls.fd, b.outCls, k, plan.keptAt) &&
           (!normals || fio::pwriteFull(out.nrm.fd, b.outNrm, 4 * k, 4 * plan.keptAt));
}

}  // namespace

bool streamNode(const NodeBox& box, uint64_t count, StreamInput& input, const Settings& s, StreamPool& pool,
                Spool& out, uint64_t& outCount, std::vector<NodeRecord>& records, std::vector<Task>& children,
                Failure& fail, Progress& progress, float fromFraction, float toFraction) {
    const bool leaf = isLeaf(box, count, s);
    const Split split(box, s.res);
    const uint64_t K = s.chunk;
    const uint64_t pieces = (count + K - 1) / K;
    const int T = std::max(1, s.threads);
    StreamState st;
    st.slots.resize(static_cast<size_t>(2 * T));
    for (int o = 0; o < 8; ++o) st.childPath[o] = s.tmpDir + "/" + std::to_string(box.key * 8 + o) + ".bin";

    growStreamPool(pool, T);
    auto worker = [&](int w) {
        WorkerBuffers& b = *pool.threads[static_cast<size_t>(w)];
        b.size(K, leaf, out.normals);
        while (true) {
            uint64_t piece;
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                st.cv.wait(lock, [&] {
                    return fail.any() || st.nextPiece >= pieces ||
                           st.slots[st.nextPiece % st.slots.size()].piece == kFreeSlot;
                });
                if (fail.any() || st.nextPiece >= pieces) return;
                piece = st.nextPiece++;
                slot = &st.slots[piece % st.slots.size()];
                slot->piece = piece;
                slot->ready = slot->ordered = false;
            }
            const uint64_t first = piece * K, n = std::min(K, count - first);
            std::string why;
            if (!input.read(first, n, b.pts, b.raw, &why)) return fail.set(why);
            PiecePlan plan;
            if (!leaf) {
                for (uint64_t i = 0; i < n; ++i) {
                    b.cells[i] = split.cell(b.pts[i]);
                    b.octs[i] = split.octant(b.pts[i]);
                }
                if (!takeCells(st, b, piece, n, plan)) return;
            } else {
                plan.kept = n;
            }
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                slot->plan = plan;
                slot->n = n;
                slot->buffers = &b;
                slot->ready = true;
                st.cv.notify_all();
                st.cv.wait(lock, [&] { return fail.any() || slot->ordered; });
                if (fail.any()) return;
                plan = slot->plan;
                slot->piece = kFreeSlot;
                st.cv.notify_all();
            }
            if (!routePiece(b, n, plan, leaf, out.normals, out, st))
                return fail.set("cannot write temp file in " + s.tmpDir + " (disk full?)");
        }
    };

    // The ordered step, on the calling thread.
    if (!leaf) st.taken.assign((static_cast<size_t>(s.res) * s.res * s.res + 63) / 64, 0);
    uint64_t nodeKept = 0, childTotal[8] = {};
    auto ordered = [&] {
        auto lastReport = std::chrono::steady_clock::now();
        for (uint64_t piece = 0; piece < pieces; ++piece) {
            Slot* slot = &st.slots[piece % st.slots.size()];
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                st.cv.wait(lock, [&] { return fail.any() || (slot->piece == piece && slot->ready); });
                if (fail.any()) return;
            }
            PiecePlan plan = slot->plan;
            plan.keptAt = outCount + nodeKept;
            nodeKept += plan.kept;
            for (int o = 0; o < 8; ++o) {
                plan.at[o] = childTotal[o];
                childTotal[o] += plan.count[o];
                if (plan.count[o] > 0 && !st.childFd[o].ok()) {
                    st.childFd[o] = fio::openWrite(st.childPath[o]);
                    if (!st.childFd[o].ok()) {
                        fail.set("cannot write temp file: " + st.childPath[o]);
                        std::lock_guard<std::mutex> lock(st.mutex);
                        st.cv.notify_all();
                        return;
                    }
                }
            }
            progress.written += plan.kept;
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                slot->plan = plan;
                slot->ordered = true;
                st.cv.notify_all();
            }
            auto now = std::chrono::steady_clock::now();
            if (now - lastReport > std::chrono::milliseconds(100)) {
                lastReport = now;
                progress.report(fromFraction + (toFraction - fromFraction) * static_cast<float>(piece) /
                                                   static_cast<float>(pieces),
                                fromFraction < 0.35f ? "Converting points..." : "Building tree...");
            }
        }
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < T; ++w) {
        threads.emplace_back([&, w] {
            try {
                worker(w);
            } catch (const std::bad_alloc&) {
                fail.set("out of memory");
            } catch (const std::exception& e) {
                fail.set(e.what());
            }
            if (fail.any()) st.stopShards();
            std::lock_guard<std::mutex> lock(st.mutex);
            st.cv.notify_all();
        });
    }
    try {
        ordered();
    } catch (const std::exception& e) {
        fail.set(e.what());
    }
    if (fail.any()) st.stopShards();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.cv.notify_all();
    }
    for (std::thread& t : threads) t.join();
    if (fail.any()) return false;

    NodeRecord rec;
    rec.box = box;
    rec.count = nodeKept;
    rec.first = outCount;
    rec.spool = 0;
    outCount += nodeKept;
    for (int o = 0; o < 8; ++o) {
        if (childTotal[o] == 0) continue;
        rec.childMask |= static_cast<uint8_t>(1u << o);
        Task t;
        t.box = childBox(box, o);
        t.count = childTotal[o];
        t.file = st.childPath[o];
        children.push_back(std::move(t));
    }
    records.push_back(rec);
    return true;
}

}  // namespace tolm::obuild

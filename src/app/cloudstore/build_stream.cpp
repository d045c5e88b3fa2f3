// A node too large to hold in memory is built as its points stream past, with every thread:
// workers read a piece of the input and find each point's lattice cell and octant, then let the
// first point of each cell stay (the only step that must keep the input order). For that the
// cells are dealt into shards by their word of the taken-cell bits, and each shard takes the
// pieces strictly in order, so the workers of consecutive pieces pass through the shards one
// behind the other instead of one thread testing every point. The calling thread then fixes
// each piece's offsets in order, and workers route the piece's points to the node's output and
// to the children's files.
// The dense core of a terrestrial scan makes a chain of streamed nodes that each keep a lattice
// of points and pass nearly all others to one child. A child known to be an inner node (its
// parent's stream counted its points) is therefore built in the same pass, through a second
// lattice test in order after the node's own: every point is read and written once per two
// levels of the chain instead of once per level. A grandchild known to be an inner node too
// large for memory is built in the pass too, through a third lattice test after the second,
// and so is a child of it known so (the counts of the node's children reach one level deeper),
// through a fourth: the core's chain then passes through a file once per four levels.
// The root instead writes no children at all: it records which points it kept and how many
// of the others each child has up to each piece, and its children are read again from the
// source. Its pass therefore reads the positions alone and converts whole only the points it
// keeps (a point is converted whole once, as in a build held in memory).
#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>

#include "cloudstore/build_crew.h"
#include "cloudstore/build_pass_shape.h"

namespace tolm::obuild {

namespace {

constexpr uint64_t kFreeSlot = std::numeric_limits<uint64_t>::max();
constexpr int kTallies = 4;
constexpr int kShardBits = 5, kShards = 1 << kShardBits;
constexpr uint64_t kShardsStopped = std::numeric_limits<uint64_t>::max();

// Cells of one 64-bit word of the taken-cell bits fall in one shard.
inline uint32_t shardOf(uint32_t cell) {
    return ((cell >> 6) * 2654435761u) >> (32 - kShardBits);
}

// Where the ordered step placed one piece: the points of each way and their index in its file
// (in the output spool for kKept).
struct PiecePlan {
    uint64_t count[kWays] = {};
    uint64_t at[kWays] = {};
};

}  // namespace

struct StreamScratch {
    BuildPoint* pts = nullptr;
    PackedPos* pos = nullptr;  // the positions alone, where the input reads them so
    BuildPoint* sorted = nullptr;
    uint8_t* packed = nullptr;  // a piece's points for the children's files (FileRecord)
    uint32_t* cells = nullptr;
    uint32_t* order = nullptr;  // the piece's point indices grouped by shard
    uint32_t* deeper = nullptr;  // indices of the points tested in the second lattice, or kept
    uint8_t* octs = nullptr;     // each point's way
    uint8_t* inner = nullptr;    // its octant in the node its way leads to
    std::vector<uint32_t> tally;  // a piece's points by way and octants
    std::vector<uint32_t> tally3;  // and those of the ways to children by three octants
    SplitBuffers out;
    ConvertScratch raw;
    Scratch<BuildPoint> ptsMem, sortedMem;
    Scratch<PackedPos> posMem;
    Scratch<uint32_t> cellsMem, orderMem, deeperMem;
    Scratch<uint8_t> octsMem, innerMem, outMem, packedMem;
    void useRegion(BuildRegion* r) {
        raw.useRegion(r);
        ptsMem.region = sortedMem.region = posMem.region = r;
        cellsMem.region = orderMem.region = deeperMem.region = r;
        octsMem.region = innerMem.region = outMem.region = packedMem.region = r;
    }
    void size(uint64_t k, bool leaf, bool positions, const SideSet& sides) {
        pts = ptsMem.get(k);
        pos = positions ? posMem.get(k) : nullptr;
        sorted = leaf ? nullptr : sortedMem.get(k);
        packed = leaf ? nullptr : packedMem.get(static_cast<size_t>(k * sizeof(BuildPoint)));
        cells = leaf ? nullptr : cellsMem.get(k);
        order = leaf ? nullptr : orderMem.get(k);
        deeper = leaf ? nullptr : deeperMem.get(k);
        octs = leaf ? nullptr : octsMem.get(k);
        inner = leaf ? nullptr : innerMem.get(k);
        out.carve(outMem.get(static_cast<size_t>((16 + sideBytes(sides)) * k)), static_cast<size_t>(k), sides);
    }
};

StreamPool::StreamPool() = default;
StreamPool::~StreamPool() = default;

void growStreamPool(StreamPool& pool, int threads) {
    while (pool.threads.size() < static_cast<size_t>(threads)) {
        pool.threads.push_back(std::make_unique<StreamScratch>());
        pool.threads.back()->useRegion(pool.region);
    }
}

ConvertScratch& poolConvertScratch(StreamPool& pool, int w) {
    return pool.threads[static_cast<size_t>(w)]->raw;
}

void clearStreamPool(StreamPool& pool) {
    pool.threads.clear();
    if (pool.region) pool.region->reset();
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

// Taken-cell bits tested in input order: the shard turns pass from piece to piece.
struct Lattice {
    std::vector<uint64_t> taken;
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
    void stop() {
        for (std::atomic<uint64_t>& n : shardNext) {
            n.store(kShardsStopped, std::memory_order_release);
            n.notify_all();
        }
    }
};

struct StreamState {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Slot> slots;
    uint64_t nextPiece = 0;
    fio::Fd fd[kWays];  // the files of the ways other than kKept, opened by the ordered step
    std::string path[kWays];
    Lattice node;      // the streamed node's cells
    Lattice children;  // the cells of the children built in the same pass, one after the other
    Lattice grandchildren;  // and of the grandchildren
    Lattice greats;         // and of their children
    // Points of each task-making way by octant in its node and in that child (Task::byOctants),
    // and of the ways to children by one octant more (Task::byOctants3).
    uint64_t byOctants[kWays][64] = {};
    uint64_t byOctants3[8][512] = {};

    void stopShards() {
        node.stop();
        children.stop();
        grandchildren.stop();
        greats.stop();
    }
};

// The first-come test of one piece in one lattice, over the points `which` (the first m when
// null), whose cells are in b.cells: a point whose cell is still free takes it and its way
// becomes kept(way). The points are grouped by shard in input order and each shard's turn
// comes after the previous piece's, so the result is the one a single pass in input order gives.
template <class Kept>
bool takeCells(Lattice& lattice, WorkerBuffers& b, uint64_t piece, const uint32_t* which, uint32_t m,
               Kept kept) {
    auto point = [&](uint32_t j) { return which ? which[j] : j; };
    uint32_t start[kShards + 1] = {};
    for (uint32_t j = 0; j < m; ++j) ++start[shardOf(b.cells[point(j)]) + 1];
    for (int h = 0; h < kShards; ++h) start[h + 1] += start[h];
    uint32_t pos[kShards];
    std::copy(start, start + kShards, pos);
    for (uint32_t j = 0; j < m; ++j) {
        const uint32_t i = point(j);
        b.order[pos[shardOf(b.cells[i])]++] = i;
    }
    uint64_t* bits = lattice.taken.data();
    for (int h = 0; h < kShards; ++h) {
        if (!lattice.waitTurn(h, piece)) return false;
        for (uint32_t k = start[h]; k < start[h + 1]; ++k) {
            const uint32_t i = b.order[k], cell = b.cells[i];
            uint64_t& w = bits[cell >> 6];
            const uint64_t mask = 1ull << (cell & 63);
            if (!(w & mask)) {
                w |= mask;
                b.octs[i] = kept(b.octs[i]);
            }
        }
        lattice.passTurn(h, piece);
    }
    return true;
}

// Writes the kept points and the routed points of a piece (the kept ones already in b.sorted
// when keptSorted).
bool routePiece(WorkerBuffers& b, uint64_t n, const PiecePlan& plan, bool leaf, bool writeChildren, bool keptSorted,
                Spool& out, const StreamState& st) {
    const BuildPoint* kept = b.pts;
    const uint64_t keptCount = leaf ? n : plan.count[kKept];
    if (keptSorted) {
        kept = b.sorted;
    } else if (!leaf && !writeChildren) {
        uint64_t k = 0;
        for (uint64_t i = 0; i < n; ++i)
            if (b.octs[i] == kKept) b.sorted[k++] = b.pts[i];
        kept = b.sorted;
    } else if (!leaf) {
        // Counting sort by way, keeping the input order within each: the kept points whole,
        // the others packed for their files.
        const FileRecord file(out.sides);
        const uint64_t w = file.bytes();
        uint64_t pos[kWays];
        uint64_t p = 0;
        for (int d = 0; d < kWays; ++d) {
            if (d == kKept) continue;
            pos[d] = p;
            p += plan.count[d];
        }
        uint64_t k = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t d = b.octs[i];
            if (d == kKept) b.sorted[k++] = b.pts[i];
            else file.pack(b.pts[i], b.packed + w * pos[d]++);
        }
        kept = b.sorted;
        uint64_t start = 0;
        for (int d = 0; d < kWays; ++d) {
            if (d == kKept || plan.count[d] == 0) continue;
            if (!fio::pwriteFull(st.fd[d].fd, b.packed + w * start, plan.count[d] * w, plan.at[d] * w)) return false;
            start += plan.count[d];
        }
    }
    if (keptCount == 0) return true;
    const size_t k = static_cast<size_t>(keptCount);
    const uint64_t keptAt = plan.at[kKept];
    splitPoints(kept, k, b.out);
    return writeSplit(out, b.out, k, keptAt);
}

// Copies points [first, first + n) of a node's file (FileRecord) into the output spool at `to`.
bool copyToSpool(int from, uint64_t first, uint64_t n, WorkerBuffers& b, Spool& out, uint64_t to) {
    const FileRecord file(out.sides);
    const size_t w = file.bytes(), bytes = static_cast<size_t>(n) * w;
    if (fio::preadFull(from, b.packed, bytes, first * w) != bytes) return false;
    const size_t k = static_cast<size_t>(n);
    for (size_t i = 0; i < k; ++i) file.unpack(b.packed + w * i, b.pts[i]);
    splitPoints(b.pts, k, b.out);
    return writeSplit(out, b.out, k, to);
}

}  // namespace

bool streamNode(const NodeBox& box, uint64_t count, const uint64_t* byOctants, const uint64_t* byOctants3,
                StreamInput& input, const Settings& s, StreamPool& pool, Spool& out, uint64_t& outCount,
                std::vector<NodeRecord>& records, std::vector<Task>& children, Failure& fail, Progress& progress,
                float fromFraction, float toFraction, ChildrenInInput* inInput) {
    const bool leaf = isLeaf(box, count, s);
    const Split split(box, s.res);
    const uint64_t K = s.chunk;
    const uint64_t pieces = (count + K - 1) / K;
    const platform::ThreadShare share(static_cast<size_t>(std::max(1, s.threads)));
    const int T = static_cast<int>(share.threads());
    StreamState st;
    // Helpers may join: pieces in flight for the wave's threads.
    st.slots.resize(static_cast<size_t>(2 * std::max(T, s.crew ? s.crew->threads : 0)));

    const PassShape shape =
        shapePass(box, leaf, inInput ? nullptr : byOctants, inInput ? nullptr : byOctants3, s, st.path);
    const auto& childOf = shape.childOf;
    const auto& grandOf = shape.grandOf;
    const auto& greatOf = shape.greatOf;
    const auto& cellsPer = shape.cellsPer;
    const auto& deep = shape.deep;
    const auto& deepBase = shape.deepBase;
    const auto& deepCount = shape.deepCount;
    const auto& grandSlot = shape.grandSlot;
    const auto& slotGrand = shape.slotGrand;
    const auto& grandCount = shape.grandCount;
    const auto& childSplit = shape.childSplit;
    const auto& grandSplit = shape.grandSplit;
    const auto& greatSplit = shape.greatSplit;
    const auto& greatSlot = shape.greatSlot;
    const auto& greatCount = shape.greatCount;
    const auto& greatestSplit = shape.greatestSplit;
    const auto& centreBelow = shape.centreBelow;
    const auto& centreBelow2 = shape.centreBelow2;
    const auto& lowCentre = shape.lowCentre;
    const auto& highCentre = shape.highCentre;
    if (inInput) {
        inInput->input = &input;
        inInput->box = box;
        inInput->res = s.res;
        inInput->count = count;
        inInput->piece = K;
        inInput->ways.assign(static_cast<size_t>((count + 1) / 2), 0);
        inInput->before.assign(static_cast<size_t>((pieces + 1) * 8), 0);
    }

    // A node whose children are read again from its input needs the whole records only of
    // the points it keeps, where the input can read positions alone.
    const bool positions = inInput && !leaf && input.readsPositions();
    // A piece's points found their cell and way in the node (and in the children built in the
    // same pass), counted by way and by octant in their child; false once the node has failed.
    auto classify = [&](WorkerBuffers& b, uint64_t piece, uint64_t first, uint64_t n, const auto* pts,
                        PiecePlan& plan, std::vector<std::array<uint64_t, 64>>& counted,
                        std::vector<std::array<uint64_t, 512>>& counted3) {
        for (uint64_t i = 0; i < n; ++i) {
            const auto& p = pts[i];
            b.cells[i] = split.cell(p);
            const bool hx = p.x >= split.centre[0], hy = p.y >= split.centre[1], hz = p.z >= split.centre[2];
            b.octs[i] = static_cast<uint8_t>((hx ? 1 : 0) + (hy ? 2 : 0) + (hz ? 4 : 0));
            b.inner[i] = static_cast<uint8_t>((p.x >= (hx ? highCentre[0] : lowCentre[0]) ? 1 : 0) +
                                              (p.y >= (hy ? highCentre[1] : lowCentre[1]) ? 2 : 0) +
                                              (p.z >= (hz ? highCentre[2] : lowCentre[2]) ? 4 : 0));
        }
        if (!takeCells(st.node, b, piece, nullptr, static_cast<uint32_t>(n),
                       [](uint8_t) { return kKept; }))
            return false;
        // The points of b.deeper[0, passed) on a way of a node built here one level down (ways from
        // .. fromKept, its node's slot in slot), moved on to their way below it (to + 8 x slot +
        // octant), in the same order; their count.
        auto passOn = [&](uint32_t passed, uint8_t from, uint8_t fromKept, const auto& slot, const auto& splitOf,
                          const auto& nextSplit, uint8_t to) {
            uint32_t kept = 0;
            for (uint32_t j = 0; j < passed; ++j) {
                const uint32_t i = b.deeper[j];
                const uint8_t w = b.octs[i];
                if (w < from || w >= fromKept || slot[w - from] < 0) continue;
                const int g = w - from, k = 8 * slot[g] + b.inner[i];
                b.octs[i] = static_cast<uint8_t>(to + k);
                b.inner[i] = nextSplit[static_cast<size_t>(k)].octant(pts[i]);
                b.cells[i] = static_cast<uint32_t>(slot[g] * cellsPer) + splitOf[static_cast<size_t>(g)].cell(pts[i]);
                b.deeper[kept++] = i;
            }
            return kept;
        };
        if (deepCount > 0) {
            uint32_t m = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t o = b.octs[i];
                if (o >= 8 || !deep[o]) continue;
                const Split& c = childSplit[o];
                const int g = 8 * o + b.inner[i];
                b.octs[i] = static_cast<uint8_t>(kGrandchild + g);
                b.inner[i] = grandSplit[static_cast<size_t>(g)].octant(pts[i]);
                b.cells[i] = deepBase[o] + c.cell(pts[i]);
                b.deeper[m++] = i;
            }
            if (!takeCells(st.children, b, piece, b.deeper, m, [](uint8_t way) {
                    return static_cast<uint8_t>(kChildKept + (way - kGrandchild) / 8);
                }))
                return false;
            if (grandCount > 0) {
                // The points the children passed on to a grandchild built here, in the same order.
                const uint32_t m2 = passOn(m, kGrandchild, kGrandKept, grandSlot, grandSplit, greatSplit, kGreat);
                if (!takeCells(st.grandchildren, b, piece, b.deeper, m2, [](uint8_t way) {
                        return static_cast<uint8_t>(kGrandKept + (way - kGreat) / 8);
                    }))
                    return false;
                if (greatCount > 0) {
                    // And those the grandchildren passed on to a child built here.
                    const uint32_t m3 =
                        passOn(m2, kGreat, kGreatKept, greatSlot, greatSplit, greatestSplit, kGreatest);
                    if (!takeCells(st.greats, b, piece, b.deeper, m3, [](uint8_t way) {
                            return static_cast<uint8_t>(kGreatKept + (way - kGreatest) / 8);
                        }))
                        return false;
                }
            }
        }
        if (inInput) {
            static_assert(kKept == ChildrenInInput::kKeptWay);
            ChildrenInInput::putWays(inInput->ways.data(), first, n, b.octs);
        }
        // Counted in tallies taken in turn: consecutive points mostly go the same way, and the
        // increments of one tally would each wait for the one before. A point of a task-making
        // way counts by its octant in the way's node and in that octant's child.
        // A point of a way to a child counts by one octant more.
        std::vector<uint32_t>& tally = b.tally;
        std::vector<uint32_t>& tally3 = b.tally3;
        tally.assign(static_cast<size_t>(kTallies) * kWays * 64, 0);
        tally3.assign(static_cast<size_t>(kTallies) * 8 * 512, 0);
        auto side = [](const auto& p, const std::array<float, 3>& c) {
            return (p.x >= c[0] ? 1u : 0u) + (p.y >= c[1] ? 2u : 0u) + (p.z >= c[2] ? 4u : 0u);
        };
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t d = b.octs[i], o = b.inner[i];
            uint32_t below = 0;
            if (makesTask(d)) below = side(pts[i], centreBelow[static_cast<size_t>(d * 8 + o)]);
            ++tally[static_cast<size_t>((i % kTallies) * kWays * 64 + d * 64u + o * 8u + below)];
            if (d < 8) {
                const uint32_t g = o * 8u + below;
                const uint32_t c = side(pts[i], centreBelow2[static_cast<size_t>(d * 64u + g)]);
                ++tally3[static_cast<size_t>((i % kTallies) * 8 * 512 + d * 512u + g * 8u + c)];
            }
        }
        for (int d = 0; d < kWays; ++d)
            for (int k = 0; k < 64; ++k) {
                uint64_t c = 0;
                for (int t = 0; t < kTallies; ++t) c += tally[static_cast<size_t>((t * kWays + d) * 64 + k)];
                plan.count[d] += c;
                if (makesTask(d)) counted[d][k] += c;
            }
        for (int d = 0; d < 8; ++d)
            for (int k = 0; k < 512; ++k)
                for (int t = 0; t < kTallies; ++t)
                    counted3[d][k] += tally3[static_cast<size_t>((t * 8 + d) * 512 + k)];
        if (inInput)
            std::copy(plan.count, plan.count + 8, &inInput->before[static_cast<size_t>((piece + 1) * 8)]);
        return true;
    };

    growStreamPool(pool, T);
    // One worker's pieces (with its own buffers: a helper's come from its lane), until all are
    // taken; the pieces it streamed.
    auto workOn = [&](WorkerBuffers& b) -> uint64_t {
        uint64_t streamed = 0;
        b.size(K, leaf, positions, out.sides);
        std::vector<std::array<uint64_t, 64>> counted(kWays);
        std::vector<std::array<uint64_t, 512>> counted3(8);
        while (true) {
            uint64_t piece;
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                st.cv.wait(lock, [&] {
                    return fail.any() || st.nextPiece >= pieces ||
                           st.slots[st.nextPiece % st.slots.size()].piece == kFreeSlot;
                });
                if (fail.any()) return streamed;
                if (st.nextPiece >= pieces) break;
                piece = st.nextPiece++;
                ++streamed;
                slot = &st.slots[piece % st.slots.size()];
                slot->piece = piece;
                slot->ready = slot->ordered = false;
            }
            const uint64_t first = piece * K, n = std::min(K, count - first);
            std::string why;
            const bool got = positions ? input.readPositions(first, n, b.pos, b.raw, &why)
                                       : input.read(first, n, b.pts, b.raw, &why);
            if (!got) {
                fail.set(why);
                return streamed;
            }
            PiecePlan plan;
            if (!leaf) {
                if (!(positions ? classify(b, piece, first, n, b.pos, plan, counted, counted3)
                                : classify(b, piece, first, n, b.pts, plan, counted, counted3)))
                    return streamed;
                if (positions) {
                    // Only the points the node keeps are converted whole.
                    uint32_t m = 0;
                    for (uint32_t i = 0; i < n; ++i) {
                        b.deeper[m] = i;
                        m += b.octs[i] == kKept ? 1 : 0;
                    }
                    if (!input.readChosen(first, b.deeper, m, b.sorted, b.raw, &why)) {
                        fail.set(why);
                        return streamed;
                    }
                }
            } else {
                plan.count[kKept] = n;
            }
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                slot->plan = plan;
                slot->n = n;
                slot->buffers = &b;
                slot->ready = true;
                st.cv.notify_all();
                st.cv.wait(lock, [&] { return fail.any() || slot->ordered; });
                if (fail.any()) return streamed;
                plan = slot->plan;
                slot->piece = kFreeSlot;
                st.cv.notify_all();
            }
            errno = 0;  // a short read sets none
            if (!routePiece(b, n, plan, leaf, !inInput, positions, out, st)) {
                fail.set(fileFailure("cannot write temp file in " + s.tmpDir, errno));
                return streamed;
            }
        }
        std::lock_guard<std::mutex> lock(st.mutex);
        for (int d = 0; d < kWays; ++d)
            for (int k = 0; k < 64; ++k)
                st.byOctants[d][k] += counted[static_cast<size_t>(d)][static_cast<size_t>(k)];
        for (int d = 0; d < 8; ++d)
            for (int k = 0; k < 512; ++k)
                st.byOctants3[d][k] += counted3[static_cast<size_t>(d)][static_cast<size_t>(k)];
        return streamed;
    };
    auto worker = [&](int w) {
        WorkerBuffers& b = *pool.threads[static_cast<size_t>(w)];
        workOn(b);
        if (s.crew && !fail.any()) helpCrew(*s.crew, b);
    };

    // The ordered step, on the calling thread.
    if (!leaf) st.node.taken.assign((cellsPer + 63) / 64, 0);
    if (deepCount > 0) st.children.taken.assign((deepCount * cellsPer + 63) / 64, 0);
    if (grandCount > 0)
        st.grandchildren.taken.assign((static_cast<uint64_t>(grandCount) * cellsPer + 63) / 64, 0);
    if (greatCount > 0) st.greats.taken.assign((static_cast<uint64_t>(greatCount) * cellsPer + 63) / 64, 0);
    uint64_t total[kWays] = {};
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
            for (int d = 0; d < kWays; ++d) {
                plan.at[d] = d == kKept ? outCount + total[d] : total[d];
                total[d] += plan.count[d];
                if (d != kKept && plan.count[d] > 0 && !inInput && !st.fd[d].ok()) {
                    st.fd[d] = fio::openWrite(st.path[d]);
                    if (!st.fd[d].ok()) {
                        fail.set(fileFailure("cannot write temp file: " + st.path[d], errno));
                        std::lock_guard<std::mutex> lock(st.mutex);
                        st.cv.notify_all();
                        return;
                    }
                }
            }
            progress.written += plan.count[kKept];
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                slot->plan = plan;
                slot->ordered = true;
                st.cv.notify_all();
            }
            input.passed(std::min(count, (piece + 1) * K));
            auto now = std::chrono::steady_clock::now();
            if (now - lastReport > std::chrono::milliseconds(100)) {
                lastReport = now;
                progress.report(fromFraction + (toFraction - fromFraction) * static_cast<float>(piece) /
                                                   static_cast<float>(pieces),
                                fromFraction < 0.35f ? "Converting points..." : "Building tree...");
            }
        }
    };

    // Others' workers may help once the lattices are there.
    StreamCrew::Stream crewed;
    crewed.work = [&](WorkerBuffers& b) -> uint64_t {
        try {
            return workOn(b);
        } catch (const std::bad_alloc&) {
            fail.set("out of memory");
        } catch (const std::exception& e) {
            fail.set(e.what());
        }
        st.stopShards();
        std::lock_guard<std::mutex> lock(st.mutex);
        st.cv.notify_all();
        return 0;
    };
    crewed.piecesLeft = [&] {
        std::lock_guard<std::mutex> lock(st.mutex);
        return pieces - std::min(st.nextPiece, pieces);
    };
    CrewMember member(s.crew, crewed, T);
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
    member.leave();  // the helpers' counts are in st
    if (fail.any()) return false;
    for (fio::Fd& f : st.fd) f.reset();

    if (inInput) inInput->sumBefore();
    auto makeTask = [&](const NodeBox& b, int way) {
        Task t;
        t.box = b;
        t.count = total[way];
        if (inInput) {
            t.parent = inInput;
            t.octant = way;
        } else {
            t.file = st.path[way];
        }
        t.counted = true;
        std::copy(st.byOctants[way], st.byOctants[way] + 64, t.byOctants);
        t.counted3 = way < 8;
        if (way < 8) std::copy(st.byOctants3[way], st.byOctants3[way] + 512, t.byOctants3);
        children.push_back(std::move(t));
    };
    struct KeptFile {
        fio::Fd fd;
        uint64_t count, at;  // points, and where they go in the output spool
    };
    std::vector<KeptFile> keptFiles;
    // A node built in this pass, its points kept on the way keptWay: its record, and its kept
    // points queued for the output spool after those before it (false when its file is lost).
    auto builtRecord = [&](const NodeBox& b, int keptWay) {
        NodeRecord r;
        r.box = b;
        r.count = total[keptWay];
        r.first = outCount;
        r.spool = out.id;
        return r;
    };
    auto keepBuilt = [&](const NodeRecord& r, int keptWay) {
        keptFiles.push_back({fio::openRead(st.path[keptWay]), r.count, outCount});
        if (!keptFiles.back().fd.ok()) {
            fail.set("cannot read temp file: " + st.path[keptWay]);
            return false;
        }
        outCount += r.count;
        progress.written += r.count;
        records.push_back(r);
        return true;
    };
    NodeRecord rec;
    rec.box = box;
    rec.count = total[kKept];
    rec.first = outCount;
    rec.spool = out.id;
    outCount += total[kKept];
    for (int o = 0; o < 8; ++o) {
        if (!deep[o]) {
            if (total[o] == 0) continue;
            rec.childMask |= static_cast<uint8_t>(1u << o);
            makeTask(childOf[o], o);
            continue;
        }
        // A child built in this pass: its kept points join the output spool after this node's.
        NodeRecord child = builtRecord(childOf[o], kChildKept + o);
        for (int g = 0; g < 8; ++g) {
            const int d = 8 * o + g;
            if (grandSlot[d] >= 0) {  // built in this pass (certainly holds points)
                child.childMask |= static_cast<uint8_t>(1u << g);
                continue;
            }
            if (total[kGrandchild + d] == 0) continue;
            child.childMask |= static_cast<uint8_t>(1u << g);
            makeTask(grandOf[d], kGrandchild + d);
        }
        if (child.count == 0) continue;  // no point reached it
        rec.childMask |= static_cast<uint8_t>(1u << o);
        if (!keepBuilt(child, kChildKept + o)) return false;
    }
    // The grandchildren built in this pass likewise, after the children.
    for (int k = 0; k < grandCount; ++k) {
        NodeRecord grand = builtRecord(grandOf[slotGrand[k]], kGrandKept + k);
        for (int g = 0; g < 8; ++g) {
            if (greatSlot[8 * k + g] >= 0) {  // built in this pass (certainly holds points)
                grand.childMask |= static_cast<uint8_t>(1u << g);
                continue;
            }
            if (total[kGreat + 8 * k + g] == 0) continue;
            grand.childMask |= static_cast<uint8_t>(1u << g);
            makeTask(greatOf[8 * k + g], kGreat + 8 * k + g);
        }
        if (!keepBuilt(grand, kGrandKept + k)) return false;
    }
    // And their children built in this pass, after them.
    for (int j = 0; j < greatCount; ++j) {
        NodeRecord great = builtRecord(greatOf[shape.slotGreat[j]], kGreatKept + j);
        for (int g = 0; g < 8; ++g) {
            if (total[kGreatest + 8 * j + g] == 0) continue;
            great.childMask |= static_cast<uint8_t>(1u << g);
            makeTask(shape.greatestOf[8 * j + g], kGreatest + 8 * j + g);
        }
        if (!keepBuilt(great, kGreatKept + j)) return false;
    }
    // The kept points of the children built in this pass join the output spool after this
    // node's, piece by piece on every thread.
    std::vector<std::pair<size_t, uint64_t>> copies;  // file, first point
    for (size_t f = 0; f < keptFiles.size(); ++f)
        for (uint64_t first = 0; first < keptFiles[f].count; first += K) copies.emplace_back(f, first);
    std::atomic<size_t> nextCopy{0};
    onThreads(T, fail, [&](int w) {
        // Sized for the copy: a thread that helped a leaf's stream since has its buffers sized
        // for that one (nothing to pack there, so no room to read a file's records into).
        WorkerBuffers& b = *pool.threads[static_cast<size_t>(w)];
        b.size(K, false, false, out.sides);
        for (size_t c; !fail.any() && (c = nextCopy++) < copies.size();) {
            const KeptFile& k = keptFiles[copies[c].first];
            const uint64_t first = copies[c].second, n = std::min(K, k.count - first);
            errno = 0;
            if (!copyToSpool(k.fd.fd, first, n, b, out, k.at + first))
                return fail.set(fileFailure("cannot write temp file in " + s.tmpDir, errno));
        }
    });
    if (fail.any()) return false;
    for (int o = 0; o < 8; ++o)
        if (deep[o]) ::unlink(st.path[kChildKept + o].c_str());
    for (int k = 0; k < grandCount; ++k) ::unlink(st.path[kGrandKept + k].c_str());
    for (int j = 0; j < greatCount; ++j) ::unlink(st.path[kGreatKept + j].c_str());
    records.push_back(rec);
    return true;
}

}  // namespace tolm::obuild

/*
 * Tallies a root node's points while worker threads read them in any order, then turns the tally
 * into the root's record, its kept points and its children's tasks. Workers call add with their
 * own counts and meet only in the table of least keys per cell and in the packed ways. Once every
 * point has been added and the workers are done, finish sums the counts, takes the kept points out
 * of them, and hands the ways to inInput, through which the children are read. It uses up the
 * tally, so it can run only once.
 */
#include "cloudstore/build_root_tally.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace tolm::obuild {

namespace {

// A cell's key: the record number above the payload bits, so the least key is its first point's.
// The payload: the point's octant, its octants one and two levels below (as Task::byOctants
// counts them), and one more (Task::byOctants3).
constexpr int kPayloadBits = 12;
// Record numbers below 2^52 shifted up by 12 bits still fit 64, so no high bit is lost and keys
// compare by record.
static_assert(RootTally::kMostPoints <= 1ull << (64 - kPayloadBits));
// The greatest value marks an empty cell, so taking the minimum needs no special case for a cell's
// first key.
constexpr uint64_t kNoPoint = std::numeric_limits<uint64_t>::max();
// A run of kept points read from the source in one read holds no gap wider than this.
constexpr uint64_t kKeptRunGap = 64;

// A point on a centre plane belongs to the upper side. For example (5, 1, 9) against centre (4, 4,
// 4) gives 1 + 0 + 4 = 5.
inline uint32_t sideOf(const PackedPos& p, const std::array<float, 3>& c) {
    return (p.x >= c[0] ? 1u : 0u) + (p.y >= c[1] ? 2u : 0u) + (p.z >= c[2] ? 4u : 0u);
}

// Two ways share a byte, the even record in the low half: record 7 is the high half of byte 3. The
// byte is read and written back without a lock, so two threads must not set neighbouring records
// at once.
void setWay(std::vector<uint8_t>& ways, uint64_t i, uint8_t way) {
    uint8_t& b = ways[static_cast<size_t>(i >> 1)];
    const int shift = static_cast<int>(i & 1) * 4;
    b = static_cast<uint8_t>((b & ~(15 << shift)) | (way << shift));
}

}  // namespace

RootTally::RootTally(const NodeBox& box, const Settings& s, uint64_t count, const double origin[3])
    : box_(box), split_(box, s.res), count_(count) {
    std::string unused[kWays];
    // Passed as no leaf, because a leaf's shape lacks the splits and centre tables add needs;
    // without counts no deeper node is chosen, and the paths are not used.
    shape_ = shapePass(box, false, nullptr, nullptr, s, unused);
    std::copy(origin, origin + 3, origin_);
    first_ = std::make_unique<std::atomic<uint64_t>[]>(static_cast<size_t>(shape_.cellsPer));
    for (uint64_t c = 0; c < shape_.cellsPer; ++c) first_[c].store(kNoPoint, std::memory_order_relaxed);
    counts_.resize(static_cast<size_t>(std::max(1, s.threads)));
    // One bit per cell, rounded up to whole words: 100 cells take two.
    for (Counts& c : counts_) c.seen.assign(static_cast<size_t>((shape_.cellsPer + 63) / 64), 0);
    ways_.assign(static_cast<size_t>((count + 1) / 2), 0);
}

// Finds each point's octant at four levels in turn (d, o, below, c), each test using the centre
// the previous ones picked. Two calls at once must not share w, since the worker's counts and
// buffers have no lock.
void RootTally::add(int w, uint64_t first, uint64_t n, const PackedPos* pos) {
    added_ += n;
    Counts& counts = counts_[static_cast<size_t>(w)];
    const PassShape& sh = shape_;
    counts.octs.resize(static_cast<size_t>(n));
    uint8_t* octs = counts.octs.data();
    for (uint64_t i = 0; i < n; ++i) {
        const PackedPos& p = pos[i];
        const bool hx = p.x >= split_.centre[0], hy = p.y >= split_.centre[1], hz = p.z >= split_.centre[2];
        const uint32_t d = (hx ? 1u : 0u) + (hy ? 2u : 0u) + (hz ? 4u : 0u);
        const uint32_t o = (p.x >= (hx ? sh.highCentre[0] : sh.lowCentre[0]) ? 1u : 0u) +
                           (p.y >= (hy ? sh.highCentre[1] : sh.lowCentre[1]) ? 2u : 0u) +
                           (p.z >= (hz ? sh.highCentre[2] : sh.lowCentre[2]) ? 4u : 0u);
        const uint32_t below = sideOf(p, sh.centreBelow[d * 8 + o]);
        const uint32_t g = o * 8 + below;
        const uint32_t c = sideOf(p, sh.centreBelow2[d * 64 + g]);
        ++counts.byOctants[d][g];
        ++counts.byOctants3[d][g * 8 + c];
        octs[i] = static_cast<uint8_t>(d);
        // Record 5 with d = 3, g = 21 and c = 6 gives 20480 + 3 + 168 + 3072 = 23723; finish takes
        // the same bits apart again.
        const uint64_t key = ((first + i) << kPayloadBits) | d | (g << 3) | (c << 9);
        // A worker reads its records in order: only its first point of a cell may be the cell's first.
        const uint32_t at = split_.cell(p);
        uint64_t& seen = counts.seen[at >> 6];
        // Later points of the cell have greater keys and could not win, so the shared table is
        // left alone.
        if (seen & (1ull << (at & 63))) continue;
        seen |= 1ull << (at & 63);
        std::atomic<uint64_t>& cell = first_[at];
        // A failed exchange reloads was, so the loop ends once this key is stored or a smaller one
        // is found. Relaxed order is enough, as the key carries all that is known of the point.
        for (uint64_t was = cell.load(std::memory_order_relaxed);
             key < was && !cell.compare_exchange_weak(was, key, std::memory_order_relaxed);) {
        }
    }
    // Every point is first marked with its child's octant; finish overwrites the marks of those
    // the root keeps.
    ChildrenInInput::putWays(ways_.data(), first, n, octs);
}

// On failure outCount, records and children are as they were, but the tally is spent and inInput
// already filled.
bool RootTally::finish(StreamInput& in, StreamPool& pool, const Settings& s, Spool& out, uint64_t& outCount,
                       std::vector<NodeRecord>& records, std::vector<Task>& children, ChildrenInInput& inInput,
                       Progress& progress, Failure& fail) {
    Counts all;
    for (const Counts& c : counts_)
        for (int d = 0; d < 8; ++d) {
            for (int k = 0; k < 64; ++k) all.byOctants[d][k] += c.byOctants[d][k];
            for (int k = 0; k < 512; ++k) all.byOctants3[d][k] += c.byOctants3[d][k];
        }
    std::vector<uint64_t> kept;  // the records the root keeps, in the source's order
    for (uint64_t c = 0; c < shape_.cellsPer; ++c) {
        const uint64_t key = first_[c].load(std::memory_order_relaxed);
        if (key == kNoPoint) continue;
        kept.push_back(key);
        const uint32_t d = key & 7, g = (key >> 3) & 63, k = (key >> 9) & 7;
        // The tasks' counts must cover only the points passed on, and add counted the kept ones
        // too.
        --all.byOctants[d][g];
        --all.byOctants3[d][g * 8 + k];
    }
    first_.reset();
    // Cells were visited in cell order; with the record number in the high bits, sorting the keys
    // sorts by record.
    std::sort(kept.begin(), kept.end());
    for (uint64_t& k : kept) {
        k >>= kPayloadBits;
        setWay(ways_, k, ChildrenInInput::kKeptWay);
    }

    // The children's points before each piece, as the stream counts them.
    const uint64_t K = s.chunk, pieces = (count_ + K - 1) / K;
    inInput.input = &in;
    inInput.box = box_;
    inInput.res = s.res;
    inInput.count = count_;
    inInput.piece = K;
    inInput.ways = std::move(ways_);
    // Piece p is counted in row p + 1 and row 0 stays zero, so summing down the rows gives the
    // points before each piece and, in the last row, the totals. For example 250 points in pieces
    // of 100 make three pieces and four rows.
    inInput.before.assign(static_cast<size_t>((pieces + 1) * 8), 0);
    std::atomic<uint64_t> nextPiece{0};
    onThreads(s.threads, fail, [&](int) {
        // Each piece is taken by one thread, which writes only that piece's row, so the plain
        // increments need no lock.
        for (uint64_t p; (p = nextPiece++) < pieces;) {
            uint64_t* n = &inInput.before[static_cast<size_t>((p + 1) * 8)];
            for (uint64_t i = p * K, end = std::min(count_, i + K); i < end; ++i) {
                const uint8_t way = inInput.way(i);
                if (way < 8) ++n[way];
            }
        }
    });
    inInput.sumBefore();

    // The kept points whole, in runs read at once, into the spool after what it holds.
    const uint64_t at0 = outCount;
    growStreamPool(pool, s.threads);
    std::atomic<uint64_t> nextBlock{0};
    onThreads(s.threads, fail, [&](int w) {
        ConvertScratch& scratch = poolConvertScratch(pool, w);
        std::vector<BuildPoint> pts;
        std::vector<uint8_t> split;
        std::vector<uint32_t> which;
        std::string why;
        for (uint64_t b; !fail.any() && (b = nextBlock++) * K < kept.size();) {
            const size_t from = static_cast<size_t>(b * K), to = std::min(kept.size(), from + static_cast<size_t>(K));
            pts.resize(to - from);
            for (size_t r = from; r < to;) {
                // Extends the run while gaps are small and the whole span is at most K records.
                // Kept records 10, 40 and 200 give the run 10 to 40, then a new one at 200, since
                // 160 exceeds the gap allowed.
                size_t e = r + 1;
                while (e < to && kept[e] - kept[e - 1] <= kKeptRunGap && kept[e] - kept[r] < K) ++e;
                which.clear();
                for (size_t j = r; j < e; ++j) which.push_back(static_cast<uint32_t>(kept[j] - kept[r]));
                const uint64_t span = kept[e - 1] + 1 - kept[r];
                // The positions themselves are not wanted, hence the null; the read comes first so
                // that readChosen can pick from the same stretch, with the same start and scratch.
                if (!in.readPositions(kept[r], span, nullptr, scratch, &why) ||
                    !in.readChosen(kept[r], which.data(), which.size(), pts.data() + (r - from), scratch, &why))
                    return fail.set(why);
                r = e;
            }
            split.resize(pts.size() * sizeof(BuildPoint));
            SplitBuffers buf;
            buf.carve(split.data(), pts.size(), out.sides);
            splitPoints(pts.data(), pts.size(), buf);
            // Cleared so that a failed write does not report an error left by an earlier call.
            errno = 0;
            // Blocks finish in any order, but each has its own place after at0, so the spool keeps
            // the source's order.
            if (!writeSplit(out, buf, pts.size(), at0 + from))
                return fail.set(fileFailure("cannot write temp file in " + s.tmpDir, errno));
        }
    });
    if (fail.any()) return false;

    NodeRecord rec;
    rec.box = box_;
    rec.count = kept.size();
    // Taken before outCount moves on, so it is where the blocks above began.
    rec.first = outCount;
    rec.spool = out.id;
    outCount += kept.size();
    progress.written += kept.size();
    for (int o = 0; o < 8; ++o) {
        // The last row holds each child's total; an empty octant gets neither a mask bit nor a
        // task.
        const uint64_t n = inInput.before[pieces * 8 + o];
        if (n == 0) continue;
        rec.childMask |= static_cast<uint8_t>(1u << o);
        Task t;
        t.box = shape_.childOf[o];
        t.count = n;
        // The task holds a pointer, so inInput must stay in place and alive until the children are
        // read, and so must the input it points to.
        t.parent = &inInput;
        t.octant = o;
        t.counted = true;
        std::copy(all.byOctants[o], all.byOctants[o] + 64, t.byOctants);
        t.counted3 = true;
        std::copy(all.byOctants3[o], all.byOctants3[o] + 512, t.byOctants3);
        children.push_back(std::move(t));
    }
    records.push_back(rec);
    return true;
}

}  // namespace tolm::obuild

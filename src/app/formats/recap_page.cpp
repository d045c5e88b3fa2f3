// The page encoder of the ReCap scan writer: in-place octant partitioning, one representative
// a leaf, levels of detail from the first new prefix of each leaf's path.
#include "formats/recap_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_set>

namespace recap {

namespace {

// Millimetres from the page's minimum on one axis. The centre is subtracted as integers, so large
// coordinates lose no digits before the change to double: 500001250 with a centre of 500000000 and
// a page minimum of 1 m gives 250.
double rpRel(const WPt& p, int axis, const double pageMin[3], const int64_t centre[3]) {
    const int64_t v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    return double(v - centre[axis]) - pageMin[axis] * 1000.0;
}

// Two-pointer split of [first, last) on one axis: lower half first; returns the split.
WPt* rpSplit(WPt* first, WPt* last, int axis, double mid, const double pageMin[3], const int64_t centre[3]) {
    WPt* front = first;
    WPt* back = last;
    while (front < back) {
        if (rpRel(*front, axis, pageMin, centre) < mid) {
            ++front;
            continue;
        }
        // *front is already known to be in the upper half, so when back meets it, front is the
        // split. A point exactly on mid counts as upper.
        do {
            --back;
        } while (back > front && rpRel(*back, axis, pageMin, centre) >= mid);
        if (back <= front) break;
        std::swap(*front, *back);
        ++front;
    }
    return front;
}

void rpPut32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Depth first: a node's entry is appended before those of its children, and leaves arrive in
// octant order. The range must not be empty, because a leaf falls back on *first; the recursion
// keeps to this by visiting occupied octants only.
void buildPageOctree(PageEncoder& enc, WPt* first, WPt* last, const double minimum[3], double edge, int32_t depth,
                     int32_t maxDepth, const double pageMin[3], const int64_t centre[3], uint64_t key) {
    const double half = edge / 2;
    // A lone point becomes a leaf at any depth; at maxDepth the points left share one leaf, and
    // those not nearest its centre are dropped.
    if (last - first == 1 || depth >= maxDepth) {
        const WPt* best = first;
        double bestD = INFINITY;
        for (const WPt* p = first; p < last; ++p) {
            double d = 0;
            for (int a = 0; a < 3; ++a) {
                const double e = rpRel(*p, a, pageMin, centre) - (minimum[a] + half);
                d += e * e;
            }
            if (d < bestD) {
                bestD = d;
                best = p;
            }
        }
        enc.leafEntry.push_back(static_cast<uint32_t>(enc.tree.size()));
        // Only the flag for now; encodePage adds the record number once the order is known.
        enc.tree.push_back(kRcsLeafEntry);
        enc.leafDepth.push_back(depth);
        enc.leafKey.push_back(key);
        enc.kept.push_back(*best);
        return;
    }
    // z, then y, then x: the range ends up as octants 0 to 7 in order.
    WPt* bounds[9];
    bounds[0] = first;
    bounds[8] = last;
    bounds[4] = rpSplit(first, last, 2, minimum[2] + half, pageMin, centre);
    for (int zh = 0; zh < 2; ++zh) {
        WPt* a = bounds[4 * zh];
        WPt* b = bounds[4 * zh + 4];
        bounds[4 * zh + 2] = rpSplit(a, b, 1, minimum[1] + half, pageMin, centre);
        for (int yh = 0; yh < 2; ++yh) {
            const int lo = 4 * zh + 2 * yh;
            bounds[lo + 1] = rpSplit(bounds[lo], bounds[lo + 2], 0, minimum[0] + half, pageMin, centre);
        }
    }
    uint32_t mask = 0;
    for (int o = 0; o < 8; ++o)
        if (bounds[o + 1] > bounds[o]) mask |= 1u << o;
    // The occupied octants fill bits 19 to 26, just under the leaf flag in bit 27: octants 0 and 3
    // give a mask of 9.
    enc.tree.push_back(mask << 19);
    if (depth >= 1 && depth <= 33) ++enc.internalPerDepth[depth];
    for (int o = 0; o < 8; ++o) {
        if (!(mask & (1u << o))) continue;
        const double m[3] = {minimum[0] + ((o & 1) ? half : 0), minimum[1] + ((o & 2) ? half : 0),
                             minimum[2] + ((o & 4) ? half : 0)};
        // Three bits a level, the depth 0 octant lowest, so the low 3 * L bits name the cell at
        // depth L: octant 5, then 2, gives 5 + 16 = 21. Depth 20 fills bits 60 to 62; deeper
        // levels leave the key as it is.
        const uint64_t k = depth < 21 ? key | (uint64_t(o) << (3 * depth)) : key;
        buildPageOctree(enc, bounds[o], bounds[o + 1], m, half, depth + 1, maxDepth, pageMin, centre, k);
    }
}

bool encodePage(PageEncoder& enc, const double pageMin[3], const int64_t centre[3]) {
    const size_t n = enc.kept.size();
    std::vector<int32_t> level(n, 0);
    std::unordered_set<uint64_t> seen;
    seen.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = enc.leafKey[i];
        // Every prefix of the path enters the set: a point stands for its cells at all coarser
        // levels, so the next point of such a cell goes one level finer.
        int32_t first = -1;
        // With keys 0 and 8, both at depth 2, the first leaf finds level 0 new; the second shares
        // levels 0 and 1 with it and gets level 2.
        for (int32_t L = 0; L <= enc.leafDepth[i]; ++L) {
            const uint64_t prefix = L >= 18 ? k : (k & ((uint64_t(1) << (3 * L)) - 1));
            if (seen.insert(prefix | (uint64_t(L) << 54)).second && first < 0) first = L;
        }
        level[i] = first < 0 ? enc.leafDepth[i] : first;
        ++enc.recordsPerLevel[std::min(level[i], 33)];
    }
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    auto sortKey = [&](uint32_t i) {
        const int32_t l = std::min(level[i], 21);
        return l >= 21 ? enc.leafKey[i] : (enc.leafKey[i] & ((uint64_t(1) << (3 * l)) - 1));
    };
    // Coarse levels first, then by cell; stable, so equal keys keep the order of the leaves.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (level[a] != level[b]) return level[a] < level[b];
        return sortKey(a) < sortKey(b);
    });
    enc.recordBytes.assign(16 * n, 0);
    for (size_t p = 0; p < n; ++p) {
        const uint32_t i = order[p];
        enc.tree[enc.leafEntry[i]] = kRcsLeafEntry | static_cast<uint32_t>(p);
        const WPt& w = enc.kept[i];
        uint64_t off[3];
        for (int a = 0; a < 3; ++a) {
            const double r = std::llround(rpRel(w, a, pageMin, centre));
            // An offset above 18 bits would run into the next field of the key, so the page is
            // refused; one below 0 becomes 0.
            if (r > double(kRcsMaxOffset)) return false;
            off[a] = r < 0 ? 0 : uint64_t(r);
        }
        const uint64_t key = (uint64_t(w.cls) << 54) | (off[2] << 36) | (off[1] << 18) | off[0];
        uint8_t* rec = enc.recordBytes.data() + 16 * p;
        std::memcpy(rec, &key, 8);
        rec[8] = w.intensity;
        rec[9] = w.blue;
        rec[10] = w.green;
        rec[11] = w.red;
    }
    enc.treeBytes.clear();
    enc.treeBytes.reserve(4 * enc.tree.size());
    // Has to follow the loop above, which puts the record numbers into the leaf entries.
    for (uint32_t t : enc.tree) rpPut32(enc.treeBytes, t);
    enc.recordCount = static_cast<uint32_t>(n);
    return true;
}

}  // namespace recap

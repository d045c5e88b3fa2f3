#include "analysis/kd_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/parallel_for.h"

namespace tolm {

namespace kdbuild {

using Item = KdPoint;

// Where a NaN coordinate is placed: far beyond any real point, yet finite, so that cell
// arithmetic stays finite and such a point never comes near a finite query.
constexpr float kFarAway = 3.0e38f;

// Points beyond the last: a leaf's last four-point read stays inside the arrays.
constexpr size_t kLeafPad = 4;

// The cell a node covers (its splitting planes), not the box of its points.
struct Cell {
    float lo[3], hi[3];
};

// A run waiting to become a subtree: nodes are numbered locally and placed later.
struct Task {
    int begin, end;
    Cell cell;
    int depth;
};

// Quickselect: puts the item of rank (nth - first) on the axis at nth, the smaller ones
// before it and the larger ones after it. The partitions are branch-free (a cyclic
// Lomuto pass), which is what makes the build fast on scan data; equal keys cannot stall it,
// and a run that keeps splitting badly is finished by the library's selection.
void selectNth(Item* first, Item* nth, Item* last, int axis) {
    auto key = [axis](const Item& it) { return it.c[axis]; };
    int budget = 64;
    while (last - first > 16) {
        if (--budget == 0) {
            std::nth_element(first, nth, last,
                             [axis](const Item& a, const Item& b) { return a.c[axis] < b.c[axis]; });
            return;
        }
        // Median of three, or of three medians of three on long runs.
        auto median3 = [&](const Item* a, const Item* b, const Item* c) {
            const float x = key(*a), y = key(*b), z = key(*c);
            return std::max(std::min(x, y), std::min(std::max(x, y), z));
        };
        const ptrdiff_t n = last - first;
        float pivot;
        if (n > 1024) {
            const ptrdiff_t e = n / 8;
            const Item* m = first + n / 2;
            pivot = std::max(
                std::min(median3(first, first + e, first + 2 * e), median3(m - e, m, m + e)),
                std::min(std::max(median3(first, first + e, first + 2 * e), median3(m - e, m, m + e)),
                         median3(last - 1 - 2 * e, last - 1 - e, last - 1)));
        } else {
            pivot = median3(first, first + n / 2, last - 1);
        }
        Item* store = first;
        for (Item* it = first; it != last; ++it) {
            const Item x = *it;
            *it = *store;
            *store = x;
            store += key(x) < pivot ? 1 : 0;
        }
        if (nth < store) {
            last = store;
            continue;
        }
        if (store == first) {
            // The pivot is the run's smallest key: gather its equals on the left.
            for (Item* it = first; it != last; ++it) {
                const Item x = *it;
                *it = *store;
                *store = x;
                store += key(x) <= pivot ? 1 : 0;
            }
            if (nth < store) return;  // nth holds a key equal to the pivot
        }
        first = store;
    }
    // Short runs: insertion sort.
    for (Item* i = first + 1; i < last; ++i) {
        const Item x = *i;
        Item* j = i;
        for (; j > first && key(*(j - 1)) > key(x); --j) *j = *(j - 1);
        *j = x;
    }
}

// Bounding box of a run (minima start at 1e30, maxima at -1e30).
void runBounds(const Item* first, const Item* last, float mn[3], float mx[3]) {
#if defined(__SSE2__)
    __m128 lo = _mm_set1_ps(1e30f), hi = _mm_set1_ps(-1e30f);
    for (const Item* it = first; it != last; ++it) {
        const __m128 v = _mm_loadu_ps(it->c);  // the fourth lane (the index) is ignored
        lo = _mm_min_ps(lo, v);
        hi = _mm_max_ps(hi, v);
    }
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    for (int a = 0; a < 3; ++a) mn[a] = l[a], mx[a] = h[a];
#else
    for (int a = 0; a < 3; ++a) mn[a] = 1e30f, mx[a] = -1e30f;
    for (const Item* it = first; it != last; ++it)
        for (int a = 0; a < 3; ++a) {
            mn[a] = it->c[a] < mn[a] ? it->c[a] : mn[a];
            mx[a] = it->c[a] > mx[a] ? it->c[a] : mx[a];
        }
#endif
}

// Splits a run (sliding midpoint): the axis of the widest cell (among near-equal ones, the
// widest spread of the points), cut at the cell's middle clamped into the points' range,
// three-way partition, and the cut index as near the middle of the run as equal keys allow.
// Cells stay fat, so a k-nearest query crosses few of them on scan data, where points lie on
// surfaces. A run split too often (degenerate data) falls back to the median.
int splitRun(Item* items, const Task& t, int maxDepth, int& axisOut, float& cutOut) {
    float mn[3], mx[3];
    runBounds(items + t.begin, items + t.end, mn, mx);
    const float* lo = t.cell.lo;
    const float* hi = t.cell.hi;
    const float maxSpan = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    int axis = 0;
    float spread = -1.0f;
    for (int a = 0; a < 3; ++a)
        if (hi[a] - lo[a] >= (1.0f - 1e-5f) * maxSpan && mx[a] - mn[a] > spread)
            axis = a, spread = mx[a] - mn[a];
    const int half = t.begin + (t.end - t.begin) / 2;
    axisOut = axis;
    if (t.depth >= maxDepth) {
        selectNth(items + t.begin, items + half, items + t.end, axis);
        cutOut = items[half].c[axis];
        return half;
    }
    const float cut = std::min(std::max((lo[axis] + hi[axis]) * 0.5f, mn[axis]), mx[axis]);
    Item* store = items + t.begin;
    for (Item* it = store; it != items + t.end; ++it) {
        const Item x = *it;
        *it = *store;
        *store = x;
        store += x.c[axis] < cut ? 1 : 0;
    }
    const int lim1 = int(store - items);
    for (Item* it = store; it != items + t.end; ++it) {
        const Item x = *it;
        *it = *store;
        *store = x;
        store += x.c[axis] <= cut ? 1 : 0;
    }
    const int lim2 = int(store - items);
    cutOut = cut;
    return lim1 > half ? lim1 : (lim2 < half ? lim2 : half);
}

// Builds the subtree of a run into nodes (pre-order, appended); returns its root index.
int buildSubtree(Item* items, const Task& t, int leafSize, int maxDepth, std::vector<KdNode>& nodes) {
    const int self = int(nodes.size());
    nodes.push_back(KdNode{0.0f, -1, -1, -1, t.begin, t.end});
    if (t.end - t.begin <= leafSize) return self;
    int axis = 0;
    float cut = 0.0f;
    const int mid = splitRun(items, t, maxDepth, axis, cut);
    Task l{t.begin, mid, t.cell, t.depth + 1}, r{mid, t.end, t.cell, t.depth + 1};
    l.cell.hi[axis] = cut;
    r.cell.lo[axis] = cut;
    const int left = buildSubtree(items, l, leafSize, maxDepth, nodes);
    const int right = buildSubtree(items, r, leafSize, maxDepth, nodes);
    nodes[size_t(self)] = KdNode{cut, axis, left, right, t.begin, t.end};
    return self;
}

// The upper levels of a parallel build: inner nodes whose children are either further
// upper nodes or tasks.
struct Upper {
    KdNode node;
    int child[2];  // index into the upper list, or -(task + 1)
};

// Appends the upper node u and everything below it to the tree in pre-order, renumbering
// the tasks' local nodes.
int place(std::vector<KdNode>& out, const std::vector<Upper>& upper, int u,
          const std::vector<std::vector<KdNode>>& taskNodes) {
    if (u < 0) {
        const std::vector<KdNode>& local = taskNodes[size_t(-u - 1)];
        const int offset = int(out.size());
        for (KdNode n : local) {
            if (n.left >= 0) n.left += offset, n.right += offset;
            out.push_back(n);
        }
        return offset;
    }
    const int self = int(out.size());
    out.push_back(upper[size_t(u)].node);
    const int left = place(out, upper, upper[size_t(u)].child[0], taskNodes);
    const int right = place(out, upper, upper[size_t(u)].child[1], taskNodes);
    out[size_t(self)].left = left;
    out[size_t(self)].right = right;
    return self;
}

// The search nodes: every node's point box (a leaf's from its points, an inner node's from its
// children's) and its links.
void searchNodes(KdTree& tree) {
    tree.search.assign(tree.nodes.size(), KdSearchNode{});
    for (size_t k = tree.nodes.size(); k-- > 0;) {  // children follow their parent in pre-order
        const KdNode& nd = tree.nodes[k];
        KdSearchNode& s = tree.search[k];
        if (nd.axis < 0) {
            runBounds(tree.packed.data() + nd.begin, tree.packed.data() + nd.end, s.lo, s.hi);
            s.child = nd.begin;
            s.info = 1u | uint32_t(nd.end - nd.begin) << 1;
            continue;
        }
        const KdSearchNode &l = tree.search[size_t(nd.left)], &r = tree.search[size_t(nd.right)];
        for (int i = 0; i < 3; ++i) {
            s.lo[i] = std::min(l.lo[i], r.lo[i]);
            s.hi[i] = std::max(l.hi[i], r.hi[i]);
        }
        s.child = nd.right;
        s.info = 0;
    }
}

}  // namespace kdbuild

int kdTreeBuild(KdTree& tree, const float* points, int32_t count, unsigned threads) {
    using namespace kdbuild;
    if (!points || count < 0) count = 0;
    if (tree.leafSize < 1) tree.leafSize = 1;  // a leaf size of 0 would split single points forever
    tree.points = points;
    tree.count = count;
    const size_t n = size_t(count);
    if (threads == 0) threads = unsigned(workerCountFor(n));

    tree.packed.resize(n);
    Item* items = tree.packed.data();
    parallelFor(n, threads, [&](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            Item& it = items[i];
            for (int a = 0; a < 3; ++a) {
                const float v = points[i * 3 + size_t(a)];
                it.c[a] = std::isnan(v) ? kFarAway : v;
            }
            it.index = int(i);
        }
    });
    Task root{0, count, {}, 0};
    runBounds(items, items + n, root.cell.lo, root.cell.hi);
    int maxDepth = 64;
    for (size_t m = n; m > 1; m /= 2) maxDepth += 2;

    // Upper levels: split level by level across the threads until there are several runs
    // per thread; then the threads take whole subtrees from a shared counter. The tree is
    // the same whatever the thread count.
    std::vector<Upper> upper;
    std::vector<Task> tasks;
    std::vector<Task> pending{root};
    std::vector<std::pair<int, int>> parents{{-1, 0}};  // (upper node, side) each pending run hangs from
    const size_t wantTasks = threads < 2 ? 1 : size_t(threads) * 4;
    while (!pending.empty() && pending.size() + tasks.size() < wantTasks) {
        std::vector<int> mids(pending.size(), -1), axes(pending.size(), 0);
        std::vector<float> cuts(pending.size(), 0.0f);
        parallelFor(pending.size(), std::min<unsigned>(threads, unsigned(pending.size())),
                    [&](unsigned, uint64_t b, uint64_t e) {
                        for (uint64_t i = b; i < e; ++i)
                            if (pending[i].end - pending[i].begin > tree.leafSize)
                                mids[i] = splitRun(items, pending[i], maxDepth, axes[i], cuts[i]);
                    });
        std::vector<Task> next;
        std::vector<std::pair<int, int>> nextParents;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Task& t = pending[i];
            int ref;
            if (mids[i] < 0) {  // small enough: a task of its own
                tasks.push_back(t);
                ref = -int(tasks.size());
            } else {
                ref = int(upper.size());
                upper.push_back(Upper{KdNode{cuts[i], axes[i], -1, -1, t.begin, t.end}, {0, 0}});
                Task l{t.begin, mids[i], t.cell, t.depth + 1}, r{mids[i], t.end, t.cell, t.depth + 1};
                l.cell.hi[axes[i]] = cuts[i];
                r.cell.lo[axes[i]] = cuts[i];
                next.push_back(l);
                nextParents.push_back({ref, 0});
                next.push_back(r);
                nextParents.push_back({ref, 1});
            }
            if (parents[i].first >= 0) upper[size_t(parents[i].first)].child[parents[i].second] = ref;
        }
        pending.swap(next);
        parents.swap(nextParents);
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        tasks.push_back(pending[i]);
        if (parents[i].first >= 0)
            upper[size_t(parents[i].first)].child[parents[i].second] = -int(tasks.size());
    }

    std::vector<std::vector<KdNode>> taskNodes(tasks.size());
    std::atomic<size_t> nextTask{0};
    parallelFor(threads, std::min<unsigned>(threads, unsigned(tasks.size())),
                [&](unsigned, uint64_t, uint64_t) {
                    for (size_t i = nextTask++; i < tasks.size(); i = nextTask++) {
                        const Task& t = tasks[i];
                        // About 0.25 nodes a point at a leaf size of 12; room for more saves a regrowth.
                        taskNodes[i].reserve(size_t(t.end - t.begin) * 3 / size_t(tree.leafSize) + 2);
                        buildSubtree(items, t, tree.leafSize, maxDepth, taskNodes[i]);
                    }
                });
    if (upper.empty()) {
        tree.nodes.swap(taskNodes[0]);  // one task: its nodes are the tree
    } else {
        size_t total = upper.size();
        for (const auto& v : taskNodes) total += v.size();
        tree.nodes.clear();
        tree.nodes.reserve(total);
        place(tree.nodes, upper, 0, taskNodes);
    }

    searchNodes(tree);
    tree.order.resize(n);
    for (auto* v : {&tree.xs, &tree.ys, &tree.zs}) v->resize(n + kLeafPad);
    parallelFor(n, threads, [&](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            tree.order[i] = items[i].index;
            tree.xs[i] = items[i].c[0], tree.ys[i] = items[i].c[1], tree.zs[i] = items[i].c[2];
        }
    });
    for (size_t i = n; i < n + kLeafPad; ++i) tree.xs[i] = tree.ys[i] = tree.zs[i] = kFarAway;
    decltype(tree.packed)().swap(tree.packed);
    return 0;
}

namespace kdsearch {

// Moves entry i down the max-heap of k entries; a child takes the place only when it is
// strictly farther (the left child tested first).
inline void siftDown(int i, int k, int* indices, float* sqDists) {
    for (;;) {
        int largest = i;
        const int l = 2 * i + 1, r = l + 1;
        if (l < k && sqDists[l] > sqDists[largest]) largest = l;
        if (r < k && sqDists[r] > sqDists[largest]) largest = r;
        if (largest == i) return;
        std::swap(indices[i], indices[largest]);
        std::swap(sqDists[i], sqDists[largest]);
        i = largest;
    }
}

// Where a search keeps its results, farthest first. Up to kLocalCap in its own arrays, so that
// the compiler knows stores to them leave the search's other fields alone, and a new one
// takes its place without branches; more in the caller's arrays.
constexpr int kLocalCap = 16;
struct LocalResults {
    alignas(16) float sqDists[kLocalCap + 4];  // beyond the held ones: -inf
    alignas(16) int indices[kLocalCap + 4];
};
struct CallerResults {
    float* sqDists;
    int* indices;
};

// One k-nearest search: the child whose box is nearer first, the other only while fewer than
// k points are held or its box is nearer than the farthest held point. The results stand
// sorted farthest first (a k of ten shifts a few entries, cheaper than a heap's sift), and a
// leaf is measured four points at a time: only points nearer than the farthest held reach the
// list.
template <class Results>
struct Search : Results {
    using Results::indices;
    using Results::sqDists;
    const KdSearchNode* nodes = nullptr;
    const float *xs = nullptr, *ys = nullptr, *zs = nullptr;
    const int* order = nullptr;
    float q[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the fourth lane unused
    int k = 0;
    int count = 0;
    float worst = 0.0f;  // sqDists[0] once k are held, +inf before

    float distanceTo(int pos) const {
        const float dx = xs[pos] - q[0], dy = ys[pos] - q[1], dz = zs[pos] - q[2];
        return dx * dx + dy * dy + dz * dz;
    }

    // A point nearer than the farthest of k held: the farthest leaves, the nearer ones shift
    // up, the new one goes in before those at its distance.
    void replaceWorst(int index, float dd) {
        if constexpr (std::is_same_v<Results, LocalResults>) {
#if defined(__SSE2__)
            // Entry i becomes entry i + 1 when that is farther than dd, else dd where entry i is
            // farther, else stays; the -inf beyond the held ones never shift.
            const __m128 v = _mm_set1_ps(dd);
            const __m128i vi = _mm_set1_epi32(index);
            for (int g = 0; g < k; g += 4) {
                const __m128 a = _mm_load_ps(sqDists + g), up = _mm_loadu_ps(sqDists + g + 1);
                const __m128i ai = _mm_load_si128(reinterpret_cast<const __m128i*>(indices + g));
                const __m128i upi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + g + 1));
                const __m128 shift = _mm_cmpgt_ps(up, v), here = _mm_andnot_ps(shift, _mm_cmpgt_ps(a, v));
                const __m128 keep = _mm_andnot_ps(_mm_or_ps(shift, here), _mm_castsi128_ps(_mm_set1_epi32(-1)));
                _mm_store_ps(sqDists + g, _mm_or_ps(_mm_or_ps(_mm_and_ps(shift, up), _mm_and_ps(here, v)),
                                                    _mm_and_ps(keep, a)));
                const __m128i si = _mm_castps_si128(shift), hi = _mm_castps_si128(here), ki = _mm_castps_si128(keep);
                _mm_store_si128(reinterpret_cast<__m128i*>(indices + g),
                                _mm_or_si128(_mm_or_si128(_mm_and_si128(si, upi), _mm_and_si128(hi, vi)),
                                             _mm_and_si128(ki, ai)));
            }
            worst = sqDists[0];
            return;
#endif
        }
        int i = 0;
        for (; i + 1 < k && sqDists[i + 1] > dd; ++i) {
            sqDists[i] = sqDists[i + 1];
            indices[i] = indices[i + 1];
        }
        sqDists[i] = dd;
        indices[i] = index;
        worst = sqDists[0];
    }

    // Fewer than k held: every point joins. The local arrays start with k placeholders at
    // +inf, which the first k points push out from the front; a point at +inf itself takes
    // the last placeholder's place.
    void add(int index, float dd) {
        if constexpr (std::is_same_v<Results, LocalResults>) {
            if (dd < std::numeric_limits<float>::infinity()) replaceWorst(index, dd);
            else indices[k - count - 1] = index;
            ++count;  // worst stays sqDists[0]: +inf until the placeholders are gone
            return;
        }
        int j = count;
        for (; j > 0 && sqDists[j - 1] < dd; --j) {
            sqDists[j] = sqDists[j - 1];
            indices[j] = indices[j - 1];
        }
        sqDists[j] = dd;
        indices[j] = index;
        if (++count == k) worst = sqDists[0];
    }

    void leaf(int begin, int end) {
        int pos = begin;
        for (; pos < end && count < k; ++pos) add(order[pos], distanceTo(pos));
#if defined(__SSE2__)
        const __m128 qx = _mm_set1_ps(q[0]), qy = _mm_set1_ps(q[1]), qz = _mm_set1_ps(q[2]);
        alignas(16) float dd[4];
        for (; pos < end; pos += 4) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + pos), qx);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + pos), qy);
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + pos), qz);
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            unsigned mask = unsigned(_mm_movemask_ps(_mm_cmplt_ps(d, _mm_set1_ps(worst))));
            if (end - pos < 4) mask &= (1u << (end - pos)) - 1u;
            if (!mask) continue;
            _mm_store_ps(dd, d);
            for (; mask; mask &= mask - 1) {
                const int j = __builtin_ctz(mask);
                if (dd[j] < worst) replaceWorst(order[pos + j], dd[j]);
            }
        }
#else
        for (; pos < end; ++pos) {
            const float dd = distanceTo(pos);
            if (dd < worst) replaceWorst(order[pos], dd);
        }
#endif
    }

    // Squared distance from the query to a node's box: never above that of any of its points.
    float boxSq(const KdSearchNode& n) const {
#if defined(__SSE2__)
        const __m128 lo = _mm_loadu_ps(n.lo), hi = _mm_loadu_ps(n.hi);  // lane 3 masked off below
        const __m128 qv = _mm_loadu_ps(q);
        __m128 d = _mm_max_ps(_mm_max_ps(_mm_sub_ps(lo, qv), _mm_sub_ps(qv, hi)), _mm_setzero_ps());
        d = _mm_and_ps(d, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
        d = _mm_mul_ps(d, d);
        const __m128 xy = _mm_add_ss(d, _mm_shuffle_ps(d, d, 1));
        return _mm_cvtss_f32(_mm_add_ss(xy, _mm_movehl_ps(d, d)));
#else
        float s = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float off = std::max(std::max(n.lo[a] - q[a], q[a] - n.hi[a]), 0.0f);
            s += off * off;
        }
        return s;
#endif
    }

    // While fewer than k are held every node is entered; a hair of slack keeps rounding from
    // pruning a point the plain test would find.
    bool worthEntering(float boxDistSq) const { return count < k || boxDistSq < worst * (1.0f + 1e-6f); }

    void visit(int node) {
        const KdSearchNode& n = nodes[node];
        if (n.info & 1u) {
            leaf(n.child, n.child + int(n.info >> 1));
            return;
        }
        const int left = node + 1, right = n.child;
        const float dLeft = boxSq(nodes[left]), dRight = boxSq(nodes[right]);
        const bool leftFirst = dLeft <= dRight;
        const int near = leftFirst ? left : right, far = leftFirst ? right : left;
        const float dFar = leftFirst ? dRight : dLeft;
        if (worthEntering(leftFirst ? dLeft : dRight)) visit(near);
        if (worthEntering(dFar)) visit(far);
    }

    // Takes count entries held by the caller (any order), sorted farthest first.
    void start(const KdTree& tree, const float* query, int k_, int held, const int* idx, const float* d2) {
        nodes = tree.search.data();
        xs = tree.xs.data(), ys = tree.ys.data(), zs = tree.zs.data();
        order = tree.order.data();
        q[0] = query[0], q[1] = query[1], q[2] = query[2];
        k = k_;
        count = 0;
        worst = std::numeric_limits<float>::infinity();
        if constexpr (std::is_same_v<Results, LocalResults>) {
            constexpr float inf = std::numeric_limits<float>::infinity();
            for (int i = 0; i < kLocalCap + 4; ++i) sqDists[i] = i < k ? inf : -inf, indices[i] = -1;
        } else {
            // The caller's arrays hold the entries: sort them in place before adding nothing.
            for (int i = 1; i < held; ++i)
                for (int j = i; j > 0 && sqDists[j - 1] < sqDists[j]; --j) {
                    std::swap(sqDists[j - 1], sqDists[j]);
                    std::swap(indices[j - 1], indices[j]);
                }
            count = held;
            if (count >= k) worst = sqDists[0];
            return;
        }
        for (int i = 0; i < held; ++i) add(idx[i], d2[i]);
    }

    void finish(int& held, int* idx, float* d2) const {
        held = count;
        if constexpr (std::is_same_v<Results, LocalResults>)  // the held ones end the list
            for (int i = 0; i < count; ++i) idx[i] = indices[k - count + i], d2[i] = sqDists[k - count + i];
    }
};

// The k nearest from node, the caller's count entries in indices / sqDists taken as held.
void knn(const KdTree& tree, int node, const float* query, int k, int& count, int* indices, float* sqDists) {
    if (k <= kLocalCap) {
        Search<LocalResults> s;
        s.start(tree, query, k, count, indices, sqDists);
        s.visit(node);
        s.finish(count, indices, sqDists);
    } else {
        Search<CallerResults> s;
        s.sqDists = sqDists, s.indices = indices;
        s.start(tree, query, k, count, indices, sqDists);
        s.visit(node);
        s.finish(count, indices, sqDists);
    }
}

}  // namespace kdsearch

void knnSiftDown(int i, int k, int* indices, float* sqDists) {
    kdsearch::siftDown(i, k, indices, sqDists);
}

void kdTreeKnn(const KdTree& tree, int node, const float* query, int k, int& count, int* indices,
               float* sqDists) {
    if (k <= 0 || node < 0 || size_t(node) >= tree.nodes.size()) return;
    if (tree.search.size() != tree.nodes.size()) return;
    kdsearch::knn(tree, node, query, k, count, indices, sqDists);
}

bool kdTreeNearestWithin(const KdTree& tree, const float* query, float maxSq, int& index, float& sqDist) {
    if (tree.nodes.empty() || tree.search.size() != tree.nodes.size() || !(maxSq >= 0.0f)) return false;
    // The bound stands in as a held point one step beyond maxSq: cells past it are never
    // entered, and a point at exactly maxSq still replaces it.
    int idx = -1, count = 1;
    float d2 = std::nextafter(maxSq, std::numeric_limits<float>::infinity());
    kdsearch::knn(tree, 0, query, 1, count, &idx, &d2);
    if (idx < 0) return false;
    index = idx;
    sqDist = d2;
    return true;
}

int kdPointNeighbours(const KdTree& tree, int point, int k, int* indices, float* sqDists) {
    if (point < 0 || point >= tree.count || k < 0) return 0;
    const float* q = tree.points + size_t(point) * 3;
    int count = 0;
    kdTreeKnn(tree, 0, q, k + 1, count, indices, sqDists);
    if (count == 0) return 0;
    int drop = -1;
    for (int i = 0; i < count && drop < 0; ++i)
        if (indices[i] == point) drop = i;
    if (drop < 0) {
        drop = 0;
        for (int i = 1; i < count; ++i)
            if (sqDists[i] > sqDists[drop]) drop = i;
    }
    indices[drop] = indices[count - 1];
    sqDists[drop] = sqDists[count - 1];
    return count - 1;
}

bool checkNeighbourCount(uint64_t n, int k, std::string* error) {
    if (int64_t(n) < int64_t(k) + 1 && n <= uint64_t(std::numeric_limits<int64_t>::max())) {
        if (error)
            *error = "too few points (" + std::to_string(n) + ") for " + std::to_string(k) + " neighbours";
        return false;
    }
    if (n > 2147483647ull) {
        if (error) *error = "too many points for one pass";
        return false;
    }
    return true;
}

}  // namespace tolm

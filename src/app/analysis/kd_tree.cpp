#include "analysis/kd_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "analysis/parallel_for.h"

namespace tolm {

namespace kdbuild {

using Item = KdPoint;

// Where a NaN coordinate is placed: far beyond any real point, yet finite, so that cell
// arithmetic stays finite and such a point never comes near a finite query.
constexpr float kFarAway = 3.0e38f;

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
#if defined(__SSE__)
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

// For every inner node, the largest coordinate of its left child and the smallest of its
// right child on its axis: the empty slab between them lets a search measure its distance to
// the far child from the child's points, not from the splitting plane.
void nodeGaps(KdTree& tree) {
    const size_t count = tree.nodes.size();
    std::vector<float> lo(count * 3), hi(count * 3);
    tree.gaps.assign(count * 2, 0.0f);
    for (size_t k = count; k-- > 0;) {  // children follow their parent in pre-order
        const KdNode& nd = tree.nodes[k];
        float* l = &lo[k * 3];
        float* h = &hi[k * 3];
        if (nd.axis < 0) {
            runBounds(tree.packed.data() + nd.begin, tree.packed.data() + nd.end, l, h);
            continue;
        }
        const size_t a = size_t(nd.left) * 3, b = size_t(nd.right) * 3;
        for (int i = 0; i < 3; ++i) {
            l[i] = std::min(lo[a + size_t(i)], lo[b + size_t(i)]);
            h[i] = std::max(hi[a + size_t(i)], hi[b + size_t(i)]);
        }
        tree.gaps[k * 2] = hi[a + size_t(nd.axis)];
        tree.gaps[k * 2 + 1] = lo[b + size_t(nd.axis)];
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

    nodeGaps(tree);
    tree.order.resize(n);
    parallelFor(n, threads, [&](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) tree.order[i] = items[i].index;
    });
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

// One k-nearest search: near child first, the far child only while fewer than k points are
// held or the far cell is nearer than the farthest held point. The distance to the far cell
// is kept per axis as the search descends, so it is never below the distance to the
// splitting plane alone: the same neighbours, fewer cells visited. The count and the
// farthest distance live in locals so that stores to the caller's arrays do not force
// reloads.
struct Search {
    const KdNode* nodes;
    const float* gaps;      // null: the splitting planes alone
    const KdPoint* packed;  // null: read through order and points
    const int* order;
    const float* points;
    float q[3];
    int k;
    int count;
    float worst;  // sqDists[0] once the heap is full
    int* indices;
    float* sqDists;

    void leaf(const KdNode& n) {
        for (int pos = n.begin; pos < n.end; ++pos) {
            float px, py, pz;
            int index;
            if (packed) {
                const KdPoint& p = packed[pos];
                px = p.c[0], py = p.c[1], pz = p.c[2], index = p.index;
            } else {
                index = order[pos];
                const float* p = points + size_t(index) * 3;
                px = p[0], py = p[1], pz = p[2];
            }
            const float dx = px - q[0], dy = py - q[1], dz = pz - q[2];
            const float dd = dx * dx + dy * dy + dz * dz;
            if (count < k) {
                indices[count] = index;
                sqDists[count] = dd;
                if (++count == k) {
                    for (int i = k / 2 - 1; i >= 0; --i) siftDown(i, k, indices, sqDists);
                    worst = sqDists[0];
                }
            } else if (dd < worst) {
                indices[0] = index;
                sqDists[0] = dd;
                siftDown(0, k, indices, sqDists);
                worst = sqDists[0];
            }
        }
    }

    // Squared offsets from the query to the planes that bound the current cell, per axis:
    // their sum is a lower bound of the distance to any point of the cell.
    float axisSq[3] = {0.0f, 0.0f, 0.0f};

    void visit(int node) {
        const KdNode& n = nodes[node];
        if (n.axis < 0) {
            leaf(n);
            return;
        }
        const float d = q[n.axis] - n.split;
        visit(d < 0 ? n.left : n.right);
        const float old = axisSq[n.axis];
        // Offset to the far child's nearest point on the axis (at least the plane's).
        const float off = gaps ? (d < 0 ? gaps[node * 2 + 1] - q[n.axis] : q[n.axis] - gaps[node * 2]) : d;
        axisSq[n.axis] = off * off;
        const float farSq = axisSq[0] + axisSq[1] + axisSq[2];
        // A hair of slack keeps rounding from pruning a point the plain test would find.
        if (count < k || farSq < worst * (1.0f + 1e-6f)) visit(d < 0 ? n.right : n.left);
        axisSq[n.axis] = old;
    }
};

// A search of the tree holding count results already, the worst of them at worst.
Search searchOf(const KdTree& tree, const float* query, int k, int count, float worst, int* indices,
                float* sqDists) {
    const bool packed = tree.packed.size() == size_t(tree.count);
    return Search{tree.nodes.data(),
                  tree.gaps.size() == tree.nodes.size() * 2 ? tree.gaps.data() : nullptr,
                  packed ? tree.packed.data() : nullptr,
                  tree.order.data(),
                  tree.points,
                  {query[0], query[1], query[2]},
                  k,
                  count,
                  worst,
                  indices,
                  sqDists};
}

}  // namespace kdsearch

void knnSiftDown(int i, int k, int* indices, float* sqDists) {
    kdsearch::siftDown(i, k, indices, sqDists);
}

void kdTreeKnn(const KdTree& tree, int node, const float* query, int k, int& count, int* indices,
               float* sqDists) {
    if (k <= 0 || node < 0 || size_t(node) >= tree.nodes.size()) return;
    kdsearch::Search s = kdsearch::searchOf(tree, query, k, count, count >= k ? sqDists[0] : 0.0f, indices, sqDists);
    s.visit(node);
    count = s.count;
}

bool kdTreeNearestWithin(const KdTree& tree, const float* query, float maxSq, int& index, float& sqDist) {
    if (tree.nodes.empty() || !(maxSq >= 0.0f)) return false;
    // The bound stands in as a held point one step beyond maxSq: cells past it are never
    // entered, and a point at exactly maxSq still replaces it.
    const float bound = std::nextafter(maxSq, std::numeric_limits<float>::infinity());
    int idx = -1;
    float d2 = bound;
    kdsearch::Search s = kdsearch::searchOf(tree, query, 1, 1, bound, &idx, &d2);
    s.visit(0);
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

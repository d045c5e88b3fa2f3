#include "analysis/kd_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "analysis/parallel_for.h"

namespace tolm {

namespace kdbuild {

// A point as the build moves it: its coordinates travel with its index so that the
// selections read memory in order instead of through the permutation.
struct Item {
    float c[3];
    int index;
};

struct Task {
    int begin, end, node;
};

struct Context {
    KdTree& tree;
    std::vector<Item>& items;
};

// Nodes of the subtree over a run of m points: fixed by m alone, so the node index of a
// right child is known before its left sibling is built.
int64_t subtreeNodes(int64_t m, int leaf, std::map<int64_t, int64_t>& memo) {
    if (m <= leaf) return 1;
    auto it = memo.find(m);
    if (it != memo.end()) return it->second;
    const int64_t v = 1 + subtreeNodes(m / 2, leaf, memo) + subtreeNodes(m - m / 2, leaf, memo);
    memo.emplace(m, v);
    return v;
}

// Splits one node: writes it and returns false for a leaf; otherwise selects the median on
// the axis of largest extent and returns true with the two child runs' middle in mid.
bool splitNode(Context& cx, const Task& t, int& mid, int& axisOut, float& splitOut) {
    KdNode& node = cx.tree.nodes[size_t(t.node)];
    if (t.end - t.begin <= cx.tree.leafSize) {
        node = KdNode{0.0f, -1, -1, -1, t.begin, t.end};
        return false;
    }
    float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = t.begin; i < t.end; ++i) {
        const float* c = cx.items[size_t(i)].c;
        for (int a = 0; a < 3; ++a) {
            mn[a] = c[a] < mn[a] ? c[a] : mn[a];
            mx[a] = c[a] > mx[a] ? c[a] : mx[a];
        }
    }
    int axis = 0;
    if (mx[1] - mn[1] > mx[0] - mn[0]) axis = 1;
    if (mx[2] - mn[2] > std::max(mx[0] - mn[0], mx[1] - mn[1])) axis = 2;
    mid = (t.begin + t.end) / 2;
    Item* base = cx.items.data();
    std::nth_element(base + t.begin, base + mid, base + t.end,
                     [axis](const Item& a, const Item& b) { return a.c[axis] < b.c[axis]; });
    axisOut = axis;
    splitOut = base[mid].c[axis];
    return true;
}

// Builds the subtree of a run at node index t.node; returns the first index after it.
int buildSubtree(Context& cx, const Task& t) {
    int mid = 0, axis = 0;
    float split = 0.0f;
    if (!splitNode(cx, t, mid, axis, split)) return t.node + 1;
    const int left = t.node + 1;
    const int right = buildSubtree(cx, Task{t.begin, mid, left});
    const int after = buildSubtree(cx, Task{mid, t.end, right});
    cx.tree.nodes[size_t(t.node)] = KdNode{split, axis, left, right, t.begin, t.end};
    return after;
}

}  // namespace kdbuild

int kdTreeBuild(KdTree& tree, const float* points, int32_t count, unsigned threads) {
    using namespace kdbuild;
    if (!points || count < 0) count = 0;
    if (tree.leafSize < 1) tree.leafSize = 1;  // a leaf size of 0 would split single points forever
    tree.points = points;
    tree.count = count;
    const size_t n = size_t(count);
    if (threads == 0) threads = pointScanThreads(n);

    // A NaN coordinate would break the selection's ordering: the build places it as +inf,
    // so such a point sorts last and never comes near a finite query.
    std::vector<Item> items(n);
    parallelFor(n, threads, [&](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            Item& it = items[i];
            for (int a = 0; a < 3; ++a) {
                const float v = points[i * 3 + size_t(a)];
                it.c[a] = std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
            }
            it.index = int(i);
        }
    });

    std::map<int64_t, int64_t> memo;
    tree.nodes.assign(size_t(subtreeNodes(count, tree.leafSize, memo)), KdNode{});
    Context cx{tree, items};

    // Upper levels split node by node across the threads; once there are a few runs per
    // thread, each thread builds whole subtrees. Pre-order numbering makes the result the
    // same as a serial build.
    std::vector<Task> level{Task{0, count, 0}};
    int depth = 0, spreadDepth = 0;
    while ((1u << spreadDepth) < threads * 4u) ++spreadDepth;
    if (threads < 2) spreadDepth = 0;
    while (!level.empty() && depth < spreadDepth) {
        std::vector<Task> next(level.size() * 2, Task{0, 0, -1});
        parallelFor(level.size(), std::min<unsigned>(threads, unsigned(level.size())),
                    [&](unsigned, uint64_t b, uint64_t e) {
                        std::map<int64_t, int64_t> localMemo;
                        for (uint64_t i = b; i < e; ++i) {
                            const Task& t = level[i];
                            int mid = 0, axis = 0;
                            float split = 0.0f;
                            if (!splitNode(cx, t, mid, axis, split)) continue;
                            const int left = t.node + 1;
                            const int right =
                                left + int(subtreeNodes(mid - t.begin, tree.leafSize, localMemo));
                            tree.nodes[size_t(t.node)] = KdNode{split, axis, left, right, t.begin, t.end};
                            next[2 * i] = Task{t.begin, mid, left};
                            next[2 * i + 1] = Task{mid, t.end, right};
                        }
                    });
        level.clear();
        for (const Task& t : next)
            if (t.node >= 0) level.push_back(t);
        ++depth;
    }
    parallelFor(level.size(), std::min<unsigned>(threads, unsigned(std::max<size_t>(level.size(), 1))),
                [&](unsigned, uint64_t b, uint64_t e) {
                    for (uint64_t i = b; i < e; ++i) buildSubtree(cx, level[i]);
                });

    tree.order.resize(n);
    tree.packed.resize(n * 3);
    parallelFor(n, threads, [&](unsigned, uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            tree.order[i] = items[i].index;
            tree.packed[i * 3] = items[i].c[0];
            tree.packed[i * 3 + 1] = items[i].c[1];
            tree.packed[i * 3 + 2] = items[i].c[2];
        }
    });
    return 0;
}

void knnSiftDown(int i, int k, int* indices, float* sqDists) {
    for (;;) {
        int largest = i;
        const int l = 2 * i + 1, r = 2 * i + 2;
        if (l < k && sqDists[l] > sqDists[largest]) largest = l;
        if (r < k && sqDists[r] > sqDists[largest]) largest = r;
        if (largest == i) return;
        std::swap(indices[i], indices[largest]);
        std::swap(sqDists[i], sqDists[largest]);
        i = largest;
    }
}

void kdTreeKnn(const KdTree& tree, int node, const float* query, int k, int& count, int* indices,
               float* sqDists) {
    if (k <= 0 || node < 0 || size_t(node) >= tree.nodes.size()) return;
    const bool packed = tree.packed.size() == size_t(tree.count) * 3;
    const float qx = query[0], qy = query[1], qz = query[2];
    // Far children waiting while their near siblings are searched; the depth of a tree over
    // 2^31 points stays far below 64.
    struct Pending {
        int node;
        float planeSq;
    };
    Pending stack[64];
    int top = 0;
    const KdNode* nodes = tree.nodes.data();
    int cur = node;
    for (;;) {
        const KdNode* n = &nodes[cur];
        while (n->axis >= 0) {
            const float d = query[n->axis] - n->split;
            const int nearChild = d < 0 ? n->left : n->right;
            stack[top++] = Pending{d < 0 ? n->right : n->left, d * d};
            n = &nodes[nearChild];
        }
        for (int pos = n->begin; pos < n->end; ++pos) {
            float px, py, pz;
            if (packed) {
                const float* p = &tree.packed[size_t(pos) * 3];
                px = p[0], py = p[1], pz = p[2];
            } else {
                const float* p = tree.points + size_t(tree.order[size_t(pos)]) * 3;
                px = p[0], py = p[1], pz = p[2];
            }
            const float dx = px - qx, dy = py - qy, dz = pz - qz;
            const float dd = dx * dx + dy * dy + dz * dz;
            if (count < k) {
                indices[count] = tree.order[size_t(pos)];
                sqDists[count] = dd;
                if (++count == k)
                    for (int i = k / 2 - 1; i >= 0; --i) knnSiftDown(i, k, indices, sqDists);
            } else if (dd < sqDists[0]) {
                indices[0] = tree.order[size_t(pos)];
                sqDists[0] = dd;
                knnSiftDown(0, k, indices, sqDists);
            }
        }
        for (;;) {
            if (top == 0) return;
            const Pending p = stack[--top];
            if (count >= k && sqDists[0] <= p.planeSq) continue;
            cur = p.node;
            break;
        }
    }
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

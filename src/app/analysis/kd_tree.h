// Static 3-D k-d tree over a caller's float x, y, z array, queried for k nearest points.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tolm {

struct KdNode {
    float split = 0.0f;  // splitting coordinate (0 in a leaf)
    int32_t axis = -1;   // 0 x, 1 y, 2 z, -1 leaf
    int32_t left = -1;   // child node indices, -1 in a leaf
    int32_t right = -1;
    int32_t begin = 0;  // the node's run in order, end exclusive
    int32_t end = 0;
};

// A point in tree order: its coordinates (a NaN taken as +inf) beside its index, so that
// the build's selections and the leaf scans read memory in order.
struct KdPoint {
    float c[3];
    int32_t index;
};

// Allocates without zeroing: the build writes every element itself.
template <class T>
struct KdUninitAllocator {
    using value_type = T;
    KdUninitAllocator() = default;
    template <class U>
    KdUninitAllocator(const KdUninitAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const KdUninitAllocator<U>&) const noexcept {
        return true;
    }
};

// A node as the queries walk it, 32 bytes: the box of its points, and for an inner node its
// right child (the left one follows it), for a leaf its first position in tree order.
struct KdSearchNode {
    float lo[3] = {0.0f, 0.0f, 0.0f};
    int32_t child = 0;
    float hi[3] = {0.0f, 0.0f, 0.0f};
    uint32_t info = 1;  // bit 0 set: a leaf, its point count above it
};

struct KdTree {
    const float* points = nullptr;  // caller's x, y, z triples; must outlive the tree
    int32_t count = 0;
    int32_t leafSize = 16;  // a leaf is measured four points at a time, so it may hold more
    std::vector<int> order;     // permutation of 0..count-1; a node covers order[begin, end)
    std::vector<KdNode> nodes;  // node 0 is the root, pre-order; the left child covers
                                // [begin, mid), the right [mid, end), left <= split <= right
    std::vector<KdSearchNode> search;  // the nodes in the same order, as the queries walk them
    // The points in the order of `order`, one array per axis (a NaN taken as far away), padded
    // so that a leaf is read four points at a time.
    std::vector<float, KdUninitAllocator<float>> xs, ys, zs;
    std::vector<KdPoint, KdUninitAllocator<KdPoint>> packed;  // the build's working copy, emptied after it
};

// Builds the tree over points[0 .. 3 count), splitting each cell at its middle (a sliding
// midpoint) until a node holds at most leafSize points. threads 0 takes one thread per 65536
// points (at most the hardware's), 1 builds on the calling thread; the tree is the same
// either way. Returns the root index (0). A leaf size below 1 is taken as 1; a null array or
// a negative count builds an empty tree.
int kdTreeBuild(KdTree& tree, const float* points, int32_t count, unsigned threads = 0);

// The k nearest points of the tree to query, searching from node (0 = the root). count is
// set to 0 by the caller; on return it is min(k, points). indices and sqDists hold at least
// k entries; on return they stand sorted farthest first (so once k were found they form a
// max-heap on sqDists, entry 0 the farthest); entries held on entry may stand in any order. A
// point at exactly the current farthest distance does not replace it.
void kdTreeKnn(const KdTree& tree, int node, const float* query, int k, int& count, int* indices,
               float* sqDists);

// The nearest point of the tree within maxSq (squared distance, inclusive): true with its index
// and squared distance, false when none lies that close. Whenever the plain nearest search
// finds a point within maxSq this gives the same point; cells beyond the bound are skipped, so
// a query far from every point costs little.
bool kdTreeNearestWithin(const KdTree& tree, const float* query, float maxSq, int& index, float& sqDist);

// Moves entry i down the max-heap of k entries.
void knnSiftDown(int i, int k, int* indices, float* sqDists);

// Neighbours of the tree's own point `point`: its k + 1 nearest with the point itself (or,
// when it is not among them, the farthest) removed. indices and sqDists hold k + 1 entries;
// returns the number of neighbours.
int kdPointNeighbours(const KdTree& tree, int point, int k, int* indices, float* sqDists);

// The point-count check of the per-point measures: true when k + 1 <= n <= 2147483647, else
// the reason goes into error (when given).
bool checkNeighbourCount(uint64_t n, int k, std::string* error);

}  // namespace tolm

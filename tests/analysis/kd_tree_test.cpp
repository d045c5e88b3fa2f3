/*
 * Checks the kd tree's build and searches against answers worked out without it. Clouds come from
 * seeded random numbers or small grids, a tree is built over them, and its results are compared
 * with a brute-force scan by exact float equality, not within a tolerance. Squared distances are
 * sorted before they are compared, since the search lists them farthest first, and among ties the
 * distances are fixed while the indices need not be. The later tests cover the edges: bounds, tiny
 * and empty trees, duplicates, coordinates that are not numbers, and counts too large to serve.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "analysis/kd_tree.h"

using namespace tolm;

namespace {

// Packed x, y, z triples for n points, each coordinate between -10 and 10. The same seed gives the
// same cloud again, so a failure can be repeated.
std::vector<float> randomCloud(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<float> p(n * 3);
    for (auto& v : p) v = u(rng);
    return p;
}

// k smallest squared distances by brute force, ascending.
std::vector<float> bruteKnn(const std::vector<float>& p, const float* q, int k) {
    // Distances are summed in float, x then y then z, because callers compare them bit for bit
    // with the tree's; working in double here would break those comparisons.
    std::vector<float> d;
    for (size_t i = 0; i < p.size() / 3; ++i) {
        float dx = p[i * 3] - q[0], dy = p[i * 3 + 1] - q[1], dz = p[i * 3 + 2] - q[2];
        d.push_back(dx * dx + dy * dy + dz * dz);
    }
    std::sort(d.begin(), d.end());
    // With fewer than k points the list is just shorter, never padded.
    d.resize(std::min<size_t>(d.size(), size_t(k)));
    return d;
}

// Every node's children split its run in two non-empty runs and respect the split value.
void checkInvariants(const KdTree& t) {
    for (const KdNode& n : t.nodes) {
        // A negative axis marks a leaf; it has no children to look up, so only its size is
        // checked.
        if (n.axis < 0) {
            EXPECT_LE(n.end - n.begin, t.leafSize);
            continue;
        }
        // A node doesn't store where its run is divided; the left child's end gives it. Being
        // strictly inside the run, it leaves neither child empty.
        const int mid = t.nodes[size_t(n.left)].end;
        EXPECT_GT(mid, n.begin);
        EXPECT_LT(mid, n.end);
        EXPECT_EQ(t.nodes[size_t(n.left)].begin, n.begin);
        EXPECT_EQ(t.nodes[size_t(n.left)].end, mid);
        EXPECT_EQ(t.nodes[size_t(n.right)].begin, mid);
        EXPECT_EQ(t.nodes[size_t(n.right)].end, n.end);
        // The points keep their own order and the runs index them through order. Both sides may
        // hold values equal to the split, as happens when many points share a coordinate.
        for (int i = n.begin; i < mid; ++i) EXPECT_LE(t.points[t.order[size_t(i)] * 3 + n.axis], n.split);
        for (int i = mid; i < n.end; ++i) EXPECT_GE(t.points[t.order[size_t(i)] * 3 + n.axis], n.split);
    }
}

}  // namespace

TEST(KdTree, KnnMatchesBruteForce) {
    auto p = randomCloud(5000, 7);
    KdTree t;
    kdTreeBuild(t, p.data(), 5000, 1);
    checkInvariants(t);
    // Sorted, the order must read 0 to 4999: a point lost or listed twice while splitting would
    // show here.
    std::vector<int> order = t.order;
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(order[size_t(i)], i);

    auto queries = randomCloud(200, 8);
    for (int k : {1, 2, 10, 40}) {
        for (size_t q = 0; q < 200; ++q) {
            int idx[40], count = 0;
            float d2[40];
            kdTreeKnn(t, 0, &queries[q * 3], k, count, idx, d2);
            ASSERT_EQ(count, k);
            for (int i = 1; i < k; ++i) EXPECT_GE(d2[i - 1], d2[i]) << "farthest first";
            std::vector<float> got(d2, d2 + k);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, bruteKnn(p, &queries[q * 3], k));
            // Right distances could still be paired with wrong indices, so each one is worked out
            // again from the point it names.
            for (int i = 0; i < k; ++i) {
                const float* pt = &p[size_t(idx[i]) * 3];
                float dx = pt[0] - queries[q * 3], dy = pt[1] - queries[q * 3 + 1],
                      dz = pt[2] - queries[q * 3 + 2];
                EXPECT_EQ(dx * dx + dy * dy + dz * dz, d2[i]);
            }
        }
    }
}

TEST(KdTree, KnnOnAGridWithEqualCoordinates) {
    // Many points share each coordinate value, and cells split exactly on them.
    std::vector<float> p;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y)
            for (int z = 0; z < 3; ++z) p.insert(p.end(), {float(x), float(y) * 0.5f, float(z) * 2.0f});
    const int n = int(p.size() / 3);
    KdTree t;
    kdTreeBuild(t, p.data(), n);
    checkInvariants(t);
    auto queries = randomCloud(300, 9);
    for (size_t q = 0; q < 300; ++q) {
        float* qp = &queries[q * 3];
        // Folds the queries into the grid's own corner, x up to 6, y up to 3 and z up to 2, where
        // equal distances are common.
        qp[0] = std::fabs(qp[0]) * 0.6f, qp[1] = std::fabs(qp[1]) * 0.3f, qp[2] = std::fabs(qp[2]) * 0.2f;
        int idx[9], count = 0;
        float d2[9];
        kdTreeKnn(t, 0, qp, 9, count, idx, d2);
        std::vector<float> got(d2, d2 + count);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, bruteKnn(p, qp, 9));
    }
}

TEST(KdTree, ParallelBuildEqualsSerialBuild) {
    auto p = randomCloud(300000, 3);
    KdTree a, b;
    kdTreeBuild(a, p.data(), 300000, 1);
    kdTreeBuild(b, p.data(), 300000, 8);
    // Stops the test on a mismatch, as the loop below indexes both node lists by the first one's
    // size.
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    EXPECT_EQ(a.order, b.order);
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(a.nodes[i].left, b.nodes[i].left);
        EXPECT_EQ(a.nodes[i].right, b.nodes[i].right);
        EXPECT_EQ(a.nodes[i].split, b.nodes[i].split);
    }
}

// The bounded nearest search gives the plain search's point whenever that lies within the
// bound (the same one among ties), nothing beyond it, and counts the bound itself as within.
TEST(KdTree, NearestWithinABound) {
    struct Case {
        const char* name;
        std::vector<float> points;
    };
    std::vector<float> grid;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y)
            for (int z = 0; z < 3; ++z) grid.insert(grid.end(), {float(x), float(y) * 0.5f, float(z) * 2.0f});
    const Case cases[] = {{"random", randomCloud(5000, 4)}, {"grid with ties", grid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KdTree t;
        kdTreeBuild(t, c.points.data(), int32_t(c.points.size() / 3));
        auto queries = randomCloud(400, 12);
        for (size_t q = 0; q < 400; ++q) {
            const float* qp = &queries[q * 3];
            int nn = -1, count = 0;
            float d2 = 0.0f;
            kdTreeKnn(t, 0, qp, 1, count, &nn, &d2);
            ASSERT_EQ(count, 1);
            // The last two bounds straddle the limit: d2 itself must still find the point, and the
            // next float below it must not.
            for (float bound : {0.0f, 0.25f, 1.0f, 4.0f, d2, std::nextafter(d2, 0.0f)}) {
                // No point has the index -7, so finding it afterwards proves that a failed search
                // wrote nothing.
                int got = -7;
                float gd2 = -1.0f;
                const bool found = kdTreeNearestWithin(t, qp, bound, got, gd2);
                EXPECT_EQ(found, d2 <= bound) << "query " << q << " bound " << bound;
                if (found && d2 <= bound) {
                    EXPECT_EQ(got, nn);
                    EXPECT_EQ(gd2, d2);
                }
                if (!found) {
                    EXPECT_EQ(got, -7);  // untouched
                }
            }
        }
    }
    KdTree empty;
    kdTreeBuild(empty, nullptr, 0);
    int i = 0;
    float d = 0.0f;
    const float q[3] = {0, 0, 0};
    EXPECT_FALSE(kdTreeNearestWithin(empty, q, 1e30f, i, d));
}

TEST(KdTree, SmallAndEmptyTrees) {
    auto p = randomCloud(12, 1);
    KdTree t;
    kdTreeBuild(t, p.data(), 12);
    // Twelve points fit the default leaf size, so the root is itself the only leaf.
    ASSERT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].axis, -1);
    int idx[20], count = 0;
    float d2[20];
    kdTreeKnn(t, 0, p.data(), 20, count, idx, d2);
    EXPECT_EQ(count, 12);  // more asked than held: all of them, in the order met

    KdTree empty;
    kdTreeBuild(empty, nullptr, 0);
    // Clears the 12 left by the search above, which would otherwise hide whether this one found
    // anything.
    count = 0;
    kdTreeKnn(empty, 0, p.data(), 3, count, idx, d2);
    EXPECT_EQ(count, 0);

    KdTree zeroLeaf;
    zeroLeaf.leafSize = 0;  // would never stop splitting
    kdTreeBuild(zeroLeaf, p.data(), 12);
    EXPECT_EQ(zeroLeaf.leafSize, 1);
    checkInvariants(zeroLeaf);
}

TEST(KdTree, TiesAndDuplicates) {
    // A new point at exactly the farthest distance does not replace it.
    std::vector<float> p{1, 0, 0, -1, 0, 0, 0, 1, 0};
    KdTree t;
    kdTreeBuild(t, p.data(), 3);
    float q[3] = {0, 0, 0};
    int idx[2], count = 0;
    float d2[2];
    kdTreeKnn(t, 0, q, 2, count, idx, d2);
    EXPECT_EQ(count, 2);
    // Points 0 and 1 fill the list (in either order); point 2 ties and stays out.
    EXPECT_EQ(std::min(idx[0], idx[1]), 0);
    EXPECT_EQ(std::max(idx[0], idx[1]), 1);

    // Many points at one position: all results at distance 0.
    std::vector<float> same(100 * 3, 2.5f);
    KdTree s;
    kdTreeBuild(s, same.data(), 100);
    // One slot more than the 10 neighbours asked for, which leaves room for the point itself.
    int nidx[11];
    float nd2[11];
    const int m = kdPointNeighbours(s, 40, 10, nidx, nd2);
    EXPECT_EQ(m, 10);
    for (int i = 0; i < m; ++i) EXPECT_EQ(nd2[i], 0.0f);
}

TEST(KdTree, NeighboursDropThePointItself) {
    auto p = randomCloud(2000, 11);
    KdTree t;
    kdTreeBuild(t, p.data(), 2000);
    int idx[9];
    float d2[9];
    const int m = kdPointNeighbours(t, 17, 8, idx, d2);
    ASSERT_EQ(m, 8);
    for (int i = 0; i < m; ++i) EXPECT_NE(idx[i], 17);
    // Asks for 9 because the nearest is point 17 itself at distance 0; dropping that first entry
    // leaves the 8 expected.
    auto want = bruteKnn(p, &p[17 * 3], 9);
    std::vector<float> got(d2, d2 + m);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<float>(want.begin() + 1, want.end()));
}

TEST(KdTree, NanPointsNeverComeNear) {
    auto p = randomCloud(1000, 5);
    // Every seventh point loses one coordinate, in turn x (point 0), y (point 7) and z (point 14),
    // so each axis gets its share of unordered values during the build.
    for (size_t i = 0; i < 1000; i += 7) p[i * 3 + (i % 3)] = std::nanf("");
    KdTree t;
    kdTreeBuild(t, p.data(), 1000);
    float q[3] = {0, 0, 0};
    int idx[5], count = 0;
    float d2[5];
    kdTreeKnn(t, 0, q, 5, count, idx, d2);
    ASSERT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_NE(idx[i] % 7, 0);

    // Fewer finite points than asked for: the finite ones, then points that are not finite
    // to make up the count (for the list held locally and for the caller's arrays alike).
    std::vector<float> few(40 * 3, std::nanf(""));
    // Nine floats are three points, so i = 0 to 3 fills points 0, 3, 6 and 9, and the other 36
    // stay NaN.
    for (int i = 0; i < 4; ++i) few[size_t(i) * 9] = few[size_t(i) * 9 + 1] = few[size_t(i) * 9 + 2] = float(i);
    KdTree f;
    kdTreeBuild(f, few.data(), 40);
    for (int k : {10, 30}) {
        int fi[30], fc = 0;
        float fd[30];
        kdTreeKnn(f, 0, q, k, fc, fi, fd);
        ASSERT_EQ(fc, k);
        std::vector<int> finite;
        // A NaN distance fails the comparison just as an infinite one does, so only the finite
        // points are collected.
        for (int i = 0; i < k; ++i)
            if (fd[i] < 1e30f) finite.push_back(fi[i]);
        std::sort(finite.begin(), finite.end());
        EXPECT_EQ(finite, (std::vector<int>{0, 3, 6, 9})) << "k " << k;
    }
}

TEST(KdTree, NeighbourCountCheck) {
    std::string err;
    EXPECT_FALSE(checkNeighbourCount(7, 10, &err));
    EXPECT_EQ(err, "too few points (7) for 10 neighbours");
    // A point is not its own neighbour: 10 points offer only 9 others, and 11 are the least that
    // serve 10.
    EXPECT_FALSE(checkNeighbourCount(10, 10, &err));
    EXPECT_TRUE(checkNeighbourCount(11, 10, &err));
    // 2147483648 is one more than a signed 32-bit index can hold.
    EXPECT_FALSE(checkNeighbourCount(2147483648ull, 10, &err));
    EXPECT_EQ(err, "too many points for one pass");
    // The message is optional; the refusal comes back without it.
    EXPECT_FALSE(checkNeighbourCount(3, 10, nullptr));
}

#include <gtest/gtest.h>

#include "surfaces/delaunay.h"
#include "tin_test_helpers.h"

using namespace tolm;
using namespace tintest;

TEST(Delaunay, DegenerateInputsGiveNothing) {
    std::vector<std::vector<glm::dvec2>> cases = {
        {},
        {{0, 0}, {1, 1}},
        {{0, 0}, {1, 1}, {2, 2}},
        std::vector<glm::dvec2>(1000, glm::dvec2(3, 4)),
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}},
    };
    for (const auto& c : cases) EXPECT_TRUE(delaunay2d(c).empty()) << c.size();
}

TEST(Delaunay, UnitSquareGivesTwoCounterClockwiseTriangles) {
    std::vector<glm::dvec2> p = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto t = delaunay2d(p);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_TRUE(allCounterClockwise(t, p));
    double area = 0;
    for (size_t k = 0; k < t.size(); k += 3) area += 0.5 * orient2d(p[t[k]], p[t[k + 1]], p[t[k + 2]]);
    EXPECT_DOUBLE_EQ(area, 1.0);
}

TEST(Delaunay, GridGetsOneDiagonalPerCell) {
    auto p = gridPoints(40, 30, 0.5);
    auto t = delaunay2d(p);
    EXPECT_EQ(t.size() / 3, size_t(2 * 39 * 29));
    EXPECT_TRUE(allCounterClockwise(t, p));
    EXPECT_EQ(emptyCircleViolations(t, p), 0u);
}

TEST(Delaunay, RandomPointsSatisfyEmptyCircleAndUseEveryPoint) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto p = randomPoints(600, seed);
        auto t = delaunay2d(p);
        EXPECT_TRUE(allCounterClockwise(t, p));
        EXPECT_EQ(emptyCircleViolations(t, p), 0u);
        std::vector<char> used(p.size(), 0);
        for (uint32_t i : t) used[i] = 1;
        EXPECT_EQ(std::count(used.begin(), used.end(), 1), long(p.size()));
        // Euler: a triangulation of n points with h on the hull has 2n - 2 - h triangles.
        EXPECT_GT(t.size() / 3, 2 * p.size() - 2 - 60);
    }
}

TEST(Delaunay, ExactDuplicatesAreLeftOut) {
    // Duplicates of points at equal distances from the centre (a symmetric grid) must also
    // be found, not only those that happen to sit next to each other in the sweep.
    auto p = gridPoints(9, 9, 1.0);
    size_t n = p.size();
    for (size_t i = 0; i < n; i += 2) p.push_back(p[i]);
    auto t = delaunay2d(p);
    EXPECT_EQ(t.size() / 3, size_t(2 * 8 * 8));
    std::vector<char> used(p.size(), 0);
    for (uint32_t i : t) used[i] = 1;
    for (size_t i = 0; i < n; i += 2) EXPECT_NE(used[i], used[n + i / 2]) << "one of each pair is used";
    EXPECT_TRUE(allCounterClockwise(t, p));
}

TEST(Delaunay, PointsThatAreNotFiniteAreIgnored) {
    auto p = randomPoints(200, 7);
    p.push_back({std::nan(""), 1.0});
    p.push_back({1e308 * 10, 0.0});
    auto t = delaunay2d(p);
    for (uint32_t i : t) EXPECT_LT(i, 200u);
    EXPECT_EQ(emptyCircleViolations(t, std::vector<glm::dvec2>(p.begin(), p.begin() + 200)), 0u);
}

TEST(Delaunay, ResultDoesNotDependOnInputOrder) {
    auto p = randomPoints(300, 11);
    auto q = p;
    std::reverse(q.begin(), q.end());
    auto t1 = delaunay2d(p), t2 = delaunay2d(q);
    std::set<uint64_t> e1 = edgeSet(t1), e2;
    for (size_t k = 0; k + 2 < t2.size(); k += 3)
        for (int j = 0; j < 3; ++j) {
            uint32_t a = uint32_t(q.size() - 1 - t2[k + j]), b = uint32_t(q.size() - 1 - t2[k + (j + 1) % 3]);
            e2.insert(edgeKey(a, b));
        }
    EXPECT_EQ(e1, e2);
}

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>

#include "surfaces/delaunay.h"
#include "platform/thread_budget.h"
#include "surfaces/delaunay_blocks.h"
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

namespace {

// Each triangle as the corners' first indices at their positions (so a duplicate kept in place
// of its twin reads the same), rotated to start at the smallest, sorted.
std::vector<std::array<uint32_t, 3>> triangleSet(const std::vector<uint32_t>& t, const std::vector<glm::dvec2>& p) {
    std::map<std::pair<double, double>, uint32_t> first;
    for (uint32_t i = 0; i < p.size(); ++i) first.emplace(std::make_pair(p[i].x, p[i].y), i);
    std::vector<std::array<uint32_t, 3>> s;
    for (size_t k = 0; k + 2 < t.size(); k += 3) {
        std::array<uint32_t, 3> c;
        for (int j = 0; j < 3; ++j) c[size_t(j)] = first[{p[t[k + size_t(j)]].x, p[t[k + size_t(j)]].y}];
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        s.push_back(c);
    }
    std::sort(s.begin(), s.end());
    return s;
}

struct Layout {
    const char* name;
    std::vector<glm::dvec2> points;
};

// Point layouts a surface meets: even, clustered, in scan lines (many equal x), with repeats,
// a long strip, and far from the origin as projected coordinates are.
std::vector<Layout> blockLayouts(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Layout> out;
    out.push_back({"even", randomPoints(3000, seed)});
    Layout blobs{"clustered", {}};
    for (int b = 0; b < 6; ++b) {
        glm::dvec2 c(100 * u(rng), 100 * u(rng));
        double s = 1 + 8 * u(rng);
        for (int i = 0; i < 500; ++i) blobs.points.push_back(c + s * glm::dvec2(g(rng), g(rng)));
    }
    out.push_back(blobs);
    Layout lines{"scan lines", {}};
    for (int i = 0; i < 3000; ++i) lines.points.push_back({double(int(60 * u(rng))) * 0.5, 40 * u(rng)});
    out.push_back(lines);
    Layout repeats{"repeats", randomPoints(2700, seed + 1)};
    for (int i = 0; i < 300; ++i) repeats.points.push_back(repeats.points[size_t(u(rng) * 2700)]);
    out.push_back(repeats);
    Layout strip{"strip", {}};
    for (int i = 0; i < 3000; ++i) strip.points.push_back({500 * u(rng), 8 * u(rng)});
    out.push_back(strip);
    Layout far{"projected", {}};
    for (int i = 0; i < 3000; ++i) far.points.push_back({512345.0 + 30 * u(rng), 5412345.0 + 30 * u(rng)});
    out.push_back(far);
    return out;
}

}  // namespace

TEST(DelaunayBlocks, CellsJoinedGiveTheOneSweepsTriangles) {
    for (uint32_t seed : {21u, 22u}) {
        for (const Layout& l : blockLayouts(seed)) {
            const auto& p = l.points;
            const auto one = triangleSet(sweepDelaunay(&p[0].x, uint32_t(p.size()), nullptr), p);
            for (size_t cells : {1u, 4u, 9u, 30u}) {
                SCOPED_TRACE(std::string(l.name) + " seed " + std::to_string(seed) + " cells " + std::to_string(cells));
                BlockRunInfo info;
                auto t = delaunay2dInBlocks(p, cells, &info);
                EXPECT_FALSE(info.fellBack);
                EXPECT_GT(info.cells, cells / 2);
                EXPECT_TRUE(allCounterClockwise(t, p));
                EXPECT_EQ(triangleSet(t, p), one);
            }
        }
    }
}

TEST(DelaunayBlocks, CocircularGridStaysADelaunayTriangulation) {
    // A grid's squares have two Delaunay diagonals each; the seams may pick others than the
    // cells did, and the result must still be one whole triangulation with empty circles.
    auto p = gridPoints(40, 30, 0.5);
    for (size_t cells : {4u, 9u, 16u}) {
        BlockRunInfo info;
        auto t = delaunay2dInBlocks(p, cells, &info);
        EXPECT_EQ(t.size() / 3, size_t(2 * 39 * 29)) << cells;
        EXPECT_TRUE(allCounterClockwise(t, p));
        EXPECT_EQ(emptyCircleViolations(t, p), 0u);
        EXPECT_EQ(edgeSet(t).size(), size_t(39 * 30 + 40 * 29 + 39 * 29)) << "each inner edge shared by two triangles";
    }
}

TEST(DelaunayBlocks, LargeCloudsTakeTheBlocksWithTheSameTriangles) {
    auto p = randomPoints(kBlockSplitMinPoints + 20000, 5, 400.0);
    EXPECT_EQ(triangleSet(delaunay2d(p), p), triangleSet(sweepDelaunay(&p[0].x, uint32_t(p.size()), nullptr), p));
    BlockRunInfo info;
    delaunay2dInBlocks(p, 0, &info);
    EXPECT_FALSE(info.fellBack);
    if (platform::usableCores() > 1) { EXPECT_GE(info.cells, 2u); }  // on one core this many points take one sweep
}

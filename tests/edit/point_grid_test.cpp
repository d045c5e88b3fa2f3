#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "edit/point_grid.h"
#include "edit_fixtures.h"

using namespace edit_test;

namespace {

std::vector<uint32_t> bruteIndices(const std::vector<tolm::OctreePoint>& pts, glm::vec3 p, float r) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (hidden(pts[i])) continue;
        float dx = pts[i].x - p.x, dy = pts[i].y - p.y, dz = pts[i].z - p.z;
        if (dx * dx + dy * dy + dz * dz <= r * r) out.push_back(uint32_t(i));
    }
    return out;
}

}  // namespace

TEST(PointGrid, RadiusQueriesMatchBruteForceAcrossNegativeCells) {
    auto pts = randomCloud(20000, -7.5f, 6.0f);
    for (size_t i = 0; i < pts.size(); i += 17) tolm::hidePoint(pts[i]);
    struct Case {
        float cell, r;
    } cases[] = {{0.3f, 0.3f}, {0.3f, 0.05f}, {1.0f, 2.5f}, {0.0f, 0.7f}, {1e-7f, 0.4f}};
    for (const Case& c : cases) {
        tolm::PointGrid g;
        g.build(pts, c.cell);
        EXPECT_FLOAT_EQ(g.cell, c.cell > 1e-6f ? c.cell : 1.0f);
        for (glm::vec3 p : {glm::vec3(-7, -7, -7), glm::vec3(0, 0, 0), glm::vec3(-0.5f, 3, -2), glm::vec3(5.9f, -6, 1)}) {
            std::vector<uint32_t> got;
            g.indicesInRadius(p, c.r, got, tolm::kGridQueryMax);
            got.erase(std::remove_if(got.begin(), got.end(), [&](uint32_t i) { return hidden(pts[i]); }), got.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, bruteIndices(pts, p, c.r)) << "cell " << c.cell << " r " << c.r;
            std::vector<glm::vec3> pos;
            g.pointsInRadius(p, c.r, pos, tolm::kGridQueryMax);
            EXPECT_EQ(pos.size(), got.size());
        }
    }
}

// A lattice puts many points exactly on a query's sphere and on cell faces: the walk that looks
// up only the cells its sphere reaches, row by row, must keep every one the distance test keeps,
// near the origin and a kilometre out (where float rounding of the coordinates is coarser).
TEST(PointGrid, SphereWalkKeepsPointsOnTheSphereAndCellFaces) {
    struct Case {
        float cell, r;
    } cases[] = {{0.1f, 0.1f}, {0.1f, 0.2f}, {0.25f, 0.3f}, {0.07f, 0.15f}, {0.5f, 0.1f}};
    for (float offset : {0.0f, 1000.0f}) {
        std::vector<tolm::OctreePoint> pts;
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j)
                for (int k = -4; k <= 4; ++k) pts.push_back(pt(offset + 0.1f * i, offset + 0.1f * j, 0.1f * k));
        for (const Case& c : cases) {
            tolm::PointGrid g;
            g.build(pts, c.cell);
            for (glm::vec3 p : {glm::vec3(offset, offset, 0), glm::vec3(offset + 0.3f, offset - 0.2f, 0.1f),
                                glm::vec3(offset + 0.25f, offset + 0.25f, 0.05f), glm::vec3(offset - 0.5f, offset, -0.2f)}) {
                std::vector<uint32_t> got;
                g.indicesInRadius(p, c.r, got, tolm::kGridQueryMax);
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, bruteIndices(pts, p, c.r)) << "offset " << offset << " cell " << c.cell << " r " << c.r;
            }
        }
    }
}

TEST(PointGrid, HiddenAfterBuildBoundaryAndLimits) {
    std::vector<tolm::OctreePoint> pts = {pt(0, 0, 0), pt(1, 0, 0), pt(0.5f, 0, 0), pt(-0.5f, -0.5f, -0.5f)};
    tolm::PointGrid g;
    std::vector<uint32_t> idx;
    EXPECT_EQ(g.indicesInRadius({0, 0, 0}, 5, idx, 10), 0);  // never built
    g.build(pts, 0.25f);
    // Exactly at r is inside for both queries.
    std::vector<glm::vec3> pos;
    EXPECT_EQ(g.pointsInRadius({0, 0, 0}, 1.0f, pos, 100), 4);
    EXPECT_EQ(g.indicesInRadius({0, 0, 0}, 1.0f, idx, 100), 4);
    EXPECT_EQ(g.indicesInRadius({0, 0, 0}, 1.0f, idx, 1), 1);  // maxCount
    // Negative cells carry the high bits of the 21-bit field.
    EXPECT_EQ(tolm::gridCellCoord(-0.5f, 1.0f), -1);
    EXPECT_EQ(tolm::gridCellKey(-1, 0, 0), 0x1FFFFFull);
    EXPECT_EQ(tolm::gridCellCoord(std::nanf(""), 1.0f), INT32_MIN);
    // Points hidden after the build: the index query still finds them, the position query not.
    tolm::hidePoint(pts[2]);
    EXPECT_EQ(g.indicesInRadius({0.5f, 0, 0}, 0.1f, idx, 100), 1);
    EXPECT_EQ(g.pointsInRadius({0.5f, 0, 0}, 0.1f, pos, 100), 0);
}

// Capped queries keep the first points in (cell z, y, x, index) order whether the query looks
// up its cube of cells (few cells reached) or walks the occupied cells (a radius far wider than
// the cloud's cells, as a wide brush at a small world scale).
TEST(PointGrid, CappedQueriesKeepCellOrderOnBothWalks) {
    auto pts = randomCloud(3000, -4.0f, 4.0f, 11);
    addGrid(pts, -3.0f, -3.0f, 60, 60, 0.1f, 0.25f);
    struct Case {
        float cell, r;
        glm::vec3 p;
        int cap;
    } cases[] = {{0.5f, 0.6f, {0, 0, 0.2f}, 40},      {0.5f, 0.6f, {1, -1, 0}, 100000},
                 {0.05f, 3.0f, {0.3f, 0.1f, 0.2f}, 500}, {0.05f, 30.0f, {2, 2, 2}, 4000},
                 {0.02f, 5.0f, {-3.9f, 0, 3.9f}, 100000}, {0.05f, 2.0f, {50, 50, 50}, 100}};
    for (const Case& c : cases) {
        tolm::PointGrid g;
        g.build(pts, c.cell);
        std::vector<std::pair<std::array<int32_t, 4>, uint32_t>> want;
        for (uint32_t i : bruteIndices(pts, c.p, c.r)) {
            const auto& q = pts[i];
            want.push_back({{tolm::gridCellCoord(q.z, g.invCell), tolm::gridCellCoord(q.y, g.invCell),
                             tolm::gridCellCoord(q.x, g.invCell), int32_t(i)},
                            i});
        }
        std::sort(want.begin(), want.end());
        if (want.size() > size_t(c.cap)) want.resize(size_t(c.cap));
        std::vector<uint32_t> got, expect;
        for (const auto& w : want) expect.push_back(w.second);
        g.indicesInRadius(c.p, c.r, got, c.cap);
        EXPECT_EQ(got, expect) << "cell " << c.cell << " r " << c.r;
        // Spread over calls of a small budget, the resumable form gives every point once, in order.
        std::vector<uint32_t> all, part;
        g.indicesInRadius(c.p, c.r, all, 1 << 30);
        std::vector<uint32_t> joined;
        size_t from = 0;
        int calls = 0;
        do {
            from = g.indicesInRadiusFrom(c.p, c.r, part, 97, from);
            joined.insert(joined.end(), part.begin(), part.end());
        } while (from != 0 && ++calls < 100000);
        EXPECT_EQ(joined, all) << "cell " << c.cell << " r " << c.r;
    }
}

TEST(PointGrid, ViewCellFollowsTheDiagonal) {
    struct Case {
        float diag, cell;
    } cases[] = {{6, 0.03f}, {3000, 2.0f}, {120, 0.2f}};
    for (const Case& c : cases) {
        float side = c.diag / std::sqrt(3.0f);
        EXPECT_NEAR(tolm::gridCellForBounds({0, 0, 0}, {side, side, side}), c.cell, 1e-4f);
    }
    tolm::LoadedOctree cloud;
    cloud.points = randomCloud(1000, 0, 10);
    cloud.boundsMax = {10, 10, 10};
    tolm::CachedPointGrid cache;
    const tolm::PointGrid* first = &cache.update(cloud);
    size_t cells = first->cells.size();
    cache.update(cloud);
    EXPECT_EQ(cache.grid.cells.size(), cells);
    cloud.points.push_back(pt(1, 1, 1));
    cache.update(cloud);
    EXPECT_EQ(cache.builtCount, 1001u);
}

// Plan boundary tracing: the ground sheet's outline, patches, voids, offsets and messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "../edit/edit_test_clouds.h"
#include "analysis/geometry/boundary.h"
#include "analysis/geometry/footprint_grid.h"
#include "cloudstore/loaded_octree.h"
#include "synth/ground_sheet.h"

namespace {

namespace fs = std::filesystem;

// Points on a dense grid over [x0, x1) x [y0, y1) at height z.
void addPatch(tolm::LoadedOctree& c, float x0, float y0, float x1, float y1, float z = 0.0f, float step = 0.1f) {
    for (float x = x0 + step / 2; x < x1; x += step)
        for (float y = y0 + step / 2; y < y1; y += step) {
            tolm::OctreePoint p;
            p.x = x, p.y = y, p.z = z;
            c.points.push_back(p);
        }
}

TEST(TraceBoundary, GroundSheetOneLoopRoundItsSquare) {
    const fs::path path = fs::temp_directory_path() / ("nirpo_boundary_sheet_" + std::to_string(::getpid()) + ".las");
    tolm::GroundSheetParams gp;
    gp.size = 40.0;
    std::string error;
    ASSERT_TRUE(tolm::synthGroundSheet(path.string(), gp, nullptr, nullptr, &error)) << error;
    auto cloud = edit_test::cloudFromPts(edit_test::readLasPts(path.string()));
    fs::remove(path);
    ASSERT_GT(cloud->points.size(), 1000u);
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (const auto& p : cloud->points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    tolm::BoundaryResult r;
    tolm::BoundaryParams bp;
    ASSERT_TRUE(tolm::traceBoundary(*cloud, nullptr, nullptr, bp, &r, &error)) << error;
    ASSERT_EQ(r.loops.size(), 1u);
    EXPECT_TRUE(r.loops[0].outer);
    EXPECT_EQ(r.pointsUsed, cloud->points.size());
    for (size_t i = 0; i < r.loops[0].x.size(); ++i) {
        const float x = r.loops[0].x[i], y = r.loops[0].y[i];
        // Every vertex lies on the square's outline, within a cell.
        const float d = std::min({std::fabs(x - x0), std::fabs(x - x1), std::fabs(y - y0), std::fabs(y - y1)});
        EXPECT_LT(d, 1.0f) << x << ", " << y;
        EXPECT_GT(x, x0 - 1.0f);
        EXPECT_LT(x, x1 + 1.0f);
    }
    EXPECT_NE(r.summary.find("1 loop, "), std::string::npos) << r.summary;

    // An offset of 2 m grows the outline by 2 m.
    bp.offset = 2.0f;
    ASSERT_TRUE(tolm::traceBoundary(*cloud, nullptr, nullptr, bp, &r, &error)) << error;
    float maxX = -1e30f;
    for (float x : r.loops[0].x) maxX = std::max(maxX, x);
    EXPECT_NEAR(maxX, x1 + 2.0f, 1.0f);
}

TEST(TraceBoundary, SquarePatchesVoidsAndMasks) {
    tolm::LoadedOctree c;
    addPatch(c, 0, 0, 10, 10, 5.0f);
    tolm::BoundaryResult r;
    std::string error;
    ASSERT_TRUE(tolm::traceBoundary(c, nullptr, nullptr, {1.0f, 0.0f}, &r, &error)) << error;
    EXPECT_EQ(r.gridWidth, 13);
    EXPECT_EQ(r.gridHeight, 13);
    ASSERT_EQ(r.loops.size(), 1u);
    for (float z : r.loops[0].z) EXPECT_NEAR(z, 5.0f, 1e-3f);

    // A hole in the middle is filled, so still one loop, and the summary counts the void.
    tolm::LoadedOctree ring;
    addPatch(ring, 0, 0, 10, 3);
    addPatch(ring, 0, 7, 10, 10);
    addPatch(ring, 0, 3, 3, 7);
    addPatch(ring, 7, 3, 10, 7);
    ASSERT_TRUE(tolm::traceBoundary(ring, nullptr, nullptr, {1.0f, 0.0f}, &r, &error));
    EXPECT_EQ(r.loops.size(), 1u);
    EXPECT_NE(r.summary.find("16 interior voids filled"), std::string::npos) << r.summary;

    // Two patches, two loops; the larger is outer. An offset of 2 m joins them.
    tolm::LoadedOctree two;
    addPatch(two, 0, 0, 10, 10);
    addPatch(two, 13, 0, 18, 5);
    ASSERT_TRUE(tolm::traceBoundary(two, nullptr, nullptr, {1.0f, 0.0f}, &r, &error));
    ASSERT_EQ(r.loops.size(), 2u);
    EXPECT_TRUE(r.loops[0].area > r.loops[1].area ? r.loops[0].outer : r.loops[1].outer);
    EXPECT_NE(r.loops[0].outer, r.loops[1].outer);
    ASSERT_TRUE(tolm::traceBoundary(two, nullptr, nullptr, {1.0f, 2.0f}, &r, &error));
    EXPECT_EQ(r.loops.size(), 1u);

    // A mask covering only the first patch's points, and a keep test that takes x < 12.
    std::vector<uint8_t> mask(10000, 1);
    ASSERT_TRUE(tolm::traceBoundary(two, nullptr, &mask, {1.0f, 0.0f}, &r, &error));
    EXPECT_EQ(r.loops.size(), 1u);
    EXPECT_EQ(r.pointsUsed, 10000u);
    std::function<bool(const float*)> keep = [](const float* p) { return p[0] < 12.0f; };
    ASSERT_TRUE(tolm::traceBoundary(two, &keep, nullptr, {1.0f, 0.0f}, &r, &error));
    EXPECT_EQ(r.loops.size(), 1u);
}

TEST(TraceBoundary, Messages) {
    tolm::LoadedOctree empty;
    tolm::LoadedOctree sq;
    addPatch(sq, 0, 0, 10, 10);
    tolm::LoadedOctree hidden = sq;
    for (auto& p : hidden.points) p.x = std::numeric_limits<float>::quiet_NaN();
    hidden.points[0].x = 1.0f;
    hidden.points[0].y = std::numeric_limits<float>::infinity();  // never reaches a cell
    tolm::LoadedOctree far = sq;
    far.points[0].x = 1.0e7f;
    struct Case {
        const tolm::LoadedOctree* cloud;
        tolm::BoundaryParams p;
        const char* error;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {&empty, {1, 0}, "the cloud has no points"},
        {&sq, {0, 0}, "sample length must be greater than zero"},
        {&sq, {-1, 0}, "sample length must be greater than zero"},
        {&sq, {nan, 0}, "sample length must be greater than zero"},
        {&sq, {0.01f, -40.961f}, "offset is over 4096 cells -- use a larger sample length"},
        {&hidden, {1, 0}, "no points to trace -- everything is hidden, or the selection is empty"},
        {&far, {0.001f, 0}, "sample length 0.001 needs a "},
        {&sq, {1, -6}, "the negative offset erased the whole footprint -- use a smaller offset"},
    };
    for (const Case& c : cases) {
        tolm::BoundaryResult r;
        std::string error;
        EXPECT_FALSE(tolm::traceBoundary(*c.cloud, nullptr, nullptr, c.p, &r, &error)) << c.error;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;  // the grid message goes on with its figures
        EXPECT_TRUE(r.loops.empty());
    }
    std::string error;
    EXPECT_FALSE(tolm::traceBoundary(sq, nullptr, nullptr, {1, 0}, nullptr, &error));
    EXPECT_EQ(error, "no output");
    // One occupied cell is below the noise threshold.
    tolm::LoadedOctree speck;
    addPatch(speck, 0, 0, 0.5f, 0.5f);
    tolm::BoundaryResult r;
    EXPECT_FALSE(tolm::traceBoundary(speck, nullptr, nullptr, {1, 0}, &r, &error));
    EXPECT_EQ(error, "every traced loop was smaller than the noise threshold -- try a larger sample length");
}

TEST(FootprintGrid, VoidsAndOffsets) {
    // 7 x 7 grid, a 3 x 3 block in the middle.
    std::vector<uint8_t> occ(49, 0);
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 4; ++x) occ[size_t(y * 7 + x)] = 1;
    std::vector<uint8_t> g = occ;
    EXPECT_EQ(tolm::offsetFootprint(7, 7, g, 0.5f, true), 9u);   // half a cell changes nothing
    EXPECT_EQ(tolm::offsetFootprint(7, 7, g, 1.0f, true), 21u);  // 4-neighbours only
    g = occ;
    EXPECT_EQ(tolm::offsetFootprint(7, 7, g, 1.0f, false), 1u);  // only the centre stays
    std::vector<uint8_t> ring(49, 0);
    for (int i = 1; i <= 5; ++i) ring[size_t(7 + i)] = ring[size_t(35 + i)] = ring[size_t(i * 7 + 1)] = ring[size_t(i * 7 + 5)] = 1;
    EXPECT_EQ(tolm::fillInteriorVoids(7, 7, ring), 9u);
}

}  // namespace

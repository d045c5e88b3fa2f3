// The view's contour cache: what a refresh rebuilds, and that it never shows stale contours.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "shell/vr_shared.h"
#include "surfaces/surface_contour_cache.h"
#include "tin_test_helpers.h"

using namespace tolm;

namespace {

// A grid surface of slope 0.5 in x: levels 0 .. 9.5 every metre, contours shown.
Surface3D cacheGrid() {
    Surface3D s = tintest::gridSurface(20, 8, 1.0, 0.5, 0.0);
    for (size_t i = 2; i < s.vertices.size(); i += 3) s.vertices[i] = 0.5 * s.vertices[i - 2];
    s.showContours = true;
    s.majorStep = 5.0;
    s.minorStep = 1.0;
    s.contourSmoothPasses = 0;
    return s;
}

void cacheEdit(VrShared& shared, const std::function<void(std::vector<Surface3D>&)>& fn) {
    shared.surfaces.edit(fn);
}

ContourLine cacheMarker() {
    ContourLine l;
    l.level = -12345.0;
    l.points = {glm::dvec3(0.0), glm::dvec3(1.0)};
    return l;
}

bool cacheHasMarker(const std::vector<ContourLine>& v) {
    return std::any_of(v.begin(), v.end(), [](const ContourLine& l) { return l.level == -12345.0; });
}

std::vector<ContourLine> freshContours(const Surface3D& s) {
    std::vector<ContourLine> out;
    surfaceContours(s, out, -1e300, 1e300);
    return out;
}

bool sameLines(const ContourLine& a, const ContourLine& b) {
    return a.level == b.level && a.major == b.major && a.points == b.points;
}

}  // namespace

TEST(SurfaceContourCache, ShowSwitchStepChangeAndListResize) {
    VrShared shared;
    shared.surfaces.items = {cacheGrid(), cacheGrid()};
    shared.surfaces.items[1].showContours = false;
    SurfaceContourCache c;
    syncSurfaceCache(c, shared);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].size(), freshContours(shared.surfaces.items[0]).size());
    EXPECT_TRUE(c.lines[1].empty());

    // An unchanged revision costs nothing and changes nothing.
    c.lines[0].push_back(cacheMarker());
    const uint64_t g0 = c.generation;
    syncSurfaceCache(c, shared);
    EXPECT_EQ(c.generation, g0);
    EXPECT_TRUE(cacheHasMarker(c.lines[0]));

    // Contours on for the second surface: built at the next refresh; the first is left alone.
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l[1].showContours = true; });
    syncSurfaceCache(c, shared);
    EXPECT_FALSE(c.lines[1].empty());
    EXPECT_TRUE(cacheHasMarker(c.lines[0]));

    // A step change of the second surface rebuilds it in full, the first still untouched.
    c.lines[1].push_back(cacheMarker());
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l[1].majorStep = 2.0; });
    syncSurfaceCache(c, shared);
    EXPECT_FALSE(cacheHasMarker(c.lines[1]));
    EXPECT_EQ(c.lines[1].size(), freshContours(shared.surfaces.items[1]).size());
    EXPECT_TRUE(cacheHasMarker(c.lines[0]));

    // A colour change is not a contour change.
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l[0].majorColour = 0x123456; });
    syncSurfaceCache(c, shared);
    EXPECT_TRUE(cacheHasMarker(c.lines[0]));

    // Adding a surface rebuilds every shown surface.
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l.push_back(cacheGrid()); });
    const uint64_t g1 = c.generation;
    syncSurfaceCache(c, shared);
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_FALSE(cacheHasMarker(c.lines[0]));
    EXPECT_GT(c.generation, g1);

    // Removing one does too.
    c.lines[0].push_back(cacheMarker());
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l.pop_back(); });
    syncSurfaceCache(c, shared);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_FALSE(cacheHasMarker(c.lines[0]));

    // Contours off: the list empties and the generation moves.
    const uint64_t g2 = c.generation;
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l[0].showContours = false; });
    syncSurfaceCache(c, shared);
    EXPECT_TRUE(c.lines[0].empty());
    EXPECT_GT(c.generation, g2);
    EXPECT_EQ(contourLineCount(c, {0, 1, 7, -1}), c.lines[1].size());
}

TEST(SurfaceContourCache, DraggedVertexRebuildsOnlyItsBand) {
    VrShared shared;
    shared.surfaces.items = {cacheGrid()};
    SurfaceContourCache c;
    syncSurfaceCache(c, shared);
    const std::vector<ContourLine> before = c.lines[0];
    // Vertex (10, 4) sits at z 5; its triangles span 4.5 .. 5.5, raised to 5.8 the band is 4.5 .. 5.8:
    // only level 5 is recomputed.
    const size_t v = 4 * 20 + 10;
    cacheEdit(shared, [&](std::vector<Surface3D>& l) { l[0].vertices[3 * v + 2] += 0.8; });
    syncSurfaceCache(c, shared);
    const std::vector<ContourLine>& after = c.lines[0];
    std::vector<ContourLine> kept;
    for (const ContourLine& l : before)
        if (l.level != 5.0) kept.push_back(l);
    ASSERT_GT(after.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(sameLines(after[i], kept[i])) << i;
    for (size_t i = kept.size(); i < after.size(); ++i) EXPECT_EQ(after[i].level, 5.0);
    // The band's lines are those of a full rebuild.
    std::vector<ContourLine> full = freshContours(shared.surfaces.items[0]);
    size_t at5 = 0;
    for (const ContourLine& l : full)
        if (l.level == 5.0) {
            ASSERT_LT(kept.size() + at5, after.size());
            EXPECT_TRUE(sameLines(after[kept.size() + at5], l));
            ++at5;
        }
    EXPECT_EQ(kept.size() + at5, after.size());
}

TEST(SurfaceContourCache, DiagonalFlipWithEqualIndexSumRebuilds) {
    // A saddle quad whose corners in order are vertices 0, 1, 3, 2: both diagonals give
    // triangle index sums of 9, yet the 0.5 contour runs differently.
    VrShared shared;
    Surface3D s;
    s.vertices = {0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0};
    s.triangles = {0, 1, 3, 0, 3, 2};
    s.showContours = true;
    s.majorStep = 0.0;
    s.minorStep = 0.5;
    s.contourSmoothPasses = 0;
    shared.surfaces.items = {s};
    SurfaceContourCache c;
    syncSurfaceCache(c, shared);
    const std::vector<ContourLine> was = c.lines[0];
    cacheEdit(shared, [](std::vector<Surface3D>& l) { l[0].triangles = {0, 1, 2, 1, 3, 2}; });
    syncSurfaceCache(c, shared);
    const std::vector<ContourLine> want = freshContours(shared.surfaces.items[0]);
    ASSERT_EQ(c.lines[0].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameLines(c.lines[0][i], want[i]));
    bool differs = was.size() != want.size();
    for (size_t i = 0; !differs && i < want.size(); ++i) differs = !sameLines(was[i], want[i]);
    EXPECT_TRUE(differs) << "the flip should change the contours";
}

#include <gtest/gtest.h>

#include "shell/vr_shared.h"
#include "surfaces/vr_overlay.h"

using namespace tolm;

namespace {

// A square surface with its four outline edges, on layer name.
Surface3D ovSquare(const char* layer, size_t extraVertices = 0) {
    Surface3D s;
    s.vertices = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
    for (size_t i = 0; i < extraVertices; ++i) {
        s.vertices.push_back(double(i % 1000) * 0.001);
        s.vertices.push_back(double(i / 1000) * 0.001);
        s.vertices.push_back(0.0);
    }
    s.triangles = {0, 1, 2, 0, 2, 3};
    s.boundaryEdges = {0, 1, 1, 2, 2, 3, 0, 3};
    s.rgba[0] = 11;
    setFixedText(s.layer, layer);
    return s;
}

}  // namespace

TEST(VrOverlay, WidthsClippingLayersAndThinning) {
    for (auto [w, run] : std::vector<std::pair<float, float>>{{0.2f, 0.5f}, {3.3f, 3.5f}, {20.0f, 12.0f}, {1.0f, 1.0f}})
        EXPECT_EQ(overlayRunWidth(w), run) << w;

    // A segment through a 0.2 m slab keeps only its inside part; parallel outside gives nothing.
    SectionSlab slab;
    slab.nx = 1, slab.ny = 0, slab.nz = 0, slab.d = 1.0f, slab.half = 0.1f;
    std::vector<OverlayPoint> pts;
    appendClippedSegment({slab}, pts, {0, 0, 0}, {2, 0, 0}, 1, 2, 3, 4);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_NEAR(pts[0].x, 0.9f, 1e-6f);
    EXPECT_NEAR(pts[1].x, 1.1f, 1e-6f);
    appendClippedSegment({slab}, pts, {0, 0, 0}, {0, 2, 0}, 1, 2, 3, 4);
    EXPECT_EQ(pts.size(), 2u);
    appendClippedSegment({slab, slab}, pts, {0.95f, 0, 0}, {0.95f, 2, 0}, 1, 2, 3, 4);
    EXPECT_EQ(pts.size(), 6u);  // overlapping slabs are not merged

    // A surface on a hidden layer gives nothing; one without a layer its own colour.
    std::vector<LayerView> layers = {{"Hidden", 1, 2, 3, false}};
    SurfaceOverlay o = buildSurfaceOverlay({ovSquare("Hidden"), ovSquare("")}, layers, {}, {}, glm::dvec3(0.0));
    EXPECT_EQ(o.linePoints.size(), 8u);
    EXPECT_EQ(o.surfacePoints.size(), 4u);
    EXPECT_EQ(o.linePoints[0].r, 11);
    EXPECT_EQ(o.linePoints[0].a, 230);
    ASSERT_EQ(o.runs.size(), 1u);
    EXPECT_EQ(o.runs[0].count, 8u);
    // Relative to the origin, in floats.
    o = buildSurfaceOverlay({ovSquare("")}, {}, {}, {}, glm::dvec3(1.0, 0.0, 0.0));
    EXPECT_EQ(o.surfacePoints[1].x, 3.0f);

    // 1.5 times the point budget: every second vertex (1,500,000 of 2^20 give 750,000).
    o = buildSurfaceOverlay({ovSquare("", 1500 - 4)}, {}, {}, {}, glm::dvec3(0.0), 1000);
    EXPECT_EQ(o.surfacePoints.size(), 750u);

    // Contours thinned to the budget, ending at their last point.
    ContourLine c;
    for (int i = 0; i <= 3000; ++i) c.points.push_back(glm::dvec3(i * 0.5, 0, 0));
    o = buildSurfaceOverlay({ovSquare("")}, {}, {}, {{c}}, glm::dvec3(0.0), 1000);
    EXPECT_LE(o.linePoints.size(), 1000u + 16);
    EXPECT_GT(o.linePoints.size(), 500u);
    bool endSeen = false;
    for (const OverlayPoint& p : o.linePoints) endSeen = endSeen || p.x == 1500.0f;
    EXPECT_TRUE(endSeen);
}

TEST(VrOverlay, FixedEdgesFillingTheBudgetStillThinContours) {
    // Outline edges alone fill the budget: the contours still thin instead of growing unbounded.
    Surface3D s = ovSquare("");
    s.boundaryEdges.clear();
    for (uint32_t i = 0; i < 500; ++i) {
        s.boundaryEdges.push_back(0);
        s.boundaryEdges.push_back(1);
    }
    ContourLine c;
    for (int i = 0; i <= 3000; ++i) c.points.push_back(glm::dvec3(i * 0.5, 1, 0));
    const SurfaceOverlay o = buildSurfaceOverlay({s}, {}, {}, {{c}}, glm::dvec3(0.0), 1000);
    EXPECT_GE(o.linePoints.size(), 1000u);
    EXPECT_LE(o.linePoints.size(), 2000u + 16);
}

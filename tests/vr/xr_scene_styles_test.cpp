// The VR scene pass's widths, stroke passes, fixed meshes and overlay cut, against the values
// the headset must show.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "shell/vr_shared.h"
#include "vr/render/xr_cloud_style.h"
#include "vr/render/xr_scene_styles.h"

namespace {

using tolm::XrStrokePipeline;

TEST(XrSceneStyles, WidthsAndStrokePassesPerDevice) {
    // Wide lines, thickness 2.42, minimum 3, maxW 10.
    const tolm::XrLineWidths w = tolm::xrLineWidths(12.0f, 2.42f, 3.0f, 10.0f, true);
    EXPECT_FLOAT_EQ(w.stroke, 4.42f);
    EXPECT_FLOAT_EQ(w.halo, 7.42f);
    EXPECT_FLOAT_EQ(w.cursor, 10.0f);
    EXPECT_FLOAT_EQ(w.dimension, 2.0f);
    struct Pass {
        XrStrokePipeline pipeline;
        float width, tintW, alphaMul;
        bool flatten;
    };
    struct Case {
        const char* name;
        bool xray, outline, glow, ghost, wide;
        std::vector<Pass> want;
    } cases[] = {
        {"all on, wide",
         false, true, true, true, true,
         {{XrStrokePipeline::Overlay, 10.0f, 0, 0.13f, false},
          {XrStrokePipeline::Overlay, 9.42f, 0, 0.27f, false},
          {XrStrokePipeline::Overlay, 7.42f, 1, 0, false},
          {XrStrokePipeline::Overlay, 4.42f, 0, 0, false},
          {XrStrokePipeline::Hidden, 3.42f, 0.5f, 0, false}}},
        {"no wide lines: one pixel, no glow",
         false, true, true, true, false,
         {{XrStrokePipeline::Overlay, 1, 1, 0, false},
          {XrStrokePipeline::Overlay, 1, 0, 0, false},
          {XrStrokePipeline::Hidden, 1, 0.5f, 0, false}}},
        {"x-ray without outline: one flattened pass on top",
         true, false, true, true, true,
         {{XrStrokePipeline::OnTop, 4.42f, 0, 0, true}}},
        {"x-ray with outline", true, true, false, false, true,
         {{XrStrokePipeline::OnTop, 7.42f, 1, 0, true}, {XrStrokePipeline::OnTop, 4.42f, 0, 0, true}}},
        {"plain stroke", false, false, false, false, true, {{XrStrokePipeline::Overlay, 4.42f, 0, 0, false}}},
    };
    for (const Case& c : cases) {
        const tolm::XrLineWidths cw = tolm::xrLineWidths(12.0f, 2.42f, 3.0f, 10.0f, c.wide);
        const auto got = tolm::xrStrokePasses(c.xray, c.outline, c.glow, c.ghost, cw, 10.0f, c.wide);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pipeline, c.want[i].pipeline) << c.name << " pass " << i;
            EXPECT_NEAR(got[i].width, c.want[i].width, 1e-5f) << c.name << " pass " << i;
            EXPECT_FLOAT_EQ(got[i].tint[3], c.want[i].tintW) << c.name << " pass " << i;
            EXPECT_FLOAT_EQ(got[i].alphaMul, c.want[i].alphaMul) << c.name << " pass " << i;
            EXPECT_EQ(got[i].flatten, c.want[i].flatten) << c.name << " pass " << i;
        }
    }
    // A device without wide lines gets 1 everywhere; bad settings never reach the device.
    const tolm::XrLineWidths thin = tolm::xrLineWidths(12.0f, 2.42f, 3.0f, 10.0f, false);
    for (float v : {thin.cursor, thin.stroke, thin.halo, thin.dimension}) EXPECT_FLOAT_EQ(v, 1.0f);
    const tolm::XrLineWidths bad = tolm::xrLineWidths(NAN, NAN, NAN, 10.0f, true);
    for (float v : {bad.cursor, bad.stroke, bad.halo, bad.minimum}) EXPECT_TRUE(v >= 1.0f && v <= 10.0f);
}

TEST(XrSceneStyles, MarkerMeshesGizmoAndTint) {
    const auto cube = tolm::xrMarkerCubeMesh();
    const auto pyr = tolm::xrMarkerPyramidMesh();
    ASSERT_EQ(cube.size(), 36u);
    ASSERT_EQ(pyr.size(), 18u);
    // Closed meshes wound one way: the signed volume is the solid's (cube 8, pyramid 4 x 4 x 2 / 3).
    auto volume = [](const std::vector<tolm::PointVertex>& m) {
        double v = 0;
        for (size_t i = 0; i + 2 < m.size(); i += 3) {
            const glm::dvec3 a(m[i].x, m[i].y, m[i].z), b(m[i + 1].x, m[i + 1].y, m[i + 1].z),
                c(m[i + 2].x, m[i + 2].y, m[i + 2].z);
            v += glm::dot(a, glm::cross(b, c)) / 6.0;
        }
        return std::fabs(v);
    };
    EXPECT_NEAR(volume(cube), 8.0, 1e-9);
    const std::vector<float> octa = tolm::xrOctahedronCorners();
    ASSERT_EQ(octa.size(), 72u);
    std::vector<tolm::PointVertex> octaMesh;
    for (size_t i = 0; i < 72; i += 3) octaMesh.push_back({octa[i], octa[i + 1], octa[i + 2], 0, 0, 0, 0});
    EXPECT_NEAR(volume(octaMesh), 4.0 / 3.0, 1e-9);
    EXPECT_NEAR(volume(pyr), 32.0 / 12.0 * 1.0, 1e-9);
    for (const auto& v : cube) EXPECT_EQ(v.r & v.g & v.b & v.intensity, 255);
    struct Kind {
        uint32_t kind;
        int mesh;
    } kinds[] = {{0, 0}, {1, 1}, {2, 2}, {7, 0}, {0xFFFFFFFFu, 0}};
    for (const Kind& k : kinds) EXPECT_EQ(tolm::xrMarkerMeshOf(k.kind), k.mesh) << k.kind;

    std::vector<tolm::PointVertex> g(3);
    tolm::buildControllerGizmo(g, 70, 220, 110);
    ASSERT_EQ(g.size(), 8u);
    EXPECT_EQ(g[0].r, 235);  // X axis red in both hands
    EXPECT_EQ(g[7].g, 220);  // the ray in the hand's colour
    EXPECT_FLOAT_EQ(g[7].z, -0.25f);

    struct Tint {
        bool drag, snap, place;
        bool set;
        float r;
    } tints[] = {{true, true, true, true, 0.92f}, {false, true, true, true, 0.15f},
                 {false, false, true, true, 1.0f}, {false, false, false, false, 0.0f}};
    for (const Tint& t : tints) {
        float c[4] = {9, 9, 9, 9};
        EXPECT_EQ(tolm::xrRightGizmoTint(t.drag, t.snap, t.place, c), t.set);
        EXPECT_FLOAT_EQ(c[0], t.r);
        EXPECT_FLOAT_EQ(c[3], t.set ? 1.0f : 0.0f);
    }
}

TEST(XrSceneStyles, OverlayLinesCutToTheBuffer) {
    const std::vector<tolm::OverlayRun> runs = {{2.0f, 0, 4}, {3.0f, 4, 0}, {1.5f, 4, 10}, {4.0f, 20, 6}};
    struct Case {
        size_t vertices, cap;
        uint32_t n;
        std::vector<uint32_t> counts;
    } cases[] = {{30, 100, 30, {4, 10, 6}}, {31, 100, 30, {4, 10, 6}}, {30, 9, 8, {4, 4}}, {0, 100, 0, {}},
                 {30, 21, 20, {4, 10}}};
    for (const Case& c : cases) {
        std::vector<tolm::LineBatch> b;
        EXPECT_EQ(tolm::xrOverlayLineCut(c.vertices, runs, c.cap, b), c.n);
        std::vector<uint32_t> counts;
        for (const auto& x : b) {
            counts.push_back(x.count);
            EXPECT_LE(x.first + x.count, c.n);
        }
        EXPECT_EQ(counts, c.counts) << c.vertices << " " << c.cap;
    }
}

// The cloud record's colour source and slab per the shared settings.
TEST(XrCloudStyle, ColourRampsGradientAndSlabs) {
    tolm::VrShared shared;
    shared.resetSettings();
    shared.scales.scales = {{"first", {{0.0f, 1, 0, 0}, {1.0f, 0, 0, 1}}}, {"second", {{0.0f, 0, 1, 0}, {1.0f, 1, 1, 1}}}};
    struct Case {
        bool on;
        int ramp;
        float tintW;
        float firstStopR;  // grad[0].r, -1 when not packed
    } cases[] = {{false, 3, -1, -1}, {true, 0, -2, -1}, {true, 4, -6, -1}, {true, -3, -2, -1},
                 {true, 5, -7, 1}, {true, 6, -7, 0}, {true, 7, -7, 1}};  // ramp 7: no third scale, the first
    for (const Case& c : cases) {
        shared.intensityColor.store(c.on);
        shared.intensityRamp.store(c.ramp);
        tolm::PointPushConstants p;
        p.grad[0][0] = -1.0f;
        tolm::xrCloudColour(shared, p);
        EXPECT_FLOAT_EQ(p.tint[3], c.tintW) << c.on << " " << c.ramp;
        EXPECT_FLOAT_EQ(p.grad[0][0], c.firstStopR) << c.on << " " << c.ramp;
    }

    const float lo[3] = {10, 20, 30};
    tolm::PointPushConstants p;
    EXPECT_FALSE(tolm::xrAxisSlab(shared, lo, true, p));  // section off
    shared.sectionEnabled.store(true);
    shared.sectionAxis.store(7);  // held to z
    shared.sectionPosM.store(1.5f);
    shared.sectionThickness.store(0.004f);
    EXPECT_FALSE(tolm::xrAxisSlab(shared, lo, false, p));  // work-plane slabs cut instead
    ASSERT_TRUE(tolm::xrAxisSlab(shared, lo, true, p));
    EXPECT_FLOAT_EQ(p.clipN[2], 1.0f);
    EXPECT_FLOAT_EQ(p.clipN[3], 1.0f);
    EXPECT_FLOAT_EQ(p.clipInfo[0], 31.5f);
    EXPECT_FLOAT_EQ(p.clipInfo[1], 0.01f);  // never thinner than a centimetre each side

    tolm::PointPushConstants b;
    tolm::xrBrushPreviewStyle(1.0f, 0.0, true, b);  // pulse 0.5 at time 0
    EXPECT_FLOAT_EQ(b.pointSize, (7.0f + 1.5f) * 0.25f);
    EXPECT_FLOAT_EQ(b.tint[0], 0.975f);
    tolm::xrBrushPreviewStyle(10.0f, 0.0, false, b);
    EXPECT_FLOAT_EQ(b.pointSize, (24.0f + 1.5f) * 0.25f);
    EXPECT_FLOAT_EQ(b.tint[2], 1.0f);
}

}  // namespace

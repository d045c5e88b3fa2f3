// The VR scene pass's widths, stroke passes, fixed meshes and overlay cut, against the values
// the headset must show.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Worked through: stroke is 2.42 + 2 = 4.42, halo is 3 more at 7.42, and the cursor comes in
    // as 12 but is held to maxW, 10.
    EXPECT_FLOAT_EQ(w.stroke, 4.42f);
    EXPECT_FLOAT_EQ(w.halo, 7.42f);
    EXPECT_FLOAT_EQ(w.cursor, 10.0f);
    EXPECT_FLOAT_EQ(w.dimension, 2.0f);
    struct Pass {
        XrStrokePipeline pipeline;
        float width, tintW, alphaMul;
        bool flatten;
    };
    // The flags stand in the order xrStrokePasses takes them, and want is in draw order, since
    // passes are compared by index. In the first row the widths relate to the stroke of 4.42: 9.42
    // is 5 more, 7.42 is the halo, 3.42 is 1 less, and 10 is the limit maxW.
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
    // A NaN fails both comparisons, so this range check also catches one that was passed on from
    // the settings.
    for (float v : {bad.cursor, bad.stroke, bad.halo, bad.minimum}) EXPECT_TRUE(v >= 1.0f && v <= 10.0f);
}

TEST(XrSceneStyles, MarkerMeshesGizmoAndTint) {
    const auto cube = tolm::xrMarkerCubeMesh();
    const auto pyr = tolm::xrMarkerPyramidMesh();
    ASSERT_EQ(cube.size(), 36u);
    ASSERT_EQ(pyr.size(), 18u);
    // Closed meshes wound one way: the signed volume is the solid's (cube 8, pyramid 4 x 4 x 2 / 3).
    auto volume = [](const std::vector<tolm::PointVertex>& m) {
        // Adds up the tetrahedra between the origin and each triangle, dot(a, cross(b, c)) / 6. In
        // a cube from -1 to 1 each of the 12 triangles gives 2/3, together 8. One triangle wound
        // the other way would subtract its 2/3 and leave 6.67, so the sum tests the winding as
        // well as the shape.
        double v = 0;
        for (size_t i = 0; i + 2 < m.size(); i += 3) {
            const glm::dvec3 a(m[i].x, m[i].y, m[i].z), b(m[i + 1].x, m[i + 1].y, m[i + 1].z),
                c(m[i + 2].x, m[i + 2].y, m[i + 2].z);
            v += glm::dot(a, glm::cross(b, c)) / 6.0;
        }
        // The sign is dropped, so a mesh wound inwards throughout passes as well as one wound
        // outwards; what shows is mixed winding.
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

    // Drag goes before snap and snap before place: the first row has all three flags set and gets
    // drag's 0.92. With no flag set the function returns false and still writes zeros.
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
    // A run is a width, a first vertex and a count. The second one is empty and gives no batch in
    // any case.
    const std::vector<tolm::OverlayRun> runs = {{2.0f, 0, 4}, {3.0f, 4, 0}, {1.5f, 4, 10}, {4.0f, 20, 6}};
    // Lines take two vertices, so the total is held to cap and then rounded down to even: 31
    // becomes 30, and a cap of 9 gives 8. There the first run keeps its 4 vertices, the run at 4
    // is cut from 10 to 4, and the one at 20 is dropped. With a cap of 21 the limit is 20, exactly
    // where the last run would begin, so it goes too.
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
    // The first stop has red 1 in one scale and red 0 in the other, which is how firstStopR tells
    // which of the two was packed.
    shared.scales.scales = {{"first", {{0.0f, 1, 0, 0}, {1.0f, 0, 0, 1}}}, {"second", {{0.0f, 0, 1, 0}, {1.0f, 1, 1, 1}}}};
    // With colouring on, tint[3] is -2 minus the ramp: 0 gives -2 and 4 gives -6. A ramp of -3 is
    // held to 0. From 5 on the value stays at -7 and the ramp picks one of the shared scales, 5
    // the first and 6 the second. Switched off, ramp 3 gives -1.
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
    // The position counts from the cloud's lower corner along the axis: 30 + 1.5.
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

TEST(XrSceneStyles, SpheresAndShadedBrushMeshes) {
    // A sphere has stacks x slices quads of two triangles, so 12 x 16 x 6 = 1152 vertices. Zero or
    // negative counts must give an empty mesh.
    struct Sphere {
        int stacks, slices;
        size_t vertices;
    } spheres[] = {{12, 16, 1152}, {8, 10, 480}, {0, 16, 0}, {3, 0, 0}, {-2, 5, 0}};
    for (const Sphere& s : spheres) {
        std::vector<tolm::PointVertex> v(7);
        tolm::buildUvSphere(v, s.stacks, s.slices);
        ASSERT_EQ(v.size(), s.vertices) << s.stacks << "x" << s.slices;
        for (const auto& p : v) ASSERT_NEAR(glm::length(glm::vec3(p.x, p.y, p.z)), 1.0f, 1e-5f);
    }
    // The brush meshes: the marker meshes' corners (the cube and pyramid the brush tests points
    // in), translucent, blue adding and red removing, lit between 0.35 and 1 of the colour.
    const glm::vec3 light = glm::normalize(glm::vec3(0.42f, 0.78f, 0.46f));
    const size_t counts[3] = {1152, 36, 18};
    const int colour[2][3] = {{60, 120, 255}, {255, 105, 90}};
    for (int variant = 0; variant < 2; ++variant)
        for (int shape = 0; shape < 3; ++shape) {
            const auto m = tolm::xrShadedBrushMesh(shape, variant);
            ASSERT_EQ(m.size(), counts[shape]);
            if (shape == 1) {
                const auto cube = tolm::xrMarkerCubeMesh();
                for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].x, cube[i].x);
            }
            float lo = 2, hi = 0;
            for (size_t i = 0; i < m.size(); ++i) {
                ASSERT_EQ(m[i].intensity, 105);
                // Blue is divided by its full value to get the shade back. For the removing colour
                // full blue is just 90, so one step of truncation is 1/90 of the shade, or 2.8 in
                // red, hence the wider tolerance on red.
                const float k = float(m[i].b) / float(colour[variant][2]);
                lo = std::min(lo, k), hi = std::max(hi, k);
                // Each channel carries the same shade, truncated (blue's truncation included).
                EXPECT_NEAR(float(m[i].r), colour[variant][0] * k, 1.01f + float(colour[variant][0]) / colour[variant][2]);
            }
            EXPECT_NEAR(lo, 0.35f, 0.01f) << "faces turned from the light";
            EXPECT_GT(hi, 0.85f) << "faces towards the light";
        }
    // The cube's top face (+y) by direct computation: lit from outside.
    const auto cube = tolm::xrShadedBrushMesh(1, 0);
    // By hand: light.y is about 0.781, so top is 0.781 x 0.65 + 0.35 = 0.858, and the blue byte is
    // 218 after truncation.
    const float top = std::max(light.y, 0.0f) * 0.65f + 0.35f;
    // Without this flag a mesh with no triangle at y = 1 would pass, as the comparison would not
    // run at all.
    bool seen = false;
    for (size_t i = 0; i + 2 < cube.size(); i += 3)
        if (cube[i].y == 1 && cube[i + 1].y == 1 && cube[i + 2].y == 1) {
            EXPECT_EQ(cube[i].b, uint8_t(255 * top));
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(XrCloudStyle, HighlightsAndDensitySizes) {
    const double pulseTop6 = 3.14159265358979 / 12.0;  // sin(6 t) = 1
    // The expected sizes fit 2.2 x pointSize + 2, at least 7, with up to 2 more from the pulse,
    // times size, divided by 4. For pointSize 3 that is 8.6 / 4 = 2.15, at the pulse's top 10.6 /
    // 4 = 2.65, and at size 4 it is 8.6.
    struct Sel {
        float pointSize;
        double now;
        bool pulse;
        float size;
        float wantSize, wantR, wantG;
    } sels[] = {
        {3.0f, 0.0, false, 1.0f, 2.15f, 0.0f, 0.85f},        // static cyan
        {3.0f, pulseTop6, false, 1.0f, 2.15f, 0.0f, 0.85f},  // no pulse without the flag
        {3.0f, pulseTop6, true, 1.0f, 2.65f, 0.85f, 1.0f},   // the pulse's white end
        {3.0f, 0.0, false, 4.0f, 8.6f, 0.0f, 0.85f},
        {3.0f, 0.0, false, 40.0f, 8.6f, 0.0f, 0.85f},        // size held to 4
        {3.0f, 0.0, false, 0.0f, 1.5f, 0.0f, 0.85f},         // never below 1.5 px
        {3.0f, 0.0, false, NAN, 2.15f, 0.0f, 0.85f},         // a broken size is 1
        {1.0f, 0.0, false, 1.0f, 1.75f, 0.0f, 0.85f},        // at least 7 before scaling
    };
    for (const Sel& s : sels) {
        tolm::PointPushConstants p;
        tolm::xrSelectionHighlightStyle(s.pointSize, s.now, s.pulse, s.size, p);
        EXPECT_NEAR(p.pointSize, s.wantSize, 1e-5f) << s.pointSize << " " << s.size << " " << s.pulse;
        EXPECT_NEAR(p.tint[0], s.wantR, 1e-5f);
        EXPECT_NEAR(p.tint[1], s.wantG, 1e-5f);
        EXPECT_FLOAT_EQ(p.tint[3], 1.0f);
        EXPECT_FLOAT_EQ(p.roundPoints, 1.0f);
    }

    // Work-plane picks: fixed size (no perspective), pulled towards the eye on clip z only.
    tolm::PointPushConstants f;
    for (int i = 0; i < 16; ++i) f.mvp[i] = float(i + 1);
    f.attenuation = 2.6f;
    tolm::xrFitPointStyle(4.0f, 0.0, f);
    EXPECT_FLOAT_EQ(f.pointSize, 12.0f + 1.5f);
    EXPECT_FLOAT_EQ(f.attenuation, 0.0f);
    // In a column-major matrix the indices 2, 6, 10 and 14 form the z row. Scaling that row by
    // 0.997 changes clip z and leaves x, y and w, so the point keeps its place on the screen.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(f.mvp[i], float(i + 1) * (i % 4 == 2 ? 0.997f : 1.0f)) << i;

    // Density-aware runs: the run's spacing as seen at the focal length, times the factor.
    struct Run {
        // A sized run gets attenuation = scale x focal x factor x spacing: 2 x 100 x 1 x 0.01 = 2.
        // The factor is held to 0.1..8, which is why 20 gives 16 and not 40, and 0.01 gives 0.2.
        // Zero or NaN spacing and a NaN factor are refused, and the caller's values then stay.
        bool on;
        float scale, focal, factor, spacing;
        bool sized;
        float attenuation;
    } runs[] = {{false, 2, 100, 1, 0.01f, false, 2.6f}, {true, 2, 100, 1, 0.0f, false, 2.6f},
                {true, 2, 100, 1, NAN, false, 2.6f},    {true, 2, 100, NAN, 0.01f, false, 2.6f},
                {true, 2, 100, 1, 0.01f, true, 2.0f},   {true, 2, 100, 20, 0.01f, true, 16.0f},
                {true, 2, 100, 0.01f, 0.01f, true, 0.2f}};
    for (const Run& r : runs) {
        tolm::PointPushConstants p;
        p.pointSize = 3.0f;
        p.attenuation = 2.6f;
        EXPECT_EQ(tolm::xrDensityRunSize(r.on, r.scale, r.focal, r.factor, r.spacing, p), r.sized);
        EXPECT_FLOAT_EQ(p.pointSize, r.sized ? 1.0f : 3.0f);
        EXPECT_NEAR(p.attenuation, r.attenuation, 1e-5f) << r.factor << " " << r.spacing;
    }
}

}  // namespace

// The VR tools in a running virtual session on lavapipe, driven through the virtual drive:
// a line drawn by two trigger taps (on the active layer, in the mirror), the desktop's Undo
// and Redo, a desktop line undone by a VR undo, flying and turning, navigation requests, the
// brush against brute force, a desktop selection shown in the headset, the cloud cut by a
// section slab and coloured by intensity; the line's outline, x-ray, ghost and glow, the
// highlight size, the cloud as octahedra, the right gizmo's placing tint, the cube and pyramid
// brushes and the three-point plane's picks, each seen as the difference it makes in the mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/push_blocks.h"
#include "shell/vr_shared.h"
#include "vr/render/xr_scene_styles.h"
#include "vr_session_rig.h"

namespace {

using vr_gpu_test::Session;
using vr_gpu_test::waitUntil;

// The colour tests leave out the controller gizmos' colours (axes (235, 80, 80), (90, 220, 110),
// (90, 150, 240); rays (70, 220, 110) and (235, 80, 80)).
bool green(uint8_t r, uint8_t g, uint8_t b) {
    return g > 235 && r < 80 && b < 120;
}
bool red(uint8_t r, uint8_t g, uint8_t b) {
    return r > 150 && g < 60 && b < 60;
}
bool cyan(uint8_t r, uint8_t g, uint8_t b) {
    return b > 170 && g > 170 && r < 60;
}

// Where pred holds in an image, widened by r pixels.
template <class P>
std::vector<uint8_t> vtMask(const vr_gpu_test::Image& m, P pred, int r) {
    std::vector<uint8_t> mask(size_t(m.w) * m.h, 0);
    for (int y = 0; y < int(m.h); ++y)
        for (int x = 0; x < int(m.w); ++x) {
            const uint8_t* p = m.at(uint32_t(x), uint32_t(y));
            if (!pred(p[0], p[1], p[2])) continue;
            for (int v = std::max(0, y - r); v <= std::min(int(m.h) - 1, y + r); ++v)
                for (int u = std::max(0, x - r); u <= std::min(int(m.w) - 1, x + r); ++u) mask[size_t(v) * m.w + u] = 1;
        }
    return mask;
}

// Pixels of the mask where two images of one size differ clearly.
size_t vtChanged(const vr_gpu_test::Image& a, const vr_gpu_test::Image& b, const std::vector<uint8_t>& mask) {
    if (a.w != b.w || a.h != b.h || mask.size() != size_t(a.w) * a.h) return 0;
    size_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(a.px[4 * i + k]) - int(b.px[4 * i + k])) > 20) {
                    ++n;
                    break;
                }
    return n;
}

// Pixels of b that show colour c (within a few levels) where a did not: what a feature newly
// paints in one colour, counted within r pixels of a mirror spot.
size_t vtNewlyPainted(const vr_gpu_test::Image& a, const vr_gpu_test::Image& b, const uint8_t c[3],
                      const glm::vec2& at, float r, glm::vec2* nearest = nullptr) {
    if (a.w != b.w || a.h != b.h) return 0;
    auto is = [&](const uint8_t* p) {
        return std::abs(int(p[0]) - c[0]) <= 10 && std::abs(int(p[1]) - c[1]) <= 10 &&
               std::abs(int(p[2]) - c[2]) <= 10;
    };
    size_t n = 0;
    float best = 1e9f;
    for (uint32_t y = 0; y < b.h; ++y)
        for (uint32_t x = 0; x < b.w; ++x) {
            const glm::vec2 q(float(x) + 0.5f, float(y) + 0.5f);
            if (glm::length(q - at) > r || !is(b.at(x, y)) || is(a.at(x, y))) continue;
            ++n;
            if (nearest && glm::length(q - at) < best) best = glm::length(q - at), *nearest = q;
        }
    return n;
}

// A rectangle of mirror pixels, bounds included.
struct VtBox {
    glm::vec2 lo{-1e9f}, hi{1e9f};
    bool holds(const glm::vec2& p) const { return p.x >= lo.x && p.y >= lo.y && p.x <= hi.x && p.y <= hi.y; }
    VtBox grown(float r) const { return {lo - glm::vec2(r), hi + glm::vec2(r)}; }
};

// Where two images of one size differ clearly within a region (a toast fading elsewhere does
// not count): the count, the mean pixel position and the share of those pixels inside a box.
struct VtChange {
    size_t count = 0;
    glm::vec2 mean{0.0f};
    float inside = 0.0f;
};
VtChange vtChange(const vr_gpu_test::Image& a, const vr_gpu_test::Image& b, const VtBox& region = {},
                  const VtBox& box = {}) {
    VtChange c;
    if (a.w != b.w || a.h != b.h) return c;
    size_t in = 0;
    for (uint32_t y = 0; y < a.h; ++y)
        for (uint32_t x = 0; x < a.w; ++x) {
            const uint8_t *p = a.at(x, y), *q = b.at(x, y);
            const glm::vec2 at(float(x) + 0.5f, float(y) + 0.5f);
            if (!region.holds(at) || (std::abs(int(p[0]) - q[0]) <= 20 && std::abs(int(p[1]) - q[1]) <= 20 &&
                                      std::abs(int(p[2]) - q[2]) <= 20))
                continue;
            ++c.count;
            c.mean += at;
            if (box.holds(at)) ++in;
        }
    if (c.count) c.mean /= float(c.count), c.inside = float(in) / float(c.count);
    return c;
}

// The brush's solid as the logic places it (its mesh at the right cursor, turned with the right
// hand, scaled by the brush radius), projected into the mirror: the corners' mean pixel and
// their bounding rectangle.
struct VtSolid {
    glm::vec2 mean{0.0f};
    VtBox box{glm::vec2(1e9f), glm::vec2(-1e9f)};
};
VtSolid vtBrushSolid(Session& t, int shape, float radius, uint32_t w, uint32_t h) {
    glm::mat4 nav, hand;
    {
        std::lock_guard<std::mutex> g(t.s.tracking.mutex);
        nav = t.s.tracking.navigation;
        hand = t.s.tracking.hands[1];
    }
    float scale;
    {
        std::lock_guard<std::mutex> g(t.s.nav.mutex);
        scale = t.s.nav.scale;
    }
    glm::mat3 R = glm::mat3(glm::inverse(nav)) * glm::mat3(hand);
    for (int c = 0; c < 3; ++c) R[c] = glm::normalize(R[c]);
    const glm::vec3 centre = t.rightCursor();
    const float r = radius / std::max(1e-5f, scale);
    VtSolid s;
    std::vector<glm::vec2> corners;
    for (const tolm::PointVertex& v : tolm::xrShadedBrushMesh(shape, 0)) {
        glm::vec2 px;
        const glm::vec3 local = centre + R * (glm::vec3(v.x, v.y, v.z) * r);
        if (!t.mirrorPixel(glm::vec3(nav * glm::vec4(local, 1.0f)), w, h, &px)) continue;
        bool seen = false;
        for (const glm::vec2& c : corners) seen = seen || glm::length(c - px) < 1e-3f;
        if (seen) continue;
        corners.push_back(px);
        s.box.lo = glm::min(s.box.lo, px);
        s.box.hi = glm::max(s.box.hi, px);
    }
    for (const glm::vec2& c : corners) s.mean += c / float(std::max<size_t>(corners.size(), 1));
    return s;
}

TEST(VrToolsSession, DrawUndoFlyNavigateAndSelectThroughTheVirtualDrive) {
    Session t;
    tolm::VrShared& s = t.s;
    tolm::Layer layer;
    tolm::setFixedText(layer.name, "survey");
    layer.rgba[0] = 0, layer.rgba[1] = 255, layer.rgba[2] = 0;
    s.layers.replace({layer});
    s.activeLayer.store(0);
    ASSERT_TRUE(t.start()) << s.statusText();
    const float base = 3.0f / glm::length(t.cloud->boundsMax - t.cloud->boundsMin);
    // The wall 3 m ahead, out of the hands' way.
    t.navigate(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.4f, -3.0f)), base);
    ASSERT_EQ(t.mirrorCount(green), 0u);

    // Two taps of the right trigger, the head pitched between them, draw one line between the
    // two cursor positions, on the active layer in its colour.
    auto tap = [&] {
        s.virtualDrive.rightTrigger.store(1.0f);
        t.frames(2);
        s.virtualDrive.rightTrigger.store(0.0f);
        t.frames(2);
    };
    t.frames(2);
    const glm::vec3 c0 = t.rightCursor();
    tap();
    s.virtualDrive.headPitch.store(-20.0f);
    t.frames(3);
    const glm::vec3 c1 = t.rightCursor();
    tap();
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 1; }, 30));
    const tolm::LineSeg l = s.lines.copy()[0];
    EXPECT_NEAR(glm::length(glm::vec3(l.a[0], l.a[1], l.a[2]) - c0), 0.0f, 1e-3f);
    EXPECT_NEAR(glm::length(glm::vec3(l.b[0], l.b[1], l.b[2]) - c1), 0.0f, 1e-3f);
    EXPECT_STREQ(l.layer, "survey");
    EXPECT_EQ(l.rgba[1], 255);
    EXPECT_GT(t.mirrorCount(green), 10u) << "the line shows in the mirror";

    // The desktop's Undo and Redo act on the VR history.
    s.undoRequests.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 0; }, 30));
    s.redoRequests.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 1; }, 30));

    // A line drawn on the desktop while VR runs goes in through the inbox; one VR undo (the
    // right A button bound to Undo) takes it away.
    tolm::LineSeg d;
    d.b[0] = 1.0;
    s.lineInbox.edit([&](std::vector<tolm::LineSeg>& v) { v.push_back(d); });
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 2; }, 30));
    s.buttonTapAction[10].store(2);
    s.virtualDrive.buttonA.store(1);
    t.frames(2);
    s.virtualDrive.buttonA.store(0);
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 1; }, 30));
    t.frames(2);
    EXPECT_EQ(t.lines(), 1u) << "one press, one undo";

    // Flying and turning move the published navigation.
    s.virtualDrive.headPitch.store(0.0f);
    glm::mat4 before = t.published();
    s.virtualDrive.leftStick[1].store(1.0f);
    EXPECT_TRUE(waitUntil([&] { return t.published()[3].z > before[3].z + 0.05f; }, 30)) << "forward moves the world back";
    s.virtualDrive.leftStick[1].store(0.0f);
    t.frames(2);
    before = t.published();
    s.virtualDrive.rightStick[0].store(1.0f);
    EXPECT_TRUE(waitUntil([&] { return std::fabs(t.published()[0][2] - before[0][2]) > 0.02f; }, 30));
    s.virtualDrive.rightStick[0].store(0.0f);
    t.frames(2);

    // A desktop navigation request is taken; a NaN one is ignored.
    const glm::mat4 wanted = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    t.navigate(wanted, base);
    EXPECT_NEAR(glm::length(glm::vec3(t.published()[3]) - glm::vec3(1, 2, 3)), 0.0f, 1e-4f);
    glm::mat4 bad = wanted;
    bad[3][0] = NAN;
    t.navigate(bad, base);
    EXPECT_NEAR(glm::length(glm::vec3(t.published()[3]) - glm::vec3(1, 2, 3)), 0.0f, 1e-4f);

    // The wall through the right hand: a brush held there selects what brute force finds.
    glm::vec3 hand;
    {
        std::lock_guard<std::mutex> g(s.tracking.mutex);
        hand = glm::vec3(s.tracking.hands[1][3]);
    }
    t.navigate(glm::translate(glm::mat4(1.0f), hand), base);
    s.ptSelRadius.store(0.15f);
    s.ptSelMode.store(true);
    s.virtualDrive.rightTrigger.store(1.0f);
    ASSERT_TRUE(waitUntil([&] { return s.selectedPointCount.load() > 0; }, 30));
    t.frames(3);
    s.virtualDrive.rightTrigger.store(0.0f);
    t.frames(2);
    const glm::vec3 c = t.rightCursor();
    float scale;
    {
        std::lock_guard<std::mutex> g(s.nav.mutex);
        scale = s.nav.scale;
    }
    const float r = std::max(0.15f, 0.01f) / std::max(1e-5f, scale);
    int32_t brute = 0;
    for (const tolm::OctreePoint& p : t.cloud->points) {
        const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        if (r * r >= dx * dx + dy * dy + dz * dz) ++brute;
    }
    EXPECT_GT(brute, 20);
    EXPECT_EQ(s.selectedPointCount.load(), brute);
    // The brush preview is drawn over the selection while the selection mode is on.
    s.ptSelMode.store(false);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) > 10u; }, 60)) << "the selection's highlight";

    // A selection made on the desktop shows within frames.
    s.clearPointFlags();
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) == 0; }, 60));
    s.pointFlags.edit([&](std::vector<uint8_t>& f) {
        for (size_t i = 0; i < f.size(); i += 3) f[i] = 1;
    });
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) > 200; }, 60));

    // The section slab cuts the cloud in the headset; intensity colouring replaces the points'
    // red (the wall's intensity is 0: black on the grey ramp).
    s.clearPointFlags();
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(red) > 200; }, 60)) << "the red wall in view";
    s.sectionAxis.store(1);
    s.sectionPosM.store(5.0f);
    s.sectionThickness.store(0.05f);
    s.sectionEnabled.store(true);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) == 0; }, 60)) << "a slab 5 m off the wall hides it";
    s.sectionPosM.store(0.0f);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) > 200; }, 60)) << "a slab through the wall keeps it";
    s.sectionEnabled.store(false);
    s.intensityRamp.store(3);
    s.intensityColor.store(true);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) == 0; }, 60)) << "grey ramp of intensity 0";
    s.intensityColor.store(false);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) > 200; }, 60));

    // Back to the wall 3 m ahead, the drawn line near the hands in front of it.
    t.navigate(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.4f, -3.0f)), base);
    ASSERT_GT(t.mirrorCount(green), 10u);

    // The line's dark outline draws beside the stroke: dark pixels next to the green ones come
    // and go with it (the sky is blue, the wall red).
    const auto dark = [](uint8_t r, uint8_t g, uint8_t b) { return std::max({r, g, b}) < 35; };
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCountNear(dark, green, 3) > 15; }, 60)) << "outline beside the line";
    s.lineOutline.store(false);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCountNear(dark, green, 3) < 3; }, 60)) << "no outline";
    s.lineOutline.store(true);

    // A desktop line behind the wall is hidden by it; x-ray draws it through the wall.
    tolm::LineSeg behind;
    behind.a[0] = -0.8, behind.a[1] = 0.6;
    behind.b[0] = 0.8, behind.b[1] = 0.6;
    tolm::setFixedText(behind.layer, "survey");
    s.lineInbox.edit([&](std::vector<tolm::LineSeg>& v) { v.push_back(behind); });
    ASSERT_TRUE(waitUntil([&] { return t.lines() == 2; }, 30));
    t.frames(2);
    const size_t frontOnly = t.mirrorCount(green);
    s.lineXray.store(true);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(green) > frontOnly + 40; }, 60)) << "x-ray through the wall";
    const std::vector<uint8_t> lines = vtMask(t.mirror(), green, 0);
    s.lineXray.store(false);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(green) < frontOnly + 20; }, 60));
    // The ghost shows the hidden line faintly over the wall; the glow tints a band round the
    // strokes. Each is seen as what changes where the lines lie when it is switched off.
    const vr_gpu_test::Image ghost = t.mirror();
    s.lineGhost.store(false);
    EXPECT_TRUE(waitUntil([&] { return vtChanged(ghost, t.mirror(), lines) > 20; }, 60)) << "the ghost of the hidden line";
    s.lineGhost.store(true);
    const vr_gpu_test::Image glow = t.mirror();
    const std::vector<uint8_t> band = vtMask(glow, green, 7);
    s.lineGlow.store(false);
    EXPECT_TRUE(waitUntil([&] { return vtChanged(glow, t.mirror(), band) > 15; }, 60)) << "the glow round the lines";
    s.lineGlow.store(true);

    // The selection highlight grows with the shared highlight size.
    s.pointFlags.edit([&](std::vector<uint8_t>& f) {
        for (size_t i = 0; i < f.size(); i += 50) f[i] = 1;
    });
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) > 50; }, 60));
    const size_t small = t.mirrorCount(cyan);
    s.ptSelOverlayMul.store(4.0f);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) > 2 * small; }, 60)) << small;
    s.clearPointFlags();

    // Octahedra are as big as the point size says in cloud units, not in pixels: at size 20 the
    // points spill over the wall's edges, the octahedra keep to them (round points on, which
    // octahedra ignore); a slab cuts them too.
    s.pointSize.store(20.0f);
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(cyan) == 0 && t.mirrorCount(red) > 200; }, 60));
    const size_t points = t.mirrorCount(red);
    s.octaPoints.store(true);
    EXPECT_TRUE(waitUntil([&] {
        const size_t n = t.mirrorCount(red);
        return n > 200 && n < points * 9 / 10;
    }, 60)) << points << " " << t.mirrorCount(red);
    s.sectionPosM.store(5.0f);
    s.sectionEnabled.store(true);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) == 0; }, 60)) << "a slab off the wall hides the octahedra";
    s.sectionEnabled.store(false);
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(red) > 200; }, 60));
    s.octaPoints.store(false);

    s.pointSize.store(3.0f);

    // While a placed point waits for the next, the right controller's gizmo takes the placing
    // tint: round where the right hand shows, pixels turn that colour, the nearest at the hand
    // itself; none do round the left hand. A VR undo takes the point back, and the tint goes.
    float tintF[4];
    ASSERT_TRUE(tolm::xrRightGizmoTint(false, false, true, tintF));
    const uint8_t tint[3] = {uint8_t(std::lround(tintF[0] * 255.0f)), uint8_t(std::lround(tintF[1] * 255.0f)),
                             uint8_t(std::lround(tintF[2] * 255.0f))};
    glm::vec2 handPx[2];
    {
        std::lock_guard<std::mutex> g(s.tracking.mutex);
        for (int h = 0; h < 2; ++h)
            ASSERT_TRUE(t.mirrorPixel(glm::vec3(s.tracking.hands[h][3]), 240, 180, &handPx[h]));
    }
    vr_gpu_test::Image plain;
    ASSERT_TRUE(waitUntil([&] {
        plain = t.mirror();
        return plain.w == 240 && vtChange(plain, t.mirror()).count == 0;
    }, 60)) << "a still image";
    const size_t linesBefore = t.lines();
    tap();
    vr_gpu_test::Image placing;
    glm::vec2 nearest(-100.0f);
    EXPECT_TRUE(waitUntil([&] {
        placing = t.mirror();
        return vtNewlyPainted(plain, placing, tint, handPx[1], 60.0f, &nearest) > 100;
    }, 60)) << "the right gizmo tinted";
    EXPECT_LT(glm::length(nearest - handPx[1]), 4.0f) << "tinted where the right hand is";
    EXPECT_EQ(vtNewlyPainted(plain, placing, tint, handPx[0], 30.0f), 0u) << "the left gizmo untinted";
    s.virtualDrive.buttonA.store(1);
    t.frames(2);
    s.virtualDrive.buttonA.store(0);
    EXPECT_TRUE(waitUntil([&] { return vtNewlyPainted(plain, t.mirror(), tint, handPx[1], 60.0f) < 5; }, 60))
        << "the tint gone with the placed point";
    EXPECT_EQ(t.lines(), linesBefore);

    // The brush as a cube and as a pyramid: the pixels it changes lie on the solid the logic
    // places at the right cursor, the cube's round the cursor, the pyramid's out along the
    // hand's aim; with the selection mode off again the image is as before. Thin cursor lines,
    // so the brush's outline keeps close to the solid.
    s.ptSelRadius.store(0.05f);
    const float cursorThickness = s.cursorThickness.load();
    s.cursorThickness.store(2.0f);
    t.frames(3);
    ASSERT_TRUE(waitUntil([&] {
        plain = t.mirror();
        return vtChange(plain, t.mirror()).count == 0;
    }, 60)) << "a still image";
    const VtSolid cube = vtBrushSolid(t, 1, 0.05f, 240, 180), pyramid = vtBrushSolid(t, 2, 0.05f, 240, 180);
    ASSERT_GT(glm::length(cube.mean - pyramid.mean), 8.0f) << "the two solids project apart";
    const VtBox near{glm::min(cube.box.lo, pyramid.box.lo) - glm::vec2(30.0f),
                     glm::max(cube.box.hi, pyramid.box.hi) + glm::vec2(30.0f)};
    for (int shape = 1; shape <= 2; ++shape) {
        const VtSolid& own = shape == 1 ? cube : pyramid;
        const VtSolid& other = shape == 1 ? pyramid : cube;
        s.ptSelShape.store(shape);
        s.ptSelMode.store(true);
        VtChange c;
        EXPECT_TRUE(waitUntil([&] {
            c = vtChange(plain, t.mirror(), near, own.box.grown(4.0f));
            return c.count > 60 && c.inside > 0.9f &&
                   glm::length(c.mean - own.mean) < glm::length(c.mean - other.mean);
        }, 60)) << shape << ": " << c.count << " pixels, " << c.inside << " inside, mean " << c.mean.x << " "
                << c.mean.y << " (solid " << own.mean.x << " " << own.mean.y << ")";
        s.ptSelMode.store(false);
        EXPECT_TRUE(waitUntil([&] { return vtChange(plain, t.mirror(), near).count == 0; }, 60))
            << shape << ": the brush gone";
    }
    s.ptSelShape.store(0);
    s.cursorThickness.store(cursorThickness);

    // The picks of a three-point plane show as big pale-cyan dots until the third one sets it.
    const auto pick = [](uint8_t r, uint8_t g, uint8_t b) { return g > 225 && b > 245 && r > 90 && r < 235; };
    ASSERT_TRUE(waitUntil([&] { return t.mirrorCount(pick) == 0; }, 60));
    s.threePointRequests.fetch_add(1);
    t.frames(2);
    tap();
    EXPECT_TRUE(waitUntil([&] { return t.mirrorCount(pick) > 20; }, 60)) << "the first pick";
    tap();
    tap();
    EXPECT_TRUE(waitUntil([&] { return s.planeLocked.load() && t.mirrorCount(pick) == 0; }, 60)) << "plane set, published";

    s.requestStop();
    ASSERT_TRUE(waitUntil([&] { return s.ended.load(); }));
    s.joinIfEnded();
    EXPECT_EQ(s.statusText(), "Stopped");
}

}  // namespace

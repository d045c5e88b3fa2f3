/*
 * Renders clouds of a few points with known colours and intensities and compares pixels of the
 * read-back image with the expected colours. The tests build a cloud and a view from the fixture,
 * change settings on the view or in a VrShared, render, and sample where orthoPixel says a point
 * must land. They cover projection, colouring by intensity, section slabs and multisampling.
 * Several render more than once with the same view, so a setting made for one image stays in force
 * for the next unless it is changed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/point_style.h"
#include "view_fixture.h"

namespace {

constexpr int kRenderW = 96, kRenderH = 64;

// Three points across the view, coloured red, green and blue, with intensities 0, 128, 255.
std::shared_ptr<tolm::LoadedOctree> threePoints() {
    // The last argument is the intensity. The points also differ in height, z = -1, 0 and 1, which
    // lets the section test cut them apart.
    return makeCloud({cloudPoint(-2, 0, -1, 255, 0, 0, 0), cloudPoint(0, 0, 0, 0, 255, 0, 128),
                      cloudPoint(2, 0, 1, 0, 0, 255, 255)});
}

Rgba renderAt(const std::vector<uint8_t>& img, Pixel p) {
    return pixelAt(img, kRenderW, p.x, p.y);
}

}  // namespace

TEST_F(ViewGpuTest, PointsLandWhereTheProjectionPutsThem) {
    auto cloud = threePoints();
    auto view = plainView();
    tolm::VrShared shared;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {-2, 0, -1}, kRenderW, kRenderH)), 255, 0, 0));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH)), 0, 255, 0));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH)), 0, 0, 255));
    // Elsewhere the background, opaque.
    const tolm::ViewColour& bg = view->settings.background;
    Rgba corner = pixelAt(img, kRenderW, 2, 2);
    // A float channel becomes a byte by scaling to 255 and rounding, so 0.5 gives int(127.5 + 0.5)
    // = 128. Dropping the 0.5 would truncate and could be one off.
    EXPECT_TRUE(near(corner, int(bg.r * 255 + 0.5f), int(bg.g * 255 + 0.5f), int(bg.b * 255 + 0.5f)));
    EXPECT_EQ(corner.a, 255);
    EXPECT_EQ(view->pointsDrawn, 3u);

    // Perspective: the centre point on the centre pixel, and a point at the target depth
    // tan(25 deg) x distance to the right lands on the right edge.
    auto wide = makeCloud({cloudPoint(0, 0, 0, 255, 255, 0), cloudPoint(-1, 0, 0, 0, 0, 0)});
    view->settings.ortho = false;
    view->live.camera.target = glm::vec3(0.0f);
    img = renderAndRead(*view, shared, *wide, kRenderW, kRenderH);
    // The cloud's centre is (-0.5, 0, 0): the yellow point sits 0.5 to the right of the target.
    const float halfWidth = 10.0f * tolm::kTanHalfFovY * float(kRenderW) / float(kRenderH);
    // With tan 25 deg = 0.466 and an aspect of 1.5, halfWidth is about 6.99. The point then sits
    // at 0.5 / 6.99 x 0.5 + 0.5 = 0.536 of the width, which is pixel floor(51.4) = 51, three to
    // the right of column 48 in the middle.
    const int x = int(std::floor((0.5f / halfWidth * 0.5f + 0.5f) * kRenderW));
    EXPECT_TRUE(near(pixelAt(img, kRenderW, x, kRenderH / 2), 255, 255, 0));
}

TEST_F(ViewGpuTest, ColourModesChangeTheColours) {
    auto cloud = threePoints();
    auto view = plainView();
    tolm::VrShared shared;
    // The intensity replaces the points' own colours: the red point with intensity 0 must turn
    // black and the blue one with 255 white.
    view->colourByIntensity = true;
    view->intensityScale = tolm::kRampGrey;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {-2, 0, -1}, kRenderW, kRenderH)), 0, 0, 0));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH)), 128, 128, 128));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH)), 255, 255, 255));

    view->intensityScale = tolm::kRampJet;
    img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    glm::vec3 jet;
    float none[24] = {};
    // The expected colour comes from colorRamp instead of fixed numbers, so the picture and this
    // function must agree. Intensity 255 is position 1.0 on the ramp, and the built-in scale is
    // given only zeros as custom stops.
    tolm::colorRamp(jet, tolm::kRampJet, 1.0f, none);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH)),
                     int(jet.r * 255 + 0.5f), int(jet.g * 255 + 0.5f), int(jet.b * 255 + 0.5f)));
}

TEST_F(ViewGpuTest, ACustomScaleMapsHeightsAsItsStopsSay) {
    // Intensity carries the height: 0 at the bottom, 255 at the top, 128 half way.
    std::vector<tolm::OctreePoint> pts;
    const float heights[5] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    // Heights 0 to 4 become the intensities 0, 64, 128, 191 and 255: height 1 is 63.75, rounded to
    // 64. With x = z - 2 the points lie on a diagonal, so each has its own pixel to sample.
    for (float z : heights)
        pts.push_back(cloudPoint(z - 2.0f, 0, z, 200, 200, 200, uint8_t(std::lround(z / 4 * 255))));
    auto cloud = makeCloud(pts);
    auto view = plainView();
    tolm::VrShared shared;
    {
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        // A stop is a position followed by red, green and blue: red at 0, green at 0.5 and blue at
        // 1. They are listed out of order, and the picture must still match what packGradientStops
        // makes of the same list.
        shared.scales.scales[0].stops = {{1.0f, 0, 0, 1}, {0.0f, 1, 0, 0}, {0.5f, 0, 1, 0}};
    }
    view->colourByIntensity = true;
    // With this number the picture has to follow the stops just put into scales[0], as the
    // comparison below shows.
    view->intensityScale = 5;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    float packed[24];
    tolm::packGradientStops({{1.0f, 0, 0, 1}, {0.0f, 1, 0, 0}, {0.5f, 0, 1, 0}}, packed);
    for (float z : heights) {
        glm::vec3 want;
        // The position is taken from the rounded byte, as the cloud stores it, not from the
        // height: height 1 gives 64 / 255 = 0.251 instead of 0.25.
        tolm::colorRamp(want, tolm::kRampCustom, float(std::lround(z / 4 * 255)) / 255.0f, packed);
        Rgba got = renderAt(img, orthoPixel(*cloud, *view, {z - 2.0f, 0, z}, kRenderW, kRenderH));
        EXPECT_TRUE(near(got, int(want.r * 255 + 0.5f), int(want.g * 255 + 0.5f), int(want.b * 255 + 0.5f)))
            << "height " << z << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

TEST_F(ViewGpuTest, ASectionSlabRemovesThePointsOutsideIt) {
    auto cloud = threePoints();
    auto view = plainView();
    tolm::VrShared shared;
    const tolm::ViewColour& bg = view->settings.background;
    auto isBackground = [&](Rgba p) {
        return near(p, int(bg.r * 255 + 0.5f), int(bg.g * 255 + 0.5f), int(bg.b * 255 + 0.5f));
    };
    // Axis slab on Z around the middle point only.
    shared.sectionEnabled = true;
    shared.sectionRelPlane = false;
    shared.sectionAxis = 2;
    shared.sectionPosM = 1.0f;  // the cloud's bottom is z = -1
    // The position counts from the cloud's bottom, so 1 above z = -1 puts the slab at z = 0. The
    // outer points are 1 away from it, beyond a thickness of 0.5 whether that is measured in full
    // or to each side.
    shared.sectionThickness = 0.5f;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(isBackground(renderAt(img, orthoPixel(*cloud, *view, {-2, 0, -1}, kRenderW, kRenderH))));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH)), 0, 255, 0));
    EXPECT_TRUE(isBackground(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH))));

    // Two work-plane slabs keep the outer points; a window without its chip shows everything.
    shared.sectionRelPlane = true;
    // The planes go through the outer points at z = -1 and z = 1; apart from height and slab, they
    // keep their defaults. A point stays if it is in either slab. If it had to be in both, nothing
    // would be left, as the slabs don't meet.
    tolm::WorkPlane a, b;
    a.p[2] = -1.0f;
    b.p[2] = 1.0f;
    a.slabOn = b.slabOn = 1;
    a.slabThick = b.slabThick = 0.5f;
    shared.savedPlanes.replace({a, b});
    img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {-2, 0, -1}, kRenderW, kRenderH)), 255, 0, 0));
    EXPECT_TRUE(isBackground(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH))));
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH)), 0, 0, 255));
    // The section stays enabled in the shared state and only this window's flag is cleared, so the
    // middle point must come back.
    view->live.sectionChip = false;
    img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH)), 0, 255, 0));
}

TEST_F(ViewGpuTest, MultisampledFramesDrawTheSamePicture) {
    auto cloud = threePoints();
    auto view = plainView();
    tolm::VrShared shared;
    view->settings.msaa = 4;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    // Sampled at a point's centre, because multisampling may blend its rim with the background.
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {0, 0, 0}, kRenderW, kRenderH)), 0, 255, 0));
    view->settings.msaa = 1;  // back to one sample: pipelines and targets are rebuilt
    img = renderAndRead(*view, shared, *cloud, kRenderW, kRenderH);
    EXPECT_TRUE(near(renderAt(img, orthoPixel(*cloud, *view, {2, 0, 1}, kRenderW, kRenderH)), 0, 0, 255));
}

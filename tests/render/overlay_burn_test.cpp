// Burning the drawing into a small raster: what each switch draws, where, and what it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/overlay_burn.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

constexpr int kW = 200, kH = 120;

struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t(kW) * kH * 4, 0);
    RasterRgba8 raster() { return {px.data(), kW, kH}; }
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * kW + x) * 4]; }
    bool inked(int x, int y) const { return at(x, y)[3] != 0; }
};

// World metres straight to pixels: x right, y down; refuses points with x below -50.
bool plainMap(const glm::dvec3& p, float* x, float* y) {
    *x = float(p.x);
    *y = float(p.y);
    return p.x > -50.0;
}

void addDimension(VrShared& shared, glm::dvec3 a, glm::dvec3 b) {
    shared.dimensions.edit([&](std::vector<Dimension>& d) {
        Dimension x;
        std::memcpy(x.a, &a.x, sizeof x.a);
        std::memcpy(x.b, &b.x, sizeof x.b);
        d.push_back(x);
    });
}

ContourLine contour(std::vector<glm::dvec3> pts, bool major, double level) {
    ContourLine c;
    c.points = std::move(pts);
    c.major = major;
    c.level = level;
    return c;
}

}  // namespace

TEST(OverlayBurn, SwitchesOffChangeNothingAndDimensionsLandOnTheirPixels) {
    VrShared shared;
    addDimension(shared, {20, 100, 0}, {180, 100, 0});
    Canvas c;
    BurnSwitches off;
    burnDrawing(shared, c.raster(), plainMap, off, {}, nullptr, glm::dvec3(0.0));
    for (uint8_t v : c.px) ASSERT_EQ(v, 0);

    BurnSwitches on;
    on.dimensions = true;
    on.labelSize = 16.0f;
    burnDrawing(shared, c.raster(), plainMap, on, {}, nullptr, glm::dvec3(0.0));
    // The line (2 px wide at this label size) in the light colour, clear of the label.
    EXPECT_EQ(c.at(25, 100)[0], 245);
    EXPECT_EQ(c.at(25, 100)[2], 248);
    EXPECT_FALSE(c.inked(25, 104));
    // Ticks at both ends reach 0.4 L = 6.4 px across the line.
    EXPECT_TRUE(c.inked(20, 95));
    EXPECT_TRUE(c.inked(180, 105));
    EXPECT_FALSE(c.inked(28, 95));
    // The label "160.000 m" on its dark box centred over the midpoint, 1.2 L above it.
    const float tw = strokeTextWidth("160.000 m", 16);
    EXPECT_TRUE(c.inked(int(100 - tw / 2 - 3), int(100 - 1.2f * 16 - 2)));
    EXPECT_FALSE(c.inked(int(100 - tw / 2 - 8), int(100 - 1.2f * 16)));
}

TEST(OverlayBurn, DimensionLabelsStayInsideTheImage) {
    // A 1000 x 800 image, label size 20, a label 150 px wide: its box reaches 6 px beside the
    // text, 5 px above it and 25 px below its top.
    const float L = 20.0f, tw = 150.0f, W = 1000.0f;
    struct Case {
        const char* what;
        glm::vec2 a, b;
        float top, bottom;
        float x, y;  // where the text goes
    } cases[] = {
        {"inside", {300, 400}, {500, 400}, 0, 800, 325, 376},
        {"at the left edge", {2, 400}, {40, 400}, 0, 800, 6, 376},
        {"at the right edge", {960, 400}, {998, 400}, 0, 800, W - tw - 6, 376},
        {"at the top", {300, 10}, {500, 10}, 0, 800, 325, 5},
        // A band of rows 2048.. of an image 2052 rows tall, the line on its last row.
        {"at the bottom, in a band", {300, 4}, {500, 4}, -2048, 4, 325, 4 - 25},
        {"wholly outside, left", {-300, 400}, {-100, 400}, 0, 800, -275, 376},
    };
    for (const Case& c : cases) {
        const LabelSpot at = dimensionLabelSpot(c.a, c.b, tw, L, W, c.top, c.bottom);
        EXPECT_FLOAT_EQ(at.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(at.y, c.y) << c.what;
    }

    // Burned: a dimension along the image's left edge has its whole label in the image.
    VrShared shared;
    addDimension(shared, {1, 100, 0}, {30, 100, 0});
    Canvas canvas;
    BurnSwitches on;
    on.dimensions = true;
    on.labelSize = 16.0f;
    burnDrawing(shared, canvas.raster(), plainMap, on, {}, nullptr, glm::dvec3(0.0));
    const float text = strokeTextWidth("29.000 m", 16);
    EXPECT_TRUE(canvas.inked(1, int(100 - 1.2f * 16)));
    EXPECT_TRUE(canvas.inked(int(0.3f * 16 + text), int(100 - 1.2f * 16)));
}

TEST(OverlayBurn, RefusedAndNonFiniteEndsAreSkipped) {
    VrShared shared;
    addDimension(shared, {-60, 40, 0}, {150, 40, 0});                // one end refused
    addDimension(shared, {10, 80, 0}, {std::nan(""), 80, 0});        // one end not finite
    addDimension(shared, {10, 110, 0}, {std::numeric_limits<double>::infinity(), 110, 0});
    Canvas c;
    BurnSwitches on;
    on.dimensions = true;
    on.labelSize = 10.0f;
    burnDrawing(shared, c.raster(), plainMap, on, {}, nullptr, glm::dvec3(0.0));
    for (uint8_t v : c.px) ASSERT_EQ(v, 0);
}

TEST(OverlayBurn, ContoursHonourLayersButLabelsOnlyTheirSwitches) {
    VrShared shared;
    shared.layers.edit([](std::vector<Layer>& l) {
        Layer hidden;
        std::strcpy(hidden.name, "hidden");
        hidden.visible = 0;
        l.push_back(hidden);
    });
    shared.surfaces.edit([](std::vector<Surface3D>& s) {
        Surface3D a;
        a.showContours = true;
        a.heightLabels = true;
        a.datumShift = 100.0;
        std::strcpy(a.layer, "hidden");
        s.push_back(a);
        Surface3D b;
        b.showContours = true;
        b.heightLabels = false;
        s.push_back(b);
    });
    std::vector<std::vector<ContourLine>> cache(2);
    cache[0].push_back(contour({{10, 20, 0}, {190, 20, 0}}, true, 5.0));
    cache[0].push_back(contour({{10, 60, 0}}, true, 6.0));  // one point: no label
    cache[1].push_back(contour({{10, 90, 0}, {100, 90, 0}, {190, 90, 0}}, false, 1.0));
    cache[1].push_back(contour({{10, 100, 0}, {std::nan(""), 100, 0}, {190, 100, 0}}, true, 1.0));
    Canvas c;
    BurnSwitches sw;
    sw.contours = sw.contourLabels = true;
    sw.labelSize = 16.0f;
    burnDrawing(shared, c.raster(), plainMap, sw, cache, nullptr, glm::dvec3(0.0));
    // Surface a: its line is on a hidden layer, its labels "105.00" at both ends stay.
    EXPECT_FALSE(c.inked(100, 20));
    EXPECT_TRUE(c.inked(12, 22));
    EXPECT_TRUE(c.inked(192, 22));
    EXPECT_FALSE(c.inked(12, 62));
    // Surface b: the minor line drawn; the major line's segments touching NaN are skipped,
    // and no label (its switch is off).
    EXPECT_TRUE(c.inked(100, 90));
    EXPECT_FALSE(c.inked(100, 100));
    EXPECT_FALSE(c.inked(12, 104));
}

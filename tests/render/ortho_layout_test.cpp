// Orthophoto sizes, tiles, the top-down tile camera, chips, progress and the memory test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <glm/glm.hpp>

#include "render/frame_plan.h"
#include "render/ortho_layout.h"
#include "surfaces/surface_model.h"

using namespace tolm;

TEST(OrthoLayout, ImageSizeFollowsTheCeilRuleAndRefusesBadExtents) {
    struct Case {
        double x0, y0, x1, y1, mpp;
        int32_t w, h;  // 0: refused
        const char* error;
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const Case cases[] = {
        {500000, 5400000, 500100, 5400050, 0.05, 2000, 1000, ""},
        {500000, 5400000, 500100.01, 5400050, 0.05, 2001, 1000, ""},
        {0, 0, 0.001, 0.001, 1.0, 1, 1, ""},
        {10, 0, 0, 10, 0.05, 0, 0, "empty ortho extent"},
        {0, 0, 10, 10, 0.0, 0, 0, "empty ortho extent"},
        {0, 0, 10, 10, 1e-7, 0, 0, "empty ortho extent"},
        {0, 0, inf, 10, 0.05, 0, 0, "empty ortho extent"},
        {nan, 0, 10, 10, 0.05, 0, 0, "empty ortho extent"},
        {0, 0, 10, 10, nan, 0, 0, "empty ortho extent"},
        {-1e9, 0, 1e9, 10, 0.01, 0, 0, "ortho of 200000000000 x 1000 px is too large -- raise the m/px"},
    };
    for (const Case& c : cases) {
        int32_t w = -1, h = -1;
        std::string e;
        const bool ok = orthoImageSize(c.x0, c.y0, c.x1, c.y1, c.mpp, &w, &h, &e);
        EXPECT_EQ(ok, c.w > 0) << c.x1 << " " << c.mpp;
        if (ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_EQ(e, c.error);
            EXPECT_EQ(w, -1);  // untouched
        }
    }
}

TEST(OrthoLayout, TilesCoverTheImageAndCutTheEdges) {
    EXPECT_EQ(orthoTileCount(2048), 1);
    EXPECT_EQ(orthoTileCount(2049), 2);
    const OrthoTileRect expect[4] = {{0, 0, 2048, 2048}, {2048, 0, 1, 2048}, {0, 2048, 2048, 1}, {2048, 2048, 1, 1}};
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            const OrthoTileRect r = orthoTileRect(2049, 2049, tx, ty), &e = expect[ty * 2 + tx];
            EXPECT_EQ(r.ox, e.ox);
            EXPECT_EQ(r.oy, e.oy);
            EXPECT_EQ(r.tw, e.tw);
            EXPECT_EQ(r.th, e.th);
        }
    EXPECT_LT(orthoTileRect(2049, 2049, 2, 0).tw, 1);
}

TEST(OrthoLayout, TileCameraPutsSurveyPointsOnTheirPixels) {
    // A cloud at survey coordinates: origin far away, float positions small.
    const glm::dvec3 origin(512345.0, 5412345.0, 300.0);
    const glm::vec3 lo(-40, -30, -5), hi(40, 30, 12);
    const double x0 = 512300.25, y1 = 5412370.5, mpp = 0.01;
    const int32_t W = 5000, H = 3000;
    const glm::mat4 model = viewModelMatrix(lo, hi);
    for (int ty = 0; ty < orthoTileCount(H); ++ty)
        for (int tx = 0; tx < orthoTileCount(W); ++tx) {
            const OrthoTileRect t = orthoTileRect(W, H, tx, ty);
            const OrthoTileCamera cam = orthoTileCamera(x0, y1, mpp, t, origin, lo, hi);
            EXPECT_EQ(cam.renderWidth, t.tw + 32);
            EXPECT_EQ(cam.renderHeight, t.th + 32);
            // Pixel centres of the tile's corners and middle.
            for (auto [px, py] : {std::pair{t.ox, t.oy}, std::pair{t.ox + t.tw - 1, t.oy + t.th - 1},
                                  std::pair{t.ox + t.tw / 2, t.oy + t.th / 3}}) {
                const double wx = x0 + (px + 0.5) * mpp, wy = y1 - (py + 0.5) * mpp;
                const glm::vec3 rel(float(wx - origin.x), float(wy - origin.y), 2.0f);
                const glm::vec4 c = cam.proj * cam.view * model * glm::vec4(rel, 1.0f);
                ASSERT_GT(c.w, 0.0f);
                const double sx = (c.x / c.w * 0.5 + 0.5) * cam.renderWidth - 16 + t.ox;
                const double sy = (c.y / c.w * 0.5 + 0.5) * cam.renderHeight - 16 + t.oy;
                EXPECT_NEAR(sx, px + 0.5, 0.25) << tx << "," << ty;
                EXPECT_NEAR(sy, py + 0.5, 0.25) << tx << "," << ty;
                EXPECT_GE(c.z / c.w, 0.0f);
                EXPECT_LE(c.z / c.w, 1.0f);
            }
        }
}

TEST(OrthoLayout, CopyDropsTheMarginAndKeepsTheBandsRows) {
    const OrthoTileRect t{2, 4, 3, 2};
    const int rw = t.tw + 32, rh = t.th + 32;
    std::vector<uint8_t> rendered(size_t(rw) * rh * 4);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) rendered[(size_t(y) * rw + x) * 4] = uint8_t(y * 10 + x);
    // A band of image rows 5..6 of an image 6 wide: only the tile's second row lands.
    std::vector<uint8_t> band(6 * 2 * 4, 0);
    copyOrthoTile(rendered.data(), rw, t, band.data(), 6, 5, 2);
    EXPECT_EQ(band[(0 * 6 + 2) * 4], uint8_t(17 * 10 + 16));
    EXPECT_EQ(band[(0 * 6 + 4) * 4], uint8_t(17 * 10 + 18));
    EXPECT_EQ(band[(1 * 6 + 2) * 4], 0);
    EXPECT_EQ(band[(0 * 6 + 1) * 4], 0);
}

TEST(OrthoLayout, ScaleBarForWidthsAndResolutions) {
    struct Case {
        int32_t w;
        double mpp, metres;
        float pixels;
        const char* label;
    };
    const Case cases[] = {
        {1000, 0.05, 10, 200, "10 m"},     {1000, 0.004, 0.5, 125, "0.50 m"}, {2000, 0.05, 20, 400, "20 m"},
        {2000, 0.06, 20, 333.333f, "20 m"}, {4000, 0.25, 200, 800, "200 m"},  {100, 0.001, 0.02, 20, "0.02 m"},
        {1, 1e-6, 1e-6, 1, "0.00 m"},
    };
    for (const Case& c : cases) {
        const ScaleBarLength s = scaleBarLength(c.w, c.mpp);
        EXPECT_NEAR(s.metres, c.metres, 1e-9) << c.w << " " << c.mpp;
        EXPECT_NEAR(s.pixels, c.pixels, 0.01f);
        EXPECT_EQ(s.label, c.label);
    }
}

TEST(OrthoLayout, ChipsSitInTheirCorners) {
    OrthoChips c;
    addTitleChip(c, "0123456789", 26.0f);
    ASSERT_EQ(c.rects.size(), 1u);
    EXPECT_NEAR(c.rects[0].x1, 232.67f, 0.01f);
    EXPECT_FLOAT_EQ(c.rects[0].y1, 16 + 1.2f * 26);
    addTitleChip(c, "", 26.0f);
    EXPECT_EQ(c.rects.size(), 1u);

    OrthoChips bar;
    addScaleBarChip(bar, 1000, 800, 0.05, 20.0f);
    ASSERT_EQ(bar.lines.size(), 3u);
    EXPECT_FLOAT_EQ(bar.lines[0].y0, 800 - 40);
    EXPECT_FLOAT_EQ(bar.lines[0].x1 - bar.lines[0].x0, 200);
    EXPECT_EQ(bar.texts[0].text, "10 m");
    EXPECT_FLOAT_EQ(bar.rects[0].x1, 224);

    OrthoChips north;
    addNorthArrowChip(north, 1000, 20.0f);
    ASSERT_EQ(north.lines.size(), 3u);
    EXPECT_FLOAT_EQ(north.lines[0].x0, 950);
    EXPECT_FLOAT_EQ(north.lines[0].y1, 64 - 16);  // the tip
    EXPECT_EQ(north.texts[0].text, "N");

    // A band receives the part of a chip in its rows.
    std::vector<uint8_t> px(1000 * 100 * 4, 0);
    drawOrthoChips({px.data(), 1000, 100}, bar, 700.0f);
    EXPECT_EQ(px[(size_t(60) * 1000 + 100) * 4 + 3], 255);  // the bar at image row 760
    EXPECT_EQ(px[(size_t(10) * 1000 + 500) * 4 + 3], 0);
}

// The title wraps inside the image, at its parts and never through the scale text, and shrinks
// only when a part alone is wider than the image; the arrow steps below a title that reaches it.
TEST(OrthoLayout, TheTitleFitsTheImageAndTheNorthArrowStepsBelowIt) {
    // Title, scale bar and arrow rectangles in that order; the arrow is the last.
    const std::string title = "Quarry north  2026-12-15  1 px = 0.184 m";  // 39 characters, 924 px at 28
    struct Case {
        int32_t width;
        std::string title;
        bool arrowAtTop;
        size_t lines;
    } cases[] = {
        {2000, title, true, 1},  // room beside the title
        {1000, title, false, 1},  // the title runs into the arrow's corner
        {600, title, false, 2},
        {360, title, false, 3},
        {200, title, false, 3},  // "1 px = 0.184 m" alone is wider: the title shrinks
        {600, "", true, 0},  // no title, nothing to avoid
    };
    const float L = 28.0f;
    for (const Case& c : cases) {
        const OrthoChips chips = orthoCornerChips(c.width, 800, 0.05, L, c.title, true, true);
        ASSERT_EQ(chips.rects.size(), c.title.empty() ? 2u : 3u) << c.width;
        const ChipRect& arrow = chips.rects.back();
        EXPECT_FLOAT_EQ(arrow.x1, float(c.width) - 8) << c.width;
        EXPECT_EQ(arrow.y0 == 8.0f, c.arrowAtTop) << c.width;
        ASSERT_EQ(chips.texts.size(), c.lines + 2) << c.width;  // the lines, the bar's label, "N"
        if (!c.title.empty()) {
            const ChipRect& t = chips.rects.front();
            const bool apart = t.x1 < arrow.x0 || arrow.y0 > t.y1;
            EXPECT_TRUE(apart) << c.width << ": title " << t.x0 << ".." << t.x1 << " x " << t.y0 << ".." << t.y1
                               << ", arrow " << arrow.x0 << ".." << arrow.x1 << " x " << arrow.y0 << ".." << arrow.y1;
            EXPECT_LE(t.x1, float(c.width) - 8) << c.width;
            std::string joined;
            bool scaleWhole = false;
            for (size_t k = 0; k < c.lines; ++k) {
                const ChipText& line = chips.texts[k];
                EXPECT_LE(line.x + strokeTextWidth(line.text, line.size), t.x1) << c.width << " " << line.text;
                EXPECT_LE(line.y + line.size, t.y1) << c.width << " " << line.text;
                EXPECT_FLOAT_EQ(line.size, c.width >= 360 ? L : chips.texts[0].size) << c.width;
                scaleWhole = scaleWhole || line.text.find("1 px = 0.184 m") != std::string::npos;
                joined += (k ? "  " : "") + line.text;
            }
            EXPECT_TRUE(scaleWhole) << c.width;
            EXPECT_EQ(joined, title) << c.width;
            if (c.width < 360) { EXPECT_LT(chips.texts[0].size, L); }
        }
        // The arrow's strokes and letter move with its chip.
        EXPECT_GT(chips.texts.back().y, arrow.y0) << c.width;
        EXPECT_EQ(chips.texts.back().text, "N");
        for (size_t k = chips.lines.size() - 3; k < chips.lines.size(); ++k) {
            EXPECT_GT(std::min(chips.lines[k].y0, chips.lines[k].y1), arrow.y0) << c.width;
            EXPECT_LT(std::max(chips.lines[k].y0, chips.lines[k].y1), arrow.y1) << c.width;
        }
    }
    // Without a scale bar or an arrow only what was asked is there.
    EXPECT_EQ(orthoCornerChips(600, 800, 0.05, L, "", false, false).rects.size(), 0u);
}

TEST(OrthoLayout, ProgressAndMemoryRefusal) {
    EXPECT_FLOAT_EQ(orthoProgressFraction(0, 0, 0, 10), 0.0f);
    EXPECT_FLOAT_EQ(orthoProgressFraction(5, 10, 50, 100), 0.5f);
    EXPECT_FLOAT_EQ(orthoProgressFraction(10, 10, 100, 0), 0.9f);
    EXPECT_FLOAT_EQ(orthoProgressFraction(20, 10, 200, 100), 1.0f);
    EXPECT_EQ(orthoProgressLine(3, 12, 2048, 9000), "tile 3 / 12, 2048 of 9000 rows on disk");
    EXPECT_EQ(orthoMemoryRefusal(40000, 0), "");
    // Four bands of 32768 px: 1 GiB; fits in 2 GiB free, not in 2 GiB minus a byte.
    EXPECT_EQ(orthoMemoryRefusal(32768, 2ull << 30), "");
    EXPECT_EQ(orthoMemoryRefusal(32768, (2ull << 30) - 2),
              "a 32768 px wide row needs 1.0 GB in flight -- raise the m/px or shrink the extent");
}

TEST(OrthoLayout, PanelExtentsFromTheCloudAndTheSelectedSurfaces) {
    const OrthoExtent c = orthoCloudExtent({500000.0, 5400000.0, 0.0}, {-10, -5, 0}, {10, 5, 3});
    EXPECT_DOUBLE_EQ(c.west, 499990.0);
    EXPECT_DOUBLE_EQ(c.north, 5400005.0);
    EXPECT_TRUE(c.valid());
    // The clouds shown: a second scan east and north of the first, an empty one (its box
    // inverted) left out.
    const OrthoExtent d = orthoCloudExtent({500000.0, 5400000.0, 0.0}, {15, 0, 0}, {30, 12, 3});
    const OrthoExtent empty = orthoCloudExtent({0.0, 0.0, 0.0}, {1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f});
    const OrthoExtent u = orthoExtentUnion({c, empty, d});
    EXPECT_DOUBLE_EQ(u.west, 499990.0);
    EXPECT_DOUBLE_EQ(u.south, 5399995.0);
    EXPECT_DOUBLE_EQ(u.east, 500030.0);
    EXPECT_DOUBLE_EQ(u.north, 5400012.0);
    EXPECT_FALSE(orthoExtentUnion({empty}).valid());

    std::vector<Surface3D> s(3);
    s[0].vertices = {100, 200, 0, 110, 205, 1};  // 10 m wide: 1 m margin
    s[2].vertices = {0, 0, 0, 100, 50, 0};       // 100 m wide: 3 m margin
    const OrthoExtent a = orthoSurfaceExtent(s, {0, 7, -1});
    EXPECT_DOUBLE_EQ(a.west, 99.0);
    EXPECT_DOUBLE_EQ(a.east, 111.0);
    EXPECT_DOUBLE_EQ(a.north, 206.0);
    const OrthoExtent b = orthoSurfaceExtent(s, {2});
    EXPECT_DOUBLE_EQ(b.west, -3.0);
    EXPECT_DOUBLE_EQ(b.east, 103.0);
    EXPECT_FALSE(orthoSurfaceExtent(s, {1, 9}).valid());
}

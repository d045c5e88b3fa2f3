/*
 * Draws lines, rectangles and stroke text into small RGBA images held in memory and checks single
 * pixels, or compares two whole images. Canvas owns the pixels and hands the drawing functions a
 * view of them; it starts transparent black, so a non-zero alpha marks a pixel that was drawn on.
 * The font is tested twice: as bare glyph points, and as text whose position, spacing and stroke
 * width show in the pixels.
 */
#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include "exchange/raster_draw.h"
#include "exchange/stroke_font.h"

using namespace tolm;

namespace {

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4, 0) {}
    // The view points into px, so it holds while the canvas lives and px keeps its size.
    RasterRgba8 view() { return RasterRgba8{px.data(), w, h}; }
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    // Starts at byte 3 and steps by 4, reading the alpha of successive pixels.
    int touched() const {
        int n = 0;
        for (size_t i = 3; i < px.size(); i += 4) n += px[i] != 0;
        return n;
    }
};

const uint8_t kWhite[4] = {255, 255, 255, 255};

}  // namespace

TEST(RasterDraw, HorizontalLineCoverage) {
    Canvas c(32, 32);
    drawThickLine(c.view(), 10, 10, 20, 10, 1, kWhite);
    EXPECT_EQ(c.at(15, 10)[0], 128);  // centre 10.5: coverage 0.5
    EXPECT_EQ(c.at(15, 9)[0], 128);   // centre 9.5: coverage 0.5
    // The centre at 11.5 is 1.5 from the line, well outside its half width of 0.5.
    EXPECT_EQ(c.at(15, 11)[3], 0);
    EXPECT_EQ(c.at(22, 10)[3], 0);  // beyond the round end
    // Coverage dims the colour, but the alpha of this half-covered pixel is still full.
    EXPECT_EQ(c.at(15, 10)[3], 255);
}

TEST(RasterDraw, ClippingAndHostileCoordinates) {
    Canvas c(16, 16);
    drawThickLine(c.view(), -50, -50, -40, -30, 3, kWhite);
    drawThickLine(c.view(), 100, 5, 200, 5, 3, kWhite);
    // A NaN fails ordinary range comparisons, so it has to be caught or it would reach the
    // conversion to pixel indices.
    drawThickLine(c.view(), NAN, 0, 5, 5, 1, kWhite);
    fillRect(c.view(), -10, -10, -1, -1, kWhite);
    // Column 16 is the first one past the right edge of a 16-pixel canvas.
    fillRect(c.view(), 16, 0, 30, 30, kWhite);
    EXPECT_EQ(c.touched(), 0);
    drawThickLine(c.view(), 1e30f, 0, -1e30f, 0, 1, kWhite);  // huge: clipped, no int overflow
    int afterHuge = c.touched();
    // A line of width 1 along y = 0 can reach at most two rows of 16 pixels.
    EXPECT_LE(afterHuge, 16 * 2);
    blendPixel(c.view(), -1, 0, kWhite, 1);
    blendPixel(c.view(), 0, 16, kWhite, 1);
    EXPECT_EQ(c.touched(), afterHuge);
}

TEST(RasterDraw, RectangleBlendsWithAlpha) {
    Canvas c(8, 8);
    fillRect(c.view(), 2.0f, 2.0f, 4.0f, 4.0f, kWhite);
    EXPECT_EQ(c.touched(), 9);  // pixels 2, 3 and 4 both ways
    EXPECT_EQ(c.at(4, 4)[0], 255);
    const uint8_t clear[4] = {255, 0, 0, 0};
    Canvas d(4, 4);
    // With zero alpha the fill must leave even the alpha channel alone, or touched would count the
    // pixels.
    fillRect(d.view(), 0, 0, 3, 3, clear);
    EXPECT_EQ(d.touched(), 0);
    const uint8_t half[4] = {200, 100, 0, 128};
    fillRect(d.view(), 0, 0, 0, 0, half);
    EXPECT_EQ(d.at(0, 0)[0], 100);  // 200 * 0.502 + 0.5
}

TEST(RasterDraw, StrokeFontGlyphs) {
    // Starts with a stray point to show that the call replaces the contents of the vector.
    std::vector<glm::vec2> pts{{9, 9}};
    strokeFontGlyph('A', pts);
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(pts[1], glm::vec2(2, 6));
    EXPECT_EQ(pts[5], glm::vec2(3, 2));
    strokeFontGlyph('8', pts);
    EXPECT_EQ(pts.size(), 14u);
    strokeFontGlyph('1', pts);
    EXPECT_EQ(pts.size(), 4u);
    // Characters without strokes give an empty list. A lower-case letter is among them: the change
    // to capitals belongs to drawStrokeText, not to the glyph lookup.
    for (char c : {'a', ' ', '?', '&', '['}) {
        strokeFontGlyph(c, pts);
        EXPECT_TRUE(pts.empty()) << c;
    }
    float lowest = 0;
    for (int c = '%'; c <= 'Z'; ++c) {
        strokeFontGlyph(static_cast<char>(c), pts);
        for (const glm::vec2& p : pts) {
            if (p.y < lowest) {
                // From '%' to 'Z' the comma alone goes below the baseline; the underscore comes
                // after 'Z' in ASCII and has its own test.
                EXPECT_EQ(c, ',');
            }
            lowest = std::min(lowest, p.y);
        }
    }
    EXPECT_EQ(lowest, -1.0f);
}

// Titles name projects as they are: "SITE_02" keeps its underscore, a line under the baseline
// that joins the letters beside it.
TEST(RasterDraw, UnderscoreDrawsUnderTheLine) {
    std::vector<glm::vec2> pts;
    strokeFontGlyph('_', pts);
    ASSERT_FALSE(pts.empty());
    for (const glm::vec2& p : pts) EXPECT_LT(p.y, 0.0f);
    // The two texts differ in the underscore alone, so ink found in one image but not in the other
    // belongs to it.
    Canvas under(96, 32), blank(96, 32);
    drawStrokeText(under.view(), 2, 2, 18, "A_B", kWhite, 0);
    drawStrokeText(blank.view(), 2, 2, 18, "A B", kWhite, 0);
    int below = 0;
    // Text starting at y = 2 with height 18 has its baseline at 20, so these rows lie beneath the
    // letters.
    for (int x = 0; x < 96; ++x)
        for (int y = 21; y < 26; ++y) below += under.at(x, y)[3] != 0 && blank.at(x, y)[3] == 0;
    EXPECT_GT(below, 15);  // the cell's width, 15 px at height 18
}

TEST(RasterDraw, StrokeTextAdvancesAndScales) {
    Canvas a(64, 32), b(64, 32);
    drawStrokeText(a.view(), 2, 2, 12, "ab", kWhite, 0);
    drawStrokeText(b.view(), 2, 2, 12, "A", kWhite, 0);
    // Height 12 gives an advance of 10, so the second letter starts at 2 + 10.
    drawStrokeText(b.view(), 12, 2, 12, "B", kWhite, 0);  // 5/6 of the height further
    EXPECT_EQ(a.px, b.px);
    Canvas thin(32, 32), given(32, 32);
    drawStrokeText(thin.view(), 2, 2, 4, "-", kWhite, 0);
    drawStrokeText(given.view(), 2, 2, 4, "-", kWhite, 1.0f);
    EXPECT_EQ(thin.px, given.px);  // height 4 draws 1-pixel strokes
    Canvas wide(32, 32), given15(32, 32);
    drawStrokeText(wide.view(), 2, 2, 12, "-", kWhite, 0);
    // A width of 0 lets the height decide: 1.5 pixels at height 12.
    drawStrokeText(given15.view(), 2, 2, 12, "-", kWhite, 1.5f);
    EXPECT_EQ(wide.px, given15.px);
}

// A scale in a burned title reads "0.184", not "0. 184": the point takes a narrow cell and a
// "1" stands in the middle of its own, so no blank between the marks of "0.184" reaches half
// a cell; the pen moves as strokeTextWidth says.
TEST(RasterDraw, ADecimalNumberReadsWhole) {
    Canvas c(120, 32);
    drawStrokeText(c.view(), 2, 2, 24, "0.184", kWhite, 0);
    std::vector<int> inked;
    for (int x = 0; x < c.w; ++x) {
        bool any = false;
        for (int y = 0; y < c.h; ++y) any = any || c.at(x, y)[3] > 40;
        if (any) inked.push_back(x);
    }
    ASSERT_FALSE(inked.empty());
    int widest = 0;
    // Neighbouring columns differ by 1, which makes a blank of 0.
    for (size_t i = 1; i < inked.size(); ++i) widest = std::max(widest, inked[i] - inked[i - 1] - 1);
    EXPECT_LT(widest, 10) << "a blank of " << widest << " px, half a cell is 10";
    // At height 24 a full cell is 20 wide: four digits take 80 and the point 10.
    EXPECT_FLOAT_EQ(strokeTextWidth("0.184", 24), 90.0f);
    EXPECT_FLOAT_EQ(strokeTextWidth("ab", 12), 20.0f);
    // The last ink must lie within the width that strokeTextWidth reports, counted from the start
    // at x = 2.
    EXPECT_LE(inked.back(), 2 + 90);
}

/*
 * Blends lines, rectangles and text into a caller's RGBA8 pixels on the CPU. Text is split into
 * segments by strokeFontGlyph and drawn by drawThickLine, which like fillRect clips a pixel range
 * first and then passes pixels and weights to blendPixel. Nothing is kept between calls, and
 * overlapping strokes blend over one another in call order. strokeTextWidth and drawStrokeText
 * share the cell constants, so measured and drawn widths agree.
 */
#include "exchange/raster_draw.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include <glm/vec2.hpp>

#include "exchange/stroke_font.h"

namespace tolm {

namespace {

// The whole-pixel range [lo, hi] clipped to [0, size - 1]; false when nothing is left. Done in
// double so huge coordinates cannot overflow an int.
bool clipRange(double lo, double hi, int size, int& a, int& b) {
    // With size 100, -3..250 becomes 0..99, and 120..130 is refused because 120 > 99. The negated
    // test turns down NaN as well.
    lo = std::max(lo, 0.0);
    hi = std::min(hi, static_cast<double>(size - 1));
    if (!(lo <= hi)) return false;
    a = static_cast<int>(lo);
    b = static_cast<int>(hi);
    return true;
}

bool finiteAll(std::initializer_list<float> vs) {
    for (float v : vs)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

void blendPixel(const RasterRgba8& r, int x, int y, const uint8_t* colour, float weight) {
    if (x < 0 || y < 0 || x >= r.width || y >= r.height || !(weight > 0.0f)) return;
    uint8_t* p = r.pixels + (static_cast<size_t>(y) * r.width + x) * 4;
    // Adding 0.5 rounds to nearest: 200 over 100 at weight 0.25 is 50 + 75 + 0.5, stored as 125. A
    // weight above 1 could leave the byte range.
    for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>(static_cast<int>(colour[k] * weight + p[k] * (1.0f - weight) + 0.5f));
    p[3] = 255;
}

void drawThickLine(const RasterRgba8& r, float x0, float y0, float x1, float y1, float width,
                   const uint8_t* colour) {
    if (!r.pixels || r.width < 1 || r.height < 1 || !finiteAll({x0, y0, x1, y1, width})) return;
    // Keeps a thin or zero width at least one pixel wide.
    float rad = std::max(width * 0.5f, 0.5f);
    int cx0, cx1, cy0, cy1;
    if (!clipRange(std::floor(std::min(x0, x1) - rad - 1.0), std::ceil(std::max(x0, x1) + rad + 1.0), r.width,
                   cx0, cx1) ||
        !clipRange(std::floor(std::min(y0, y1) - rad - 1.0), std::ceil(std::max(y0, y1) + rad + 1.0),
                   r.height, cy0, cy1))
        return;
    float dx = x1 - x0, dy = y1 - y0;
    float l2 = dx * dx + dy * dy;
    for (int y = cy0; y <= cy1; ++y) {
        for (int x = cx0; x <= cx1; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            // Nearest point on the segment as a fraction of its length; a segment of no length
            // uses its start, which draws a dot.
            float t = l2 > 1e-12f ? ((px - x0) * dx + (py - y0) * dy) / l2 : 0.0f;
            t = std::clamp(t, 0.0f, 1.0f);
            float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
            // Coverage falls from 1 to 0 across one pixel at the edge: width 3 gives rad 1.5, so
            // distance 1 covers fully, 1.5 half and 2 not at all.
            float cov = std::clamp(rad + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
            if (cov > 0.0f) blendPixel(r, x, y, colour, cov);
        }
    }
}

void fillRect(const RasterRgba8& r, float x0, float y0, float x1, float y1, const uint8_t* colour) {
    if (!r.pixels || r.width < 1 || r.height < 1 || !finiteAll({x0, y0, x1, y1})) return;
    int ax, bx, ay, by;
    if (!clipRange(std::floor(std::min(x0, x1)), std::ceil(std::max(x0, x1)), r.width, ax, bx) ||
        !clipRange(std::floor(std::min(y0, y1)), std::ceil(std::max(y0, y1)), r.height, ay, by))
        return;
    float w = colour[3] / 255.0f;
    for (int y = ay; y <= by; ++y)
        for (int x = ax; x <= bx; ++x) blendPixel(r, x, y, colour, w);
}

namespace {

// A decimal point or comma takes a narrow cell, its mark moved to the cell's middle: in a full
// cell "0.184" read "0. 184".
constexpr float kStrokeCell = 5.0f, kStrokeNarrowCell = 2.5f, kStrokeNarrowShift = -0.75f;

bool narrowStroke(char c) { return c == '.' || c == ','; }

}  // namespace

// "0.184" at height 12 is 4 * 5 + 2.5 = 22.5 units, times 12 / 6 = 45 pixels.
float strokeTextWidth(const std::string& text, float height) {
    float units = 0.0f;
    for (char c : text) units += narrowStroke(c) ? kStrokeNarrowCell : kStrokeCell;
    return units * height / 6.0f;
}

void drawStrokeText(const RasterRgba8& r, float x, float y, float height, const std::string& text,
                    const uint8_t* colour, float lineWidth) {
    float lw = lineWidth > 0.0f ? lineWidth : std::max(height * 0.125f, 1.0f);
    float scale = height / 6.0f;
    float pen = x;
    std::vector<glm::vec2> pts;
    for (char c : text) {
        strokeFontGlyph(static_cast<char>(std::toupper(static_cast<unsigned char>(c))), pts);
        const bool narrow = narrowStroke(c);
        // The point is centred on x = 2 in its glyph, and 2 - 0.75 = 1.25 is the middle of the 2.5
        // cell.
        const float at = pen + (narrow ? kStrokeNarrowShift * scale : 0.0f);
        // The font's y runs up and the image's down, so 6 - y puts the cap top at y and the
        // baseline at y + height.
        for (size_t i = 0; i + 1 < pts.size(); i += 2) {
            drawThickLine(r, at + pts[i].x * scale, y + (6.0f - pts[i].y) * scale,
                          at + pts[i + 1].x * scale, y + (6.0f - pts[i + 1].y) * scale, lw, colour);
        }
        pen += (narrow ? kStrokeNarrowCell : kStrokeCell) * scale;
    }
}

}  // namespace tolm

// Overlay primitives: discs, rectangles, tubes, text layout and menu-panel buttons.
#include "vr/overlay/overlay_primitives.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace tolm {

namespace {

// Appends triangle lists to vectors owned by the caller, for flat shapes, tubes and text, and
// keeps the helper functions for button records and panel placement. Shapes go through primVertex
// and text through primTextVertex, so the vertex layout is filled in one place for each.
// layoutVrText decodes a string, measures it and emits quads centred on a point in the plane z =
// 0. placeFacingText can then move those vertices into the world, so it has to run after the
// layout and once for a given range. Nothing here clears a list, which lets several calls build up
// one drawing.
constexpr float kPrimTwoPi = 6.28318530717958647692f;

void primVertex(std::vector<PointVertex>& out, float x, float y, float z, uint8_t r, uint8_t g, uint8_t b,
                uint8_t a) {
    PointVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = r;
    v.g = g;
    v.b = b;
    // PointVertex carries the alpha in its intensity field.
    v.intensity = a;
    out.push_back(v);
}

void primTextVertex(std::vector<TextVertex>& out, float x, float y, float u, float v, uint8_t r, uint8_t g,
                    uint8_t b) {
    TextVertex t;
    t.pos[0] = x;
    t.pos[1] = y;
    t.pos[2] = 0.0f;
    t.uv[0] = u;
    t.uv[1] = v;
    t.rgba[0] = r;
    t.rgba[1] = g;
    t.rgba[2] = b;
    t.rgba[3] = 255;
    out.push_back(t);
}

}  // namespace

void appendDisc(std::vector<PointVertex>& out, float cx, float cy, float radius, float z, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a, int segments) {
    if (segments < 1) return;
    for (int i = 0; i < segments; ++i) {
        const float a0 = kPrimTwoPi * float(i) / float(segments);
        // Neighbouring segments work out their shared rim point with the same expression, so the
        // edges meet exactly.
        const float a1 = kPrimTwoPi * float(i + 1) / float(segments);
        primVertex(out, cx, cy, z, r, g, b, a);
        primVertex(out, cx + radius * std::cos(a0), cy + radius * std::sin(a0), z, r, g, b, a);
        primVertex(out, cx + radius * std::cos(a1), cy + radius * std::sin(a1), z, r, g, b, a);
    }
}

// The two triangles share the diagonal from (x0, y0) to (x1, y1) and run counter-clockwise when x0
// < x1 and y0 < y1; swapped corners reverse the winding.
void appendRectAlpha(std::vector<PointVertex>& out, float x0, float y0, float x1, float y1, float z, uint8_t r,
                     uint8_t g, uint8_t b, uint8_t a) {
    primVertex(out, x0, y0, z, r, g, b, a);
    primVertex(out, x1, y0, z, r, g, b, a);
    primVertex(out, x1, y1, z, r, g, b, a);
    primVertex(out, x0, y0, z, r, g, b, a);
    primVertex(out, x1, y1, z, r, g, b, a);
    primVertex(out, x0, y1, z, r, g, b, a);
}

void appendRect(std::vector<PointVertex>& out, float x0, float y0, float x1, float y1, float z, uint8_t r,
                uint8_t g, uint8_t b) {
    appendRectAlpha(out, x0, y0, x1, y1, z, r, g, b, 255);
}

void appendTube(std::vector<PointVertex>& out, const glm::vec3& a, const glm::vec3& b, float radius,
                const uint8_t rgb[3], int sides, uint8_t alpha) {
    glm::vec3 d = b - a;
    const float len = glm::length(d);
    // Written as a negated test so that a NaN length is refused too. It must come before the
    // division by len.
    if (!(len >= 1e-6f) || sides < 1) return;
    d /= len;
    // The helper axis must not be parallel to d, or the cross product is zero and normalizing it
    // gives NaN. A vertical tube, d = (0, 1, 0), therefore uses the x axis.
    const glm::vec3 h = std::fabs(d.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(d, h));
    // d and u are perpendicular unit vectors, so w has unit length without normalizing, and the
    // ring is a true circle.
    const glm::vec3 w = glm::cross(d, u);
    auto ring = [&](int i) {
        const float t = kPrimTwoPi * float(i) / float(sides);
        return radius * (std::cos(t) * u + std::sin(t) * w);
    };
    auto put = [&](const glm::vec3& p) { primVertex(out, p.x, p.y, p.z, rgb[0], rgb[1], rgb[2], alpha); };
    for (int i = 0; i < sides; ++i) {
        const glm::vec3 o0 = ring(i), o1 = ring(i + 1);
        put(a + o0);
        put(b + o0);
        put(b + o1);
        put(a + o0);
        put(b + o1);
        put(a + o1);
    }
}

// Needs i < text.size(). Each path moves i forward by at least one byte, which is what ends the
// loop in layoutVrText.
uint32_t decodeVrCodePoint(const std::string& text, size_t& i) {
    const size_t n = text.size();
    // Goes through uint8_t because char may be signed; byte 0xC3 would otherwise widen to
    // 0xFFFFFFC3 and fail the range tests.
    const auto byte = [&](size_t k) { return uint32_t(uint8_t(text[k])); };
    const uint32_t c = byte(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < n) {
        // For example, bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end of
        // the text fails the length test and yields '?' for its lead byte.
        const uint32_t cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    if ((c & 0xF0) == 0xE0 && i + 2 < n) {
        const uint32_t cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return cp;
    }
    if ((c & 0xF8) == 0xF0 && i + 3 < n) {
        i += 4;
        return '?';
    }
    i += 1;
    return '?';
}

// Works in two passes: glyphs are first placed along a pen in atlas pixels, because the centre is
// known only once the whole text is measured, then scaled and emitted.
void layoutVrText(std::vector<TextVertex>& out, const VrTextAtlas& atlas, const std::string& text, float x,
                  float y, float size, uint8_t r, uint8_t g, uint8_t b) {
    if (!atlas.ready || text.empty() || !(atlas.pixelSize > 0.0f)) return;
    struct Quad {
        float x0, y0, x1, y1;
        const VrGlyph* glyph;
    };
    std::vector<Quad> quads;
    quads.reserve(text.size());
    float pen = 0.0f, minY = 1e9f, maxY = -1e9f;
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = decodeVrCodePoint(text, i);
        auto it = atlas.glyphs.find(cp);
        // A lowercase letter without a glyph borrows its capital: 'q' (113) looks up 'Q' (81).
        if (it == atlas.glyphs.end() && cp >= 'a' && cp <= 'z') it = atlas.glyphs.find(cp - 32);
        if (it == atlas.glyphs.end()) {
            // An unknown character leaves a gap of 0.3 cells and adds no quad, so a text made only
            // of such characters draws nothing.
            pen += 0.3f * atlas.pixelSize;
            continue;
        }
        const VrGlyph& gl = it->second;
        quads.push_back({pen + gl.xoff, gl.yoff, pen + gl.xoff + gl.w, gl.yoff + gl.h, &gl});
        minY = std::min(minY, gl.yoff);
        maxY = std::max(maxY, gl.yoff + gl.h);
        pen += gl.xadvance;
    }
    if (quads.empty()) return;
    // Metres per atlas pixel: size 0.0017 with 48-pixel cells gives 0.0102 / 48 = 0.0002125.
    const float s = size * 6.0f / atlas.pixelSize;
    // Horizontal centring uses the pen's full advance, vertical centring the extent of the glyphs
    // actually used.
    const float cx = pen / 2.0f, cy = (minY + maxY) / 2.0f;
    const auto px = [&](float gx) { return (gx - cx) * s + x; };
    // Glyph y grows downwards and panel y upwards, hence the subtraction.
    const auto py = [&](float gy) { return y - (gy - cy) * s; };
    for (const Quad& q : quads) {
        const VrGlyph& gl = *q.glyph;
        const float l = px(q.x0), rt = px(q.x1), top = py(q.y0), bot = py(q.y1);
        primTextVertex(out, l, top, gl.uMin, gl.vMin, r, g, b);
        primTextVertex(out, rt, top, gl.uMax, gl.vMin, r, g, b);
        primTextVertex(out, rt, bot, gl.uMax, gl.vMax, r, g, b);
        primTextVertex(out, l, top, gl.uMin, gl.vMin, r, g, b);
        primTextVertex(out, rt, bot, gl.uMax, gl.vMax, r, g, b);
        primTextVertex(out, l, bot, gl.uMin, gl.vMax, r, g, b);
    }
}

void pushXrLabel(std::vector<XrLabel>& list, float x0, float y0, float x1, float y1, int id, const char* text,
                 bool lit, uint8_t r, uint8_t g, uint8_t b) {
    XrLabel l;
    l.x0 = x0;
    l.y0 = y0;
    l.x1 = x1;
    l.y1 = y1;
    l.id = id;
    l.text = text ? text : "";
    l.lit = lit;
    l.r = r;
    l.g = g;
    l.b = b;
    list.push_back(std::move(l));
}

// Edges count as inside, and the result is a list index, not a button id.
int hitXrLabel(const std::vector<XrLabel>& list, float x, float y) {
    for (size_t i = 0; i < list.size(); ++i) {
        const XrLabel& l = list[i];
        if (l.id >= 0 && x >= l.x0 && x <= l.x1 && y >= l.y0 && y <= l.y1) return int(i);
    }
    return -1;
}

glm::mat4 headPanelMatrix(const glm::vec3& head, const glm::quat& orientation, float distance, float lift) {
    const glm::vec3 forward = orientation * glm::vec3(0, 0, -1);
    const glm::vec3 up = orientation * glm::vec3(0, 1, 0);
    // The panel is turned about its own origin first and then moved. Lift follows the head's own
    // up direction, so the panel keeps its place in view when the head tilts.
    return glm::translate(glm::mat4(1.0f), head + distance * forward + lift * up) * glm::mat4_cast(orientation);
}

void appendLabelBacking(std::vector<PointVertex>& out, size_t chars, float size, float halfHeight, uint8_t alpha) {
    // The width is estimated from the character count, not measured: 4 characters at size 0.01
    // give a half width of 0.115.
    const float hw = (2.5f * float(chars) + 1.5f) * size;
    appendRectAlpha(out, -hw, -halfHeight, hw, halfHeight, kLayerBacking, 0, 0, 0, alpha);
}

void placeFacingText(std::vector<TextVertex>& text, size_t from, const glm::vec3& anchor,
                     const glm::quat& orientation) {
    for (size_t i = from; i < text.size(); ++i) {
        // The old z is ignored and all three coordinates are overwritten, so from must skip labels
        // that are already placed.
        const glm::vec3 p = anchor + orientation * glm::vec3(text[i].pos[0], text[i].pos[1], 0.0f);
        text[i].pos[0] = p.x;
        text[i].pos[1] = p.y;
        text[i].pos[2] = p.z;
    }
}

}  // namespace tolm

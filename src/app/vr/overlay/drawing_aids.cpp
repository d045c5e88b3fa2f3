// Drawing aids: preview, grid, dimensions, angle dial, length texts, ortho messages, toast.
#include "vr/overlay/drawing_aids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

namespace tolm {

namespace {

// Turns the drawing state into coloured vertices that are appended to the caller's lists, which
// the builders do not clear. Lines are stored as vertex pairs, and each cap counts what the list
// already holds. The plain builders go through daLine, the dial through daSegment. Dimension ticks
// and the dial's smallest radii are divided by the world scale, so that they keep their size for
// the viewer when the cloud is scaled.
constexpr float kDaPi = 3.14159265358979f;

void daLine(std::vector<PointVertex>& out, size_t cap, const glm::vec3& a, const glm::vec3& b, uint8_t r, uint8_t g,
            uint8_t bl) {
    // The cap is tested per vertex, so whole pairs rely on an even cap and an even list size on
    // entry.
    for (const glm::vec3& p : {a, b}) {
        if (out.size() >= cap) return;
        out.push_back({p.x, p.y, p.z, r, g, bl, 255});
    }
}

// A segment only while two vertices still fit.
void daSegment(std::vector<PointVertex>& out, size_t cap, const glm::vec3& a, const glm::vec3& b, uint8_t r, uint8_t g,
               uint8_t bl) {
    // With a cap of 1024, a list of 1022 still takes a segment and one of 1023 does not.
    if (out.size() + 2 > cap) return;
    daLine(out, cap, a, b, r, g, bl);
}

}  // namespace

std::string vrLengthText(double metres) {
    char buf[32];
    // The unit is chosen before rounding, so 0.9999 prints as "100.0 CM" and 1.0 as "1.00 M".
    if (metres < 1.0) std::snprintf(buf, sizeof buf, "%.1f CM", 100.0 * metres);
    else std::snprintf(buf, sizeof buf, "%.2f M", metres);
    return buf;
}

const char* orthoModeMessage(int mode) {
    if (mode == 1) return "Ortho: LOCAL (15 deg angle lock)";
    if (mode == 2) return "Ortho: WORLD (axis lock)";
    return "";
}

void previewColour(int orthoAxis, uint8_t rgb[3]) {
    static const uint8_t table[4][3] = {{255, 235, 60}, {255, 90, 90}, {90, 235, 110}, {90, 150, 255}};
    // Row 0 is the free colour, so axis 1 reads row 2, and any value outside 0..2 falls back to
    // row 0.
    const int k = orthoAxis >= 0 && orthoAxis <= 2 ? orthoAxis + 1 : 0;
    std::copy(table[k], table[k] + 3, rgb);
}

void buildShapePreview(const std::vector<Seg3f>& segments, float lineThickness, int orthoAxis,
                       std::vector<PointVertex>& tubes, std::vector<PointVertex>& outline) {
    uint8_t rgb[3];
    previewColour(orthoAxis, rgb);
    const float radius = std::max(lineThickness * 0.0015f, 0.001f);
    bool outlineOpen = true;
    for (const Seg3f& s : segments) {
        appendTube(tubes, s.a, s.b, radius, rgb, 8, 170);
        // Once the outline is full it stays closed, while the tubes go on for the remaining
        // segments and are cut to their cap after the loop.
        if (outlineOpen && outline.size() <= 1022) daLine(outline, 1024, s.a, s.b, rgb[0], rgb[1], rgb[2]);
        else outlineOpen = false;
    }
    if (tubes.size() > overlay_caps::kPreviewTubes) tubes.resize(overlay_caps::kPreviewTubes);
}

void buildPlaneGrid(const glm::vec3& n, const glm::vec3& c, float gridSize, float gridSpacing, const glm::vec3* cursor,
                    const glm::vec3* planeCursor, std::vector<PointVertex>& out) {
    const size_t cap = overlay_caps::kGridLines;
    // The helper axis must not be parallel to the normal, or the cross product would vanish. A
    // normal of (0, 0, 1) therefore takes the X axis. v is not normalized, so n must have unit
    // length.
    const glm::vec3 ref = std::fabs(n.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(ref, n)), v = glm::cross(n, u);
    const float half = std::clamp(gridSize, 0.5f, 200.0f) * 0.5f;
    const float step = std::clamp(gridSpacing, 0.02f, 20.0f);
    // Size 10 with spacing 1 runs from -5 to 5: 11 steps, 22 lines, 44 vertices. The small
    // tolerance keeps the last line despite the rounding that builds up in t, and the lower limit
    // on step makes sure the loop advances.
    for (float t = -half; t <= half + 0.0001f && out.size() < cap; t += step) {
        daLine(out, cap, c + t * u - half * v, c + t * u + half * v, 70, 140, 230);
        daLine(out, cap, c + t * v - half * u, c + t * v + half * u, 70, 140, 230);
    }
    if (cursor && planeCursor) {
        const glm::vec3 q = *planeCursor;
        daLine(out, cap, *cursor, q, 255, 230, 60);
        daLine(out, cap, q - 0.06f * u, q + 0.06f * u, 255, 230, 60);
        daLine(out, cap, q - 0.06f * v, q + 0.06f * v, 255, 230, 60);
    }
}

void buildDimensionLines(const std::vector<DimensionView>& dims, const glm::dvec3& origin, float worldScale,
                         std::vector<PointVertex>& out) {
    const size_t cap = overlay_caps::kDimensionLines;
    // Subtracts in double before narrowing. Near 500000 a float resolves only about 0.03, which
    // would make the lines jitter.
    const auto local = [&](const glm::dvec3& w) { return glm::vec3(w - origin); };
    for (const DimensionView& d : dims) {
        if (d.kind != 0) continue;
        const glm::vec3 A = local(d.a + d.offset), B = local(d.b + d.offset);
        daLine(out, cap, A, B, 255, 200, 40);
        // Without an offset the extension lines would have no length.
        if (std::fabs(d.offset.x) + std::fabs(d.offset.y) + std::fabs(d.offset.z) > 1e-9) {
            daLine(out, cap, local(d.a), A, 255, 200, 40);
            daLine(out, cap, local(d.b), B, 255, 200, 40);
        }
        // The tiny addition gives a direction even when both ends coincide, where normalizing zero
        // would yield NaN.
        const glm::vec3 dir = glm::normalize(B - A + glm::vec3(1e-6f));
        glm::vec3 s = glm::cross(dir, glm::vec3(0, 0, 1));
        // A vertical dimension is parallel to Z, so its ticks are taken from the Y axis instead.
        if (glm::length(s) < 0.0001f) s = glm::cross(dir, glm::vec3(0, 1, 0));
        s = glm::normalize(s) * (0.02f / std::max(1e-5f, worldScale));
        daLine(out, cap, A - s, A + s, 255, 200, 40);
        daLine(out, cap, B - s, B + s, 255, 200, 40);
    }
}

DialAngle dialAngle(float degrees) {
    DialAngle a;
    // Takes off one turn at most, so 270 becomes -90 and 180 stays; inputs from -180 to 540 end up
    // within -180..180.
    const float t = degrees > 180.0f ? degrees - 360.0f : degrees;
    a.rad = t * kDaPi / 180.0f;
    a.deg = int(std::lround(t));
    // The flags follow the rounded degrees, so 89.6 counts as exact, and so does 0. rad keeps the
    // unrounded angle, so the hand still moves smoothly.
    a.exact90 = a.deg % 90 == 0;
    a.exact45 = !a.exact90 && a.deg % 45 == 0;
    return a;
}

uint8_t dialLerp(uint8_t x, uint8_t y, float t) {
    return uint8_t(std::lround((float(y) - float(x)) * std::clamp(t, 0.0f, 1.0f) + float(x)));
}

void buildAngleDial(const AngleDialView& d, float worldScale, double now, std::vector<PointVertex>& lines,
                    std::string& label, float& labelSize, uint8_t labelRgb[3], glm::vec3& labelPoint) {
    const size_t cap = overlay_caps::kDialLines;
    const float ws = std::max(1e-5f, worldScale);
    // The dial reaches past the measured length by a fifth, but never shrinks below 0.12 as the
    // viewer sees it.
    const float R = std::max(0.12f / ws, 1.2f * d.length);
    const DialAngle a = dialAngle(d.degrees);
    const float pulse = 0.72f + 0.28f * float(std::sin(5.0 * now));
    const glm::vec3 C = d.centre, U = d.u, V = d.v;
    // A point of the dial plane by angle and radius; U and V must be perpendicular unit vectors
    // for the circles to be round.
    const auto at = [&](float ang, float r) { return C + r * (std::cos(ang) * U + std::sin(ang) * V); };
    struct Axis {
        glm::vec3 dir;
        uint8_t r, g, b;
        bool lit;
    };
    const Axis axes[4] = {{U, 235, 90, 90, a.deg == 0},
                          {-U, 235, 90, 90, a.deg == 180 || a.deg == -180},
                          {V, 90, 210, 110, a.deg == 90},
                          {-V, 90, 210, 110, a.deg == -90}};
    for (const Axis& ax : axes) {
        if (ax.lit)
            daSegment(lines, cap, C, C + R * ax.dir, dialLerp(ax.r, 255, pulse), dialLerp(ax.g, 205, pulse),
                      dialLerp(ax.b, 70, pulse));
        else
            daSegment(lines, cap, C, C + R * ax.dir, ax.r, ax.g, ax.b);
    }
    const float h = 0.06f * R;
    // T is the tip and e the pointing direction: two strokes run back by h and out to either side
    // by w times h along f.
    const auto arrow = [&](const glm::vec3& T, const glm::vec3& e, const glm::vec3& f, float w, uint8_t r, uint8_t g,
                           uint8_t b) {
        daSegment(lines, cap, T, T - h * e + w * h * f, r, g, b);
        daSegment(lines, cap, T, T - h * e - w * h * f, r, g, b);
    };
    arrow(C + R * U, U, V, 0.6f, 235, 90, 90);
    arrow(C + R * V, V, U, 0.6f, 90, 210, 110);
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. At scale 1 and length 0.5, R is 0.6 and the ring gets 0.252 rather than 0.3.
    const float r1 = std::clamp(0.6f * d.length, 0.05f / ws, std::max(0.05f / ws, 0.42f * R));
    for (int i = 0; i < 60; ++i)
        daSegment(lines, cap, at(2 * kDaPi * float(i) / 60, r1), at(2 * kDaPi * float(i + 1) / 60, r1), 70, 110, 150);
    for (int k = 0; k < 24; ++k) {
        const int deg = 15 * k;
        const float ang = float(deg) * kDaPi / 180.0f;
        // Multiples of 90 are also multiples of 45, so the longer quarter ticks are tested first.
        if (deg % 90 == 0) daSegment(lines, cap, at(ang, r1), at(ang, 1.18f * r1), 255, 205, 70);
        else if (deg % 45 == 0) daSegment(lines, cap, at(ang, r1), at(ang, 1.12f * r1), 160, 190, 220);
        else daSegment(lines, cap, at(ang, r1), at(ang, 1.07f * r1), 120, 160, 200);
    }
    uint8_t base[3] = {120, 210, 255};
    if (a.exact90) base[0] = 255, base[1] = 205, base[2] = 70;
    else if (a.exact45) base[0] = 180, base[1] = 210, base[2] = 255;
    // Red and blue pulse in opposite phase while green stays fixed, so the hand shifts in hue and
    // not just in brightness.
    daSegment(lines, cap, C, at(a.rad, d.length), dialLerp(base[0], 255, pulse - 0.4f), base[1],
              dialLerp(base[2], 255, 1.0f - pulse));
    const glm::vec3 dd = std::cos(a.rad) * U + std::sin(a.rad) * V, p = std::cos(a.rad) * V - std::sin(a.rad) * U;
    arrow(C + d.length * dd, dd, p, 0.5f, base[0], base[1], base[2]);
    for (int i = 0; i < 24; ++i) {
        // The steps carry the sign of the angle, so at -90 the arc sweeps the other way from U.
        const float a0 = a.rad * float(i) / 24, a1 = a.rad * float(i + 1) / 24;
        if (a.exact90) daSegment(lines, cap, at(a0, 0.55f * r1), at(a1, 0.55f * r1), 255, 205, 70);
        else daSegment(lines, cap, at(a0, 0.55f * r1), at(a1, 0.55f * r1), 120, 200, 255);
    }
    for (int k = 0; k < 4; ++k) {
        // Four chords a quarter turn apart form a small square that spins at 1.5 radians a second.
        // The product is taken in double, as now may be large.
        const float s0 = float(1.5 * now) + float(k) * kDaPi / 2, s1 = float(1.5 * now) + float(k + 1) * kDaPi / 2;
        daSegment(lines, cap, at(s0, 0.05f * R), at(s1, 0.05f * R), 255, 235, 120);
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d DEG", a.deg);
    label = buf;
    labelSize = a.exact90 ? 0.0144f : 0.012f;
    const uint8_t hi[3] = {255, 210, 90}, lo[3] = {170, 220, 255};
    std::copy(a.exact90 ? hi : lo, (a.exact90 ? hi : lo) + 3, labelRgb);
    // Sits on the bisector of the angle, outside the longest ticks, which end at 1.18 of the ring.
    labelPoint = at(a.rad / 2, 1.4f * r1);
}

bool buildToast(const std::string& text, double until, double now, const VrTextAtlas& atlas,
                std::vector<PointVertex>& backing, std::vector<TextVertex>& textOut) {
    // Returns before either list is touched. The negated test also hides the toast when a time is
    // NaN.
    if (!(until > now) || text.empty()) return false;
    layoutVrText(textOut, atlas, text, 0, 0, 0.003f, 255, 255, 255);
    // The backing is sized from the byte count and the same 0.003 as the text, so the two values
    // must change together.
    appendLabelBacking(backing, text.size(), 0.003f, 0.0135f, 128);
    return true;
}

}  // namespace tolm

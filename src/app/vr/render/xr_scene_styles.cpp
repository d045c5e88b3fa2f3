// Line widths, stroke passes and the small fixed meshes of the VR scene pass.
#include "vr/render/xr_scene_styles.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace tolm {

XrLineWidths xrLineWidths(float cursorThickness, float lineThickness, float lineMinPx, float maxW, bool wide) {
    XrLineWidths w;
    // Keeps the upper bound from falling below 1, as clamp needs its low end not above its high
    // end.
    const float top = std::max(maxW, 1.0f);
    // Clamp does not catch NaN, so a value that is not finite becomes 1 before it can reach a line
    // width.
    auto fit = [&](float v) { return std::isfinite(v) ? std::clamp(v, 1.0f, top) : 1.0f; };
    w.minimum = fit(lineMinPx);
    // Without wide lines cursor, stroke, halo and dimension keep their default of 1.
    if (!wide) return w;
    w.cursor = fit(cursorThickness);
    // Two wider than the thickness asked for, held between minimum and top. With thickness 3,
    // minimum 1 and top 8 the stroke is 5 and the halo 8; with thickness 7 both end at 8, and the
    // outline no longer shows beside the stroke.
    w.stroke = std::isfinite(lineThickness) ? std::clamp(lineThickness + 2.0f, w.minimum, top) : w.minimum;
    w.halo = std::min(top, w.stroke + 3.0f);
    w.dimension = std::min(top, 2.0f);
    return w;
}

std::vector<XrStrokePass> xrStrokePasses(bool xray, bool outline, bool glow, bool ghost, const XrLineWidths& w,
                                         float maxW, bool wide) {
    std::vector<XrStrokePass> out;
    const float top = std::max(maxW, 1.0f);
    // Returns a reference into the vector, good only until the next pass is pushed. Callers finish
    // changing the pass before they add another.
    auto pass = [&](XrStrokePipeline p, float width, bool flat) -> XrStrokePass& {
        XrStrokePass s;
        s.pipeline = p;
        s.width = wide ? std::clamp(width, 1.0f, top) : 1.0f;
        s.flatten = flat;
        out.push_back(s);
        return out.back();
    };
    // Sets w to 1, so the near-black tint takes the place of the strokes' own colours.
    auto dark = [](XrStrokePass& s) {
        s.tint[0] = 0.04f, s.tint[1] = 0.04f, s.tint[2] = 0.05f, s.tint[3] = 1.0f;
    };
    // X-ray returns early, so glow and ghost have no effect with it. The outline is pushed before
    // the stroke, which then covers its middle.
    if (xray) {
        if (outline) dark(pass(XrStrokePipeline::OnTop, w.halo, true));
        pass(XrStrokePipeline::OnTop, w.stroke, true);
        return out;
    }
    // Two soft bands, the wider and fainter first: a stroke of 5 gives widths 15 and 10 where top
    // allows. With all widths at 1 the bands would lie under the stroke, so they need wide lines.
    if (glow && wide) {
        pass(XrStrokePipeline::Overlay, std::min(top, w.stroke + 10.0f), false).alphaMul = 0.13f;
        pass(XrStrokePipeline::Overlay, std::min(top, w.stroke + 5.0f), false).alphaMul = 0.27f;
    }
    if (outline) dark(pass(XrStrokePipeline::Overlay, w.halo, false));
    pass(XrStrokePipeline::Overlay, w.stroke, false);
    if (ghost) {
        // One thinner than the stroke but never under 1, with a half-transparent bluish tint
        // instead of the strokes' colours.
        XrStrokePass& g = pass(XrStrokePipeline::Hidden, std::max(w.stroke - 1.0f, 1.0f), false);
        g.tint[0] = 0.55f, g.tint[1] = 0.66f, g.tint[2] = 0.9f, g.tint[3] = 0.5f;
    }
    return out;
}

// Replaces the contents of out with eight vertices, four line pairs. Only the last pair, the ray
// of 0.25 down -z, takes the colour passed in.
void buildControllerGizmo(std::vector<PointVertex>& out, uint8_t r, uint8_t g, uint8_t b) {
    out.clear();
    auto v = [&](float x, float y, float z, uint8_t cr, uint8_t cg, uint8_t cb) {
        out.push_back({x, y, z, cr, cg, cb, 255});
    };
    v(-0.06f, 0, 0, 235, 80, 80), v(0.06f, 0, 0, 235, 80, 80);
    v(0, -0.06f, 0, 90, 220, 110), v(0, 0.06f, 0, 90, 220, 110);
    v(0, 0, -0.06f, 90, 150, 240), v(0, 0, 0.06f, 90, 150, 240);
    v(0, 0, 0, r, g, b), v(0, 0, -0.25f, r, g, b);
}

namespace {
// Expands shared corners into a plain triangle list. Here count is the number of indices, not of
// triangles.
std::vector<PointVertex> xssTriangles(const glm::vec3* corners, const int* tri, int count) {
    std::vector<PointVertex> out;
    for (int i = 0; i < count; ++i) {
        const glm::vec3& p = corners[tri[i]];
        out.push_back({p.x, p.y, p.z, 255, 255, 255, 255});
    }
    return out;
}
}  // namespace

std::vector<PointVertex> xrMarkerCubeMesh() {
    static const glm::vec3 c[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                   {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    // Corners 0 to 3 lie at z = -1 and 4 to 7 at z = 1. The winding faces inwards throughout,
    // which xrShadedBrushMesh has to allow for.
    static const int t[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                              3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
    return xssTriangles(c, t, 36);
}

std::vector<PointVertex> xrMarkerPyramidMesh() {
    static const glm::vec3 c[5] = {{0, 0, 0}, {-1, -1, -2}, {1, -1, -2}, {1, 1, -2}, {-1, 1, -2}};
    // The first four triangles are the sides around the apex, the last two close the base. Unlike
    // the cube's, they are wound outwards.
    static const int t[18] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 3, 2, 1, 4, 3};
    return xssTriangles(c, t, 18);
}

// The poles lie on the y axis. Each cell writes two triangles even where one collapses at a pole,
// so the count stays exact: 12 stacks by 16 slices give 6 * 192 = 1152 vertices.
void buildUvSphere(std::vector<PointVertex>& out, int32_t stacks, int32_t slices) {
    out.clear();
    const float pi = 3.14159265358979f;
    auto at = [&](float t, float p) { return glm::vec3(std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p)); };
    for (int32_t i = 0; i < stacks; ++i)
        for (int32_t j = 0; j < slices; ++j) {
            const float t0 = float(i) / float(stacks) * pi, t1 = float(i + 1) / float(stacks) * pi;
            const float p0 = float(j) / float(slices) * 2.0f * pi, p1 = float(j + 1) / float(slices) * 2.0f * pi;
            for (const glm::vec3& q : {at(t0, p0), at(t1, p0), at(t1, p1), at(t0, p0), at(t1, p1), at(t0, p1)})
                out.push_back({q.x, q.y, q.z, 255, 255, 255, 255});
        }
}

std::vector<PointVertex> xrShadedBrushMesh(int shape, int variant) {
    std::vector<PointVertex> v;
    if (shape == 0) buildUvSphere(v, 12, 16);
    else v = shape == 1 ? xrMarkerCubeMesh() : xrMarkerPyramidMesh();
    const glm::vec3 light = glm::normalize(glm::vec3(0.42f, 0.78f, 0.46f));
    const float colour[2][3] = {{60, 120, 255}, {255, 105, 90}};
    const float* c = colour[variant == 1 ? 1 : 0];
    glm::vec3 centre(0.0f);
    // An inner point to tell outwards from inwards. The origin would not do for the pyramid: it is
    // the apex and lies in the plane of all four sides, so the test below would give about 0.
    for (const PointVertex& p : v) centre += glm::vec3(p.x, p.y, p.z) / float(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        glm::vec3 n;
        if (shape == 0) {
            // On a unit sphere around the origin the position is its own normal, which shades it
            // smoothly.
            n = glm::vec3(v[i].x, v[i].y, v[i].z);
        } else {
            // Flat: the normal of the vertex's own triangle, turned outwards (the cube's
            // triangles are wound inwards, which would light the faces turned from the light).
            const size_t t = i - i % 3;
            auto p = [&](size_t k) { return glm::vec3(v[t + k].x, v[t + k].y, v[t + k].z); };
            n = glm::cross(p(1) - p(0), p(2) - p(0));
            if (glm::dot(n, (p(0) + p(1) + p(2)) / 3.0f - centre) < 0.0f) n = -n;
        }
        n = glm::length(n) <= 1e-6f ? glm::vec3(0, 1, 0) : glm::normalize(n);
        // Sides turned from the light keep 0.35 of the colour: blue 60, 120, 255 becomes 21, 42,
        // 89.
        const float shade = std::max(glm::dot(light, n), 0.0f) * 0.65f + 0.35f;
        v[i].r = uint8_t(c[0] * shade), v[i].g = uint8_t(c[1] * shade), v[i].b = uint8_t(c[2] * shade), v[i].intensity = 105;
    }
    return v;
}

std::vector<float> xrOctahedronCorners() {
    static const float t[24][3] = {{0, 1, 0},  {1, 0, 0},  {0, 0, 1},  {0, 1, 0},  {0, 0, 1},  {-1, 0, 0},
                                   {0, 1, 0},  {-1, 0, 0}, {0, 0, -1}, {0, 1, 0},  {0, 0, -1}, {1, 0, 0},
                                   {0, -1, 0}, {0, 0, 1},  {1, 0, 0},  {0, -1, 0}, {-1, 0, 0}, {0, 0, 1},
                                   {0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0},  {0, 0, -1}};
    return std::vector<float>(&t[0][0], &t[0][0] + 72);
}

int xrMarkerMeshOf(uint32_t kind) { return kind == 1 || kind == 2 ? int(kind) : 0; }

// Writes all four tint values on each path; the false case leaves zeros rather than what the
// caller had there.
bool xrRightGizmoTint(bool dragging, bool snapped, bool placing, float tint[4]) {
    auto set = [&](float r, float g, float b) {
        tint[0] = r, tint[1] = g, tint[2] = b, tint[3] = 1.0f;
        return true;
    };
    if (dragging) return set(0.92f, 0.35f, 0.92f);
    if (snapped) return set(0.15f, 1.0f, 0.3f);
    if (placing) return set(1.0f, 0.92f, 0.0f);
    tint[0] = tint[1] = tint[2] = tint[3] = 0.0f;
    return false;
}

uint32_t xrOverlayLineCut(size_t vertexCount, const std::vector<OverlayRun>& runs, size_t cap,
                          std::vector<LineBatch>& batches) {
    batches.clear();
    // Clearing the lowest bit drops a vertex without a partner, so no half line is drawn: 7
    // vertices under a cap of 5 give 4.
    const uint32_t n = uint32_t(std::min(vertexCount & ~size_t(1), cap & ~size_t(1)));
    for (const OverlayRun& r : runs) {
        // Also keeps the subtraction below from wrapping, since r.first is now under n. With n =
        // 6, a run of 10 starting at 4 is cut to 2.
        if (r.first >= n || r.count == 0) continue;
        batches.push_back({r.width, r.first, std::min(r.count, n - r.first)});
    }
    return n;
}

}  // namespace tolm

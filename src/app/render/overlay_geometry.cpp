/*
 * Turns lines, guides, cloud boxes, faces, surfaces and contours into coloured vertices for the 3D
 * view. World coordinates are doubles; they are moved by the cloud's origin and narrowed to
 * floats, the space in which section slabs clip them. The add functions append to a shared
 * VertexSink and ask it for room first, while the build functions fill a result of their own that
 * the caller can keep. LayerLookup decides visibility and colour for everything that names a
 * layer. Contours and markers share one vertex list, contours first, and trimContourBuild relies
 * on that order.
 */
#include "render/overlay_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_set>

#include <glm/geometric.hpp>

#include "render/point_style.h"
#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

const glm::dvec3 kOverlayLight = glm::normalize(glm::dvec3(0.3, 0.4, 0.85));

// Truncates after scaling: 200 at the darkest shade of 0.35 gives 70.
uint8_t shadedChannel(uint8_t c, float shade) {
    return uint8_t(std::min(255.0f, float(c) * shade));
}

// Clamped before the cast, because converting an out-of-range float to a byte is undefined. An
// opacity of 0.5 gives 127.
uint8_t opacityByte(float opacity) {
    return uint8_t(std::clamp(opacity * 255.0f, 0.0f, 255.0f));
}

// A layer hides what it holds only when it exists and is switched off.
bool layerShows(const LayerView* l) {
    return !l || l->visible;
}

// A line that passed the layer test: its place in the input list, its ends relative to the origin
// and their depths in front of the camera. The index survives sorting and leads back to the
// selection and the colour.
struct ShownLine {
    size_t index;
    glm::vec3 a, b;
    float da, db;
};

// Four side planes of a clip matrix (left, right, bottom, top), as a x + b y + c z + d.
void sidePlanes(const glm::mat4& m, glm::vec4 out[4]) {
    // glm indexes matrices by column first, so each of these vectors gathers one row. The near and
    // far planes are left out: depth alone does not cull a triangle.
    glm::vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    glm::vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    glm::vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    out[0] = r3 + r0;
    out[1] = r3 - r0;
    out[2] = r3 + r1;
    out[3] = r3 - r1;
}

// True only when all three corners lie behind the same plane. A triangle that misses the view near
// a corner can still be kept, which costs a little room, but one that reaches into the view is not
// dropped.
bool triangleOutside(const glm::vec4 planes[4], const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    for (int i = 0; i < 4; ++i) {
        const glm::vec4& p = planes[i];
        auto side = [&](const glm::vec3& v) { return p.x * v.x + p.y * v.y + p.z * v.z + p.w; };
        if (side(a) < 0 && side(b) < 0 && side(c) < 0) return true;
    }
    return false;
}

void pushVertex(std::vector<PointVertex>& out, const glm::vec3& p, const uint8_t rgb[3], uint8_t a) {
    PointVertex v;
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.r = rgb[0];
    v.g = rgb[1];
    v.b = rgb[2];
    // The intensity byte carries the overlay's alpha.
    v.intensity = a;
    out.push_back(v);
}

glm::dvec3 vertexOf(const std::vector<double>& v, uint32_t i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

// The surface's colour: its layer's when the layer exists, else its own.
void surfaceColour(const Surface3D& s, const LayerView* layer, uint8_t rgb[3]) {
    if (layer) {
        rgb[0] = layer->r;
        rgb[1] = layer->g;
        rgb[2] = layer->b;
    } else {
        rgb[0] = s.rgba[0];
        rgb[1] = s.rgba[1];
        rgb[2] = s.rgba[2];
    }
}

// Multiplying after each XOR makes the order of the three values count, so swapped coordinates
// normally hash differently.
struct RoundedKeyHash {
    size_t operator()(const std::array<long long, 3>& k) const {
        uint64_t h = 1469598103934665603ull;
        for (long long v : k) h = (h ^ uint64_t(v)) * 1099511628211ull;
        return size_t(h);
    }
};

// Compares coordinates to a thousandth: 12.3456 and 12.3458 both become 12346. Rounding has hard
// borders, so 12.3454 becomes 12345 and does not match them.
std::array<long long, 3> roundedKey(double x, double y, double z) {
    return {std::llround(x * 1000.0), std::llround(y * 1000.0), std::llround(z * 1000.0)};
}

}  // namespace

// The subtraction is done in double and only the small difference is narrowed. Near 500000 a float
// moves in steps of about 0.03, so narrowing first would make points jump.
glm::vec3 localizePoint(const glm::dvec3& origin, const double* p) {
    return {float(p[0] - origin.x), float(p[1] - origin.y), float(p[2] - origin.z)};
}

LayerLookup::LayerLookup(std::vector<LayerView> copy) : layers(std::move(copy)) {
    // emplace keeps the entry already there, so the first of several layers with the same name
    // wins.
    for (size_t i = 0; i < layers.size(); ++i) byName.emplace(layers[i].name, i);
}

const LayerView* LayerLookup::find(const char* name, size_t size) const {
    // The name may fill its array without a terminating zero. The pointer returned points into
    // this lookup and is good only as long as it lives.
    auto it = byName.find(std::string(name, strnlen(name, size)));
    return it == byName.end() ? nullptr : &layers[it->second];
}

// Works in two passes: the first collects the visible lines and their depth range, the second
// emits them from far to near. The range has to be complete before any depth colour can be worked
// out.
void addLineVertices(VertexSink& sink, const std::vector<LineSeg>& lines,
                     const std::vector<int32_t>& selection, const LayerLookup& layers, const LineStyle& style,
                     const glm::mat4& viewModel, const glm::dvec3& origin,
                     const std::vector<SectionSlab>& slabs) {
    if (!style.showLines || lines.empty()) return;
    std::vector<uint8_t> selected(lines.size(), 0);
    for (int32_t i : selection)
        if (i >= 0 && size_t(i) < lines.size()) selected[size_t(i)] = 1;
    // The camera looks down negative Z, so the sign is turned to make depth grow with distance.
    auto depthOf = [&](const glm::vec3& p) { return -(viewModel * glm::vec4(p, 1.0f)).z; };
    std::vector<ShownLine> shown;
    shown.reserve(lines.size());
    float dMin = INFINITY, dMax = -INFINITY;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!layerShows(layers.find(lines[i].layer))) continue;
        ShownLine s{i, localizePoint(origin, lines[i].a), localizePoint(origin, lines[i].b), 0, 0};
        s.da = depthOf(s.a);
        s.db = depthOf(s.b);
        dMin = std::min({dMin, s.da, s.db});
        dMax = std::max({dMax, s.da, s.db});
        shown.push_back(s);
    }
    // The sum of both end depths orders lines by their midpoints, farthest first. The stable sort
    // keeps input order among equals, so they do not swap places from frame to frame.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ShownLine& x, const ShownLine& y) { return x.da + x.db > y.da + y.db; });
    const float range = dMax - dMin;
    auto emit = [&](const glm::vec3& p, float depth, const uint8_t rgb[3], bool sel) {
        if (style.depthColours && !sel) {
            // When all lines lie at one depth, the range is too small to divide by and t is 0. For
            // depths from 10 to 30, a vertex at 15 has t = 0.25 and takes the ramp at 0.75; the
            // nearest end takes it at 1.
            float t = range <= 1e-6f ? 0.0f : std::clamp((depth - dMin) / range, 0.0f, 1.0f);
            glm::vec3 c;
            static const float kNoStops[24] = {};
            colorRamp(c, style.depthScale, 1.0f - t, style.packedStops ? style.packedStops : kNoStops);
            sink.add(p, uint8_t(std::clamp(c.r * 255.0f, 0.0f, 255.0f)),
                     uint8_t(std::clamp(c.g * 255.0f, 0.0f, 255.0f)),
                     uint8_t(std::clamp(c.b * 255.0f, 0.0f, 255.0f)), 255);
        } else {
            sink.add(p, rgb[0], rgb[1], rgb[2], 255);
        }
    };
    std::vector<glm::vec2> intervals;
    for (const ShownLine& s : shown) {
        if (!sink.fits(2)) return;
        const LineSeg& line = lines[s.index];
        const LayerView* layer = layers.find(line.layer);
        const bool sel = selected[s.index] != 0;
        uint8_t rgb[3] = {line.rgba[0], line.rgba[1], line.rgba[2]};
        if (layer) {
            rgb[0] = layer->r;
            rgb[1] = layer->g;
            rgb[2] = layer->b;
        }
        // Applied after the layer's colour, and emit skips the depth colours for a selected line,
        // so the selection shows in either mode.
        if (sel) std::copy(kSelectedLineRgb, kSelectedLineRgb + 3, rgb);
        if (slabs.empty()) {
            emit(s.a, s.da, rgb, sel);
            emit(s.b, s.db, rgb, sel);
            continue;
        }
        clipSegmentToSlabs(slabs, s.a, s.b, intervals);
        for (const glm::vec2& iv : intervals) {
            // Asked again for each interval, since several slabs can cut one line into several
            // pieces. Room is requested for both ends at once, so no lone vertex shifts the
            // pairing of the lines that follow.
            if (!sink.fits(2)) return;
            // The depth is interpolated with the position, so a clipped line keeps the colours it
            // has uncut.
            emit(s.a + (s.b - s.a) * iv.x, s.da + (s.db - s.da) * iv.x, rgb, sel);
            emit(s.a + (s.b - s.a) * iv.y, s.da + (s.db - s.da) * iv.y, rgb, sel);
        }
    }
}

// Splits each guide into dashes whose length follows the orbit distance, so they look alike at any
// zoom. At distance 10 a dash is 0.2 and a step 0.4.
void addGuideVertices(VertexSink& sink, const std::vector<Seg3d>& guides, const uint8_t rgb[3],
                      float orbitDistance, const glm::dvec3& origin) {
    for (const Seg3d& g : guides) {
        glm::vec3 p = localizePoint(origin, g.a), q = localizePoint(origin, g.b);
        float len = glm::length(q - p);
        // Written as a negation so that a NaN length is refused too; the division below needs a
        // real length.
        if (!(len >= 1e-6f)) continue;
        glm::vec3 u = (q - p) / len;
        float dash = std::max(0.01f, orbitDistance * 0.02f);
        float step = 2.0f * dash;
        // Limits a guide to 400 dashes: 400 long with a step of 0.4 would need 1000, so the step
        // becomes 1 and the dash 0.5.
        if (len / step > 400.0f) {
            step = len / 400.0f;
            dash = step / 2.0f;
        }
        for (int k = 0;; ++k) {
            float s = float(k) * step;
            // The count is tested as well as the length, because rounding in k * step could let
            // one more dash through.
            if (!(s < len) || k >= 400) break;
            if (!sink.fits(2)) return;
            sink.add(p + u * s, rgb[0], rgb[1], rgb[2], 255);
            // The last dash is cut at the guide's end.
            sink.add(p + u * std::min(s + dash, len), rgb[0], rgb[1], rgb[2], 255);
        }
    }
}

void addBoxVertices(VertexSink& sink, const std::vector<CloudBox>& boxes) {
    // Corners 0 to 3 form one ring and 4 to 7 the opposite one; the last four edges join corner i
    // to corner i + 4.
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const CloudBox& box : boxes)
        for (const auto& e : kEdges) {
            if (!sink.fits(2)) return;
            sink.add(box.corners[e[0]], box.r, box.g, box.b, 255);
            sink.add(box.corners[e[1]], box.r, box.g, box.b, 255);
        }
}

float overlayShade(const glm::dvec3& n) {
    // The absolute value lights both sides of a face equally, so winding does not matter. For a
    // unit normal the result runs from 0.35 to 1.
    return float(std::fabs(glm::dot(n, kOverlayLight)) * 0.65 + 0.35);
}

void addFaceVertices(VertexSink& sink, const std::vector<Face>& faces, const LayerLookup& layers,
                     float faceOpacity, const std::vector<SectionSlab>& slabs, const glm::dvec3& origin) {
    const uint8_t alpha = opacityByte(faceOpacity);
    std::vector<glm::dvec3> world;
    std::vector<glm::vec3> local;
    auto addPolygon = [&](const std::vector<glm::vec3>& ring, const glm::dvec3& n, const uint8_t rgb[3]) {
        if (ring.size() < 3) return;
        std::vector<glm::dvec3> d(ring.begin(), ring.end());
        std::vector<int> idx = triangulatePolygon3d(d, n);
        // A polygon goes in whole or not at all. One that does not fit is skipped, and a smaller
        // one after it may still find room.
        if (idx.empty() || !sink.fits(uint32_t(idx.size()))) return;
        for (int i : idx) sink.add(ring[size_t(i)], rgb[0], rgb[1], rgb[2], alpha);
    };
    for (const Face& f : faces) {
        const size_t count = f.v.size() / 3;
        if (count <= 2) continue;
        const LayerView* layer = layers.find(f.layer);
        if (!layerShows(layer)) continue;
        world.clear();
        local.clear();
        for (size_t i = 0; i < count; ++i) {
            world.push_back({f.v[3 * i], f.v[3 * i + 1], f.v[3 * i + 2]});
            local.push_back(localizePoint(origin, &f.v[3 * i]));
        }
        // The normal is taken from the whole ring before clipping, so every piece of a cut face
        // has the same shade.
        glm::dvec3 n = polygonNormal(world);
        float shade = overlayShade(n);
        uint8_t base[3] = {f.rgba[0], f.rgba[1], f.rgba[2]};
        if (layer) {
            base[0] = layer->r;
            base[1] = layer->g;
            base[2] = layer->b;
        }
        uint8_t rgb[3] = {shadedChannel(base[0], shade), shadedChannel(base[1], shade),
                          shadedChannel(base[2], shade)};
        if (slabs.empty()) {
            addPolygon(local, n, rgb);
            continue;
        }
        for (const SectionSlab& s : slabs) addPolygon(clipPolygonToSlab(local, s), n, rgb);
    }
}

// Counts the visible triangles first. When they all fit in limit, which counts vertices, nothing
// is culled and the mesh does not depend on mvp. Otherwise culledToView is set, triangles outside
// the view are left out, and the result holds only for this mvp.
void buildSurfaceMesh(MeshBuild& out, const std::vector<Surface3D>& surfaces, const LayerLookup& layers,
                      float faceOpacity, const std::vector<SectionSlab>& slabs, const glm::dvec3& origin,
                      const glm::mat4& mvp, uint32_t limit) {
    out.vertices.clear();
    out.culledToView = out.overBudget = false;
    // 64 bits, because three times the count is compared with a 32-bit limit and must not wrap.
    uint64_t triangles = 0;
    for (const Surface3D& s : surfaces)
        if (s.vertices.size() / 3 > 2 && layerShows(layers.find(s.layer)))
            triangles += s.triangles.size() / 3;
    glm::vec4 planes[4];
    if (3 * triangles > limit) {
        out.culledToView = true;
        sidePlanes(mvp, planes);
    }
    out.vertices.reserve(size_t(std::min<uint64_t>(3 * triangles, limit)));
    const uint8_t alpha = opacityByte(faceOpacity);
    std::vector<glm::vec3> tri(3), part;
    for (const Surface3D& s : surfaces) {
        const uint32_t vcount = uint32_t(std::min<size_t>(s.vertices.size() / 3, UINT32_MAX));
        const LayerView* layer = layers.find(s.layer);
        if (vcount < 3 || s.triangles.size() < 3 || !layerShows(layer)) continue;
        uint8_t base[3];
        surfaceColour(s, layer, base);
        for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
            const uint32_t i0 = s.triangles[t], i1 = s.triangles[t + 1], i2 = s.triangles[t + 2];
            // A triangle naming a vertex that does not exist is dropped before its coordinates are
            // read.
            if (i0 >= vcount || i1 >= vcount || i2 >= vcount) continue;
            if (out.vertices.size() > size_t(limit) - 3) {
                out.overBudget = true;
                break;
            }
            glm::dvec3 a = vertexOf(s.vertices, i0), b = vertexOf(s.vertices, i1),
                       c = vertexOf(s.vertices, i2);
            glm::dvec3 n = glm::cross(b - a, c - a);
            double len = glm::length(n);
            // A triangle without area has no direction to normalise; it is treated as facing up,
            // which gives a shade of about 0.91.
            n = len > 1e-12 ? n / len : glm::dvec3(0, 0, 1);
            float shade = overlayShade(n);
            uint8_t rgb[3] = {shadedChannel(base[0], shade), shadedChannel(base[1], shade),
                              shadedChannel(base[2], shade)};
            tri[0] = glm::vec3(a - origin);
            tri[1] = glm::vec3(b - origin);
            tri[2] = glm::vec3(c - origin);
            // The planes come from mvp, which takes coordinates relative to the origin, so the
            // test has to use tri and not a, b and c.
            if (out.culledToView && triangleOutside(planes, tri[0], tri[1], tri[2])) continue;
            if (slabs.empty()) {
                for (const glm::vec3& p : tri) pushVertex(out.vertices, p, rgb, alpha);
                continue;
            }
            for (const SectionSlab& sl : slabs) {
                part = clipPolygonToSlab(tri, sl);
                // Also protects the next line: size() - 2 is unsigned and would wrap for an empty
                // part.
                if (part.size() < 3) continue;
                // A part of five corners becomes a fan of three triangles around its first corner,
                // nine vertices.
                const size_t fan = 3 * (part.size() - 2);
                if (out.vertices.size() + fan > limit) {
                    out.overBudget = true;
                    continue;
                }
                for (size_t k = 1; k + 1 < part.size(); ++k) {
                    pushVertex(out.vertices, part[0], rgb, alpha);
                    pushVertex(out.vertices, part[k], rgb, alpha);
                    pushVertex(out.vertices, part[k + 1], rgb, alpha);
                }
            }
        }
    }
}

// The order of the indices counts: the same surfaces selected in another order give another hash.
// The cast through uint32_t keeps a negative index from filling the upper half with ones.
uint64_t selectedSurfacesHash(const std::vector<int32_t>& selected) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (int32_t i : selected) h = (h ^ uint64_t(uint32_t(i))) * 0x100000001b3ull;
    return h;
}

// Fills one vertex list: contour segments grouped by line width, then a point for each vertex of
// the selected surfaces. contourCount marks the border; with contourFlag off it stays 0 and the
// markers start at the front.
void buildContoursAndMarkers(ContourBuild& out, const std::vector<Surface3D>& surfaces,
                             const std::vector<std::vector<ContourLine>>& contours,
                             const std::vector<int32_t>& selected, const LayerLookup& layers,
                             bool contourFlag, const std::vector<SectionSlab>& slabs,
                             const glm::dvec3& origin, const std::vector<std::vector<uint8_t>>& edgeFlags) {
    out = ContourBuild{};
    if (contourFlag) {
        // Each batch carries one line width, so segments from all surfaces are gathered by width
        // first. The map's order makes the batches run from thin to thick.
        std::map<float, std::vector<PointVertex>> byWidth;
        std::vector<glm::vec2> intervals;
        const size_t n = std::min(surfaces.size(), contours.size());
        for (size_t si = 0; si < n; ++si) {
            const Surface3D& s = surfaces[si];
            const LayerView* layer = layers.find(s.layer);
            if (!layerShows(layer)) continue;
            uint8_t base[3];
            surfaceColour(s, layer, base);
            SurfaceStyle st = surfaceStyle(s, base[0], base[1], base[2]);
            for (const ContourLine& line : contours[si]) {
                const uint8_t* rgb = line.major ? st.majorRgb : st.minorRgb;
                float w = line.major ? st.majorWidth : st.minorWidth;
                uint8_t alpha = line.major ? 255 : (s.customContourColours ? 235 : 165);
                // Rounding to half steps lets nearly equal widths share a batch: 1.3 becomes 1.5.
                // It also makes the float dependable as a map key.
                w = std::clamp(std::round(2.0f * w) * 0.5f, 0.5f, 12.0f);
                std::vector<PointVertex>& list = byWidth[w];
                // Written as k + 1 < size() so that an empty line does not wrap below zero.
                for (size_t k = 0; k + 1 < line.points.size(); ++k) {
                    glm::vec3 a(line.points[k] - origin), b(line.points[k + 1] - origin);
                    if (slabs.empty()) {
                        pushVertex(list, a, rgb, alpha);
                        pushVertex(list, b, rgb, alpha);
                        continue;
                    }
                    clipSegmentToSlabs(slabs, a, b, intervals);
                    for (const glm::vec2& iv : intervals) {
                        pushVertex(list, a + (b - a) * iv.x, rgb, alpha);
                        pushVertex(list, a + (b - a) * iv.y, rgb, alpha);
                    }
                }
            }
        }
        for (auto& [w, list] : byWidth) {
            // An entry is created as soon as a width is met, and it stays empty when the slabs
            // clip all of its lines away.
            if (list.empty()) continue;
            // The batch's start is the list's size before its vertices are appended, so this has
            // to come before the insert.
            out.batches.push_back({w, uint32_t(out.vertices.size()), uint32_t(list.size())});
            out.vertices.insert(out.vertices.end(), list.begin(), list.end());
        }
        out.contourCount = uint32_t(out.vertices.size());
    }
    for (int32_t si : selected) {
        if (si < 0 || size_t(si) >= surfaces.size()) continue;
        const Surface3D& s = surfaces[size_t(si)];
        const LayerView* layer = layers.find(s.layer);
        if (!layerShows(layer)) continue;
        uint8_t rgb[3];
        surfaceColour(s, layer, rgb);
        // Markers of a dark surface are brightened until the strongest channel is 90, keeping the
        // hue: (30, 15, 0) becomes (90, 45, 0). Black has no hue to scale and would divide by
        // zero, so it turns grey.
        int m = std::max({rgb[0], rgb[1], rgb[2]});
        if (m == 0) {
            rgb[0] = rgb[1] = rgb[2] = 90;
        } else if (m < 90) {
            for (uint8_t& c : rgb) c = uint8_t(std::min(255, c * 90 / m));
        }
        // Outline points pinned by a locked boundary draw grey: they cannot be picked or moved.
        std::vector<uint8_t> fixedMask;
        if (s.lockBoundary) fixedMask = fixedEdgeVertexMask(s);
        static const uint8_t kPinnedGrey[3] = {128, 128, 128};
        static const std::vector<uint8_t> kNoFlags;
        // A surface without an entry in edgeFlags simply has no flagged points.
        const std::vector<uint8_t>& flags = size_t(si) < edgeFlags.size() ? edgeFlags[size_t(si)] : kNoFlags;
        const uint8_t magenta[3] = {255, 0, 255};
        const size_t vcount = s.vertices.size() / 3;
        for (size_t v = 0; v < vcount; ++v) {
            glm::vec3 p = localizePoint(origin, &s.vertices[3 * v]);
            if (!slabs.empty() && !insideAnySlab(slabs, p)) continue;
            const uint8_t* c = rgb;
            // A flagged edge point stays magenta even when it is also pinned.
            if (v < flags.size() && flags[v]) {
                c = magenta;
            } else if (v < fixedMask.size() && fixedMask[v]) {
                c = kPinnedGrey;
            }
            pushVertex(out.vertices, p, c, 255);
            ++out.markerCount;
        }
    }
}

// Cuts the list to n vertices and makes the counts agree. With 100 contour vertices and 50
// markers, n = 120 leaves 20 markers and every batch; n = 80 leaves no markers and removes the
// batches that reach past 80.
void trimContourBuild(ContourBuild& b, uint32_t n) {
    if (b.vertices.size() <= n) return;
    b.vertices.resize(n);
    // Uses the old contourCount, so it has to run before that is reduced below.
    b.markerCount = n > b.contourCount ? n - b.contourCount : 0;
    // Batches lie in vertex order, so only the last ones can reach past n. The sum is made in 64
    // bits so it cannot wrap.
    while (!b.batches.empty() && uint64_t(b.batches.back().first) + b.batches.back().count > n)
        b.batches.pop_back();
    b.contourCount = std::min(b.contourCount, n);
}

// Gives one flag for each vertex, set where its measured position matches an edge point to the
// thousandth. buildContoursAndMarkers takes such lists as edgeFlags.
std::vector<uint8_t> flagSurfaceEdgePoints(const Surface3D& s) {
    const size_t vcount = s.vertices.size() / 3;
    std::vector<uint8_t> flags(vcount, 0);
    std::unordered_set<std::array<long long, 3>, RoundedKeyHash> edge;
    for (size_t i = 0; i + 2 < s.edgePoints.size(); i += 3)
        edge.insert(roundedKey(s.edgePoints[i], s.edgePoints[i + 1], s.edgePoints[i + 2]));
    if (edge.empty()) return flags;
    // Edge points were measured: a smoothed display position no longer matches them, the kept
    // measured sample does.
    const std::vector<double>& tested = measuredVertices(s);
    // Vertices without a measured sample keep the flag 0.
    const size_t n = std::min(vcount, tested.size() / 3);
    for (size_t v = 0; v < n; ++v)
        flags[v] = edge.count(roundedKey(tested[3 * v], tested[3 * v + 1], tested[3 * v + 2])) ? 1 : 0;
    return flags;
}

}  // namespace tolm

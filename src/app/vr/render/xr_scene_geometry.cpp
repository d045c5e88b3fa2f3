// The drawing as the VR scene pass draws it: line strokes, face and surface triangles, clipped
// to the section slabs and the visible layers and rebuilt only when an input changed; and the
// markers the tools push, highlighted ones pulsing.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "render/polygon_tools.h"
#include "render/section_slabs.h"
#include "vr/geometry/vr_math.h"
#include "vr/input/xr_logic_state.h"
#include "vr/overlay/overlay_primitives.h"

namespace tolm {

namespace {
// The first layer of that name, or nullptr. Callers treat nullptr as visible and keep the item's
// own colour, so an item whose layer is not in the list is still drawn.
const LayerView* xrgLayer(const std::vector<LayerView>& layers, const char* name) {
    for (const LayerView& l : layers)
        if (l.name == name) return &l;
    return nullptr;
}

// Depends on order and count, and each index is shifted by one so that index 0 counts too: an
// empty list gives 0, {0} gives 1 * 1000003 + 1 = 1000004, {1} gives 1000005. Overflow simply
// wraps, as the arithmetic is unsigned.
uint64_t xrgSelectionHash(const std::vector<int32_t>& sel) {
    uint64_t h = sel.size();
    for (int32_t i : sel) h = h * 1000003ull + uint64_t(int64_t(i) + 1);
    return h;
}

// A shaded tube of radius w and a thin stroke, each while its list has room.
void xrgEmitLine(XrSessionLogic& st, const glm::vec3& a, const glm::vec3& b, const uint8_t c[3], float w) {
    // The tube and the stroke are tested apart, so a full tube list does not stop this stroke. The
    // stroke's two ends go in together or not at all, which keeps the list in whole pairs, and its
    // last slot stays free.
    if (st.lineTubes.size() + 48 <= kXrLineTubeCapacity) appendTube(st.lineTubes, a, b, w, c, 8, 255);
    if (st.lineStrokes.size() + 2 > kXrLineStrokeCapacity - 1) return;
    st.lineStrokes.push_back({a.x, a.y, a.z, c[0], c[1], c[2], 255});
    st.lineStrokes.push_back({b.x, b.y, b.z, c[0], c[1], c[2], 255});
}

// A triangle that does not fit is dropped whole, so the list stays a multiple of three.
void xrgTriangle(XrSessionLogic& st, const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const uint8_t c[4]) {
    if (st.faceMesh.size() + 3 > kXrFaceMeshCapacity) return;
    for (const glm::vec3* p : {&p0, &p1, &p2}) st.faceMesh.push_back({p->x, p->y, p->z, c[0], c[1], c[2], c[3]});
}

// The absolute value lights both sides of a face alike, whichever way it was wound. For a unit
// normal the result lies in 0.35 .. 1: straight up (0, 0, 1) gives about 0.862 * 0.65 + 0.35 =
// 0.91.
float xrgShade(const glm::dvec3& n) {
    const glm::dvec3 L = glm::normalize(glm::dvec3(0.3, 0.4, 0.85));
    return float(std::fabs(glm::dot(n, L)) * 0.65 + 0.35);
}

// Only the colour is shaded, alpha passes through unchanged. The product is clamped before the
// cast and then truncated: 200 at shade 0.91 gives 182.
void xrgShadeColour(const uint8_t in[3], float shade, uint8_t alpha, uint8_t out[4]) {
    for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::clamp(float(in[k]) * shade, 0.0f, 255.0f));
    out[3] = alpha;
}

// The polygon may be concave, so it is triangulated rather than fanned. The returned indices point
// into poly, whose float corners are what gets drawn; the double copy serves the triangulation
// only. A clip that leaves under three corners draws nothing.
void xrgEmitFace(XrSessionLogic& st, const glm::dvec3& n, const uint8_t c[4], const std::vector<glm::vec3>& poly) {
    if (poly.size() < 3) return;
    std::vector<glm::dvec3> ring(poly.begin(), poly.end());
    const std::vector<int> tri = triangulatePolygon3d(ring, n);
    for (size_t t = 0; t + 2 < tri.size(); t += 3)
        xrgTriangle(st, poly[size_t(tri[t])], poly[size_t(tri[t + 1])], poly[size_t(tri[t + 2])], c);
}
}  // namespace

// A negative opacity asks for the default, 0.9 when highlighted and 0.5 otherwise; 0 is taken as
// given.
void XrSessionLogic::pushMarker(const glm::vec3& position, float size, uint8_t r, uint8_t g, uint8_t b,
                                bool highlighted, uint32_t kind, const glm::mat3& orientation, float opacity) {
    XrMarker m;
    m.position = position;
    m.kind = kind;
    m.orientation = orientation;
    if (highlighted) {
        // Brightens without wrapping the byte: 100 becomes 190, 164 becomes 254, and from 165 on
        // it is 255.
        auto lift = [](uint8_t c) { return uint8_t(c < 165 ? c + 90 : 255); };
        m.size = size * markerPulse;
        m.r = lift(r), m.g = lift(g), m.b = lift(b);
        m.opacity = opacity < 0.0f ? 0.9f : opacity;
    } else {
        m.size = size;
        m.r = r, m.g = g, m.b = b;
        m.opacity = opacity < 0.0f ? 0.5f : opacity;
    }
    markers.push_back(m);
}

// Fills the stroke and tube lists in local space. While the key equals that of the last build, the
// call returns early and leaves lists and generation as they are.
void XrSessionLogic::buildLineGeometry(VrShared& shared) {
    // The thickness enters as a whole number of millionths, so 1.5 becomes 1500000 and the key
    // compares as plain integers. The revisions are read before the data: one that rises during
    // the build differs from the stored key, and the next call builds again.
    const uint64_t key[5] = {shared.lines.revision.load(), shared.layers.revision.load(),
                             uint64_t(std::llround(double(shared.lineThickness.load()) * 1e6)),
                             xrgSelectionHash(lineSelection), sectionSlabsHash(shared, &boundsMin.x)};
    if (lineGeometryBuilt && std::equal(key, key + 5, lineGeometryKey)) return;
    std::copy(key, key + 5, lineGeometryKey);
    lineGeometryBuilt = true;
    lineGeometryGeneration += 1;
    lineStrokes.clear();
    lineTubes.clear();
    const std::vector<LayerView> layers = shared.copyLayers();
    const std::vector<SectionSlab> slabs = sectionSlabs(shared, &boundsMin.x);
    std::vector<glm::vec2> spans;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const std::vector<LineSeg>& lines = shared.lines.items;
    // Flags make the test per line a single lookup. Indices left over from a longer list, or
    // negative ones, are ignored, and duplicates do no harm.
    std::vector<uint8_t> selected(lines.size(), 0);
    for (int32_t i : lineSelection)
        if (i >= 0 && size_t(i) < lines.size()) selected[size_t(i)] = 1;
    if (!shared.vrShowLines.load()) return;
    // Tube radius in local units: thickness 2 gives 0.003, and 0.5 would give 0.00075 and is
    // raised to 0.001.
    const float w = std::max(shared.lineThickness.load() * 0.0015f, 0.001f);
    for (size_t k = 0; k < lines.size(); ++k) {
        // Once no further tube fits, the remaining lines get no strokes either.
        if (lineTubes.size() + 48 > kXrLineTubeCapacity) break;
        const LineSeg& l = lines[k];
        const LayerView* layer = xrgLayer(layers, l.layer);
        if (layer && !layer->visible) continue;
        uint8_t c[3] = {l.rgba[0], l.rgba[1], l.rgba[2]};
        if (layer) c[0] = layer->r, c[1] = layer->g, c[2] = layer->b;
        // Applied last, so the selection colour wins over the layer's, which has already replaced
        // the line's own.
        if (selected[k]) c[0] = 0, c[1] = 230, c[2] = 255;
        const glm::vec3 a = toLocal(l.a), b = toLocal(l.b);
        if (slabs.empty()) {
            xrgEmitLine(*this, a, b, c, w);
        } else {
            clipSegmentToSlabs(slabs, a, b, spans);
            // Each span holds two fractions of the way from a to b: (0.25, 0.5) on a segment 4
            // long keeps the part from 1 to 2. A line crossing two separate slabs gives two
            // pieces.
            for (const glm::vec2& s : spans) xrgEmitLine(*this, a + s.x * (b - a), a + s.y * (b - a), c, w);
        }
    }
}

// Faces and surfaces share one triangle list. Faces are added first and so take the room first
// when it runs short.
void XrSessionLogic::buildMeshGeometry(VrShared& shared) {
    const uint64_t key[4] = {shared.faces.revision.load(), shared.layers.revision.load(),
                             shared.surfaces.revision.load(), sectionSlabsHash(shared, &boundsMin.x)};
    if (meshGeometryBuilt && std::equal(key, key + 4, meshGeometryKey)) return;
    std::copy(key, key + 4, meshGeometryKey);
    meshGeometryBuilt = true;
    meshGeometryGeneration += 1;
    faceMesh.clear();
    const std::vector<LayerView> layers = shared.copyLayers();
    const std::vector<SectionSlab> slabs = sectionSlabs(shared, &boundsMin.x);
    const uint8_t alpha = uint8_t(std::clamp(shared.faceOpacity.load() * 255.0f, 0.0f, 255.0f));
    if (shared.vrShowFaces.load()) {
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        for (const Face& f : shared.faces.items) {
            // Corners are stored as flat x, y, z triples; an incomplete last triple is ignored by
            // the division.
            const size_t k = f.v.size() / 3;
            if (k < 3) continue;
            const LayerView* layer = xrgLayer(layers, f.layer);
            if (layer && !layer->visible) continue;
            std::vector<glm::dvec3> world(k);
            std::vector<glm::vec3> ring(k);
            for (size_t i = 0; i < k; ++i) {
                world[i] = glm::dvec3(f.v[3 * i], f.v[3 * i + 1], f.v[3 * i + 2]);
                ring[i] = toLocal(&f.v[3 * i]);
            }
            // Taken from the double-precision world corners, not from the float ring that is
            // drawn.
            const glm::dvec3 n = polygonNormal(world);
            const uint8_t base[3] = {layer ? layer->r : f.rgba[0], layer ? layer->g : f.rgba[1], layer ? layer->b : f.rgba[2]};
            uint8_t c[4];
            xrgShadeColour(base, xrgShade(n), alpha, c);
            if (slabs.empty())
                xrgEmitFace(*this, n, c, ring);
            else
                for (const SectionSlab& s : slabs) xrgEmitFace(*this, n, c, vrClipPolygonToSlab(ring, s));
        }
    }
    if (shared.vrShowSurfaces.load()) {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (const Surface3D& s : shared.surfaces.items) {
            const size_t nv = s.vertices.size() / 3;
            if (nv < 3 || s.triangles.size() < 3) continue;
            const LayerView* layer = xrgLayer(layers, s.layer);
            if (layer && !layer->visible) continue;
            const uint8_t base[3] = {layer ? layer->r : s.rgba[0], layer ? layer->g : s.rgba[1], layer ? layer->b : s.rgba[2]};
            for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
                // Leaves this surface only; any later surface stops here at its own first
                // triangle.
                if (faceMesh.size() + 3 > kXrFaceMeshCapacity) break;
                const uint32_t i = s.triangles[t], j = s.triangles[t + 1], k = s.triangles[t + 2];
                // Tested before the vertices are read, so a triangle with an index past the end is
                // skipped and the rest of the surface still draws.
                if (i >= nv || j >= nv || k >= nv) continue;
                const glm::vec3 p0 = toLocal(&s.vertices[3 * i]), p1 = toLocal(&s.vertices[3 * j]),
                                p2 = toLocal(&s.vertices[3 * k]);
                const glm::vec3 cr = glm::cross(p1 - p0, p2 - p0);
                // A sliver without usable area would normalise to NaN and spoil the colour cast,
                // so it is shaded as if facing up.
                const glm::dvec3 n = glm::length(cr) > 1e-9f ? glm::dvec3(glm::normalize(cr)) : glm::dvec3(0, 0, 1);
                uint8_t c[4];
                xrgShadeColour(base, xrgShade(n), alpha, c);
                if (slabs.empty()) {
                    xrgTriangle(*this, p0, p1, p2, c);
                } else {
                    for (const SectionSlab& sl : slabs) {
                        const std::vector<glm::vec3> poly = vrClipPolygonToSlab({p0, p1, p2}, sl);
                        // A triangle cut by a slab stays convex, so a fan from its first corner
                        // covers it: five corners give three triangles, under three give none.
                        for (size_t q = 1; q + 1 < poly.size(); ++q) xrgTriangle(*this, poly[0], poly[q], poly[q + 1], c);
                    }
                }
            }
        }
    }
}

}  // namespace tolm

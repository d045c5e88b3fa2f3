// Picks keep a candidate only when it is strictly nearer than the best so far, so on ties the
// first element in list order wins.
#include "drawing/view_picks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

glm::dvec3 pickVec(const double* p) {
    return glm::dvec3(p[0], p[1], p[2]);
}

// The origin is subtracted in double before narrowing. Near 500000 a float moves in steps of about
// 0.03, so narrowing first would lose the fine part of the coordinate.
glm::vec3 pickLocal(const DrawView& v, const glm::dvec3& w) {
    return glm::vec3(w - v.origin);
}

// A line counts for the section only when some part of it lies inside the slabs.
bool pickLineInSlabs(const DrawView& v, const LineSeg& l) {
    if (v.slabs.empty()) return true;
    std::vector<glm::vec2> spans;
    clipSegmentToSlabs(v.slabs, pickLocal(v, pickVec(l.a)), pickLocal(v, pickVec(l.b)), spans);
    return !spans.empty();
}

// The corners come from flat x, y, z triples, and an incomplete triple at the end is ignored. One
// slab that leaves part of the polygon is enough.
bool pickFaceInSlabs(const DrawView& v, const Face& f) {
    if (v.slabs.empty()) return true;
    std::vector<glm::vec3> ring;
    for (size_t i = 0; i + 2 < f.v.size(); i += 3) ring.push_back(pickLocal(v, pickVec(&f.v[i])));
    for (const SectionSlab& s : v.slabs)
        if (!clipPolygonToSlab(ring, s).empty()) return true;
    return false;
}

// Distance of the cursor to a projected world segment; a segment shorter than 0.001 pixel
// counts by the distance to its first end.
bool pickSegmentDistance(const DrawView& v, const glm::dvec3& a, const glm::dvec3& b, const glm::vec2& m,
                         float* d) {
    glm::vec2 pa, pb;
    // Both ends must project, so a segment that crosses the eye plane is not picked at all, and d
    // stays unwritten.
    if (!projectWorld(v, a, &pa) || !projectWorld(v, b, &pb)) return false;
    float s;
    if (!screenSegmentDistance(pa, pb, m, d, &s)) *d = glm::length(m - pa);
    return true;
}

}  // namespace

bool projectWorld(const DrawView& v, const glm::dvec3& world, glm::vec2* px, float* w, float* depth) {
    glm::vec4 clip = v.vm.viewProj * (v.vm.model * glm::vec4(pickLocal(v, world), 1.0f));
    // Written as a negated comparison so that a NaN w is rejected too.
    if (!(clip.w > 1e-5f)) return false;
    // Maps -1..1 to 0..width: -1 gives 0, 0 gives the middle. The y below is scaled the same way
    // without a flip, so clip y -1 is the top row.
    px->x = (clip.x / clip.w * 0.5f + 0.5f) * float(v.vm.width);
    px->y = (clip.y / clip.w * 0.5f + 0.5f) * float(v.vm.height);
    if (w) *w = clip.w;
    if (depth) *depth = clip.z / clip.w;
    return true;
}

std::unordered_set<std::string> hiddenLayerNames(const std::vector<LayerView>& layers) {
    std::unordered_set<std::string> out;
    for (const LayerView& l : layers)
        if (!l.visible) out.insert(l.name);
    return out;
}

// strnlen stops at the array's size, so a name that fills it without a terminating zero is not
// read past its end. The early return avoids building a string per element when no layer is
// hidden.
bool onHiddenLayer(const std::unordered_set<std::string>& hidden, const char* layer, size_t size) {
    if (hidden.empty()) return false;
    return hidden.count(std::string(layer, strnlen(layer, size))) != 0;
}

bool screenSegmentDistance(const glm::vec2& a, const glm::vec2& b, const glm::vec2& p, float* dist, float* s) {
    glm::vec2 d = b - a;
    float len2 = glm::dot(d, d);
    if (len2 < 1e-6f) return false;
    // The clamp keeps the foot on the segment: for a (0,0), b (10,0) and p (13,4) the raw value
    // 1.3 becomes 1, and the distance is 5, measured to b.
    float t = glm::clamp(glm::dot(p - a, d) / len2, 0.0f, 1.0f);
    *s = t;
    *dist = glm::length(p - (a + d * t));
    return true;
}

// Equal w values give s back. With s = 0.5, wa = 1 and wb = 3 the result is 0.5 / 2 = 0.25: the
// middle on screen lies only a quarter of the way along the line, because the nearer half looks
// longer. A denominator near zero falls back to s.
double perspectiveParam(double s, double wa, double wb) {
    double den = (1.0 - s) * wb + s * wa;
    if (std::fabs(den) <= 1e-12) return s;
    return s * wa / den;
}

// line and end are written only on a hit, so the caller must check the result before using them.
// Hidden layer names are gathered before the lines mutex is taken.
bool pickVertex(const VrShared& shared, const DrawView& v, float x, float y, int32_t* line, int32_t* end) {
    const auto hidden = hiddenLayerNames(shared.copyLayers());
    const glm::vec2 m(x, y);
    float best = uiScaled(14.0f, v.fontScale);
    bool found = false;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const auto& lines = shared.lines.items;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSeg& l = lines[i];
        if (onHiddenLayer(hidden, l.layer, sizeof l.layer)) continue;
        for (int e = 0; e < 2; ++e) {
            glm::vec2 p;
            if (!projectWorld(v, pickVec(e == 0 ? l.a : l.b), &p)) continue;
            float d = glm::length(p - m);
            if (d < best) {
                best = d;
                *line = int32_t(i);
                *end = e;
                found = true;
            }
        }
    }
    return found;
}

int32_t pickLine(const VrShared& shared, const DrawView& v, float x, float y, double* t) {
    const auto hidden = hiddenLayerNames(shared.copyLayers());
    const glm::vec2 m(x, y);
    float best = 8.0f;
    int32_t found = -1;
    double bestS = 0, bestWa = 1, bestWb = 1;
    std::lock_guard<RankedMutex> g(shared.lines.mutex);
    const auto& lines = shared.lines.items;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineSeg& l = lines[i];
        if (onHiddenLayer(hidden, l.layer, sizeof l.layer)) continue;
        glm::vec2 pa, pb;
        float wa, wb;
        if (!projectWorld(v, pickVec(l.a), &pa, &wa) || !projectWorld(v, pickVec(l.b), &pb, &wb)) continue;
        if (!pickLineInSlabs(v, l)) continue;
        float d, s;
        // A line seen end-on, too short on screen to have a direction, is skipped here, whereas
        // pickSegmentDistance falls back to its first end.
        if (!screenSegmentDistance(pa, pb, m, &d, &s)) continue;
        if (d < best) {
            best = d;
            found = int32_t(i);
            bestS = s;
            bestWa = wa;
            bestWb = wb;
        }
    }
    // The screen parameter is converted once, for the winner, from the w values saved with it. On
    // a miss t is left untouched.
    if (t && found >= 0) *t = perspectiveParam(bestS, bestWa, bestWb);
    return found;
}

int32_t pickDimension(const VrShared& shared, const DrawView& v, float x, float y) {
    // Works on a copy, so no mutex is held while projecting.
    const std::vector<Dimension> dims = shared.copyDimensions();
    const glm::vec2 m(x, y);
    float best = 8.0f;
    int32_t found = -1;
    auto trySeg = [&](const glm::dvec3& a, const glm::dvec3& b, size_t i) {
        float d;
        if (pickSegmentDistance(v, a, b, m, &d) && d < best) {
            best = d;
            found = int32_t(i);
        }
    };
    for (size_t i = 0; i < dims.size(); ++i) {
        const Dimension& dm = dims[i];
        glm::dvec3 a = pickVec(dm.a), b = pickVec(dm.b), off = pickVec(dm.off);
        if (dm.k == 1) {
            trySeg(a, b, i);
            glm::vec2 pb;
            if (projectWorld(v, b, &pb)) {
                float d = glm::length(pb - m);
                // The end b of a k == 1 entry has a wider reach than a segment, up to 30 pixels,
                // and may be up to 22 pixels farther than the best so far. With best at 3, an end
                // 20 pixels away still takes over, since 20 < 25. best then stays 3 through the
                // minimum, so the wide reach doesn't make it easier for later entries to win.
                if (d < 30.0f && d < best + 22.0f) {
                    found = int32_t(i);
                    best = std::min(best, d);
                }
            }
        } else {
            // The offset dimension line first, then the two legs joining it to the measured
            // points.
            trySeg(a + off, b + off, i);
            trySeg(a, a + off, i);
            trySeg(b, b + off, i);
        }
    }
    return found;
}

int32_t pickDimensionHandle(const VrShared& shared, const DrawView& v, int32_t selectedDimension, float x,
                            float y) {
    if (selectedDimension < 0) return -1;
    Dimension dm;
    {
        std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
        // The selected index may be older than the list, so it is checked under the same lock that
        // covers the copy.
        if (size_t(selectedDimension) >= shared.dimensions.items.size()) return -1;
        dm = shared.dimensions.items[size_t(selectedDimension)];
    }
    const glm::vec2 m(x, y);
    float best = 11.0f;
    int32_t found = -1;
    glm::dvec3 a = pickVec(dm.a), b = pickVec(dm.b);
    // For a (0,0,0), b (4,0,0) and off (0,1,0) the third handle sits at (2,1,0).
    const glm::dvec3 handles[3] = {a, b, (a + b) * 0.5 + pickVec(dm.off)};
    for (int k = 0; k < 3; ++k) {
        // A k == 1 entry offers only its end b, still reported as handle 1.
        if (dm.k == 1 && k != 1) continue;
        glm::vec2 p;
        if (!projectWorld(v, handles[k], &p)) continue;
        float d = glm::length(p - m);
        if (d < best) {
            best = d;
            found = k;
        }
    }
    return found;
}

int32_t pickFace(const VrShared& shared, const DrawView& v, float x, float y, float* depth) {
    if (depth) *depth = 1e30f;
    const auto hidden = hiddenLayerNames(shared.copyLayers());
    float best = 1e30f;
    int32_t found = -1;
    std::lock_guard<RankedMutex> g(shared.faces.mutex);
    const auto& faces = shared.faces.items;
    for (size_t fi = 0; fi < faces.size(); ++fi) {
        const Face& f = faces[fi];
        const size_t n = f.v.size() / 3;
        if (onHiddenLayer(hidden, f.layer, sizeof f.layer) || n < 3) continue;
        if (!pickFaceInSlabs(v, f)) continue;
        std::vector<glm::dvec3> ring(n);
        std::vector<glm::vec2> px(n);
        std::vector<float> dz(n);
        std::vector<char> ok(n);
        for (size_t i = 0; i < n; ++i) {
            ring[i] = pickVec(&f.v[i * 3]);
            ok[i] = projectWorld(v, ring[i], &px[i], nullptr, &dz[i]);
        }
        // The triangles index into ring, and px, dz and ok share that indexing.
        const std::vector<int> tris = triangulatePolygon3d(ring, pickVec(f.n));
        for (size_t t = 0; t + 2 < tris.size(); t += 3) {
            const int i0 = tris[t], i1 = tris[t + 1], i2 = tris[t + 2];
            // Only triangles with a corner that failed to project are left out; the rest of the
            // face can still be hit.
            if (!ok[size_t(i0)] || !ok[size_t(i1)] || !ok[size_t(i2)]) continue;
            const glm::vec2 p0 = px[size_t(i0)], p1 = px[size_t(i1)], p2 = px[size_t(i2)];
            float e0 = (p0.y - p1.y) * (x - p1.x) - (p0.x - p1.x) * (y - p1.y);
            float e1 = (p1.y - p2.y) * (x - p2.x) - (p1.x - p2.x) * (y - p2.y);
            float e2 = (x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (y - p0.y);
            // The cursor is inside when the three edge values don't have mixed signs, so either
            // winding works and a cursor exactly on an edge counts as a hit.
            bool neg = e0 < 0 || e1 < 0 || e2 < 0, pos = e0 > 0 || e1 > 0 || e2 > 0;
            if (neg && pos) continue;
            float area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
            float d;
            // A triangle seen edge-on has almost no screen area, and dividing by it would blow up
            // the weights, so the mean corner depth is used.
            if (std::fabs(area) <= 1e-6f) {
                d = (dz[size_t(i0)] + dz[size_t(i1)] + dz[size_t(i2)]) / 3.0f;
            } else {
                // With p0 (0,0), p1 (10,0), p2 (0,10) and the cursor at (2,3), area is 100, w1 is
                // 0.2 and w2 is 0.3, leaving 0.5 for p0. Blending linearly in pixels is right
                // because clip z / w is linear across the screen.
                float w1 = ((x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (y - p0.y)) / area;
                float w2 = ((p1.x - p0.x) * (y - p0.y) - (x - p0.x) * (p1.y - p0.y)) / area;
                d = dz[size_t(i0)] * (1 - w1 - w2) + dz[size_t(i1)] * w1 + dz[size_t(i2)] * w2;
            }
            if (d < best) {
                best = d;
                found = int32_t(fi);
            }
            // The first triangle holding the cursor settles this face's depth, and the search goes
            // on with the next face.
            break;
        }
    }
    if (depth && found >= 0) *depth = best;
    return found;
}

double screenLengthAt(const DrawView& v, const glm::dvec3& p, double length, float x, float y) {
    const ViewRay ray = screenRay(v.vm, x, y);
    // The difference of two world points gives the ray's direction, as the cloud origin cancels
    // out.
    glm::dvec3 dir = eyeToWorld(v.vm, v.origin, ray.origin + ray.dir) - eyeToWorld(v.vm, v.origin, ray.origin);
    if (glm::length(dir) < 1e-12) return 0.0;
    dir = glm::normalize(dir);
    // Crossing with Z gives a level direction. For a ray straight up or down that product
    // vanishes, so X is used instead.
    glm::dvec3 side = glm::cross(dir, glm::dvec3(0, 0, 1));
    if (glm::length(side) < 1e-9) side = glm::cross(dir, glm::dvec3(1, 0, 0));
    if (glm::length(side) < 1e-9) return 0.0;
    side = glm::normalize(side);
    glm::vec2 a, b;
    if (!projectWorld(v, p, &a) || !projectWorld(v, p + side * length, &b)) return 0.0;
    return double(glm::length(b - a));
}

int32_t frontPointPick(const std::vector<PointPickHit>& hits) {
    if (hits.empty()) return -1;
    float dmin = hits[0].eyeDistance;
    for (const PointPickHit& h : hits) dmin = std::min(dmin, h.eyeDistance);
    // The margin is 0.05 up to a distance of 2.5 and 2 % beyond: nearest 1 allows 1.05, nearest 10
    // allows 10.2. The nearest distance must be known first, hence the two passes.
    const float limit = dmin + std::max(0.05f, 0.02f * dmin);
    int32_t best = -1;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (hits[i].eyeDistance > limit) continue;
        if (best < 0 || hits[i].pixelDist2 < hits[size_t(best)].pixelDist2) best = int32_t(i);
    }
    return best;
}

}  // namespace tolm

// Face heights and inserts in doubles: the samples and vertices sit on survey coordinates.
#include "drawing/face_height.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

// Casts a ray from p towards larger u and flips the answer at each edge crossed beyond p. Either
// winding of the polygon gives the same result.
bool uvInsidePolygon(const glm::dvec2& p, const std::vector<glm::dvec2>& polygon) {
    bool in = false;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec2& a = polygon[i ? i - 1 : n - 1];  // edge from vertex j = i - 1 to i
        const glm::dvec2& b = polygon[i];
        // One end must lie above p.y and the other not, so a corner exactly at p.y is counted once
        // for a ray passing through it. Level edges are skipped too, which keeps the divisor on
        // the next line from being zero.
        if ((a.y > p.y) == (b.y > p.y)) continue;
        const double u = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
        if (u > p.x) in = !in;
    }
    return in;
}

double uvPolygonDistance2(const glm::dvec2& p, const std::vector<glm::dvec2>& polygon) {
    double best = 1e300;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec2& a = polygon[i ? i - 1 : n - 1];
        const glm::dvec2& b = polygon[i];
        const glm::dvec2 ab = b - a;
        const double l2 = glm::dot(ab, ab);
        // The clamp holds the nearest point within the edge. An edge of no length takes t = 0 and
        // is measured as the point a, without dividing by zero.
        const double t = l2 <= 1e-18 ? 0.0 : std::clamp(glm::dot(p - a, ab) / l2, 0.0, 1.0);
        const glm::dvec2 d = a + t * ab - p;
        best = std::min(best, glm::dot(d, d));
    }
    return best;
}

double faceHeightAt(const FaceFrame& f, const std::vector<std::vector<glm::dvec2>>& outlines,
                    const std::vector<FacePlaneOf>& planes, const glm::dvec2& uv) {
    if (outlines.empty() || outlines.size() != planes.size()) return 0.0;
    size_t pick = outlines.size();
    for (size_t i = 0; i < outlines.size() && pick == outlines.size(); ++i)
        if (uvInsidePolygon(uv, outlines[i])) pick = i;
    if (pick == outlines.size()) {
        // Starts above the 1e300 that an outline without vertices returns, so even such an outline
        // can be picked and pick ends as a valid index.
        double best = INFINITY;
        for (size_t i = 0; i < outlines.size(); ++i) {
            const double d = uvPolygonDistance2(uv, outlines[i]);
            if (d < best) best = d, pick = i;
        }
        if (pick == outlines.size()) pick = 0;
    }
    const FacePlaneOf& pl = planes[pick];
    const double k = glm::dot(pl.normal, f.D);
    if (std::fabs(k) < 1e-6) return 0.0;
    const glm::dvec3 x = f.O + uv.x * f.U + uv.y * f.V;
    // Solves (x + h D - point) . normal = 0 for h. With D and the normal along z, x at height 2
    // and the plane at 5, h is (5 - 2) / 1 = 3. Flipping the normal changes both signs and leaves
    // h as it is.
    return glm::dot(pl.point - x, pl.normal) / k;
}

bool pushFaceSurfaceVertex(std::vector<FaceSample>& out, size_t limit, bool& limitHit,
                           const FaceHeightSource& src, const glm::dvec2& uv, uint8_t flag) {
    if (out.size() >= limit) {
        limitHit = true;
        return false;
    }
    const double h = src.several && !src.outlines.empty()
                         ? faceHeightAt(src.frame, src.outlines, src.planes, uv)
                         : src.constantHeight;
    const FaceFrame& f = src.frame;
    FaceSample s;
    s.a = uv.x, s.b = uv.y, s.boundary = flag;
    s.world = f.O + uv.x * f.U + uv.y * f.V + h * f.D;
    out.push_back(s);
    return true;
}

bool extrudeInsertPoints(size_t n, size_t k, size_t m, const std::vector<uint8_t>& flags,
                         std::vector<double>& coords) {
    if (coords.size() != 3 * n || flags.size() != n || m > n) return false;
    size_t flagged = 0;
    for (uint8_t f : flags) flagged += f ? 1 : 0;
    if (flagged != k) return false;
    // The copies are gathered in their own array because inserting into coords shifts or
    // reallocates the values they come from.
    std::vector<double> copies;
    copies.reserve(3 * k);
    for (size_t i = 0; i < n; ++i)
        if (flags[i]) copies.insert(copies.end(), {coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]});
    // With n = 4, vertices 1 and 3 flagged and m = 3, the order becomes 0, 1, 2, copy of 1, copy
    // of 3, 3.
    coords.insert(coords.begin() + std::ptrdiff_t(3 * m), copies.begin(), copies.end());
    return true;
}

}  // namespace tolm

/*
 * Builds the overlay in passes whose order matters. Fixed edges and vertices go first, clipped to
 * the slabs; the size of the edges then decides how coarsely the contours are sampled. Segments
 * gather in buckets keyed by rounded width, and the last step joins the buckets into one point
 * array with a run for each. Surfaces, their entries and their contours are matched by index
 * throughout.
 */
#include "surfaces/vr_overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/vr_shared.h"

namespace tolm {

// Rounding to half steps lets nearby widths share one run, and halves are exact in float, so they
// work as map keys. 1.3 gives 2.6, rounded to 3, so 1.5; 0.1 rounds to 0 and is raised to 0.5.
float overlayRunWidth(float width) {
    const float w = std::round(2.0f * width) * 0.5f;
    return std::clamp(w, 0.5f, 12.0f);
}

// Creates the bucket on first use. The reference survives later insertions, as std::map does not
// move its elements.
std::vector<OverlayPoint>& overlayWidthBucket(std::map<float, std::vector<OverlayPoint>>& runs, float width) {
    return runs[overlayRunWidth(width)];
}

namespace {

OverlayPoint ovPoint(const glm::vec3& p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    OverlayPoint o;
    o.x = p.x;
    o.y = p.y;
    o.z = p.z;
    o.r = r;
    o.g = g;
    o.b = b;
    o.a = a;
    return o;
}

glm::vec3 ovLocal(const std::vector<double>& v, size_t i, const glm::dvec3& origin) {
    return glm::vec3(glm::dvec3(v[3 * i], v[3 * i + 1], v[3 * i + 2]) - origin);
}

}  // namespace

void appendClippedSegment(const std::vector<SectionSlab>& slabs, std::vector<OverlayPoint>& out, const glm::vec3& a,
                          const glm::vec3& b, uint8_t r, uint8_t g, uint8_t bl, uint8_t alpha) {
    if (slabs.empty()) {
        out.push_back(ovPoint(a, r, g, bl, alpha));
        out.push_back(ovPoint(b, r, g, bl, alpha));
        return;
    }
    for (const SectionSlab& s : slabs) {
        const glm::vec3 n(s.nx, s.ny, s.nz);
        // da is the distance of a from the slab's middle plane and dd its change from a to b, so
        // the distance at t is da + t * dd.
        const double da = double(glm::dot(n, a)) - s.d;
        const double dd = double(glm::dot(n, b)) - s.d - da;
        double t0, t1;
        // Parallel to the slab: the segment is wholly in or wholly out, and dividing by dd would
        // be meaningless.
        if (std::fabs(dd) < 1e-12) {
            if (std::fabs(da) > s.half) continue;
            t0 = 0.0;
            t1 = 1.0;
        } else {
            // Where the segment meets the two faces. With half = 1, da = -2 and dd = 4 these are
            // 0.75 and 0.25, so the middle half is kept. The min and max below make the direction
            // of travel irrelevant.
            const double ta = (s.half - da) / dd, tb = (-s.half - da) / dd;
            t0 = std::max(0.0, std::min(ta, tb));
            t1 = std::min(1.0, std::max(ta, tb));
            if (t1 <= t0) continue;
        }
        auto at = [&](double t) { return a * float(1.0 - t) + b * float(t); };
        out.push_back(ovPoint(at(t0), r, g, bl, alpha));
        out.push_back(ovPoint(at(t1), r, g, bl, alpha));
    }
}

SurfaceOverlay buildSurfaceOverlay(const std::vector<Surface3D>& surfaces, const std::vector<LayerView>& layers,
                                   const std::vector<SectionSlab>& slabs,
                                   const std::vector<std::vector<ContourLine>>& contours, const glm::dvec3& origin,
                                   size_t budget) {
    struct Entry {
        bool visible = false;
        SurfaceStyle style;
    };
    std::map<float, std::vector<OverlayPoint>> runs;
    std::vector<Entry> entries;
    SurfaceOverlay out;
    for (const Surface3D& s : surfaces) {
        const size_t n = s.vertices.size() / 3;
        const std::string name = fixedText(s.layer);
        const LayerView* layer = nullptr;
        for (const LayerView& l : layers)
            if (l.name == name) {
                layer = &l;
                break;
            }
        Entry e;
        // A surface whose layer name is not in the list is shown, in its own colour.
        e.visible = n >= 1 && (!layer || layer->visible);
        const uint8_t r = layer ? layer->r : s.rgba[0], g = layer ? layer->g : s.rgba[1], b = layer ? layer->b : s.rgba[2];
        e.style = surfaceStyle(s, r, g, b);
        // Pushed for hidden surfaces too, so that entries[i] keeps matching contours[i].
        entries.push_back(e);
        if (!e.visible) continue;
        std::vector<OverlayPoint>& run = overlayWidthBucket(runs, e.style.majorWidth);
        for (size_t k = 0; k + 1 < s.boundaryEdges.size(); k += 2) {
            const uint32_t i = s.boundaryEdges[k], j = s.boundaryEdges[k + 1];
            if (i >= n || j >= n) continue;
            appendClippedSegment(slabs, run, ovLocal(s.vertices, i, origin), ovLocal(s.vertices, j, origin), r, g, b,
                                 230);
        }
        const std::vector<uint8_t> pinned = s.lockBoundary ? fixedEdgeVertexMask(s) : std::vector<uint8_t>();
        for (size_t i = 0; i < n; ++i) {
            const glm::vec3 p = ovLocal(s.vertices, i, origin);
            // Unlike segments, a vertex lying in several slabs is added just once.
            bool inside = slabs.empty();
            for (const SectionSlab& sl : slabs)
                inside = inside || std::fabs(glm::dot(glm::vec3(sl.nx, sl.ny, sl.nz), p) - sl.d) <= sl.half;
            if (!inside) continue;
            // Vertices held by a locked boundary are drawn grey, the others yellow.
            const bool marked = i < pinned.size() && pinned[i];
            out.surfacePoints.push_back(marked ? ovPoint(p, 150, 155, 165, 255) : ovPoint(p, 255, 235, 60, 255));
        }
    }
    size_t E = 0;
    for (const auto& kv : runs) E += kv.second.size();
    size_t C = 0;
    // Contours are counted unclipped, two points per segment, while E holds the edges after
    // clipping.
    for (size_t i = 0; i < entries.size() && i < contours.size(); ++i) {
        if (!entries[i].visible) continue;
        for (const ContourLine& c : contours[i])
            if (c.points.size() >= 2) C += 2 * (c.points.size() - 1);
    }
    // Thinned when the contours would overflow the budget; when the fixed edges alone fill it,
    // the contours still thin to what is left of a second budget, so the overlay stays bounded.
    const size_t room = E < budget ? budget - E : budget;
    // Rounded up so the thinned count comes near the room. With budget 1000, E = 400 and C = 1500,
    // room is 600 and every third contour point is used.
    const size_t stride = C > room ? (C + room - 1) / room : 1;
    for (size_t i = 0; i < entries.size() && i < contours.size(); ++i) {
        if (!entries[i].visible) continue;
        const SurfaceStyle& st = entries[i].style;
        for (const ContourLine& c : contours[i]) {
            const size_t m = c.points.size();
            if (m < 2) continue;
            const uint8_t* rgb = c.major ? st.majorRgb : st.minorRgb;
            std::vector<OverlayPoint>& run = overlayWidthBucket(runs, c.major ? st.majorWidth : st.minorWidth);
            for (size_t k = 0; k < m - 1; k += stride) {
                // The clamp keeps the line's last point: 6 points at stride 3 give 0-3 and 3-5.
                const size_t k2 = std::min(k + stride, m - 1);
                appendClippedSegment(slabs, run, glm::vec3(c.points[k] - origin), glm::vec3(c.points[k2] - origin),
                                     rgb[0], rgb[1], rgb[2], c.major ? 255 : 200);
            }
        }
    }
    if (out.surfacePoints.size() > budget) {
        // Also rounded up, so the result fits: 2500 points with a budget of 1000 give t = 3 and
        // 834 kept points.
        const size_t t = (out.surfacePoints.size() + budget - 1) / budget;
        std::vector<OverlayPoint> kept;
        for (size_t i = 0; i < out.surfacePoints.size(); i += t) kept.push_back(out.surfacePoints[i]);
        out.surfacePoints.swap(kept);
    }
    // The map yields runs in order of rising width. first and count are in points, not segments.
    for (auto& kv : runs) {
        if (kv.second.empty()) continue;
        OverlayRun r;
        r.width = kv.first;
        r.first = uint32_t(out.linePoints.size());
        r.count = uint32_t(kv.second.size());
        out.linePoints.insert(out.linePoints.end(), kv.second.begin(), kv.second.end());
        out.runs.push_back(r);
    }
    return out;
}

}  // namespace tolm

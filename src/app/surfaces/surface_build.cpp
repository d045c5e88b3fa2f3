/*
 * Rebuilds a surface's triangles around its break lines, working in the plane of surfaceFrame().
 * buildSurface() takes the current boundary edges as the outline, gathers the base points, snaps
 * those near a break line onto it, adds vertices along the lines, triangulates, forces the line
 * edges in and keeps the triangles whose centre is inside the outline. surfaceBoundaryEdges() then
 * derives the outline that the next rebuild starts from, so boundaryEdges must be filled before
 * the first one. The mesh is replaced only when some triangle is left.
 */
#include "surfaces/surface_build.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <glm/geometric.hpp>

#include "surfaces/constrained_edges.h"
#include "surfaces/delaunay.h"
#include "surfaces/diagonal_flips.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/segment_bands.h"
#include "surfaces/segment_raster.h"
#include "surfaces/tin_geometry.h"

namespace tolm {
namespace {

// Points are flattened along u and v from origin; n gives the direction in which heights are
// measured.
struct BuildFrame {
    glm::dvec3 origin, u, v, n;
};

// Ties a candidate point to the break line it snaps to: t runs from 0 at end a to 1 at end b, and
// line stays -1 for a free point.
struct SnapRecord {
    int32_t line = -1;
    double t = 0.0;
};

// A break line in world (a3, b3) and in plane coordinates (a, b). A parameter found on a-b is
// applied unchanged to a3-b3.
struct BreakLine2d {
    glm::dvec3 a3, b3;
    glm::dvec2 a, b;
};

// The kept points of a build with their dedupe table.
struct KeptPoints {
    std::vector<glm::dvec3> p3;
    std::vector<glm::dvec2> p2;
    std::unordered_map<uint64_t, uint32_t> byCell;
    // Side of the square in which points merge. With 0.05, x = 0.98 and x = 1.02 both round to
    // cell 20, while 1.03 goes to cell 21, so close points on either side of a cell border stay
    // separate.
    double cell = 1e-4;

    uint64_t key(const glm::dvec2& q) const {
        auto part = [this](double x) {
            double r = std::round(x / cell);
            // Keeps the conversion to int64_t in range; the low 32 bits of each axis then form one
            // half of the key.
            r = std::clamp(r, -9.0e18, 9.0e18);
            return uint64_t(uint32_t(int64_t(r) & 0xFFFFFFFF));
        };
        return (part(q.x) << 32) | part(q.y);
    }
    // The index of the kept point in q's cell, adding this point when the cell is new.
    uint32_t indexFor(const glm::dvec3& q3, const glm::dvec2& q2, bool* added) {
        // The first point in a cell keeps its position and height, and later ones only receive its
        // index. The order of calls therefore decides which point wins.
        auto [it, fresh] = byCell.try_emplace(key(q2), uint32_t(p3.size()));
        if (fresh) {
            p3.push_back(q3);
            p2.push_back(q2);
        }
        if (added) *added = fresh;
        return it->second;
    }
};

glm::dvec3 vertexAt(const std::vector<double>& v, size_t i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

// Parameters along each break line where an edge of the previous mesh crossed it.
void previousMeshCrossings(const Surface3D& s, const std::vector<double>& base, size_t N,
                           const std::vector<BreakLine2d>& lines, const BuildFrame& f, double tol,
                           std::vector<std::vector<double>>& crossings) {
    if (lines.empty() || s.triangles.size() < 3) return;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const BreakLine2d& l : lines)
        for (const glm::dvec2& p : {l.a, l.b}) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    SegmentRaster raster;
    // The raster spares triangles far from the break lines the test against each line below.
    raster.reset(x0, y0, x1, y1, int64_t(s.triangles.size() / 3));
    for (const BreakLine2d& l : lines) raster.markSegment(l.a, l.b);
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
        uint32_t idx[3] = {s.triangles[t], s.triangles[t + 1], s.triangles[t + 2]};
        if (idx[0] >= N || idx[1] >= N || idx[2] >= N) continue;
        glm::dvec2 q[3];
        for (int k = 0; k < 3; ++k) q[k] = planeCoords(f.origin, f.u, f.v, vertexAt(base, idx[k]));
        if (!raster.anyInRect(std::min({q[0].x, q[1].x, q[2].x}), std::min({q[0].y, q[1].y, q[2].y}),
                              std::max({q[0].x, q[1].x, q[2].x}), std::max({q[0].y, q[1].y, q[2].y})))
            continue;
        for (int k = 0; k < 3; ++k) {
            const glm::dvec2 &p = q[k], &r = q[(k + 1) % 3];
            for (size_t li = 0; li < lines.size(); ++li) {
                const BreakLine2d& l = lines[li];
                if (!segmentsCross(p, r, l.a, l.b)) continue;
                // An edge that ends almost on the line is skipped, as the crossing would put a new
                // vertex right beside an existing one.
                if (pointSegmentDistance2d(p, l.a, l.b) <= tol || pointSegmentDistance2d(r, l.a, l.b) <= tol)
                    continue;
                // The two values are proportional to the signed distances of the line's ends from
                // the edge: 3 and -1 give t = 3 / 4. An edge shared by two triangles reports its
                // crossing twice, and breakParameters() drops the repeat.
                double oa = orient2d(p, r, l.a), ob = orient2d(p, r, l.b);
                if (oa == ob) continue;
                crossings[li].push_back(std::clamp(oa / (oa - ob), 0.0, 1.0));
            }
        }
    }
}

// Nearest break line to p in the plane, strictly closer than limit; -1 when none.
int32_t nearestBreakLine(const std::vector<BreakLine2d>& lines, const glm::dvec2& p, double limit,
                         double& tOut) {
    int32_t best = -1;
    // Starting at the limit makes the comparison below reject anything at or beyond it. tOut is
    // left untouched when nothing is nearer.
    double bestD = limit;
    for (size_t k = 0; k < lines.size(); ++k) {
        glm::dvec2 ab = lines[k].b - lines[k].a;
        double l2 = glm::dot(ab, ab);
        // A line without length in the plane is treated as the point a.
        double t = l2 > 1e-18 ? std::clamp(glm::dot(p - lines[k].a, ab) / l2, 0.0, 1.0) : 0.0;
        double d = glm::length(p - (lines[k].a + t * ab));
        if (d < bestD) {
            bestD = d;
            best = int32_t(k);
            tOut = t;
        }
    }
    return best;
}

// The parameters at which break line L (of 3-D length len) gets vertices.
std::vector<double> breakParameters(std::vector<double> params, double len, double cell, double sp) {
    std::sort(params.begin(), params.end());
    // At least the grid spacing, and larger on very long lines so that one line gets no more than
    // about 20000 steps.
    double step = std::max(len / 20000.0, sp);
    std::vector<double> out;
    double prev = -1e300;
    for (double t : params) {
        // Of two parameters less than a cell apart the lower one stays, so neighbouring vertices
        // do not crowd together.
        if (t - prev < cell / len) continue;
        // Only gaps clearly longer than a step are divided. With step 4, a gap of 5 stays whole,
        // and a gap of 10 gets m = 2 extra vertices and three pieces of 3.33. The first parameter
        // has no gap before it.
        if (prev > -1e299 && (t - prev) * len > 1.5 * step) {
            double m = std::floor((t - prev) * len / step);
            m = std::min(m, 1e7);  // a bound on absurd inputs; never reached by real spacings
            for (int64_t j = 1; j <= int64_t(m); ++j)
                out.push_back(prev + (t - prev) * double(j) / (m + 1.0));
        }
        out.push_back(t);
        prev = t;
    }
    return out;
}

}  // namespace

// An edge is on the boundary when exactly one triangle uses it. Triangles (0,1,2) and (0,2,3)
// share edge 0-2, so 0-1, 0-3, 1-2 and 2-3 remain. Edges are written with the lower index first,
// so the triangle's direction is not kept.
void surfaceBoundaryEdges(Surface3D& s) {
    s.boundaryEdges.clear();
    if (s.triangles.size() < 3) return;
    const size_t nt = s.triangles.size() / 3;
    uint32_t maxIndex = 0;
    for (size_t k = 0; k < nt * 3; ++k) maxIndex = std::max(maxIndex, s.triangles[k]);
    // File each edge's higher index under its lower one (a counting pass), then look for the
    // higher indices that occur once in each short list.
    std::vector<uint32_t> start(size_t(maxIndex) + 2, 0);
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = s.triangles[3 * t + k], b = s.triangles[3 * t + (k + 1) % 3];
            ++start[size_t(std::min(a, b)) + 1];
        }
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<uint32_t> highs(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            uint32_t a = s.triangles[3 * t + k], b = s.triangles[3 * t + (k + 1) % 3];
            highs[fill[std::min(a, b)]++] = std::max(a, b);
        }
    for (size_t lo = 0; lo + 1 < start.size(); ++lo) {
        auto b = highs.begin() + start[lo], e = highs.begin() + start[lo + 1];
        std::sort(b, e);
        for (auto it = b; it != e;) {
            auto run = it;
            while (run != e && *run == *it) ++run;
            // In that example the list of vertex 0 is 1, 2, 2, 3 after sorting, and the run of two
            // is passed over.
            if (run - it == 1) {
                s.boundaryEdges.push_back(uint32_t(lo));
                s.boundaryEdges.push_back(*it);
            }
            it = run;
        }
    }
}

bool buildSurface(Surface3D& s, double spacing) {
    if (s.baseVertices.empty()) s.baseVertices = s.vertices;
    // A reference, so it shows the new points once baseVertices is rewritten near the end;
    // everything that needs the old ones has to come before that.
    const std::vector<double>& base = s.baseVertices;
    const size_t N = base.size() / 3;
    // Leaves out the vertices that the last build placed on break lines, as they are made anew
    // from the lines.
    size_t S = (s.breakStart < 0 || size_t(s.breakStart) > N) ? N : size_t(s.breakStart);
    if (S < 3) return false;

    BuildFrame f;
    surfaceFrame(s, f.origin, f.u, f.v, f.n);

    std::vector<Seg2d> outline;
    for (size_t k = 0; k + 1 < s.boundaryEdges.size(); k += 2) {
        uint32_t i = s.boundaryEdges[k], j = s.boundaryEdges[k + 1];
        if (i >= S || j >= S) continue;
        outline.push_back({planeCoords(f.origin, f.u, f.v, vertexAt(base, i)),
                           planeCoords(f.origin, f.u, f.v, vertexAt(base, j))});
    }
    if (outline.size() < 3) return false;
    SegmentBands bands;
    bands.build(outline);

    std::vector<glm::dvec3> cand3;
    cand3.reserve(S + s.unsnappedPositions.size() / 3);
    for (size_t i = 0; i < S; ++i) cand3.push_back(vertexAt(base, i));
    // Points snapped by the last build return at their original positions, so a line that has
    // moved or gone releases them. The list is then cleared and filled again by the snapping
    // below.
    for (size_t i = 0; i + 2 < s.unsnappedPositions.size(); i += 3)
        cand3.push_back(vertexAt(s.unsnappedPositions, i / 3));
    s.unsnappedPositions.clear();
    std::vector<glm::dvec2> cand2(cand3.size());
    for (size_t i = 0; i < cand3.size(); ++i) cand2[i] = planeCoords(f.origin, f.u, f.v, cand3[i]);

    double sp = s.gridSpacing > 1e-6 ? s.gridSpacing : std::max(spacing, 0.02);
    // The tolerances scale with the spacing: for sp = 2, nearDist is 0.5, crossTol 0.02 and cell
    // 0.1.
    double nearDist = std::max(0.25 * sp, 1e-9);
    double crossTol = std::max(0.01 * sp, 1e-6);
    double cell = std::max(0.05 * sp, 1e-4);

    std::vector<BreakLine2d> lines(breakLineCount(s));
    for (size_t k = 0; k < lines.size(); ++k) {
        lines[k].a3 = breakLineStart(s, k);
        lines[k].b3 = breakLineEnd(s, k);
        lines[k].a = planeCoords(f.origin, f.u, f.v, lines[k].a3);
        lines[k].b = planeCoords(f.origin, f.u, f.v, lines[k].b3);
    }
    std::vector<std::vector<double>> crossings(lines.size());
    // Reads the old triangles, which may use line vertices too, hence N and not S as the index
    // limit.
    previousMeshCrossings(s, base, N, lines, f, crossTol, crossings);

    std::vector<SnapRecord> snaps(cand3.size());
    if (s.breakSnap > 0.0 && !lines.empty())
        for (size_t i = 0; i < cand3.size(); ++i) {
            double t = 0.0;
            int32_t k = nearestBreakLine(lines, cand2[i], s.breakSnap, t);
            if (k < 0) continue;
            snaps[i] = {k, t};
            s.unsnappedPositions.insert(s.unsnappedPositions.end(), {cand3[i].x, cand3[i].y, cand3[i].z});
        }

    KeptPoints kept;
    kept.cell = cell;
    kept.byCell.reserve(2 * cand3.size() + 64);
    kept.p3.reserve(S + 64);
    kept.p2.reserve(S + 64);
    // Free points go in before any line vertex, so they fill indices 0 to K - 1 and win a cell
    // that a line vertex also falls into.
    for (size_t i = 0; i < cand3.size(); ++i)
        if (snaps[i].line < 0) kept.indexFor(cand3[i], cand2[i], nullptr);
    const size_t K = kept.p3.size();

    std::vector<std::pair<uint32_t, uint32_t>> constraints;
    for (size_t k = 0; k < lines.size(); ++k) {
        const BreakLine2d& l = lines[k];
        double len = glm::length(l.b3 - l.a3);
        if (!(len >= 1e-9)) continue;
        // Both ends are always proposed, so crossings within a cell of them are left out. A
        // snapped point adds only its parameter and thus takes the line's height instead of its
        // own.
        std::vector<double> params = {0.0, 1.0};
        for (double t : crossings[k])
            if (t > cell / len && t < 1.0 - cell / len) params.push_back(t);
        for (size_t i = 0; i < snaps.size(); ++i)
            if (snaps[i].line == int32_t(k)) params.push_back(std::clamp(snaps[i].t, 0.0, 1.0));
        std::vector<uint32_t> run;
        // Turns the vertices collected so far into constraint edges. It is also called where the
        // line leaves the outline, so that no edge bridges the gap.
        auto flush = [&]() {
            for (size_t r = 1; r < run.size(); ++r)
                if (run[r - 1] != run[r]) constraints.emplace_back(run[r - 1], run[r]);
            run.clear();
        };
        for (double t : breakParameters(std::move(params), len, cell, sp)) {
            glm::dvec3 q3 = l.a3 + t * (l.b3 - l.a3);
            glm::dvec2 q2 = planeCoords(f.origin, f.u, f.v, q3);
            // The distance test admits vertices on or just beyond the outline, where the parity
            // test alone could go either way.
            if (!bands.contains(q2) && !bands.near(q2, nearDist)) {
                flush();
                continue;
            }
            uint32_t idx = kept.indexFor(q3, q2, nullptr);
            if (run.empty() || run.back() != idx) run.push_back(idx);
        }
        flush();
    }
    if (kept.p3.size() < 3) return false;

    std::vector<uint32_t> tris = delaunay2d(kept.p2);
    // The triangulation knows only points, so the break line edges have to be put in afterwards.
    insertConstrainedEdges(tris, kept.p2, constraints);
    std::vector<double> heights(kept.p3.size());
    // Height is measured along the frame's normal, which need not be world z.
    for (size_t i = 0; i < kept.p3.size(); ++i) heights[i] = glm::dot(kept.p3[i] - f.origin, f.n);
    flipDiagonalsByHeight(tris, kept.p2, heights, constraints, 1e-6);

    std::vector<uint32_t> inside;
    inside.reserve(tris.size());
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        // The triangulation also fills notches and holes of the outline; testing the centre
        // removes those triangles.
        glm::dvec2 c = (kept.p2[tris[t]] + kept.p2[tris[t + 1]] + kept.p2[tris[t + 2]]) / 3.0;
        if (bands.contains(c)) inside.insert(inside.end(), {tris[t], tris[t + 1], tris[t + 2]});
    }
    if (inside.empty()) return false;

    s.triangles = std::move(inside);
    s.baseVertices.resize(kept.p3.size() * 3);
    for (size_t i = 0; i < kept.p3.size(); ++i) {
        s.baseVertices[3 * i] = kept.p3[i].x;
        s.baseVertices[3 * i + 1] = kept.p3[i].y;
        s.baseVertices[3 * i + 2] = kept.p3[i].z;
    }
    // K is the index of the first line vertex, which lets the next build tell generated points
    // from original ones.
    s.breakStart = lines.empty() ? -1 : int32_t(K);
    surfaceBoundaryEdges(s);
    smoothSurface(s, nullptr);
    return true;
}

}  // namespace tolm

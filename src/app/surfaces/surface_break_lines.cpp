// Break and boundary lines of one surface: finding, adding, splitting and following them.
#include "surfaces/surface_break_lines.h"

#include <algorithm>

#include <glm/geometric.hpp>

#include "surfaces/surface_build.h"

namespace tolm {

namespace {

// Compares squared lengths, hence 1e-6 for a distance of 1e-3.
bool breakEndsMatch(const glm::dvec3& p, const glm::dvec3& q) {
    glm::dvec3 d = p - q;
    return glm::dot(d, d) <= 1e-6;
}

// Segments are stored flat, six values each: k = 2 with end = 1 starts at 6 * 2 + 3 = 15.
glm::dvec3 breakSegEnd(const std::vector<double>& segs, size_t k, int end) {
    const size_t o = 6 * k + 3 * size_t(end);
    return {segs[o], segs[o + 1], segs[o + 2]};
}

void breakSetEnd(std::vector<double>& segs, size_t k, int end, const glm::dvec3& p) {
    const size_t o = 6 * k + 3 * size_t(end);
    segs[o] = p.x, segs[o + 1] = p.y, segs[o + 2] = p.z;
}

}  // namespace

// With duplicates the lowest index is returned. Callers use it as a segment number, so it has to
// be multiplied by six to reach the values.
int findBreakLine(const Surface3D& s, const glm::dvec3& a, const glm::dvec3& b) {
    for (size_t k = 0; k < s.breakLines.size() / 6; ++k) {
        glm::dvec3 p = breakSegEnd(s.breakLines, k, 0), q = breakSegEnd(s.breakLines, k, 1);
        if ((breakEndsMatch(p, a) && breakEndsMatch(q, b)) || (breakEndsMatch(p, b) && breakEndsMatch(q, a)))
            return int(k);
    }
    return -1;
}

int moveSurfacePointsOnSegment(Surface3D& s, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c,
                               const glm::dvec3& e) {
    // The base points are what buildSurface() works from, so the move is made there and not in
    // vertices.
    if (s.baseVertices.empty()) s.baseVertices = s.vertices;
    const size_t n = s.baseVertices.size() / 3;
    // Points from breakStart on were generated along break lines by the last build and are
    // generated again by the next one, so they are left alone. A negative breakStart means that
    // every point may move.
    const size_t m = (s.breakStart >= 0 && size_t(s.breakStart) <= n) ? size_t(s.breakStart) : n;
    const glm::dvec3 d = b - a;
    const double l2 = glm::dot(d, d);
    if (l2 < 1e-12) return 0;
    int moved = 0;
    for (size_t i = 0; i < m; ++i) {
        glm::dvec3 p(s.baseVertices[3 * i], s.baseVertices[3 * i + 1], s.baseVertices[3 * i + 2]);
        // The parameter of the nearest place on a-b. For a-b from (0,0,0) to (10,0,0), a vertex at
        // (2.5,0,0) has t = 0.25; with c-e from (0,0,0) to (10,4,0) it lands on (2.5,1,0).
        double t = std::clamp(glm::dot(p - a, d) / l2, 0.0, 1.0);
        glm::dvec3 off = p - (a + t * d);
        // The distance is taken in 3-D, so a vertex above or below the segment in height does not
        // count as lying on it.
        if (glm::dot(off, off) > 1e-6) continue;
        glm::dvec3 q = c + t * (e - c);
        s.baseVertices[3 * i] = q.x, s.baseVertices[3 * i + 1] = q.y, s.baseVertices[3 * i + 2] = q.z;
        ++moved;
    }
    return moved;
}

std::vector<int> linesOfSegments(const std::vector<LineSeg>& lines, const std::vector<double>& segments) {
    std::vector<int> found;
    const size_t ns = segments.size() / 6;
    for (size_t i = 0; i < lines.size(); ++i) {
        glm::dvec3 la(lines[i].a[0], lines[i].a[1], lines[i].a[2]), lb(lines[i].b[0], lines[i].b[1], lines[i].b[2]);
        for (size_t k = 0; k < ns; ++k) {
            glm::dvec3 p = breakSegEnd(segments, k, 0), q = breakSegEnd(segments, k, 1);
            if ((breakEndsMatch(p, la) && breakEndsMatch(q, lb)) || (breakEndsMatch(p, lb) && breakEndsMatch(q, la))) {
                found.push_back(int(i));
                // One match is enough, so a line is listed once even if several segments equal it.
                break;
            }
        }
    }
    return found;
}

int addSurfaceBreakLines(Surface3D& s, const std::vector<std::pair<glm::dvec3, glm::dvec3>>& segments,
                         double spacing) {
    // The copy covers the whole surface because a failing buildSurface() may already have changed
    // it, for instance by clearing unsnappedPositions.
    Surface3D before = s;
    int added = 0;
    for (const auto& [a, b] : segments) {
        // Segments added earlier in this loop are found too, so a repeat within the list is
        // skipped.
        if (findBreakLine(s, a, b) >= 0) continue;
        s.breakLines.insert(s.breakLines.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
        ++added;
    }
    if (added == 0) return 0;
    if (buildSurface(s, spacing)) return added;
    s = std::move(before);
    return 0;
}

bool splitSurfaceBreakLine(Surface3D& s, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p,
                           double spacing) {
    const int k = findBreakLine(s, a, b);
    if (k < 0) return false;
    // The caller may name the ends in either order; the stored order decides which half comes
    // first.
    const bool forward = breakEndsMatch(breakSegEnd(s.breakLines, size_t(k), 0), a);
    const glm::dvec3 first = forward ? a : b, second = forward ? b : a;
    s.breakLines.erase(s.breakLines.begin() + 6 * k, s.breakLines.begin() + 6 * k + 6);
    // When p falls on an end, the piece of no length is left out and a single segment remains.
    if (glm::length(p - first) >= 1e-9) s.breakLines.insert(s.breakLines.end(), {first.x, first.y, first.z, p.x, p.y, p.z});
    if (glm::length(second - p) >= 1e-9)
        s.breakLines.insert(s.breakLines.end(), {p.x, p.y, p.z, second.x, second.y, second.z});
    // Copied after the edit, so going back to it undoes the failed rebuild but not the split.
    Surface3D split = s;
    if (buildSurface(s, spacing)) return true;
    s = std::move(split);
    return false;
}

// Boundary lines are handled first and break lines second, each with a rebuild of its own. A
// failed boundary rebuild restores the surface and the break lines are still tried, so true means
// that at least one of the two rebuilds succeeded.
bool followMovedLines(Surface3D& s, const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to,
                      double spacing) {
    if (from.empty() || from.size() != to.size()) return false;
    bool changed = false;
    if (!s.boundaryLines.empty()) {
        Surface3D before = s;
        bool any = false;
        for (size_t k = 0; k < s.boundaryLines.size() / 6; ++k) {
            const glm::dvec3 a = breakSegEnd(s.boundaryLines, k, 0), b = breakSegEnd(s.boundaryLines, k, 1);
            // Matches are tested against the old ends a and b, so an end moved onto another entry
            // of from is not carried on a second time.
            glm::dvec3 a1 = a, b1 = b;
            bool hit = false;
            for (size_t m = 0; m < from.size(); ++m) {  // a later match overrides an earlier one
                if (breakEndsMatch(a, from[m])) a1 = to[m], hit = true;
                if (breakEndsMatch(b, from[m])) b1 = to[m], hit = true;
            }
            if (!hit) continue;
            // Must run while a and b still describe the old segment, since the points to drag are
            // found by lying on it.
            moveSurfacePointsOnSegment(s, a, b, a1, b1);
            breakSetEnd(s.boundaryLines, k, 0, a1);
            breakSetEnd(s.boundaryLines, k, 1, b1);
            any = true;
        }
        if (any) {
            s.vertices = s.baseVertices;
            if (buildSurface(s, spacing))
                changed = true;
            else
                s = std::move(before);
        }
    }
    if (s.breakLines.size() >= 6) {
        bool any = false;
        for (size_t k = 0; k < s.breakLines.size() / 6; ++k)
            for (int end = 0; end < 2; ++end) {
                const glm::dvec3 p = breakSegEnd(s.breakLines, k, end);
                for (size_t m = 0; m < from.size(); ++m)
                    if (breakEndsMatch(p, from[m])) {  // the first match wins
                        breakSetEnd(s.breakLines, k, end, to[m]);
                        any = true;
                        break;
                    }
            }
        if (any) {
            // Unlike the boundary copy, this one already holds the new ends: if the rebuild fails,
            // the break lines stay moved while the mesh remains as it was.
            Surface3D moved = s;
            if (buildSurface(s, spacing))
                changed = true;
            else
                s = std::move(moved);
        }
    }
    return changed;
}

}  // namespace tolm

// Coverage of a surface against its selection's footprint; see surface_coverage.h.
#include "surfaces/surface_coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>

namespace tolm {

namespace {

// The grids offered as advice: round values up to the largest the panel takes.
constexpr float kAdviceGrids[] = {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.4f, 0.5f, 0.6f,
                                  0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f};

bool coverageSample(const ResPoint& p) {
    return p.measured() && !p.topEdge;
}

std::vector<uint64_t> sortedUnique(std::vector<uint64_t> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The selected points' cells on the frame's grid at spacing c.
std::vector<uint64_t> pointCellsAt(const OctreePoint* points, size_t n, const uint8_t* selection, GridFrame f,
                                   float c) {
    f.s = c;
    std::vector<uint64_t> keys;
    for (size_t k = 0; k < n; ++k) {
        int32_t i, j;
        const OctreePoint& p = points[k];
        if (selection[k] && p.x == p.x && cellOf(f, {p.x, p.y, p.z}, i, j)) keys.push_back(cellKey(i, j));
    }
    return sortedUnique(std::move(keys));
}

}  // namespace

double gridMeshArea(const std::vector<uint64_t>& cells, double c) {
    auto has = [&](int64_t i, int64_t j) { return std::binary_search(cells.begin(), cells.end(), cellKey(i, j)); };
    size_t triangles = 0;
    for (uint64_t k : cells) {
        const int64_t i = cellKeyI(k), j = cellKeyJ(k);
        if (!has(i + 1, j + 1)) continue;
        triangles += has(i + 1, j) ? 1 : 0;
        triangles += has(i, j + 1) ? 1 : 0;
    }
    return double(triangles) * c * c * 0.5;
}

double selectionFootprint(const std::vector<ResPoint>& samples, float spacing) {
    std::vector<uint64_t> cells;
    cells.reserve(samples.size());
    for (const ResPoint& p : samples)
        if (coverageSample(p)) cells.push_back(cellKey(p.i, p.j));
    cells = sortedUnique(std::move(cells));
    double best = 0.0;
    for (int level = 0; level <= kFootprintLevels && cells.size() >= 3; ++level) {
        best = std::max(best, gridMeshArea(cells, double(spacing) * double(int64_t(1) << level)));
        // The next grid doubles the cell: floor halving of both cell numbers.
        for (uint64_t& k : cells) k = cellKey(int64_t(cellKeyI(k)) >> 1, int64_t(cellKeyJ(k)) >> 1);
        cells = sortedUnique(std::move(cells));
    }
    return best;
}

double surfacePlanArea(const Surface3D& s, const glm::dvec3& n) {
    const std::vector<double>& v = s.vertices;
    const size_t nv = v.size() / 3;
    double area = 0.0;
    for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
        const uint32_t a = s.triangles[t], b = s.triangles[t + 1], c = s.triangles[t + 2];
        if (a >= nv || b >= nv || c >= nv) continue;
        const glm::dvec3 pa(v[3 * a], v[3 * a + 1], v[3 * a + 2]);
        const glm::dvec3 pb(v[3 * b], v[3 * b + 1], v[3 * b + 2]);
        const glm::dvec3 pc(v[3 * c], v[3 * c + 1], v[3 * c + 2]);
        area += 0.5 * std::abs(glm::dot(glm::cross(pb - pa, pc - pa), n));
    }
    return area;
}

SurfaceCoverage surfaceCoverage(const std::vector<ResPoint>& samples, const GridFrame& frame, double covered) {
    SurfaceCoverage c;
    c.covered = covered;
    c.grid = frame.s;
    c.footprint = selectionFootprint(samples, frame.s);
    return c;
}

float coverageAdvice(const OctreePoint* points, size_t count, const uint8_t* selection, size_t selectionCount,
                     const GridFrame& frame, double footprint) {
    const size_t n = std::min(count, selectionCount);
    if (!points || !selection || !(footprint > 0.0)) return 0.0f;
    // Each grid loses its own margin at the selection's edge, so the grids are judged against the
    // best of them rather than against the footprint of another grid.
    // Past the grid that fills the cells, coarser ones only lose margin: two in a row that cover
    // no more end the search (each costs a pass over the points).
    std::vector<std::pair<float, double>> covers;
    double best = 0.0;
    int worse = 0;
    for (float g : kAdviceGrids) {
        if (g <= frame.s * 1.001f) continue;
        covers.push_back({g, gridMeshArea(pointCellsAt(points, n, selection, frame, g), double(g))});
        worse = covers.back().second > best ? 0 : worse + 1;
        best = std::max(best, covers.back().second);
        if (worse == 2) break;
    }
    for (const auto& [g, area] : covers)
        if (area >= kSurfaceCoverageAdvice * best && area >= kSurfaceCoverageWarn * footprint) return g;
    return 0.0f;
}

std::string surfaceCoverageNote(const SurfaceCoverage& c) {
    if (!c.partial()) return "";
    char buf[400];
    int n = std::snprintf(buf, sizeof buf,
                          "It covers only %.0f m2 of the selection's %.0f m2 (%.0f %%): its points lie farther "
                          "apart than the %.2f m grid, so most cells are empty and the surface is a scatter of "
                          "patches",
                          c.covered, c.footprint, 100.0 * c.covered / c.footprint, double(c.grid));
    if (n > 0 && size_t(n) < sizeof buf) {
        if (c.advice > 0.0f)
            std::snprintf(buf + n, sizeof buf - size_t(n), " -- set Grid spacing to %.2f m.", double(c.advice));
        else
            std::snprintf(buf + n, sizeof buf - size_t(n), ".");
    }
    return buf;
}

}  // namespace tolm

// Sphere range grid of the free-space test.
#include "registration/engines/sphere_grid.h"

#include <algorithm>
#include <cmath>

namespace tolm {

namespace spheregrid {

// Turns a cloud into a table of nearest ranges by direction from its origin, then measures how
// often another cloud's posed points fall in front of them. Building and lookup both go through
// cellOf, so they agree on the cell of a direction. buildSphereRangeGrid has to run first: it also
// sets centred, without which sphereGridViolation returns 0 at once. Empty cells hold 1e30, and
// the tests compare with 1e29 to tell them from real ranges.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Needs r above zero, which both callers check first. Negative azimuths are moved up a full turn:
// with 36 columns, -45 degrees becomes 315 and lands in column 31. The clamps keep rounding at the
// seam and the poles inside the grid.
void cellOf(const SphereRangeGrid& g, double x, double y, double z, double r, int& col, int& row) {
    double a = std::atan2(y, x);
    if (a < 0.0) a += kTwoPi;
    col = std::min(int(double(g.cols) / kTwoPi * a), g.cols - 1);
    col = std::max(col, 0);
    const double e = std::asin(std::clamp(z / r, -1.0, 1.0)) + kPi / 2.0;
    row = std::clamp(int(e * double(g.rows) / kPi), 0, g.rows - 1);
}

}  // namespace spheregrid

void buildSphereRangeGrid(SphereRangeGrid& grid, const std::vector<float>& points, double cellDeg) {
    grid.cellDeg = cellDeg;
    const double cd = cellDeg > 0.0 ? cellDeg : 1.0;
    // Capped before the conversion, since a tiny cell size would give a quotient too large for
    // int.
    grid.cols = std::max(16, int(std::min(360.0 / cd, 1e6)));
    grid.rows = std::max(8, int(std::min(180.0 / cd, 1e6)));
    grid.range.assign(size_t(grid.cols) * size_t(grid.rows), 1e30f);
    const size_t n = points.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const double x = points[i * 3], y = points[i * 3 + 1], z = points[i * 3 + 2];
        const double r = std::sqrt(x * x + y * y + z * z);
        // Written negated so that a NaN range is skipped too.
        if (!(r >= 0.05)) continue;
        int col, row;
        spheregrid::cellOf(grid, x, y, z, r, col, row);
        float& cell = grid.range[size_t(col) * size_t(grid.rows) + size_t(row)];
        cell = std::min(cell, float(r));
    }
    size_t seen = 0;
    for (float v : grid.range) seen += v < 1e29f;
    grid.centred = double(seen) / double(grid.range.size()) > 0.12;
}

float sphereGridRange(const SphereRangeGrid& grid, double x, double y, double z) {
    const double r = std::sqrt(x * x + y * y + z * z);
    if (!(r >= 1e-6) || grid.range.empty()) return 1e30f;
    int col, row;
    spheregrid::cellOf(grid, x, y, z, r, col, row);
    float best = 1e30f;
    for (int dc = -1; dc <= 1; ++dc) {
        int c = col + dc;
        // Azimuth wraps, so the first and last columns are neighbours; rows end at the poles and
        // are skipped beyond them.
        if (c < 0) c = grid.cols - 1;
        if (c >= grid.cols) c = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            const int rr = row + dr;
            if (rr < 0 || rr >= grid.rows) continue;
            best = std::min(best, grid.range[size_t(c) * size_t(grid.rows) + size_t(rr)]);
        }
    }
    return best;
}

double sphereGridViolation(const SphereRangeGrid& grid, const std::vector<float>& points, const RigidPose& pose,
                           double margin, int maxSamples) {
    const size_t n = points.size() / 3;
    if (!grid.centred || n == 0) return 0.0;
    const size_t step = std::max<size_t>(1, n / size_t(std::max(1, maxSamples)));
    size_t tested = 0, violating = 0;
    for (size_t i = 0; i < n; i += step) {
        double q[3];
        applyPose(pose, points[i * 3], points[i * 3 + 1], points[i * 3 + 2], q);
        const double x = float(q[0]), y = float(q[1]), z = float(q[2]);
        const double r = std::sqrt(x * x + y * y + z * z);
        if (!(r >= 0.25)) continue;
        const float seen = sphereGridRange(grid, x, y, z);
        // Directions where nothing was seen are no evidence either way, so they stay out of the
        // divisor.
        if (seen > 1e29f) continue;
        ++tested;
        // With 5.0 seen and a margin of 0.1, a point at 4.5 counts and one at 4.95 does not.
        if (double(seen) - margin > r) ++violating;
    }
    return tested ? double(violating) / double(tested) : 0.0;
}

}  // namespace tolm

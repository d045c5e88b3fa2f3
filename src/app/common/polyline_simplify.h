// The one Douglas-Peucker core: the plan boundary measures a vertex against the chord's line,
// the Edge Finder against the chord segment, and both keep the same flags otherwise. An
// explicit stack, so chains of any length are safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolm {

enum class ChordDistance { Line, Segment };

// keep[i] = 1 for the vertices kept of the open polyline (px(i), py(i)), i < n: both ends, and
// recursively the vertex farthest from the chord when more than tolerance from it (the first of
// equal ones). Fewer than 3 vertices keep all.
template <class GetX, class GetY, class Flag>
void douglasPeuckerKeep(size_t n, GetX px, GetY py, double tolerance, ChordDistance mode, std::vector<Flag>& keep) {
    keep.assign(n, Flag(0));
    if (n < 3) {
        std::fill(keep.begin(), keep.end(), Flag(1));
        return;
    }
    keep[0] = keep[n - 1] = Flag(1);
    const double tol2 = tolerance * tolerance;
    std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b <= a + 1) continue;
        const double ax = double(px(a)), ay = double(py(a));
        const double dx = double(px(b)) - ax, dy = double(py(b)) - ay;
        const double dd = dx * dx + dy * dy;
        double best = tol2;
        size_t bi = 0;
        for (size_t i = a + 1; i < b; ++i) {
            const double qx = double(px(i)) - ax, qy = double(py(i)) - ay;
            double m;
            if (dd < 1e-12) {
                m = qx * qx + qy * qy;
            } else if (mode == ChordDistance::Line) {
                const double c = qx * dy - qy * dx;
                m = c * c / dd;
            } else {
                const double t = std::clamp((qx * dx + qy * dy) / dd, 0.0, 1.0);
                const double ex = qx - t * dx, ey = qy - t * dy;
                m = ex * ex + ey * ey;
            }
            if (m > best) {
                best = m;
                bi = i;
            }
        }
        if (bi) {
            keep[bi] = Flag(1);
            stack.push_back({a, bi});
            stack.push_back({bi, b});
        }
    }
}

}  // namespace tolm

/*
 * Checks a line's coordinates and rescales the line from its fixed end a.
 */
#include "drawing/line_edit.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

bool lineFinite(const LineSeg& line) {
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(line.a[k]) || !std::isfinite(line.b[k])) return false;
    return true;
}

bool lineWithLength(const LineSeg& line, double length, LineSeg& out) {
    if (!std::isfinite(length) || !(length > 1e-6) || !lineFinite(line)) return false;
    const glm::dvec3 a(line.a[0], line.a[1], line.a[2]), b(line.b[0], line.b[1], line.b[2]);
    const double len = glm::length(b - a);
    if (!(len > 1e-9)) return false;
    // From (0,0,0) to (3,4,0), a length of 10 puts b at (6,8,0).
    const glm::dvec3 nb = a + (b - a) / len * length;
    // The new end is already computed, so out may be the same object as line.
    out = line;
    for (int k = 0; k < 3; ++k) out.b[k] = nb[k];
    return true;
}

}  // namespace tolm

// A synthetic scan written as LAS, for the tests that open clouds in the running program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudstore/las12_writer.h"
#include "gui/gui_harness.h"

namespace gui {

// One point of a synthetic scan: world position and 16-bit colour.
struct SynthPoint {
    double x, y, z;
    uint16_t red, green, blue;
};

// Writes the points as LAS with its offset at (east, north); the path, or empty on failure.
inline std::string writeLasPoints(const fs::path& path, const std::vector<SynthPoint>& points, double east,
                                  double north) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return {};
    tolm::Las12Header h;
    h.offset[0] = east;
    h.offset[1] = north;
    for (int a = 0; a < 3; ++a) {
        h.min[a] = 1e300;
        h.max[a] = -1e300;
    }
    for (const SynthPoint& q : points) {
        const double p[3] = {q.x, q.y, q.z};
        tolm::Las12Record r;
        tolm::lasStoredCoordinate(p[0], h.offset[0], h.scale[0], &r.x);
        tolm::lasStoredCoordinate(p[1], h.offset[1], h.scale[1], &r.y);
        tolm::lasStoredCoordinate(p[2], h.offset[2], h.scale[2], &r.z);
        r.red = q.red;
        r.green = q.green;
        r.blue = q.blue;
        w.add(r);
        for (int a = 0; a < 3; ++a) {
            h.min[a] = std::min(h.min[a], p[a]);
            h.max[a] = std::max(h.max[a], p[a]);
        }
    }
    return w.finish(h) ? path.string() : std::string();
}

// A synthetic scan: a gently curved patch of n x n points, 0.1 m apart, at (east, north).
inline std::string writeSyntheticLas(const fs::path& path, int n, double east, double north) {
    std::vector<SynthPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            pts.push_back({east + i * 0.1, north + j * 0.1, 100.0 + 0.5 * std::sin(i * 0.05) * std::cos(j * 0.07),
                           static_cast<uint16_t>(i * 500), static_cast<uint16_t>(j * 500), 30000});
    return writeLasPoints(path, pts, east, north);
}

}  // namespace gui

// A synthetic scan written as LAS, for the tests that open clouds in the running program.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "cloudstore/las12_writer.h"
#include "gui/gui_harness.h"

namespace gui {

// A synthetic scan: a gently curved patch of n x n points, 0.1 m apart, at (east, north).
inline std::string writeSyntheticLas(const fs::path& path, int n, double east, double north) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return {};
    tolm::Las12Header h;
    h.offset[0] = east;
    h.offset[1] = north;
    for (int a = 0; a < 3; ++a) {
        h.min[a] = 1e300;
        h.max[a] = -1e300;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double p[3] = {east + i * 0.1, north + j * 0.1,
                                 100.0 + 0.5 * std::sin(i * 0.05) * std::cos(j * 0.07)};
            tolm::Las12Record r;
            tolm::lasStoredCoordinate(p[0], h.offset[0], h.scale[0], &r.x);
            tolm::lasStoredCoordinate(p[1], h.offset[1], h.scale[1], &r.y);
            tolm::lasStoredCoordinate(p[2], h.offset[2], h.scale[2], &r.z);
            r.red = static_cast<uint16_t>(i * 500);
            r.green = static_cast<uint16_t>(j * 500);
            r.blue = 30000;
            w.add(r);
            for (int a = 0; a < 3; ++a) {
                h.min[a] = std::min(h.min[a], p[a]);
                h.max[a] = std::max(h.max[a], p[a]);
            }
        }
    return w.finish(h) ? path.string() : std::string();
}

}  // namespace gui

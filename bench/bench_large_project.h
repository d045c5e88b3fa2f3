// A surveyor's project at its usual bulk: a large drawing and one large 3D surface, for the
// project file and save benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "shell/vr_shared.h"

namespace bench_project {

// Builds the same drawing and surface on each call with the same counts, so timings can be
// compared between runs. The surface is a square grid of points 0.25 apart whose height waves
// along x around 100, and both parts replace what the project held.
inline void fillLargeProject(tolm::VrShared& s, size_t lines, size_t vertices) {
    std::vector<tolm::LineSeg> ls(lines);
    for (size_t i = 0; i < lines; ++i) {
        ls[i].a[0] = 512000.0 + static_cast<double>(i) * 0.013;
        ls[i].a[1] = 6170000.0 + static_cast<double>(i % 977) * 0.017;
        ls[i].b[2] = static_cast<double>(i % 31) * 0.1;
    }
    s.lines.replace(std::move(ls));
    tolm::Surface3D surf;
    // The count is rounded down to a square: 1000000 gives 1000 by 1000, while 1000 gives 31 by
    // 31, or 961 vertices.
    const size_t side = static_cast<size_t>(std::sqrt(static_cast<double>(vertices)));
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x) {
            surf.vertices.push_back(512000.0 + static_cast<double>(x) * 0.25);
            surf.vertices.push_back(6170000.0 + static_cast<double>(y) * 0.25);
            surf.vertices.push_back(std::sin(static_cast<double>(x) * 0.1) * 3.0 + 100.0);
        }
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            // Row-major index of the cell's first corner; each cell becomes two triangles sharing
            // an edge.
            uint32_t i = static_cast<uint32_t>(y * side + x);
            uint32_t s2 = static_cast<uint32_t>(side);
            surf.triangles.insert(surf.triangles.end(), {i, i + 1, i + s2, i + 1, i + s2 + 1, i + s2});
        }
    s.surfaces.replace({surf});
}

}  // namespace bench_project

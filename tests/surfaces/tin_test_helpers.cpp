#include "tin_test_helpers.h"

#include "surfaces/delaunay.h"
#include "surfaces/surface_build.h"

namespace tintest {

tolm::Surface3D gridSurface(int nx, int ny, double step, double slopeX, double z0) {
    tolm::Surface3D s;
    std::vector<glm::dvec2> p2;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            double x = i * step, y = j * step;
            s.vertices.insert(s.vertices.end(), {x, y, z0 + slopeX * x});
        }
    // The surface frame of a horizontal surface has u = -y, v = x.
    for (size_t i = 0; i < s.vertices.size() / 3; ++i)
        p2.push_back({-s.vertices[3 * i + 1], s.vertices[3 * i]});
    s.triangles = tolm::delaunay2d(p2);
    s.gridSpacing = step;
    tolm::surfaceBoundaryEdges(s);
    return s;
}

}  // namespace tintest

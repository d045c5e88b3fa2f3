// Loaded clouds made in memory from the synthetic generators' points, for the point jobs.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/common.hpp>

#include "cloudstore/las_reader.h"
#include "cloudstore/loaded_octree.h"
#include "synth/synth_point.h"

namespace edit_test {

// Float positions relative to the origin, classes kept, bounds of the finite points.
inline std::shared_ptr<tolm::LoadedOctree> cloudFromPts(const std::vector<tolm::Pt>& pts,
                                                        const glm::dvec3& origin = glm::dvec3(0.0)) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->origin = origin;
    c->points.reserve(pts.size());
    c->classes.reserve(pts.size());
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (const tolm::Pt& p : pts) {
        tolm::OctreePoint q;
        q.x = float(p.x - origin.x), q.y = float(p.y - origin.y), q.z = float(p.z - origin.z);
        q.r = uint8_t(p.r >> 8), q.g = uint8_t(p.g >> 8), q.b = uint8_t(p.b >> 8);
        c->points.push_back(q);
        c->classes.push_back(p.cls);
        lo = glm::min(lo, glm::vec3(q.x, q.y, q.z));
        hi = glm::max(hi, glm::vec3(q.x, q.y, q.z));
    }
    c->boundsMin = lo, c->boundsMax = hi, c->centre = (lo + hi) * 0.5f;
    c->totalPoints = pts.size();
    return c;
}

// Every point of a LAS file as a synthetic point (colours and class kept); empty when it
// cannot be read.
inline std::vector<tolm::Pt> readLasPts(const std::string& path) {
    std::vector<tolm::Pt> out;
    tolm::LasReader r;
    if (!r.open(path)) return out;
    std::vector<tolm::LasPoint> batch;
    while (r.readBatch(batch, 1 << 20) > 0)
        for (const tolm::LasPoint& p : batch) {
            tolm::Pt q;
            q.x = p.x, q.y = p.y, q.z = p.z;
            q.r = p.red, q.g = p.green, q.b = p.blue;
            q.cls = p.classification;
            out.push_back(q);
        }
    return out;
}

}  // namespace edit_test

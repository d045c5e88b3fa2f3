// A VR session's logic on a small cloud without a runtime or device: the shared state, the
// session state started on the cloud, and helpers that place the right cursor and set buttons.
#pragma once

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "vr/input/xr_input.h"
#include "vr/tools/xr_tools.h"

namespace vr_test {

// A cloud at a survey origin: a flat grid of points on z = 0 of 2 m x 2 m, 0.05 m apart.
inline std::shared_ptr<tolm::LoadedOctree> gridCloud(int n = 41, double step = 0.05) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->origin = glm::dvec3(500000.0, 4000000.0, 100.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tolm::OctreePoint p;
            p.x = float(-1.0 + step * i);
            p.y = float(-1.0 + step * j);
            p.z = 0.0f;
            c->points.push_back(p);
        }
    c->boundsMin = {-1.0f, -1.0f, -0.5f};
    c->boundsMax = {1.0f, 1.0f, 0.5f};
    return c;
}

struct Rig {
    tolm::VrShared shared;
    std::shared_ptr<tolm::LoadedOctree> cloud;
    tolm::XrSessionLogic st;

    explicit Rig(std::shared_ptr<tolm::LoadedOctree> c = gridCloud()) : cloud(std::move(c)) {
        shared.resetSettings();
        shared.pointFlags.items.assign(cloud->points.size(), 0);
        float d = glm::length(cloud->boundsMax - cloud->boundsMin);
        tolm::xrStartLogic(st, shared, *cloud, glm::mat4(1.0f), d, d);  // base scale 1
        st.worldScale = st.scaleTarget = 1.0f;
        st.poseValid[0] = st.poseValid[1] = true;
        st.selectionBufferExists = true;
    }
    // The right cursor in cloud-local metres.
    void cursor(const glm::vec3& p) { st.cursor[1] = p; }
    void place(const glm::vec3& p) {
        cursor(p);
        st.runCommand(shared, 1, 1);
    }
    glm::dvec3 world(const glm::vec3& p) const { return cloud->origin + glm::dvec3(p); }
    size_t lines() { return shared.lines.copy().size(); }
    tolm::LineSeg line(size_t i) { return shared.lines.copy().at(i); }
    void addLine(const glm::vec3& a, const glm::vec3& b) {
        tolm::LineSeg l;
        for (int k = 0; k < 3; ++k) l.a[k] = cloud->origin[k] + a[k], l.b[k] = cloud->origin[k] + b[k];
        shared.lines.edit([&](std::vector<tolm::LineSeg>& v) { v.push_back(l); });
    }
};

inline glm::vec3 localA(const Rig& r, const tolm::LineSeg& l) {
    return r.st.toLocal(l.a);
}
inline glm::vec3 localB(const Rig& r, const tolm::LineSeg& l) {
    return r.st.toLocal(l.b);
}

}  // namespace vr_test

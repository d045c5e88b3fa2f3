// A fixed camera for the drawing tests: 20 m above the origin looking straight down, world X to
// the right and world Y up on an 800 x 600 image; lines and faces set straight into the blocks.
#pragma once

#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "drawing/view_picks.h"
#include "shell/vr_shared.h"

namespace draw_test {

inline tolm::DrawView topView(glm::dvec3 origin = glm::dvec3(0.0), float height = 20.0f) {
    tolm::DrawView v;
    v.origin = origin;
    v.vm.width = 800;
    v.vm.height = 600;
    v.vm.model = glm::mat4(1.0f);
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(60.0f), 800.0f / 600.0f, 0.1f, 1000.0f);
    proj[1][1] *= -1.0f;  // pixel y down
    glm::mat4 view = glm::lookAtRH(glm::vec3(0, 0, height), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    v.vm.viewProj = proj * view;
    v.eye = glm::vec3(0, 0, height);
    return v;
}

inline tolm::LineSeg line(glm::dvec3 a, glm::dvec3 b, const char* layer = "") {
    tolm::LineSeg l;
    for (int k = 0; k < 3; ++k) {
        l.a[k] = a[k];
        l.b[k] = b[k];
    }
    tolm::setFixedText(l.layer, layer);
    return l;
}

inline void setLines(tolm::VrShared& s, std::vector<tolm::LineSeg> lines) {
    s.lines.replace(std::move(lines));
}

inline void addLayer(tolm::VrShared& s, const char* name, bool visible) {
    s.layers.edit([&](std::vector<tolm::Layer>& ls) {
        tolm::Layer l;
        tolm::setFixedText(l.name, name);
        l.visible = visible ? 1 : 0;
        ls.push_back(l);
    });
}

inline glm::vec2 px(const tolm::DrawView& v, glm::dvec3 w) {
    glm::vec2 p(-1.0f);
    tolm::projectWorld(v, w, &p);
    return p;
}

}  // namespace draw_test

// Placement of the point-name labels of a 3D view.
#include "shell/point_name_overlay.h"

namespace tolm {

// Fills one list across the clouds, so the cap counts labels of the whole view and an earlier
// cloud can use it up. Each label points at the name inside the caller's vector, which must
// outlive the result unchanged.
std::vector<PointNameLabel> placePointNames(const ViewMatrices& vm, const std::vector<NamedCloud>& clouds,
                                            size_t cap) {
    std::vector<PointNameLabel> out;
    const float w = float(vm.width), h = float(vm.height);
    for (const NamedCloud& c : clouds) {
        if (!c.names || !c.toFrame) continue;
        for (const CloudPointName& n : *c.names) {
            if (out.size() >= cap) return out;
            glm::vec2 px;
            if (!localToScreen(vm, c.toFrame(glm::dvec3(n.p[0], n.p[1], n.p[2])), &px)) continue;
            // Written as a negated inside test so that a NaN pixel, which fails every comparison,
            // is dropped too.
            if (!(px.x >= 0.0f && px.x <= w && px.y >= 0.0f && px.y <= h)) continue;
            out.push_back({px, &n.name, c.active});
        }
    }
    return out;
}

}  // namespace tolm

// Geometry and click rule of the control points' crosses in the 3D view.
#include "registration/adjust/cp_markers.h"

#include <glm/geometric.hpp>

namespace tolm {

std::vector<CpCross> cpCrosses(const std::vector<ControlPoint>& list, int selected, const glm::dvec3& origin,
                               const CpProject& project) {
    std::vector<CpCross> out;
    // Calling an empty std::function would throw.
    if (!project) return out;
    for (int i = 0; i < int(list.size()); ++i) {
        const ControlPoint& cp = list[size_t(i)];
        CpCross c;
        if (!cp.hasWorld || !project(cp.world - origin, &c.at)) continue;
        // The index refers to list, not to out, since skipped points make the two differ.
        c.index = i;
        c.half = cpCrossHalf(i == selected);
        out.push_back(c);
    }
    return out;
}

int cpCrossAtClick(const std::vector<CpCross>& crosses, const glm::vec2& mouse) {
    int best = -1;
    float nearest = 0.0f;
    for (const CpCross& c : crosses) {
        const float d = glm::length(c.at - mouse);
        // The reach is 9 px, or 11 px for the selected cross; the negated test also rejects a NaN
        // distance.
        if (!(d <= c.half + 2.0f)) continue;
        // On equal distances the earlier cross wins.
        if (best < 0 || d < nearest) nearest = d, best = c.index;
    }
    return best;
}

}  // namespace tolm

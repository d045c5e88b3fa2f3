/*
 * Adds, renames and steps saved work planes through savedPlanes.edit, so each change to the list
 * happens inside one callback that checks indices against the list as it is then. Section settings
 * come from separate shared values, and results leave the callbacks through captured locals.
 * Stepping picks one of three targets: a plane's own slab, the shared work-plane offset, or the
 * axis position.
 */
#include "drawing/saved_planes.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "common/text.h"
#include "drawing/drawing_types.h"
#include "shell/vr_shared.h"

namespace tolm {

// The name counts from one and the index from zero: the third plane is "Plane 3" at index 2.
int appendSavedPlane(VrShared& s, const glm::vec3& n, const glm::vec3& p, float roll) {
    int index = 0;
    const float thick = s.sectionThickness.load();
    s.savedPlanes.edit([&](std::vector<WorkPlane>& planes) {
        WorkPlane w;
        char name[48];
        std::snprintf(name, sizeof name, "Plane %zu", planes.size() + 1);
        setFixedText(w.name, name);
        for (int k = 0; k < 3; ++k) {
            w.n[k] = n[k];
            w.p[k] = p[k];
        }
        w.roll = roll;
        w.slabOn = 0;
        w.slabOffset = 0.0f;
        w.slabThick = thick;
        w.locked = 0;
        planes.push_back(w);
        index = int(planes.size()) - 1;
    });
    return index;
}

bool renameSavedPlane(VrShared& s, int i, const std::string& name) {
    // Cut before the list is opened, so an empty name is refused without an edit.
    const std::string cut = cutUtf8(name, kPlaneNameBytes);
    if (cut.empty()) return false;
    bool done = false;
    s.savedPlanes.edit([&](std::vector<WorkPlane>& planes) {
        if (i < 0 || size_t(i) >= planes.size() || planes[size_t(i)].locked) return;
        copyUtf8Field(planes[size_t(i)].name, sizeof(WorkPlane::name), cut);
        done = true;
    });
    return done;
}

void armActivePlaneSlab(VrShared& s, bool onlyWhenNoneCasts) {
    const float offset = s.sectionPlaneOffset.load(), thick = s.sectionThickness.load();
    s.savedPlanes.edit([&](std::vector<WorkPlane>& planes) {
        const int a = s.activeSavedPlane.load();
        if (a < 0 || size_t(a) >= planes.size()) return;
        if (onlyWhenNoneCasts)
            for (const WorkPlane& w : planes)
                if (w.slabOn) return;
        WorkPlane& w = planes[size_t(a)];
        // A slab that is already on keeps its own offset and thickness.
        if (w.slabOn) return;
        w.slabOn = 1;
        w.slabOffset = offset;
        w.slabThick = thick;
    });
}

std::string stepSectionSlab(VrShared& s, int direction, float axisRange) {
    if (!s.sectionEnabled.load()) return "Section slab is off (Section panel > Section slab).";
    const float step = float(direction) * s.sectionStep.load();
    char text[160];
    if (s.sectionRelPlane.load()) {
        bool moved = false;
        s.savedPlanes.edit([&](std::vector<WorkPlane>& planes) {
            const int a = s.activeSavedPlane.load();
            WorkPlane* w = nullptr;
            if (a >= 0 && size_t(a) < planes.size() && planes[size_t(a)].slabOn) w = &planes[size_t(a)];
            for (size_t i = 0; !w && i < planes.size(); ++i)
                if (planes[i].slabOn) w = &planes[i];
            // Leaves moved false, which sends the step to the shared offset below.
            if (!w) return;
            // An offset of 49.9 stepped by 0.25 stops at 50, not 50.15.
            w->slabOffset = std::clamp(w->slabOffset + step, -50.0f, 50.0f);
            std::snprintf(text, sizeof text, "Section slab on %s: %+.3f m along its normal", w->name,
                          double(w->slabOffset));
            moved = true;
        });
        if (!moved) {
            const float off = std::clamp(s.sectionPlaneOffset.load() + step, -50.0f, 50.0f);
            s.sectionPlaneOffset.store(off);
            std::snprintf(text, sizeof text, "Section slab: %+.3f m along the work plane's normal", double(off));
        }
        return text;
    }
    const int axis = std::clamp(int(s.sectionAxis.load()), 0, 2);
    // The inner max keeps the upper bound from falling below 0, as std::clamp needs its bounds in
    // order.
    const float pos = std::clamp(s.sectionPosM.load() + step, 0.0f, std::max(axisRange, 0.0f));
    s.sectionPosM.store(pos);
    std::snprintf(text, sizeof text, "Section slab: %.3f m up the %c axis", double(pos), "XYZ"[axis]);
    return text;
}

float sectionAxisRange(bool haveCloud, const glm::vec3& boundsMin, const glm::vec3& boundsMax, int axis) {
    if (!haveCloud) return 100.0f;
    // Clamped before it indexes the bounds. A cloud from 2 to 14.5 along the axis gives 12.5, and
    // a flat one still gives a range above zero.
    axis = std::clamp(axis, 0, 2);
    return std::max(boundsMax[axis] - boundsMin[axis], 0.01f);
}

}  // namespace tolm

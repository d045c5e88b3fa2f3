// Whether the view's tools may act: the active cloud can be edited, the first open cloud's
// origin, the active saved work plane is locked.
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "render/cloud_style.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"

namespace tolm {

// The view's copies of the active cloud's shown flag and of its layer's.
bool canEditActiveCloud(const AppServices& sv) {
    if (sv.activeCloud < 0 || sv.activeCloud >= int(sv.clouds.size())) return false;
    return sv.clouds[size_t(sv.activeCloud)].cloud && sv.viewCloudStyle.visible && !sv.activeLayerHidden;
}

bool firstCloudOrigin(const AppServices& sv, glm::dvec3* origin) {
    for (const CloudSlot& slot : sv.clouds) {
        if (!slot.cloud) continue;
        if (origin) *origin = slot.cloud->origin;
        return true;
    }
    return false;
}

bool activePlaneLocked(const AppServices& sv) {
    VrShared& shared = sv.shared;
    int32_t active = shared.activeSavedPlane.load();
    std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
    if (active < 0 || active >= int32_t(shared.savedPlanes.items.size())) return false;
    return shared.savedPlanes.items[size_t(active)].locked != 0;
}

}  // namespace tolm

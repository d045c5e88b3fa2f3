// Whether the view's tools may act: the active cloud can be edited, the first open cloud's
// origin, the active saved work plane is locked.
#include <mutex>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "shell/gui/app.h"

// The view's copies of the active cloud's shown flag and of its layer's.
bool App::canEditActiveCloud() {
    if (activeCloud < 0 || activeCloud >= int(clouds.size())) return false;
    return clouds[size_t(activeCloud)].cloud && viewCloudStyle.visible && !cloudList->activeLayerHidden;
}

bool App::firstCloudOrigin(glm::dvec3* origin) const {
    for (const CloudSlot& slot : clouds) {
        if (!slot.cloud) continue;
        if (origin) *origin = slot.cloud->origin;
        return true;
    }
    return false;
}

bool App::activePlaneLocked() {
    int32_t active = shared.activeSavedPlane.load();
    std::lock_guard<tolm::RankedMutex> g(shared.savedPlanes.mutex);
    if (active < 0 || active >= int32_t(shared.savedPlanes.items.size())) return false;
    return shared.savedPlanes.items[size_t(active)].locked != 0;
}

// The hooks through which the cloud store calls back into the application: the clouds that
// follow a moved cloud (its flagged bundle-mates and the other selected clouds) and the
// re-applied display filters, and the guided registration's steps.
#include "cloudstore/gui/cloud_list.h"
#include "shell/gui/app.h"

void App::installCallbacks() {
    cloudList->cloudFollowHook = [this](int slot, const glm::dmat4& delta, bool preview) {
        tolm::AppServices& s = services();
        tolm::followMovedCloud(*cloudList, s, slot, delta, preview);
    };
    cloudList->cloudRefilterHook = [this](int slot) { reapplyPointFilters(slot); };
    installGuidedSteps();
}

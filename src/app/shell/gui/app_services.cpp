// The App's shared services as the roles' interface code receives them: references to the
// App's own members, made afresh for each call (they are a handful of references).
#include "shell/gui/app_services.h"

#include "render/gui/spectator_view.h"
#include "shell/gui/app.h"
#include "shell/view_picking.h"

tolm::AppServices App::services() {
    return tolm::AppServices{shared,      view,        cloud,          cloudPath, clouds,   activeCloud,
                             selectedCloud, loader,    overlayRows,    projectName, projectPath,
                             projectDetails, liveCad, vrCopies,      vrRunning,
                             [this] { return hasCurrentCloud(); },
                             [this] { return activeCloudId(); },
                             [this] { createFaceFromSelectedLines(); }};
}

namespace tolm {

ViewMatrices viewMatrices(const SpectatorView& view) {
    ViewMatrices vm;
    vm.model = view.model;
    vm.viewProj = view.viewProj;
    vm.width = view.live.width;
    vm.height = view.live.height;
    return vm;
}

}  // namespace tolm

// The saved planes' requests, served once each on the GUI thread (the frame's request step).
#include "drawing/gui/plane_requests.h"

#include <algorithm>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_aids.h"
#include "drawing/guides.h"
#include "drawing/work_plane_tools.h"
#include "render/gui/spectator_view.h"

void tolm::serveSavedPlaneRequests(PlaneRequestsState& st, AppServices& sv) {
    auto& activatePlaneWatch = st.activatePlaneWatch;
    auto& deletePlaneWatch = st.deletePlaneWatch;
    auto& shared = sv.shared;
    auto& view = sv.view;
    auto& cloud = sv.cloud;
    if (activatePlaneWatch.take(shared.activatePlaneRequests))
        view.activateSavedPlane(shared, shared.activatePlaneIndex.load());
    if (deletePlaneWatch.take(shared.deletePlaneRequests)) {
        bool slabDropped = false;
        tolm::deleteSavedPlane(shared, shared.deletePlaneIndex.load(), &slabDropped);
        if (slabDropped) tolm::dropSlabOfDeletedPlane(shared);
    }
    // The VR viewer's plane from the selected lines (no message) and its guides from them.
    static tolm::RequestWatch planeFromLinesWatch, guidesCastWatch;
    if (planeFromLinesWatch.take(shared.planeFromLinesRequests)) {
        glm::vec3 c, n;
        if (tolm::fitPlaneToSelectedLines(shared, cloud->origin, c, n, nullptr)) {
            shared.activeSavedPlane.store(-1);  // the frame stores it as a new saved plane
            view.setWorkPlane(shared, c, n, false);
        }
    }
    if (guidesCastWatch.take(shared.guidesCastRequests)) {
        const tolm::GuideCloud gc{cloud->origin, cloud->boundsMin, cloud->boundsMax};
        tolm::castGuidesFromLines(shared, gc, std::clamp(int(shared.guideCastMode.load()), 0, 2),
                                  double(view.settings.guideDistance));
    }
}

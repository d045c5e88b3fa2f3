// A VR frame's logic in the order the frame loop needs it: tracking, locomotion, the cloud's
// GPU copy, the desktop's plane, recentering, hands and cursors, the world grab, snapping, the
// desktop's requests and inboxes, the tools, and the geometry the scene pass draws.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "vr/input/xr_input.h"
#include "vr/tools/xr_overlay_panels.h"
#include "vr/tools/xr_tools.h"

namespace tolm {

void xrStartLogic(XrSessionLogic& st, VrShared& shared, const LoadedOctree& cloud, const glm::mat4& cloudModel,
                  float diagonal, float initialSize) {
    st.cloud = &cloud;
    st.origin = cloud.origin;
    st.boundsMin = cloud.boundsMin;
    st.boundsMax = cloud.boundsMax;
    st.cloudModel = cloudModel;
    {
        // The desktop may move or hide points meanwhile: the grid reads them shared.
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        st.pointGrid.build(cloud.points, std::clamp(diagonal / 600.0f, 0.03f, 2.0f));
    }
    st.homePlacement = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.4f, -2.0f));
    st.baseScale = initialSize / diagonal;
    st.scaleMin = 0.1f * st.baseScale;
    st.scaleMax = 100.0f * st.baseScale;
    st.worldScale = st.scaleTarget = std::clamp(10.0f * st.baseScale, st.scaleMin, st.scaleMax);
    shared.scaleMin.exchange(st.scaleMin);
    shared.scaleMax.exchange(st.scaleMax);
    shared.worldScale.exchange(st.worldScale);
    st.selectionCapacity = uint32_t(std::min<size_t>(cloud.points.size(), kXrSelectionCap));
    st.selectionInBuffer.assign(cloud.points.size(), 0);
    // Reserved once (pages are taken as they fill), so a wide brush never waits for the
    // overlay's lists to be copied into bigger ones in the middle of a frame.
    st.selectionVertices.reserve(st.selectionCapacity);
    st.selectionIndices.reserve(st.selectionCapacity);
    {
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        if (shared.workPlaneOn.load()) {
            st.workPlanePoint = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
            const glm::vec3 n(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
            st.workPlaneLocked = glm::length(n) > 1e-6f;
            st.workPlaneNormal = st.workPlaneLocked ? glm::normalize(n) : glm::vec3(0, 0, 1);
        }
    }
    shared.planeLocked.exchange(st.workPlaneLocked);
    xrStartRequests(st, shared);
}

bool xrLogicFrame(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in, const std::function<void()>& upload,
                  XrOverlayState* overlay) {
    st.now = in.displayTime;
    st.markers.clear();
    st.markerPulse = 1.0f + 0.22f * std::sin(9.0f * float(st.now));
    if (!xrTrackViews(st, shared, in)) return false;
    // Uses of the sticks before flying: the guide, the reach and the brush size.
    st.placeGuide(shared);
    if (overlay) xrRadialFrame(st, *overlay, shared);
    st.updateReach(shared);
    st.brushSizeStep(shared);
    xrLocomotion(st, shared);
    if (upload) upload();
    st.updateSelectionOverlay(shared);
    st.workPlaneFromDesktop(shared);
    xrRecenterAndScale(st, shared);
    xrHandPoses(st, shared, in);
    xrStickClicks(st, shared);
    st.snapCursor(shared);
    // The desktop's requests and records land before this frame's own steps.
    xrServeEarlyRequests(st, shared);
    xrNavigationRequests(st, shared);
    xrServeInboxes(st, shared);
    xrSelectionFromDesktop(st, shared);
    if (overlay) {
        xrHudPointerFrame(st, *overlay, shared);
        xrMenuPanelFrame(st, *overlay, shared);
    }
    st.dispatchButtons(shared);
    st.pointSelectStep(shared);
    st.lineDragStep(shared);
    st.surfacePointStep(shared);
    st.handleMarkers(shared);
    xrSelectionToDesktop(st, shared);
    shared.placedPointCount.exchange(int32_t(st.placedPoints.size()));
    xrPublishNavigation(st, shared);
    st.buildGuideVertices(shared);
    st.buildLineGeometry(shared);
    st.buildMeshGeometry(shared);
    if (overlay) xrBuildOverlayPanels(st, *overlay, shared);
    st.rightTriggerWasDown = st.rightTriggerDown;
    return true;
}

}  // namespace tolm

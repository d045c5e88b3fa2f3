// The Edge Finder's place in the VR frame: on the session's work plane, the steps read the cloud
// shared (the desktop may move or hide points meanwhile) and their toasts become the session's
// toast.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

static_assert(sizeof(OctreePoint) == sizeof(PointVertex), "the steps read octree points as point vertices");

void xrServeEdgeFinder(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud) {
    // The Edge Finder works on the session's one work plane (PLAN, three picks, the desktop's
    // plane), and its refit moves that plane; a copy of its own went stale after the start and
    // overwrote the published lock.
    st.edge.workPlaneLocked = st.workPlaneLocked;
    st.edge.workPlanePoint = st.workPlanePoint;
    st.edge.workPlaneNormal = st.workPlaneNormal;
    if (st.edgeRefinePending) st.edge.edgeRefinePending = true, st.edgeRefinePending = false;
    {
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        const EdgeCloud points{reinterpret_cast<const PointVertex*>(cloud.points.data()), cloud.points.size()};
        // Lines reach the drawing through the session's own line adding: on the active layer,
        // as one VR undo step, segments with a non-finite end left out.
        const EdgeCommitFn commit = [&](const std::vector<Seg3f>& segments) {
            size_t added = 0;
            for (const Seg3f& sg : segments)
                added += std::isfinite(sg.a.x) && std::isfinite(sg.a.y) && std::isfinite(sg.a.z) &&
                         std::isfinite(sg.b.x) && std::isfinite(sg.b.y) && std::isfinite(sg.b.z);
            st.addSegmentsAsLines(shared, segments);
            return added;
        };
        edgeServeFrame(st.edge, st.edgeWatch, shared, points, commit);
    }
    if (st.workPlaneLocked) {
        st.workPlanePoint = st.edge.workPlanePoint;
        st.workPlaneNormal = st.edge.workPlaneNormal;
    }
    shared.planeLocked.exchange(st.workPlaneLocked);
    if (st.edge.toastSerial != st.edgeToastSeen) {
        st.edgeToastSeen = st.edge.toastSerial;
        st.showToast(st.edge.toast, 2.4);
        std::printf("[edge] %s\n", st.edge.toast.c_str());
    }
}

}  // namespace tolm

// The Edge Finder's place in the VR frame: the steps read the cloud shared (the desktop may move
// or hide points meanwhile) and their toasts become the session's toast.
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "cloudstore/loaded_octree.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

static_assert(sizeof(OctreePoint) == sizeof(PointVertex), "the steps read octree points as point vertices");

void xrServeEdgeFinder(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud) {
    {
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        const EdgeCloud points{reinterpret_cast<const PointVertex*>(cloud.points.data()), cloud.points.size()};
        // Lines reach the drawing from the session through its line-adding operation with one
        // undo step; until the session has it, nothing is committed and the step says so.
        edgeServeFrame(st.edge, st.edgeWatch, shared, points, EdgeCommitFn{});
    }
    shared.planeLocked.exchange(st.edge.workPlaneLocked);
    if (st.edge.toastSerial != st.edgeToastSeen) {
        st.edgeToastSeen = st.edge.toastSerial;
        st.showToast(st.edge.toast, 2.4);
        std::printf("[edge] %s\n", st.edge.toast.c_str());
    }
}

}  // namespace tolm

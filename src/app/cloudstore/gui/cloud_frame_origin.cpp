// Moving the common frame origin: every open cloud is re-expressed about the new origin and
// keeps its world position (one cloud may ride along), and the saved and live work planes
// follow. Refused while VR runs: the VR thread draws from the same float frame.
#include <cstdio>
#include <cstring>
#include <mutex>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/frame_origin.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"
#include "shell/vr_shared.h"

bool tolm::shiftFrameOrigin(CloudListState& st, AppServices& sv, const double delta[3], int keep) {
    auto& viewTransformStashedPoints = st.viewTransformStashedPoints;
    auto& viewShiftStashedPoints = st.viewShiftStashedPoints;
    auto& viewSetLiveWorkPlane = st.viewSetLiveWorkPlane;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    auto& activeCloud = sv.activeCloud;
    if (shared.running.load()) return false;
    const glm::dvec3 d(delta[0], delta[1], delta[2]);
    const glm::dmat4 back = glm::translate(glm::dmat4(1.0), -d);
    for (size_t i = 0; i < clouds.size(); ++i) {
        CloudSlot& s = clouds[i];
        if (!s.cloud) continue;
        tolm::LoadedOctree& c = *s.cloud;
        if (static_cast<int>(i) == keep) {
            // Its floats stay, so it moves by delta in the world together with the frame.
            std::unique_lock<std::shared_mutex> lock(c.positionsLock.mutex);
            c.origin += d;
            continue;
        }
        tolm::shiftCloudFrame(c, d);
        s.transform = back * s.transform;
        s.pose.tx -= d.x;
        s.pose.ty -= d.y;
        s.pose.tz -= d.z;
        if (static_cast<int>(i) == activeCloud) {
            viewTransformStashedPoints(back);
            tolm::viewPointsChanged(sv, &c);
        } else {
            viewShiftStashedPoints(s.id, -d);
            tolm::viewReleaseCloud(st, sv, &c);
        }
    }
    tolm::syncCloudDrawList(st, sv);
    for (const CloudSlot& s : clouds)
        if (s.cloud) {
            std::fprintf(stderr, "[cloud] frame origin moved to %.3f %.3f %.3f\n", s.cloud->origin.x,
                         s.cloud->origin.y, s.cloud->origin.z);
            break;
        }
    {
        std::lock_guard<tolm::RankedMutex> g(shared.savedPlanes.mutex);
        for (tolm::WorkPlane& w : shared.savedPlanes.items) {
            if (w.locked && std::strcmp(w.name, "ORIGIN") == 0) continue;  // marks the new origin
            for (int k = 0; k < 3; ++k) w.p[k] = tolm::shiftedCoordinate(w.p[k], d[k]);
        }
    }
    shared.savedPlanes.revision.fetch_add(1);
    if (shared.workPlaneOn.load()) {
        float p[3], n[3];
        {
            std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
            for (int k = 0; k < 3; ++k) {
                shared.workPlane.p[k] = tolm::shiftedCoordinate(shared.workPlane.p[k], d[k]);
                p[k] = shared.workPlane.p[k];
                n[k] = shared.workPlane.n[k];
            }
        }
        shared.workPlaneRevision.fetch_add(1);
        viewSetLiveWorkPlane(p, n);
    }
    return true;
}

// What the 3D view's camera does for the cloud list: the camera the gestures see, frame a box,
// re-frame on the next frame, aim at a world point, follow a shifted frame origin.
#include <algorithm>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "render/view_camera.h"
#include "shell/gui/app_services.h"
#include "shell/gui/view_steps.h"
#include "shell/view_picking.h"

namespace tolm {

GestureCamera gestureCamera(const SpectatorView& view) {
    GestureCamera g;
    const ViewCamera& cam = view.live.camera;
    g.model = view.model;
    g.projView = view.viewProj;
    g.eye = view.eye;
    g.width = float(std::max(view.live.width, 1));
    g.height = float(std::max(view.live.height, 1));
    g.orbitDistance = cam.distance;
    g.yaw = cam.yaw;
    g.pitch = cam.pitch;
    return g;
}

// Every placed camera of every open window keeps looking at the same place when the view frame
// moves by d.
void viewShiftCameras(SpectatorView& view, float dx, float dy, float dz) {
    glm::vec3 d(dx, dy, dz);
    for (int k = 0; k < 4; ++k) {
        if (!view.windowShown[k]) continue;
        ViewCamera& cam = k == view.activeSlot ? view.live.camera : view.slots[k].camera;
        if (!cam.framed) continue;
        cam.target += d;
        cam.eye += d;
    }
}

void viewFrameBox(const AppServices& sv, const glm::vec3& lo, const glm::vec3& hi) {
    frameBox(sv.view.live.camera, currentViewModel(sv), lo, hi);
}

void viewClearCameraSet(SpectatorView& view) {
    view.live.camera.framed = false;
}

void viewSetOrbitTarget(const AppServices& sv, const glm::dvec3& world) {
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!cloud) return;
    glm::vec3 centre = (cloud->boundsMin + cloud->boundsMax) * 0.5f;
    sv.view.live.camera.target = orbitTargetFromWorld(world, cloud->origin, centre);
    sv.view.live.camera.framed = true;
}

}  // namespace tolm

// What the 3D view's camera does for the cloud list: the camera the gestures see, frame a box,
// re-frame on the next frame, aim at a world point, follow a shifted frame origin; and moving
// the active cloud for the cloud drag.
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "render/view_camera.h"
#include "shell/view_picking.h"
#include "shell/gui/app.h"

tolm::GestureCamera App::gestureCamera() const {
    tolm::GestureCamera g;
    const tolm::ViewCamera& cam = view.live.camera;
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
void App::viewShiftCameras(float dx, float dy, float dz) {
    glm::vec3 d(dx, dy, dz);
    for (int k = 0; k < 4; ++k) {
        if (!view.windowShown[k]) continue;
        tolm::ViewCamera& cam = k == view.activeSlot ? view.live.camera : view.slots[k].camera;
        if (!cam.framed) continue;
        cam.target += d;
        cam.eye += d;
    }
}

void App::viewFrameBox(const glm::vec3& lo, const glm::vec3& hi) {
    tolm::frameBox(view.live.camera, currentViewModel(), lo, hi);
}

void App::viewClearCameraSet() {
    view.live.camera.framed = false;
}

void App::viewSetOrbitTarget(const glm::dvec3& world) {
    if (!cloud) return;
    glm::vec3 centre = (cloud->boundsMin + cloud->boundsMax) * 0.5f;
    view.live.camera.target = tolm::orbitTargetFromWorld(world, cloud->origin, centre);
    view.live.camera.framed = true;
}

// The drag moves the cloud as it goes and once more when it ends; clouds that follow it move too.
void App::applyCloudDragMove(int slot, bool live) {
    cloudList->followBundles = cloudList->followSelection = true;
    retransformCloud(slot, live);
    cloudList->followBundles = cloudList->followSelection = false;
}

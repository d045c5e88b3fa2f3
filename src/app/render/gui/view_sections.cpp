// The section slabs of a 3D view and the bridge of its settings to the shared block.
#include <imgui.h>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

using namespace tolm;

const std::vector<SectionSlab>& SpectatorView::cachedSectionSlabs(VrShared& shared) {
    // The tolm:: prefix is needed: inside the class the plain name finds this member and hides the
    // free function.
    return tolm::cachedSectionSlabs(sectionCache_, shared, guiFrame());
}

// The answer depends on the window that is live, through its sectionChip, so switch windows before
// asking on behalf of another one.
std::vector<SectionSlab> SpectatorView::sectionSlabs(VrShared& shared, const LoadedOctree& cloud) {
    return viewSectionSlabs(sectionCache_, shared, live.sectionChip, &cloud.boundsMin.x, guiFrame());
}

// Combines the section filter with the cuts of the frame itself. A cloud not shown in this view
// returns early with hideAll set, and the frame cuts are left out because no point can pass
// anyway.
SectionFilter SpectatorView::shownPointFilter(VrShared& shared, const LoadedOctree& cloud) {
    SectionFilter f = viewSectionFilter(sectionCache_, shared, live.sectionChip, &cloud.boundsMin.x, guiFrame());
    if (!cloudShownHere(&cloud)) {
        f.hideAll = true;
        return f;
    }
    // The cuts are made in view space, so the matrix takes the cloud's own coordinates through its
    // draw model and then the view.
    addFrameCuts(f, viewMatrix * cloudDrawModel(model, &cloud), depthClip, nearPlane, followCube);
    return f;
}

// The current cloud is asked first, because its visibility comes from currentCloudShown and not
// from the draw list. A null cloud counts as not shown.
bool SpectatorView::cloudShownHere(const LoadedOctree* cloud) const {
    if (!cloud) return false;
    if (cloud == currentCloud) return currentCloudShown();
    for (const CloudDraw& d : otherClouds)
        if (d.cloud == cloud) return d.visible;
    // Outside the draw list: the current cloud before its first frame as current (a cloud the
    // list leaves out as hidden is never offered to a pick by its callers).
    return currentCloudShown();
}

std::vector<SectionSlab> SpectatorView::pointSectionSlabs(VrShared& shared, const LoadedOctree& cloud) {
    return viewPointSectionSlabs(sectionCache_, shared, live.sectionChip, &cloud.boundsMin.x, guiFrame());
}

bool SpectatorView::clipPolygonToSections(VrShared& shared, const LoadedOctree& cloud,
                                          const std::vector<glm::dvec3>& ring) {
    return viewClipPolygonToSections(sectionCache_, shared, live.sectionChip, &cloud.boundsMin.x,
                                     cloud.origin, ring, guiFrame());
}

void SpectatorView::publishSettings(VrShared& shared) const {
    UiScales ui = uiScales;
    // The live font scale belongs to ImGui, so it wins over the stored one. Without a context, as
    // when no GUI runs, GetIO must not be called and the stored value is published.
    if (ImGui::GetCurrentContext()) {
        ui.fontScale = ImGui::GetIO().FontGlobalScale;
    }
    ViewCameraValues cam;
    cam.yaw = live.camera.yaw;
    cam.pitch = live.camera.pitch;
    cam.distance = live.camera.distance;
    cam.roll = live.camera.roll;
    cam.target = live.camera.target;
    publishViewSettings(settings, ui, cam, shared);
}

// The counterpart of publishSettings for settings and scales only: the camera is published but not
// read back. The font scale must be handed to ImGui after the pull, or the next publish would send
// the old one out again.
void SpectatorView::pullSettings(const VrShared& shared) {
    pullViewSettings(settings, uiScales, shared);
    if (ImGui::GetCurrentContext()) {
        ImGui::GetIO().FontGlobalScale = uiScales.fontScale;
    }
}

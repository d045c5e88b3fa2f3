// Work planes from the cloud's points (the auto-plane click: fit, refine, select the slab's
// island) and the instant section (a vertical plane and slab through a line clicked in a top
// view, shown in a free extra window).
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>

#include "drawing/drawing_types.h"
#include "edit/instant_section.h"
#include "edit/plane_fit.h"
#include "edit/point_selection.h"
#include "render/gui/spectator_view.h"
#include "render/view_camera.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

bool SpectatorView::setWorkPlane(VrShared& shared, const glm::vec3& point, const glm::vec3& normal, bool asGiven) {
    const bool wasOn = shared.workPlaneOn.load();
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        glm::vec3 n = normal;
        if (!asGiven) {
            bool resetRoll = false;
            n = tolm::orientWorkPlaneNormal(normal, wasOn,
                                            glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]),
                                            &resetRoll);
            if (resetRoll) shared.workPlane.roll = 0.0f;
        }
        for (int k = 0; k < 3; ++k) {
            shared.workPlane.n[k] = shared.workPlane.handN[k] = n[k];
            shared.workPlane.p[k] = shared.workPlane.handP[k] = point[k];
        }
    }
    shared.workPlaneOn.store(true);
    if (shared.running.load()) shared.workPlaneHandovers.fetch_add(1);
    shared.workPlaneRevision.fetch_add(1);
    return wasOn;
}

void SpectatorView::selectSlabIsland(VrShared& shared, const LoadedOctree& cloud, glm::vec3 normal,
                                     const glm::vec3& centre, float cellSize, float slabThickness, int combineMode,
                                     float ignoredEdge) {
    std::vector<uint32_t> island;
    {
        std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
        if (!tolm::slabIsland(cloud.points, normal, centre, cellSize, slabThickness, ignoredEdge, island)) return;
    }
    const int mode = combineMode == 0 ? tolm::SelectReplace : combineMode == 2 ? tolm::SelectSubtract : tolm::SelectAdd;
    tolm::applyIndexSelection(shared, cloud.points.size(), island, mode);
}

void SpectatorView::matchPlaneAtPoint(VrShared& shared, const LoadedOctree& cloud, const glm::vec3& clicked,
                                      int combineMode) {
    const float r = std::max(shared.planeSampleRadius.load(), 0.02f);
    std::vector<glm::vec3> near, wide;
    glm::vec3 c, n;
    {
        std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
        const tolm::PointGrid& grid = gridCache.update(cloud);
        grid.pointsInRadius(clicked, r, near, tolm::kGridQueryMax);
        if (!tolm::fitPlane(near, c, n)) return;
        grid.pointsInRadius(clicked, 3 * r, wide, tolm::kGridQueryMax);
    }
    glm::vec3 centre = clicked - n * glm::dot(clicked - c, n);
    tolm::refinePlaneToPoints(wide, centre, n, r);  // on failure the first fit stands
    shared.activeSavedPlane.store(-1);               // the fit becomes a new saved plane
    setWorkPlane(shared, centre, n, false);
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
    }
    selectSlabIsland(shared, cloud, n, centre, settings.autoPlaneCell, std::max(shared.sectionThickness.load(), 0.01f),
                     combineMode, settings.autoPlaneEdge * 0.01f);
}

void SpectatorView::startInstantSection(VrShared& shared) {
    settings.viewsRelativeToPlane = false;
    tolm::setOrthographic(settings, true);
    tolm::lookAlong(live.camera, glm::vec3(0, 1, 0), nullptr);
    pointTool.disarm();
    settings.autoPlaneArmed = false;
    instantSectionState = 1;
    shared.setStatus("Instant section: click the section line's FIRST point in the top view (Esc cancels).");
}

void SpectatorView::instantSection(VrShared& shared, const LoadedOctree& cloud, const glm::vec3& a,
                                   const glm::vec3& b) {
    const tolm::InstantSectionGeometry g = tolm::instantSectionGeometry(a, b, cloudDrawModel(model, &cloud));
    if (!g.ok) {
        shared.setStatus(
            "Instant section: the two points are on top of each other -- click the second point further away (Esc "
            "cancels).");
        return;
    }
    setWorkPlane(shared, g.centre, g.normal, false);
    const float thickness = shared.sectionThickness.load();
    std::string name;
    int index = 0;
    shared.savedPlanes.edit([&](std::vector<tolm::WorkPlane>& planes) {
        tolm::WorkPlane w;
        std::snprintf(w.name, sizeof w.name, "Section %d", int(planes.size()) + 1);
        for (int k = 0; k < 3; ++k) w.n[k] = g.normal[k], w.p[k] = g.centre[k];
        w.slabOn = 1;
        w.slabThick = thickness;
        planes.push_back(w);
        index = int(planes.size()) - 1;
        name = w.name;
    });
    shared.activeSavedPlane.store(index);
    shared.sectionRelPlane.store(true);
    shared.sectionEnabled.store(true);
    settings.viewsRelativeToPlane = true;
    int k = 1;
    while (k < 4 && windowShown[k]) ++k;
    instantSectionState = 0;
    if (k >= 4) {
        shared.setStatus(
            "Instant section: plane + slab created, but all extra 3D views are in use -- close one (or work in the "
            "main view).");
        return;
    }
    windowShown[k] = true;
    Targets& t = k == activeSlot ? live : slots[k];
    t.camera.target = g.mid;
    t.camera.yaw = g.yaw;
    t.camera.pitch = 0.0f;
    t.camera.distance = g.distance;
    t.camera.framed = true;
    t.ortho = true;
    t.viewProj = viewProj;
    t.model = model;
    t.sectionChip = true;
    live.sectionChip = false;
    char status[256];
    std::snprintf(status, sizeof status,
                  "Instant section: '%s' created (%.1f m line, slab %.2f m thick). The new window shows the slab; the "
                  "main view shows the whole cloud (SECT chip toggles it per view).",
                  name.c_str(), double(g.length), double(thickness));
    shared.setStatus(status);
}

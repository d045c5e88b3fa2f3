// Work planes from the cloud's points (the plane-sample click of the context menu's "Match
// ... work plane here" items; the auto-plane click: fit, refine, select the slab's island), the
// sample highlight of the points the sample would fit, and the instant section (a vertical plane and slab through a line clicked in a top
// view, shown in a free extra window).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "drawing/drawing_types.h"
#include "edit/instant_section.h"
#include "edit/plane_fit.h"
#include "edit/point_selection.h"
#include "render/gui/gpu_objects.h"
#include "render/gui/spectator_view.h"
#include "render/view_camera.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

// Turns clicks on the cloud into the shared work plane. Two routes fit it to nearby points, read
// under the cloud's shared positions lock, and a third builds a vertical plane through a clicked
// line; they all end in setWorkPlane, which writes the plane under its mutex, switches it on and
// bumps the revision. The fits reset the active saved plane to -1 before that call, while the
// section appends its own saved plane afterwards and makes it active. Arming the sample or the
// section switches off the auto-plane click and the point tool.
bool SpectatorView::setWorkPlane(VrShared& shared, const glm::vec3& point, const glm::vec3& normal, bool asGiven) {
    const bool wasOn = shared.workPlaneOn.load();
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        glm::vec3 n = normal;
        // With asGiven the normal is taken as it stands and the roll stays. Otherwise the helper
        // compares it with the previous normal, which must still be unwritten here, and decides
        // whether the roll starts again from zero.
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
    // Switched on only after the numbers are in place, so a reader that sees the flag turn on and
    // then takes the mutex finds this plane.
    shared.workPlaneOn.store(true);
    if (shared.running.load()) shared.workPlaneHandovers.fetch_add(1);
    shared.workPlaneRevision.fetch_add(1);
    return wasOn;
}

// The lock covers only the search; the selection is applied after its release. When no island is
// found the current selection stays, even in replace mode.
void SpectatorView::selectSlabIsland(VrShared& shared, const LoadedOctree& cloud, glm::vec3 normal,
                                     const glm::vec3& centre, float cellSize, float slabThickness, int combineMode,
                                     float ignoredEdge) {
    std::vector<uint32_t> island;
    {
        std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
        if (!tolm::slabIsland(cloud.points, normal, centre, cellSize, slabThickness, ignoredEdge, island)) return;
    }
    // 0 replaces, 2 subtracts, and every other value adds.
    const int mode = combineMode == 0 ? tolm::SelectReplace : combineMode == 2 ? tolm::SelectSubtract : tolm::SelectAdd;
    tolm::applyIndexSelection(shared, cloud.points.size(), island, mode);
}

// Points within r of the click give a first plane, and points within 3r refine it: at the smallest
// r of 0.02 the second query reaches 0.06. A failed first fit returns before any shared state has
// changed.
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
    // Drops the click along the normal onto the fitted plane, so the centre lies at the click and
    // not at c. With n = (0, 0, 1), c.z = 2 and a click at z = 2.1 the centre gets z = 2.
    glm::vec3 centre = clicked - n * glm::dot(clicked - c, n);
    tolm::refinePlaneToPoints(wide, centre, n, r);  // on failure the first fit stands
    shared.activeSavedPlane.store(-1);               // the fit becomes a new saved plane
    setWorkPlane(shared, centre, n, false);
    {
        // setWorkPlane may have changed the normal, so the island search uses the one that was
        // stored.
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
    }
    selectSlabIsland(shared, cloud, n, centre, settings.autoPlaneCell, std::max(shared.sectionThickness.load(), 0.01f),
                     combineMode, settings.autoPlaneEdge * 0.01f);
}

// Centre and radius start afresh with each arming, so an earlier sample's radius does not carry
// over. The mode arrives as a plain int and is clamped to the known range.
void SpectatorView::armPlaneSample(const glm::vec3& at, int mode) {
    planeSampleArmed = true;
    sampleCentre = at;
    sampleRadius = 0.3f;
    sampleFitMode = std::clamp(mode, int(tolm::SampleFitFree), int(tolm::SampleFitPlumb));
    settings.autoPlaneArmed = false;
    pointTool.disarm();
}

// Returns false with the plane untouched when the cloud is empty or the fit fails. Unlike
// matchPlaneAtPoint it leaves the selection alone.
bool SpectatorView::fitWorkPlaneAtSample(VrShared& shared, const LoadedOctree& cloud) {
    if (cloud.points.empty()) return false;
    // The viewer's looking direction in the cloud frame: a plumb plane sampled on a level
    // surface faces the viewer.
    const glm::vec3 look = live.camera.target - tolm::orbitEye(live.camera);
    const glm::vec3 viewDir = glm::inverse(glm::mat3(cloudDrawModel(model, &cloud))) * look;
    glm::vec3 centre, normal;
    bool ok;
    {
        std::shared_lock<std::shared_mutex> lk(cloud.positionsLock.mutex);
        const tolm::PointGrid& grid = gridCache.update(cloud);
        const tolm::SectionFilter filter = shownPointFilter(shared, cloud);
        std::vector<glm::vec3> inSphere;
        grid.pointsInRadius(sampleCentre, sampleRadius, inSphere, tolm::kGridQueryMax);
        inSphere.erase(std::remove_if(inSphere.begin(), inSphere.end(),
                                      [&](const glm::vec3& p) { return !filter.contains(&p.x); }),
                       inSphere.end());
        // Reads the grid by reference, so it may be called only while this block holds the shared
        // lock.
        auto within = [&](const glm::vec3& c, float r) {
            std::vector<glm::vec3> out;
            grid.pointsInRadius(c, r, out, tolm::kGridQueryMax);
            return out;
        };
        ok = tolm::fitSamplePlane(inSphere, sampleCentre, sampleRadius, sampleFitMode, viewDir, within, centre,
                                  normal);
    }
    if (!ok) return false;
    shared.activeSavedPlane.store(-1);  // the fit becomes a new saved plane
    setWorkPlane(shared, centre, normal, false);
    return true;
}

// Count and flag are cleared first, so each early return, also after a refused buffer, leaves the
// highlight off instead of showing old points.
void SpectatorView::updateSampleHighlight(const LoadedOctree* cloud) {
    HighlightSet& h = sampleHighlight;
    h.count = 0;
    h.on = false;
    if (!planeSampleArmed || !cloud || cloud->points.empty() || !dev_.device) return;
    std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
    std::vector<uint32_t> found;
    gridCache.update(*cloud).indicesInRadius(sampleCentre, sampleRadius, found, tolm::kGridQueryMax);
    if (found.empty()) return;
    const VkDeviceSize want = VkDeviceSize(found.size()) * sizeof(tolm::PointVertex);
    if (h.buffer.size < want) {
        if (h.buffer.buffer) {
            // The GPU may still be reading the old buffer for an earlier frame, so it must be idle
            // before the buffer goes.
            vkDeviceWaitIdle(dev_.device);
            destroyGpuBuffer(dev_, h.buffer);
        }
        // Room for at least 65536 vertices: a sample that grows from 500 to 40000 points needs no
        // second allocation.
        const VkDeviceSize bytes = VkDeviceSize(std::max<size_t>(found.size(), 65536)) * sizeof(tolm::PointVertex);
        if (!createGpuBuffer(dev_, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, h.buffer, nullptr)) return;
    }
    auto* slots = static_cast<tolm::PointVertex*>(h.buffer.mapped);
    for (uint32_t i : found) {
        const tolm::OctreePoint& p = cloud->points[i];
        if (std::isnan(p.x)) continue;
        // The count advances only for points written, so a hidden point leaves no gap in the
        // vertices.
        tolm::PointVertex& v = slots[h.count++];
        v.x = p.x, v.y = p.y, v.z = p.z;
        v.r = 120, v.g = 235, v.b = 255, v.intensity = 255;
    }
    if (h.count > 0) flushGpuBuffer(dev_, h.buffer, 0, VkDeviceSize(h.count) * sizeof(tolm::PointVertex));
    h.on = h.count > 0;
}

void SpectatorView::startInstantSection(VrShared& shared) {
    settings.viewsRelativeToPlane = false;
    tolm::setOrthographic(settings, true);
    tolm::lookAlong(live.camera, glm::vec3(0, 1, 0), nullptr);
    pointTool.disarm();
    settings.autoPlaneArmed = false;
    planeSampleArmed = false;
    // State 1 waits for the line's first point; instantSection sets it back to 0 once the plane
    // exists.
    instantSectionState = 1;
    shared.setStatus("Instant section: click the section line's FIRST point in the top view (Esc cancels).");
}

// A line that is too short returns before anything is changed and keeps instantSectionState, so
// the second point can be clicked again.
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
    // Index and name are taken inside the edit, where the list is at hand. With three planes
    // saved, the new one is "Section 4" at index 3.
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
    // Searches slots 1 to 3; k ends at 4 when all are shown, and then the plane and slab stay
    // without a new window.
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
    // The active slot's state is held in live and not in slots, so the camera has to go to
    // whichever holds slot k.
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

// What the 3D view draws over the image for 3D surfaces: the surface points the user selected
// (the GPU markers show every point of a selected surface alike) and the heights at the ends of
// the major contours, when a surface asks for labels.
#include <imgui.h>

#include <cstdio>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "render/overlay_geometry.h"
#include "render/section_slabs.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_picking.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"

namespace {

// Draws 2D marks over the 3D image: a ring on each selected surface point and height labels on
// major contours. Both go through one projection step that rejects positions outside the section
// slabs or off the view, and both skip surfaces on hidden layers. The label helper centres its
// text vertically on the given position, over a dark plate. The surface list stays locked while it
// is drawn from.
void sovLabel(ImDrawList* dl, ImVec2 at, const char* text) {
    const ImVec2 size = ImGui::CalcTextSize(text);
    const float h = size.y;
    dl->AddRectFilled(ImVec2(at.x + 2, at.y - h / 2 - 1), ImVec2(at.x + 5 + size.x + 3, at.y + h / 2 + 1),
                      IM_COL32(8, 10, 16, 170), 3.0f);
    dl->AddText(ImVec2(at.x + 5, at.y - h / 2), IM_COL32(255, 255, 255, 235), text);
}

}  // namespace

void tolm::drawViewSurfaceOverlays(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!cloud || !f.dl) return;
    const tolm::ViewMatrices vm = tolm::viewMatrices(view);
    const std::vector<tolm::SectionSlab> slabs = view.sectionSlabs(shared, *cloud);
    // Copied before the surfaces mutex is taken, so the layer list is not fetched under it.
    const tolm::LayerLookup layers(shared.copyLayers());
    const std::vector<std::pair<int32_t, int32_t>>& picked = view.drawingSelection.selectedSurfacePoints;
    auto place = [&](const glm::dvec3& world, ImVec2* out) {
        const glm::vec3 local(world - cloud->origin);
        glm::vec2 px;
        // Without slabs nothing is cut away; with them, being inside one is enough.
        if ((!slabs.empty() && !tolm::insideAnySlab(slabs, local)) || !tolm::localToScreen(vm, world - cloud->origin, &px))
            return false;
        *out = ImVec2(f.imageMin.x + px.x, f.imageMin.y + px.y);
        return true;
    };
    const float r = view.settings.surfacePointSize;
    std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
    const std::vector<tolm::Surface3D>& surfaces = shared.surfaces.items;
    for (const auto& [si, pi] : picked) {
        if (si < 0 || size_t(si) >= surfaces.size()) continue;
        const tolm::Surface3D& s = surfaces[size_t(si)];
        const tolm::LayerView* layer = layers.find(s.layer);
        // A layer that is not found counts as visible. The vertices are a flat x, y, z list, so
        // with 12 values point 3 passes (11 < 12) and point 4 is skipped (14), which covers
        // selections older than the mesh.
        if ((layer && !layer->visible) || pi < 0 || size_t(pi) * 3 + 2 >= s.vertices.size()) continue;
        ImVec2 p;
        if (!place(glm::dvec3(s.vertices[3 * size_t(pi)], s.vertices[3 * size_t(pi) + 1], s.vertices[3 * size_t(pi) + 2]),
                   &p))
            continue;
        f.dl->AddCircleFilled(p, r + 2.0f, IM_COL32(0, 235, 255, 255));
        f.dl->AddCircle(p, r + 4.0f, IM_COL32(255, 255, 255, 230), 0, 1.5f);
    }
    const std::vector<std::vector<tolm::ContourLine>>& contours = view.contourCache.lines;
    // The contour cache runs parallel to the surfaces by index but may be shorter until it is
    // synced, so both lengths bound the loop.
    for (size_t si = 0; si < surfaces.size() && si < contours.size(); ++si) {
        const tolm::Surface3D& s = surfaces[si];
        const tolm::LayerView* layer = layers.find(s.layer);
        if (!s.showContours || !s.heightLabels || (layer && !layer->visible)) continue;
        for (const tolm::ContourLine& c : contours[si]) {
            if (!c.major || c.points.size() < 6) continue;
            ImVec2 first, last, p;
            bool any = false;
            for (const glm::dvec3& w : c.points)
                if (place(w, &p)) {
                    // The first and last points that can be placed are used, not the true ends, so
                    // a contour cut by a slab keeps its labels on the part in view.
                    if (!any) first = p;
                    last = p;
                    any = true;
                }
            if (!any) continue;
            char text[32];
            // The level is stored without the datum shift, so 100.00 with a shift of 2.50 reads
            // 102.50.
            std::snprintf(text, sizeof text, "%.2f", c.level + s.datumShift);
            sovLabel(f.dl, first, text);
            const float dx = last.x - first.x, dy = last.y - first.y;
            // Compared as squares to spare the root. Ends 20 and 10 pixels apart give 500, below
            // 576, so a short or closed contour gets one label instead of two overlapping ones.
            if (dx * dx + dy * dy > 24.0f * 24.0f) sovLabel(f.dl, last, text);
        }
    }
}

// The plane-sample tool in a 3D view (armed by the context menu's "Match ... work plane here"
// items): the sample sphere follows the cursor, a click fits the work plane to the points in
// it, Escape or a right click puts it away. Also the sphere's overlay and the names of named
// cloud points over the image.
#include <imgui.h>

#include <vector>

#include <glm/geometric.hpp>

#include "cloudstore/loaded_octree.h"
#include "drawing/gui/view_line_tool.h"
#include "edit/plane_fit.h"
#include "render/view_input_state.h"
#include "render/view_status_text.h"
#include "render/gui/spectator_view.h"
#include "render/cloud_style.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/point_name_overlay.h"
#include "shell/view_picking.h"
#include "shell/view_tool_overlays.h"

namespace tolm {

// Sizes the armed sample sphere from the cursor ray, ends the tool on a cancel or a click, and
// draws the sphere and the point names. The input step writes view.sampleRadius and the drawing
// step reads it with view.sampleCentre, so the rings match the cursor only if input runs first in
// a frame. The centre is kept in the cloud's coordinates and both steps move it by the cloud's
// draw matrix, while the radius is used as it stands after that matrix. The flag planeSampleArmed
// joins the two steps, and every way out of the tool clears it.
void viewPlaneSampleTools(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!view.planeSampleArmed) return;
    // An armed sample without points to measure is dropped, so it does not wake up when a cloud is
    // opened later.
    if (!cloud || cloud->points.empty()) {
        view.planeSampleArmed = false;
        return;
    }
    tolm::ViewMatrices vm = viewMatrices(view);
    vm.model = view.cloudDrawModel(view.model, cloud.get());
    const glm::vec2 m = lineToolImagePixel(view, f);
    const tolm::ViewRay ray = tolm::screenRay(vm, m.x, m.y);
    // Refreshed before the cancel and click tests, so a click fits with the radius that belongs to
    // the cursor of that very frame.
    view.sampleRadius =
        tolm::sampleRadiusFromRay(glm::vec3(vm.model * glm::vec4(view.sampleCentre, 1.0f)), ray.origin, ray.dir);
    // Tested before the left click: when both come in one frame the cancel wins and no plane is
    // fitted.
    if (f.escape || f.rightClicked) {
        view.planeSampleArmed = false;
        if (f.rightClicked) view.clicks.rightClickUsed = true;  // no context menu on its release
        shared.setStatus("Match plane cancelled.");
        return;
    }
    if (!f.leftClicked || f.overWidget) return;
    tolm::consumeClick(view.clicks, ImGui::GetFrameCount(), true);
    const bool fitted = view.fitWorkPlaneAtSample(shared, *cloud);
    // One click is one try, so the tool is put away after a failed fit too. A click over a widget
    // never gets this far and leaves it armed.
    view.planeSampleArmed = false;
    shared.setStatus(fitted ? "Work plane matched to the sampled surface."
                            : "Match plane: too few points in the sample to fit a plane -- nothing changed.");
}

void drawViewMatchPlane(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!view.planeSampleArmed || !cloud || !f.dl) return;
    tolm::ViewMatrices vm = viewMatrices(view);
    vm.model = view.cloudDrawModel(view.model, cloud.get());
    const ImVec2 o = f.imageMin;
    // Projected points are in render pixels, but the image may be shown at another size: a render
    // 1600 wide shown 800 wide gives sx = 0.5, so pixel 400 lands 200 to the right of imageMin. A
    // view without a size falls back to 1 instead of dividing by zero.
    const float sx = vm.width > 0 ? f.imageSize.x / float(vm.width) : 1.0f;
    const float sy = vm.height > 0 ? f.imageSize.y / float(vm.height) : 1.0f;
    const glm::vec3 c = glm::vec3(vm.model * glm::vec4(view.sampleCentre, 1.0f));
    const glm::vec3 axes[3][2] = {{{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}};
    const ImU32 colour = IM_COL32(90, 200, 255, 220);
    for (const auto& uv : axes) {
        const std::vector<glm::vec3> ring = tolm::ringPoints(c, uv[0], uv[1], view.sampleRadius, 48);
        for (size_t k = 1; k < ring.size(); ++k) {
            glm::vec2 a, b;
            // Only the segment with an unplaced end is left out, so a sphere partly out of view
            // keeps its other arcs.
            if (!tolm::viewToScreen(vm, ring[k - 1], &a) || !tolm::viewToScreen(vm, ring[k], &b)) continue;
            f.dl->AddLine(ImVec2(o.x + a.x * sx, o.y + a.y * sy), ImVec2(o.x + b.x * sx, o.y + b.y * sy), colour, 1.5f);
        }
    }
    tolm::drawStatusLine(f.dl, ImVec2(o.x + 8, o.y + 34), tolm::matchPlaneLine());
}

void drawViewPointNames(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    if (!view.pointNames || !f.dl) return;
    std::vector<tolm::NamedCloud> named;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        if (!s.cloud || s.namedPoints.empty()) continue;
        const bool active = int(k) == sv.activeCloud;
        // The active cloud's visibility comes from the view's own style and layer flag, that of
        // the others from their slots.
        const bool shown = active ? sv.viewCloudStyle.visible && !sv.activeLayerHidden
                                  : s.style.visible && sv.cloudLayerVisible(s);
        if (!shown) continue;
        // Copied into the callback by value, because placePointNames runs after this loop, when k
        // no longer exists.
        const int slot = int(k);
        named.push_back({&s.namedPoints, [&sv, slot](const glm::dvec3& p) { return sv.cloudToWorld(slot, p); }, active});
    }
    if (named.empty()) return;
    const tolm::ViewMatrices vm = viewMatrices(view);
    const float sx = vm.width > 0 ? f.imageSize.x / float(vm.width) : 1.0f;
    const float sy = vm.height > 0 ? f.imageSize.y / float(vm.height) : 1.0f;
    uint32_t index = 0;
    for (const tolm::PointNameLabel& l : tolm::placePointNames(vm, named)) {
        const ImVec2 p(f.imageMin.x + l.pixel.x * sx, f.imageMin.y + l.pixel.y * sy);
        const ImU32 colour = l.active ? IM_COL32(255, 240, 200, 240) : IM_COL32(210, 220, 235, 220);
        const ImVec2 at(p.x + 5, p.y - 8);
        f.dl->AddCircleFilled(p, 2.0f, colour);
        // The dark copy goes first, one pixel down and right, so the coloured text lies over it
        // and stays readable on bright points.
        f.dl->AddText(ImVec2(at.x + 1, at.y + 1), IM_COL32(10, 12, 18, 220), l.name->c_str());
        f.dl->AddText(at, colour, l.name->c_str());
        const ImVec2 size = ImGui::CalcTextSize(l.name->c_str());
        // The box spans the marked point too, so a test can tell where the name was placed.
        tolm::automationReportDrawnText("ptname", index++, l.name->c_str(), ImVec2(p.x, at.y),
                                        ImVec2(at.x + size.x, at.y + size.y));
    }
}

}  // namespace tolm

// The armed control-point pick in the Spectator 3D view: Esc or a right click cancels, a left
// click stores the point under the cursor as the armed point's pick in that cloud, and between
// clicks the point it would take is ringed and named.
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "registration/adjust/gui/control_points.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_picking.h"

// Runs one frame of an armed pick and tells the caller whether the input was used up. It first
// disarms if there is no active loaded cloud or the point's index has run past the list, then
// handles cancelling, then a left click, and last the hover ring. A true return means a cancel or
// a pick click was consumed; hovering returns false, so the frame's other handling goes on. The
// hover hit and its pixel are kept in the state between frames.
bool tolm::controlPointPickStep(ControlPointsState& st, AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cpPickIndex = st.cpPickIndex;
    auto& cpPickAnyVisible = st.cpPickAnyVisible;
    auto& cpPickHoverMouse = st.cpPickHoverMouse;
    auto& cpPickHoverHit = st.cpPickHoverHit;
    auto& cpPickHoverPixel = st.cpPickHoverPixel;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (cpPickIndex < 0) return false;
    if (activeCloud < 0 || activeCloud >= int(clouds.size()) || !clouds[size_t(activeCloud)].cloud) {
        cpPickIndex = -1;
        return false;
    }
    if (f.escape || f.rightClicked) {
        cpPickIndex = -1;
        shared.setStatus("Control point: picking cancelled");
        return true;
    }
    // The finder works in the view image's own pixels.
    const float sx = f.imageSize.x > 0 ? float(view.live.width) / f.imageSize.x : 1.0f;
    const float sy = f.imageSize.y > 0 ? float(view.live.height) / f.imageSize.y : 1.0f;
    const float x = f.mouse.x * sx, y = f.mouse.y * sy;
    std::string name;
    {
        const std::vector<ControlPoint> list = shared.controlPoints.copy();
        // The list may have shrunk since the pick was armed, so the index is checked again before
        // the name is read.
        if (cpPickIndex >= int(list.size())) {
            cpPickIndex = -1;
            return false;
        }
        name = list[size_t(cpPickIndex)].name;
    }
    if (f.leftClicked && !f.overWidget) {
        int slot = -1;
        glm::vec3 hit;
        if (tolm::pickControlPointInView(sv, x, y, cpPickAnyVisible, slot, hit)) {
            const CloudSlot& s = clouds[size_t(slot)];
            // The hit is in the frame the cloud's transform leads to, while a pick is kept in the
            // cloud's own coordinates, so it follows the cloud when that is moved. With a shift of
            // 10 in x, a hit at x = 12 is stored as 2.
            const glm::dvec3 local = glm::dvec3(glm::inverse(s.transform) * glm::dvec4(glm::dvec3(hit), 1.0));
            const int index = cpPickIndex;
            shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
                // The name came from an earlier copy of the list, so the index is tested again on
                // the list being edited.
                if (index >= int(list.size())) return;
                ControlPoint& cp = list[size_t(index)];
                tolm::ControlObs* mine = nullptr;
                // A point holds one pick per cloud path here: an existing one is overwritten,
                // otherwise a new one is added.
                for (tolm::ControlObs& o : cp.obs)
                    if (o.cloud == s.path) mine = &o;
                if (mine)
                    mine->point = local;
                else
                    cp.obs.push_back({s.path, local});
                // The stored length was worked out from the earlier picks, so it is put back to -1
                // until it is computed anew.
                cp.residualLength = -1.0;
            });
            shared.setStatus("Control point '" + name + "' picked in " + s.name);
        } else {
            shared.setStatus(cpPickAnyVisible ? "Control point: no visible cloud point under the cursor"
                                              : "Control point: no point of the active cloud under the cursor");
        }
        // A miss disarms the pick just as a hit does; another try has to arm it again.
        cpPickIndex = -1;
        return true;
    }
    // The search through the cloud is repeated after the cursor has moved more than 2 view pixels
    // in x or y; in between, the kept result is drawn again.
    if (std::fabs(x - cpPickHoverMouse.x) > 2.0f || std::fabs(y - cpPickHoverMouse.y) > 2.0f) {
        cpPickHoverMouse = glm::vec2(x, y);
        int slot = -1;
        glm::vec3 hit;
        cpPickHoverHit = f.hovered && tolm::pickControlPointInView(sv, x, y, cpPickAnyVisible, slot, hit);
        if (cpPickHoverHit) {
            glm::vec2 px;
            const tolm::ViewMatrices vm = viewMatrices();
            // A hit that cannot be projected to the screen counts as no hit, so no ring is drawn
            // at a meaningless place.
            cpPickHoverHit = tolm::localToScreen(vm, glm::dvec3(hit), &px);
            cpPickHoverPixel = px;
        }
    }
    if (cpPickHoverHit && f.dl) {
        // The way back from view pixels to window units, the inverse of sx and sy above.
        const float ix = f.imageSize.x > 0 ? f.imageSize.x / float(view.live.width) : 1.0f;
        const float iy = f.imageSize.y > 0 ? f.imageSize.y / float(view.live.height) : 1.0f;
        const ImVec2 at(f.imageMin.x + cpPickHoverPixel.x * ix, f.imageMin.y + cpPickHoverPixel.y * iy);
        f.dl->AddCircle(at, 9.0f, IM_COL32(120, 230, 255, 240), 0, 2.0f);
        f.dl->AddCircleFilled(at, 3.0f, IM_COL32(120, 230, 255, 255));
        const std::string label = "PICK CONTROL POINT '" + name + "'";
        f.dl->AddText(ImVec2(at.x + 12.0f, at.y - 8.0f), IM_COL32(120, 230, 255, 255), label.c_str());
    }
    return false;
}

// The control points in the 3D view: each surveyed point a cross with a ring, each pick a
// disc, and the line between them -- the residual, at true scale. A click on a cross selects
// its point in the Control points panel.
#include <cmath>
#include <vector>

#include "imgui.h"
#include "registration/adjust/cp_markers.h"
#include "registration/adjust/gui/control_points.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_picking.h"

namespace {

// Builds the crosses that both the drawing and the click test work from, so a click is tested
// against the same set that is drawn for the same state and view. Positions are taken relative to
// the first cloud's origin; without one there is no frame to place surveyed points in, and the
// result is empty. Each caller passes its own copy of the point list, and the index in a cross
// refers to that copy.
std::vector<tolm::CpCross> cpvCrosses(const tolm::ControlPointsState& a, const tolm::AppServices& sv, const std::vector<tolm::ControlPoint>& list,
                                      const tolm::ViewMatrices& vm) {
    glm::dvec3 origin;
    if (!sv.firstCloudOrigin(&origin)) return {};
    return tolm::cpCrosses(list, a.cpSelected, origin,
                           [&vm](const glm::dvec3& local, glm::vec2* px) { return tolm::localToScreen(vm, local, px); });
}

ImVec2 cpvAt(ImVec2 o, glm::vec2 p) { return ImVec2(o.x + p.x, o.y + p.y); }

}  // namespace

// Draws over the finished view image and changes no state. The point list is copied once, so
// crosses, picks and names in a frame come from the same list.
void tolm::drawControlPointMarkers(ControlPointsState& st, AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cpShowInView = st.cpShowInView;
    auto& cpSelected = st.cpSelected;
    auto& cpPickIndex = st.cpPickIndex;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& cloudToWorld = sv.cloudToWorld;
    if (!cpShowInView || !f.dl) return;
    const std::vector<ControlPoint> list = shared.controlPoints.copy();
    if (list.empty()) return;
    ImDrawList* dl = f.dl;
    const ImVec2 o = f.imageMin;
    const tolm::ViewMatrices vm = viewMatrices();
    const std::vector<tolm::CpCross> crosses = cpvCrosses(st, sv, list, vm);
    // Crosses are matched to points by walking both lists together, which needs the crosses in
    // rising index order. With crosses for points 0 and 2, point 1 finds index 2 waiting, gets
    // none and leaves next alone; point 2 then takes it.
    size_t next = 0;
    for (int i = 0; i < int(list.size()); ++i) {
        const ControlPoint& cp = list[size_t(i)];
        const bool selected = i == cpSelected;
        // Being out of use outranks being selected: a selected point that is switched off is still
        // drawn grey.
        const ImU32 colour = !cp.use    ? IM_COL32(150, 158, 168, 170)
                             : selected ? IM_COL32(160, 245, 255, 255)
                                        : IM_COL32(110, 225, 250, 225);
        const tolm::CpCross* cross = next < crosses.size() && crosses[next].index == i ? &crosses[next++] : nullptr;
        bool named = false;
        ImVec2 s;
        if (cross) {
            s = cpvAt(o, cross->at);
            const float h = cross->half;
            dl->AddLine(ImVec2(s.x - h, s.y), ImVec2(s.x + h, s.y), colour, 1.7f);
            dl->AddLine(ImVec2(s.x, s.y - h), ImVec2(s.x, s.y + h), colour, 1.7f);
            dl->AddCircle(s, 0.7f * h, colour, 0, 1.4f);
            tolm::drawOutlinedText(dl, ImVec2(s.x + h + 3.0f, s.y - 8.0f), cp.name.c_str(), colour);
            named = true;
        }
        for (const tolm::ControlObs& ob : cp.obs) {
            const int k = cloudSlotByPath(ob.cloud);
            glm::vec2 px;
            // The order of the tests matters: the slot must exist before it is indexed, and its
            // cloud must be loaded before the pick is carried to the world and projected. A pick
            // failing any of them is skipped and the point's others are still drawn.
            if (k < 0 || !clouds[size_t(k)].cloud || !tolm::localToScreen(vm, cloudToWorld(k, ob.point), &px)) continue;
            const ImVec2 q = cpvAt(o, px);
            dl->AddCircleFilled(q, selected ? 4.0f : 3.0f,
                                i == cpPickIndex ? IM_COL32(255, 245, 150, 245) : IM_COL32(255, 200, 110, 230));
            dl->AddCircle(q, selected ? 7.5f : 6.0f, IM_COL32(60, 45, 15, 200), 0, 1.3f);
            // The residual line needs both ends, so a point without a cross shows its picks alone.
            // The warning colour depends on the point's one residual length, so its lines share a
            // colour.
            if (cross)
                dl->AddLine(q, s, tolm::cpResidualWarns(cp.residualLength) ? IM_COL32(255, 110, 110, 210) : IM_COL32(180, 220, 255, 150),
                            1.4f);
            // A point without a cross is named at its first drawn pick. With three visible picks
            // the name still appears once.
            if (!named) {
                tolm::drawOutlinedText(dl, ImVec2(q.x + 9.0f, q.y - 8.0f), cp.name.c_str(), colour);
                named = true;
            }
        }
    }
}

// Returns true when the click was used to select a point, and false when it is left for other
// tools, also when it hits no cross.
bool tolm::controlPointMarkerClick(ControlPointsState& st, AppServices& sv, tolm::ViewWindowFrame& f,
                                   bool panelOpen) {
    auto& cpShowInView = st.cpShowInView;
    auto& cpSelected = st.cpSelected;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    auto& shared = sv.shared;
    // Only while the panel that shows the selection is open: elsewhere a click belongs to the tools.
    if (!cpShowInView || !panelOpen || !f.leftClicked || f.overWidget || !f.hovered) return false;
    const std::vector<ControlPoint> list = shared.controlPoints.copy();
    if (list.empty()) return false;
    // The result is an index into the list copied above, or negative for a miss, which leaves the
    // selection as it was.
    const int best = tolm::cpCrossAtClick(cpvCrosses(st, sv, list, viewMatrices()), f.mouse);
    if (best < 0) return false;
    cpSelected = best;
    shared.setStatus("Control point '" + list[size_t(best)].name + "' selected");
    return true;
}

// The overlay pass of a Spectator 3D window: everything drawn over the view image after the
// tools have taken the frame's input, in a fixed order (a later step draws over an earlier
// one). Runs in and out of first person; the navigation widget only outside it.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "cloudstore/loaded_octree.h"
#include "drawing/gestures.h"
#include "drawing/work_plane_tools.h"
#include "panels/gui/panel_layout_state.h"
#include "render/view_status_text.h"
#include "render/view_toolbar.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/view_steps.h"
#include "shell/view_picking.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_toolbar_draw.h"
#include "shell/gui/view_window_frame.h"

namespace tolm {

namespace {

// Rings about the orbit target for a short while after the camera moved.
void ovOrbitIndicator(const tolm::ViewMatrices& vm, ImVec2 o, ImDrawList* dl, const tolm::ViewCamera& cam,
                      double elapsed) {
    if (cam.firstPerson || !(elapsed < 0.6)) return;
    double f = std::clamp(1.0 - elapsed / 0.6, 0.0, 1.0);
    int a = int(f * 235.0);
    float r = cam.distance * 0.14f;
    tolm::drawRing3d(vm, o, cam.target, r, dl, {0, 1, 0}, {0, 0, 1}, IM_COL32(255, 80, 80, a));
    tolm::drawRing3d(vm, o, cam.target, r, dl, {1, 0, 0}, {0, 0, 1}, IM_COL32(90, 230, 110, a));
    tolm::drawRing3d(vm, o, cam.target, r, dl, {1, 0, 0}, {0, 1, 0}, IM_COL32(90, 150, 255, a));
    glm::vec2 c;
    if (tolm::viewToScreen(vm, cam.target, &c))
        dl->AddCircleFilled(ImVec2(o.x + c.x, o.y + c.y), 3.0f, IM_COL32(255, 255, 255, a));
}

// The line grab's and the surface-point grab's locked axes, as lines through where the grab
// began, so the surveyor sees which way a typed distance will go.
void drawViewGrabLockGuides(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!cloud || !f.dl) return;
    const tolm::ViewMatrices vm = viewMatrices(view);
    for (const tolm::GrabState* g : {&view.gestures.grab, &view.surfaceDrag}) {
        if (!g->active || g->rotate) continue;
        int axes[2];
        const int n = tolm::lockGuideAxes(g->axisLock, axes);
        for (int i = 0; i < n; ++i)
            tolm::drawAxisGuide(vm, cloud->origin, f.dl, f.imageMin, g->anchor,
                                tolm::workPlaneAxis(sv.shared, axes[i], g->normalAxis), view.live.camera.distance,
                                tolm::lockGuideColour(axes[i]));
    }
}

void drawViewDimensionsAndMarkers(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    if (!cloud) return;
    // The selected dimension shows its H / V split and the grips a drag takes.
    const int selected = view.drawingSelection.selectedDimension;
    const int grip = view.tools.dragDimension >= 0 && view.tools.dragDimension == selected ? view.tools.dragHandle : -1;
    tolm::drawDimensionReadouts(viewMatrices(view), cloud->origin, f.imageMin, f.dl, sv.shared.dimensions.copy(), selected,
                                grip);
}

}  // namespace

void drawViewOverlay(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    ImDrawList* dl = f.dl;
    ImVec2 o = f.imageMin;
    double now = ImGui::GetTime();
    tolm::ViewMatrices vm = viewMatrices(view);
    const tolm::ViewCamera& cam = view.live.camera;
    // Steps 1 to 14: the tools' labels, markers, picks and status lines.
    drawViewToolOverlays(st, sv, f);
    st.drawCloudToolOverlays(f);
    st.drawControlPointMarkers(f);
    ovOrbitIndicator(vm, o, dl, cam, now - view.lastCameraChange);
    if (cam.firstPerson) {
        tolm::StatusLine line = tolm::firstPersonLine(cam.flySpeed);
        ImVec2 s = ImGui::CalcTextSize(line.text.c_str());
        glm::vec2 p =
            tolm::firstPersonLinePos(glm::vec2(o.x, o.y), f.imageSize.x, glm::vec2(s.x, s.y), f.widgetBuilt);
        tolm::drawStatusLine(dl, ImVec2(p.x, p.y), line);
    }
    if (now - view.transientNoteTime < 1.2 && !view.transientNote.empty()) {
        tolm::StatusLine line = tolm::transientNoteLine(view.transientNote);
        float h = ImGui::CalcTextSize(line.text.c_str()).y;
        glm::vec2 p = tolm::transientNotePos(glm::vec2(o.x, o.y), f.imageSize.y, h, sv.statusOverlayShown);
        tolm::drawStatusLine(dl, ImVec2(p.x, p.y), line);
    }
    bool enabled[tolm::kSnapKindCount];
    tolm::snapEnabled(view.settings, enabled);
    tolm::drawSnapChips(dl, o, enabled, view.snaps.flash, f.mouseAbs, now);
    if (f.widgetBuilt) {
        tolm::ViewChipStates chips;
        chips.viewsRelativeToPlane = view.settings.viewsRelativeToPlane;
        chips.workPlaneActive = workPlaneActive(sv);
        chips.orthographic = view.settings.ortho;
        chips.sectionClipsThisView = view.live.sectionChip;
        tolm::drawNavWidget(dl, f.nav, f.mouseAbs, chips);
    }
    drawViewSelectionHandles(sv, f);       // 19
    drawViewGrabLockGuides(sv, f);         // 20
    drawViewDimensionsAndMarkers(sv, f);   // 21
    drawViewLineAndPointTools(sv, f);      // 22, 23
}

}  // namespace tolm

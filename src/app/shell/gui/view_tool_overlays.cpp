// The first steps of the view's overlay pass: the tool overlays in their fixed order (a later
// one draws over an earlier one). This file draws the VR avatar, the cull-cube preview, the
// work plane and the auto-plane step with its hover ring; the other tools' steps are theirs.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <glm/geometric.hpp>

#include "cloudstore/loaded_octree.h"
#include "drawing/draw_constraints.h"
#include "drawing/gestures.h"
#include "drawing/work_plane_axes.h"
#include "render/view_status_text.h"
#include "drawing/gui/view_drawing_tools.h"
#include "drawing/gui/view_face_to_surface.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/view_steps.h"
#include "shell/view_picking.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_tool_overlays.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"

namespace tolm {

namespace {

// A view-frame segment, drawn when both ends project.
void ovSegment(const tolm::ViewMatrices& vm, ImVec2 o, ImDrawList* dl, const glm::vec3& a, const glm::vec3& b,
               ImU32 colour, float width) {
    glm::vec2 pa, pb;
    if (tolm::viewToScreen(vm, a, &pa) && tolm::viewToScreen(vm, b, &pb))
        dl->AddLine(ImVec2(o.x + pa.x, o.y + pa.y), ImVec2(o.x + pb.x, o.y + pb.y), colour, width);
}

// An arrow from a to b with its letter past the tip.
void ovArrow(const tolm::ViewMatrices& vm, ImVec2 o, ImDrawList* dl, const glm::vec3& a, const glm::vec3& b,
             ImU32 colour, float width, const char* label) {
    glm::vec2 pa, pb;
    if (!tolm::viewToScreen(vm, a, &pa) || !tolm::viewToScreen(vm, b, &pb)) return;
    const ImVec2 s(o.x + pa.x, o.y + pa.y), t(o.x + pb.x, o.y + pb.y);
    dl->AddLine(s, t, colour, width);
    const glm::vec2 d = pb - pa;
    const float len = glm::length(d);
    if (len < 0.001f) return;
    const glm::vec2 u = d / len, n(-u.y, u.x);
    const ImVec2 base(t.x - u.x * 9, t.y - u.y * 9);
    dl->AddTriangleFilled(t, ImVec2(base.x + n.x * 4.5f, base.y + n.y * 4.5f),
                          ImVec2(base.x - n.x * 4.5f, base.y - n.y * 4.5f), colour);
    dl->AddText(ImVec2(t.x + u.x * 8 - 3, t.y + u.y * 8 - 7), colour, label);
}

glm::vec3 ovToView(const glm::mat4& m, const glm::vec3& p) {
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

void drawViewVrAvatar(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const SpectatorView::VrPoses& vr = view.vr;
    if (!view.settings.showVrAvatar || !vr.sessionRunning || !vr.headValid) return;
    const tolm::ViewMatrices vm = viewMatrices(view);
    const ImVec2 o = f.imageMin;
    const float s = tolm::vrAvatarScale(view.live.camera.distance);
    const auto box = tolm::headsetBoxCorners(vr.head, s);
    for (const auto& e : tolm::kHeadsetBoxEdges)
        ovSegment(vm, o, f.dl, box[size_t(e[0])], box[size_t(e[1])], IM_COL32(120, 220, 255, 255), 2.0f);
    const glm::vec3 apex(vr.head[3]);
    const auto fr = tolm::headsetFrustumCorners(vr.head, s, vr.fov);
    for (int i = 0; i < 4; ++i) {
        ovSegment(vm, o, f.dl, apex, fr[size_t(i)], IM_COL32(90, 170, 255, 220), 1.5f);
        ovSegment(vm, o, f.dl, fr[size_t(i)], fr[size_t((i + 1) % 4)], IM_COL32(90, 170, 255, 220), 1.5f);
    }
    for (int h = 0; h < 2; ++h) {
        if (!vr.handValid[h]) continue;
        const glm::mat4 m = tolm::poseMatrix(vr.hands[h]);
        const glm::vec3 p(m[3]);
        ovSegment(vm, o, f.dl, p, p + glm::vec3(m[0]) * (0.05f * s), IM_COL32(255, 90, 90, 255), 2.0f);
        ovSegment(vm, o, f.dl, p, p + glm::vec3(m[1]) * (0.05f * s), IM_COL32(90, 255, 90, 255), 2.0f);
        ovSegment(vm, o, f.dl, p, p - glm::vec3(m[2]) * (0.22f * s), IM_COL32(120, 210, 255, 255), 2.0f);
        glm::vec2 q;
        if (tolm::viewToScreen(vm, p, &q))
            f.dl->AddCircleFilled(ImVec2(o.x + q.x, o.y + q.y), 3.0f, IM_COL32(255, 220, 120, 255));
    }
}

void drawViewCullCube(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (!view.settings.previewCullCube || !view.followCube.valid) return;
    const tolm::ViewMatrices vm = viewMatrices(view);
    const ImVec2 o = f.imageMin;
    glm::vec3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = ovToView(vm.model, view.followCube.corners[i]);
    for (const auto& e : tolm::kCullCubeEdges) ovSegment(vm, o, f.dl, c[e[0]], c[e[1]], IM_COL32(255, 160, 40, 230), 1.5f);
    glm::vec2 q;
    if (tolm::viewToScreen(vm, c[0], &q))
        f.dl->AddCircleFilled(ImVec2(o.x + q.x, o.y + q.y), 4.0f, IM_COL32(255, 160, 40, 255));
}

// The centre a rotate of the drawing selection turns about, tied to the mouse.
void drawViewGrabRotateCentre(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const tolm::GrabState& g = view.gestures.grab;
    if (!g.active || !g.rotate || !cloud || !f.dl) return;
    glm::vec2 c;
    if (!tolm::worldToScreen(viewMatrices(view), cloud->origin, g.rotatePivot, &c)) return;
    const ImVec2 s(f.imageMin.x + c.x, f.imageMin.y + c.y);
    f.dl->AddCircle(s, 9.0f, IM_COL32(120, 220, 255, 240), 0, 2.0f);
    f.dl->AddCircleFilled(s, 3.0f, IM_COL32(120, 220, 255, 255));
    f.dl->AddLine(s, f.mouseAbs, IM_COL32(120, 220, 255, 120), 1.0f);
}

void drawViewWorkPlane(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    if (!shared.workPlaneOn.load()) return;
    glm::vec3 n, p;
    float roll = 0;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
        p = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
        roll = shared.workPlane.roll;
    }
    if (glm::length(n) <= 1e-6f) return;
    const tolm::ViewMatrices vm = viewMatrices(view);
    const ImVec2 o = f.imageMin;
    const glm::mat3 m3(vm.model);
    glm::vec3 axes[3], cloudAxes[3];
    for (int i = 0; i < 3; ++i) {
        cloudAxes[i] = glm::vec3(tolm::workPlaneAxisOf(glm::dvec3(n), double(roll), i));
        axes[i] = glm::normalize(m3 * cloudAxes[i]);
    }
    const glm::vec3 P = ovToView(vm.model, p);
    const float g = tolm::workPlaneGizmoSize(view.live.camera.distance);
    // Grid, built in the cloud frame with the plane's own axes.
    if (shared.showPlaneGrid2D.load()) {
        const float width = std::clamp(shared.planeGridThick.load(), 0.5f, 8.0f);
        for (const auto& s : tolm::planeGridSegments(p, cloudAxes[0], cloudAxes[1], shared.planeGridSize.load(),
                                                     shared.planeGridSpacing.load()))
            ovSegment(vm, o, f.dl, ovToView(vm.model, s.first), ovToView(vm.model, s.second),
                      IM_COL32(70, 140, 230, 150), width);
    }
    // Outline and centre lines; a shown gizmo and its dragged arrow stand out.
    const bool shown = view.tools.gizmoShown;
    const int dragged = view.tools.gizmoAxis;
    const float h = 0.85f * g, w = std::clamp(view.settings.gizmoThickness, 1.0f, 8.0f);
    const ImU32 outline = shown ? IM_COL32(255, 190, 90, 235) : IM_COL32(120, 180, 255, 220);
    const ImU32 centre = (outline & ~IM_COL32_A_MASK) | (102u << IM_COL32_A_SHIFT);
    const glm::vec3 U = axes[0], V = axes[1], N = axes[2];
    const glm::vec3 q[4] = {P + (U + V) * h, P + (U - V) * h, P - (U + V) * h, P - (U - V) * h};
    for (int i = 0; i < 4; ++i) ovSegment(vm, o, f.dl, q[i], q[(i + 1) % 4], outline, w);
    ovSegment(vm, o, f.dl, (q[0] + q[1]) * 0.5f, (q[2] + q[3]) * 0.5f, centre, std::max(w / 2, 1.0f));
    ovSegment(vm, o, f.dl, (q[1] + q[2]) * 0.5f, (q[3] + q[0]) * 0.5f, centre, std::max(w / 2, 1.0f));
    auto arrowWidth = [&](int axis) { return axis == dragged ? w * 2.2f : shown ? w * 1.3f : w; };
    ovArrow(vm, o, f.dl, P, P + U * g, IM_COL32(235, 95, 95, 235), arrowWidth(0), "X");
    ovArrow(vm, o, f.dl, P, P + V * g, IM_COL32(95, 215, 115, 235), arrowWidth(1), "Y");
    ovArrow(vm, o, f.dl, P, P + N * (0.8f * g), IM_COL32(95, 155, 255, 235), arrowWidth(2), "Z");
    glm::vec2 c;
    if (tolm::viewToScreen(vm, P, &c)) {
        const ImVec2 s(o.x + c.x, o.y + c.y);
        f.dl->AddCircleFilled(s, shown ? 6.5f : 5.0f, shown ? IM_COL32(255, 165, 40, 255) : IM_COL32(140, 225, 255, 255));
        f.dl->AddCircle(s, 9.0f, shown ? IM_COL32(255, 220, 170, 235) : IM_COL32(20, 50, 65, 200), 0, 2.0f);
    }
    // Where the automation finds the centre and, while the gizmo is shown, the X arrow: from the
    // same pick the view's input uses, the arrow's mark halfway along it, clear of the centre.
    glm::vec2 pc, pe[3];
    if (tolm::pickPlaneGizmo(shared, vm, g, &pc, pe)) {
        tolm::automationViewMark("Work plane gizmo##viewmark", o.x + pc.x, o.y + pc.y);
        const glm::vec2 mid = (pc + pe[0]) * 0.5f;
        if (shown) tolm::automationViewMark("Work plane X arrow##viewmark", o.x + mid.x, o.y + mid.y);
    }
}

// The auto plane's hover pick (the pick of set pivot, which never runs beside it): a ring of
// the sample radius facing the eye shows where a click would fit.
void drawViewAutoPlane(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (!view.settings.autoPlaneArmed) return;
    glm::dvec3 hoverPickWorld(0.0);
    const bool hoverPickHit = st.hoverPick(f, &hoverPickWorld);
    const tolm::ViewMatrices vm = viewMatrices(view);
    if (hoverPickHit && f.dl) {
        const glm::vec3 p = ovToView(vm.model, glm::vec3(hoverPickWorld));
        glm::vec3 u, v;
        tolm::facingRingAxes(p, view.eye, &u, &v);
        const float r = std::max(sv.shared.planeSampleRadius.load(), 0.02f);
        const std::vector<glm::vec3> ring = tolm::ringPoints(p, u, v, r, 48);
        const float sx = vm.width > 0 ? f.imageSize.x / float(vm.width) : 1.0f;
        const float sy = vm.height > 0 ? f.imageSize.y / float(vm.height) : 1.0f;
        for (size_t k = 1; k < ring.size(); ++k) {
            glm::vec2 a, b;
            if (!tolm::viewToScreen(vm, ring[k - 1], &a) || !tolm::viewToScreen(vm, ring[k], &b)) continue;
            f.dl->AddLine(ImVec2(f.imageMin.x + a.x * sx, f.imageMin.y + a.y * sy),
                          ImVec2(f.imageMin.x + b.x * sx, f.imageMin.y + b.y * sy), IM_COL32(255, 120, 210, 230),
                          1.5f);
        }
    }
    tolm::drawStatusLine(f.dl, ImVec2(f.imageMin.x + 8, f.imageMin.y + 34), tolm::autoPlaneLine());
}

}  // namespace

void drawViewToolOverlays(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    // 1: the tools' overlays in order.
    drawViewFaceHatch(sv, f);
    drawViewSurfaceOverlays(sv, f);
    drawViewVrAvatar(sv, f);
    drawViewCullCube(sv, f);
    drawViewWorkPlane(sv, f);
    drawViewKnifeSlideAndEdits(sv, f);
    drawViewFaceToSurface(sv, f);
    drawViewMatchPlane(sv, f);
    drawViewPointNames(sv, f);
    drawViewGrabRotateCentre(sv, f);
    // 2: the grab's rotate-form status line is drawn with the other edit gestures' lines; 3 to
    // 11, the clouds' markers and picks, come with the cloud tools' overlays.
    // 12: the auto-plane hover ring.
    drawViewAutoPlane(st, sv, f);
    // 13, 14: the move / duplicate preview and the grab's snap ring.
    drawViewMoveToolAndGrab(sv, f);
}

}  // namespace tolm

// Steps of a Spectator 3D window that act on the drawing as a whole: the two-click placement
// of the selected lines (duplicate or move by origin -> target, both clicks snapped) with its
// preview, the
// F key's framing of the selection and the framing of an edited cloud's visible points.
#include <imgui.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "drawing/camera_framing.h"
#include "drawing/draw_constraints.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/run_line_ops.h"
#include "drawing/snapping.h"
#include "render/view_input_state.h"
#include "render/view_status_text.h"
#include "drawing/view_picks.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/vr_shared.h"

namespace tolm {

// Runs the two-click placement, previews it, and frames the camera on a selection or an edited
// cloud. While placeArmed is set, the first accepted click stores the origin in the view's tool
// state and the second applies target minus origin to the selected lines, then disarms. The
// preview reads that same state and finds its target with the same moveToolPoint call, so it shows
// where a click would land. The framing functions hold the cloud's positions lock while its points
// are read.
void viewToolGestures(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    tolm::ViewToolState& t = view.tools;
    if (!t.placeArmed || !f.hovered) return;
    if (f.escape || f.rightClicked) {
        t.placeArmed = false;
        t.placeHasOrigin = false;
        if (f.rightClicked) view.clicks.rightClickUsed = true;
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    const int frame = ImGui::GetFrameCount();
    const bool click = f.leftReleased && io.MouseDragMaxDistanceSqr[0] < 16.0f && !f.overWidget &&
                       !tolm::clickConsumed(view.clicks, frame);
    if (!click) return;
    const tolm::DrawView dv = lineToolDrawView(sv);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    glm::dvec3 p;
    int32_t code = -1;
    if (!tolm::moveToolPoint(shared, dv, lineToolSnapSettings(sv), t.placeHasOrigin, t.placeOrigin, -1, m.x, m.y,
                             &p, &code, lineToolCloudPick(sv)))
        return;
    tolm::consumeClick(view.clicks, frame, false);
    if (!t.placeHasOrigin) {
        t.placeOrigin = p;
        t.placeHasOrigin = true;
        shared.setStatus("Origin set -- click the target.");
        return;
    }
    const glm::dvec3 delta = p - t.placeOrigin;
    if (t.placeKind == 0)
        tolm::duplicateSelectedLines(view.drawingUndo, shared, delta);
    else
        tolm::moveSelectedLines(view.drawingUndo, shared, delta);
    t.placeArmed = false;
    t.placeHasOrigin = false;
}

// Returns false without a cloud, since both the origin and the points come from it. The shared
// lock is held through the return expression, so the points cannot be changed by a holder of the
// exclusive lock during framing.
bool viewFrameSelection(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& currentViewModel = sv.currentViewModel;
    if (!cloud) return false;
    const tolm::DrawingSelection& sel = view.drawingSelection;
    std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
    return tolm::frameSelection(view.live.camera, currentViewModel(), shared, cloud->origin, cloud->points, sel);
}

void viewFrameEditedCloud(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& view = sv.view;
    const auto& currentViewModel = sv.currentViewModel;
    tolm::ViewCamera& cam = view.live.camera;
    // A camera already framed is left alone, so this can be called repeatedly without pulling the
    // view away from the user.
    if (cam.framed || !cloud) return;
    // Crops, deletes and resampling leave hidden points inside the stored bounds: frame what shows.
    const bool hidden = !view.edits.crop.idx.empty() || !view.edits.del.idx.empty() || !view.edits.resample.idx.empty();
    std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
    // The flag is set only on success, so a failed attempt is tried again on the next call.
    if (tolm::frameCloud(cam, currentViewModel(), cloud->points, hidden)) cam.framed = true;
}

// While placing: the origin, the offset to the snapped target and the selected lines where
// they would land, so the second click is not a blind one.
void drawViewMoveToolAndGrab(AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const tolm::ViewToolState& t = view.tools;
    // Unlike the click handling, the preview goes on when the window is not hovered: the origin
    // and the prompt stay, only the target is missing.
    if (!t.placeArmed || !cloud || !f.dl) return;
    const bool duplicate = t.placeKind == 0;
    const ImU32 colour = duplicate ? IM_COL32(120, 235, 120, 235) : IM_COL32(255, 190, 90, 235);
    const tolm::DrawView dv = lineToolDrawView(sv);
    const glm::vec2 m = lineToolImagePixel(sv, f);
    glm::dvec3 target;
    int32_t code = -1;
    // Short-circuiting leaves target unset when the mouse is elsewhere, so each use of it below is
    // guarded by hasTarget.
    const bool hasTarget = f.hovered && tolm::moveToolPoint(shared, dv, lineToolSnapSettings(sv), t.placeHasOrigin,
                                                            t.placeOrigin, -1, m.x, m.y, &target, &code,
                                                            lineToolCloudPick(sv));
    glm::vec2 o, q;
    // The origin must project to the image for the preview lines to be drawn; the status text
    // further down does not depend on that.
    if (t.placeHasOrigin && tolm::projectWorld(dv, t.placeOrigin, &o)) {
        f.dl->AddCircleFilled(viewImageToScreen(sv, f, o), 5.0f, colour);
        f.dl->AddCircle(viewImageToScreen(sv, f, o), 8.0f, IM_COL32(15, 40, 20, 220), 0, 2.0f);
        if (hasTarget && tolm::projectWorld(dv, target, &q)) {
            f.dl->AddLine(viewImageToScreen(sv, f, o), viewImageToScreen(sv, f, q), colour, 2.0f);
            const glm::dvec3 d = target - t.placeOrigin;
            // Selection is locked before lines, and both stay held while the indices are resolved.
            // Keep this order, as taking two mutexes in opposite orders can deadlock. They are
            // released at the end of this block, before the status line is built.
            std::lock_guard<tolm::RankedMutex> gs(shared.selection.mutex);
            std::lock_guard<tolm::RankedMutex> gl(shared.lines.mutex);
            for (int32_t i : shared.selection.items) {
                // A selected index may no longer match a line, so it is checked before use.
                if (i < 0 || size_t(i) >= shared.lines.items.size()) continue;
                const tolm::LineSeg& l = shared.lines.items[size_t(i)];
                glm::vec2 a, b;
                // A line is previewed only if both shifted ends project; otherwise it is left out
                // whole rather than clipped. With an origin at (1, 1, 0) and a target at (4, 1,
                // 0), each end is drawn 3 further along x.
                if (tolm::projectWorld(dv, glm::dvec3(l.a[0], l.a[1], l.a[2]) + d, &a) &&
                    tolm::projectWorld(dv, glm::dvec3(l.b[0], l.b[1], l.b[2]) + d, &b))
                    f.dl->AddLine(viewImageToScreen(sv, f, a), viewImageToScreen(sv, f, b), colour, 2.0f);
            }
        }
    }
    if (hasTarget) {
        f.dl->AddCircle(f.mouseAbs, 6.0f, colour, 0, 1.5f);
        // The code starts at -1 and a target can be found without a snap, in which case only the
        // circle is drawn.
        if (code >= 0 && code <= 8)
            f.dl->AddText(ImVec2(f.mouseAbs.x + 10.0f, f.mouseAbs.y - 16.0f), colour, tolm::snapMarkerWord(code));
    }
    const ImVec2 hint(f.imageMin.x + tolm::kToolLineOffset.x, f.imageMin.y + tolm::kToolLineOffset.y);
    const std::string suffix = tolm::moveDuplicateSuffix(false, -1);
    // The offset is shown only once both points exist; until then the line prompts for the origin
    // or the target.
    if (t.placeHasOrigin && hasTarget) {
        const glm::dvec3 d = target - t.placeOrigin;
        tolm::drawStatusLine(f.dl, hint, tolm::moveToolTargetLine(duplicate, d.x, d.y, d.z, suffix));
    } else {
        tolm::drawStatusLine(f.dl, hint, tolm::moveToolPromptLine(duplicate, t.placeHasOrigin, suffix));
    }
}

}  // namespace tolm

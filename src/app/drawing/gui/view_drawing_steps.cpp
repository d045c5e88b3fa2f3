// Steps of a Spectator 3D window that act on the drawing as a whole: the two-click placement
// of the selected lines (duplicate or move by origin -> target, both clicks snapped), the
// F key's framing of the selection and the framing of an edited cloud's visible points.
#include <imgui.h>

#include <mutex>
#include <shared_mutex>

#include "drawing/camera_framing.h"
#include "drawing/draw_constraints.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/run_line_ops.h"
#include "render/view_input_state.h"
#include "shell/gui/app.h"
#include "shell/gui/view_window_frame.h"
#include "shell/vr_shared.h"

void App::viewToolGestures(tolm::ViewWindowFrame& f) {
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
    const tolm::DrawView dv = lineToolDrawView(*this);
    const glm::vec2 m = lineToolImagePixel(*this, f);
    glm::dvec3 p;
    int32_t code = -1;
    if (!tolm::moveToolPoint(shared, dv, lineToolSnapSettings(*this), t.placeHasOrigin, t.placeOrigin, -1, m.x, m.y,
                             &p, &code, lineToolCloudPick(*this)))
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

bool App::viewFrameSelection() {
    if (!cloud) return false;
    const tolm::DrawingSelection& sel = view.drawingSelection;
    std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
    return tolm::frameSelection(view.live.camera, currentViewModel(), shared, cloud->origin, cloud->points, sel);
}

void App::viewFrameEditedCloud() {
    tolm::ViewCamera& cam = view.live.camera;
    if (cam.framed || !cloud) return;
    // Crops, deletes and resampling leave hidden points inside the stored bounds: frame what shows.
    const bool hidden = !view.edits.crop.idx.empty() || !view.edits.del.idx.empty() || !view.edits.resample.idx.empty();
    std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
    if (tolm::frameCloud(cam, currentViewModel(), cloud->points, hidden)) cam.framed = true;
}

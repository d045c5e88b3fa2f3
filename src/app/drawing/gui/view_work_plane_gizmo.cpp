// The work-plane gizmo's input in a Spectator 3D window: a click on its centre shows or hides
// it; pressing a shown arrow drags the plane along that axis of its own (the plane never
// tilts), and the release stores it with its normal as it was.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "cloudstore/loaded_octree.h"
#include "drawing/draw_constraints.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/gui/view_work_plane_gizmo.h"
#include "render/gui/spectator_view.h"
#include "render/shape_outline.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_picking.h"
#include "shell/view_tool_overlays.h"
#include "shell/vr_shared.h"

namespace {

// Lets the mouse show, hide and drag the work plane's gizmo. A press picks an arrow and notes the
// starting point in view.tools; following calls slide the plane along that axis until the button
// is up, and then the plane is stored through the view. Cursor, centre and arrow ends are compared
// in image pixels, the sliding is solved in eye space, and the shared plane holds floats relative
// to the cloud's origin, read and written under its mutex.
float wgSegmentDistance(const glm::vec2& m, const glm::vec2& c, const glm::vec2& e) {
    const glm::vec2 d = e - c;
    const float l2 = glm::dot(d, d);
    const float t = std::clamp(glm::dot(m - c, d) / l2, 0.0f, 1.0f);
    return glm::length(m - (c + t * d));
}

}  // namespace

void tolm::viewWorkPlaneGizmo(AppServices& sv, ViewWindowFrame& f, const std::function<bool()>& viewToolEngaged,
                              const std::function<bool()>& activePlaneLocked) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    tolm::ViewToolState& t = view.tools;
    const tolm::ViewMatrices vm = tolm::viewMatrices(view);
    const glm::vec2 m = lineToolImagePixel(view, f);
    const glm::dvec3 origin = cloud ? cloud->origin : glm::dvec3(0.0);
    const int frame = ImGui::GetFrameCount();
    // A running drag is served before the gates below, so they can only stop a new press and never
    // leave a drag half done.
    if (t.gizmoAxis >= 0) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            const tolm::ViewRay ray = tolm::screenRay(vm, m.x, m.y);
            const glm::dvec3 axisWorld = tolm::workPlaneAxis(shared, t.gizmoAxis);
            glm::vec3 dir = glm::mat3(vm.model) * glm::vec3(axisWorld);
            if (glm::length(dir) < 1e-9f) return;
            dir = glm::normalize(dir);
            // The origin is taken off in doubles before narrowing to float: near 5,000,000 a float
            // moves in steps of 0.5, far too coarse for a smooth drag.
            const glm::vec3 start = glm::vec3(vm.model * glm::vec4(glm::vec3(t.gizmoStart - origin), 1.0f));
            glm::vec3 onAxis, onRay;
            tolm::closestPointsOnLines(start, dir, ray.origin, ray.dir, onAxis, onRay);
            const double s = double(glm::dot(onAxis - start, dir));
            // When the position along the axis is not finite, this frame is skipped; the plane
            // stays put and the drag goes on.
            if (!std::isfinite(s)) return;
            // The first usable position becomes the zero of the drag, so the plane does not jump
            // to the cursor. Grabbed at 0.8 and moved to 1.1, it shifts by 0.3.
            if (!t.gizmoOffsetTaken) {
                t.gizmoOffset = s;
                t.gizmoOffsetTaken = true;
            }
            // Measured from the fixed start on every frame, so rounding does not add up over a
            // long drag.
            const glm::dvec3 p = t.gizmoStart + axisWorld * (s - t.gizmoOffset);
            {
                std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
                for (int k = 0; k < 3; ++k) shared.workPlane.p[k] = float(p[k] - origin[k]);
            }
            shared.workPlaneRevision.fetch_add(1);
            return;
        }
        glm::vec3 n, p;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
            n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
            p = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
        }
        view.setWorkPlane(shared, p, n, false);
        t.gizmoAxis = -1;
        tolm::consumeClick(view.clicks, frame, false);
        return;
    }
    if (!f.leftClicked || f.overWidget || !f.hovered || viewToolEngaged() || t.placeArmed ||
        !shared.workPlaneOn.load() || activePlaneLocked())
        return;
    glm::vec3 n, p;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
        p = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
    }
    if (glm::length(n) <= 1e-6f) return;
    glm::vec2 c, ends[3];
    if (!tolm::pickPlaneGizmo(shared, vm, tolm::workPlaneGizmoSize(view.live.camera.distance), &c, ends)) return;
    // The centre is tested before the arrows and also while they are hidden; otherwise a hidden
    // gizmo could not be brought back.
    if (glm::length(m - c) <= 9.0f) {
        t.gizmoShown = !t.gizmoShown;
        tolm::consumeClick(view.clicks, frame, false);
        return;
    }
    if (!t.gizmoShown || tolm::clickConsumed(view.clicks, frame)) return;
    int best = -1;
    // An arrow must be nearer than 9 pixels, and on a tie the lower axis keeps the grab.
    float bestDist = 9.0f;
    for (int i = 0; i < 3; ++i) {
        // An arrow seen end-on shrinks to a point. Skipping it keeps wgSegmentDistance from
        // dividing by a length near zero.
        if (glm::dot(ends[i] - c, ends[i] - c) <= 1e-6f) continue;
        const float d = wgSegmentDistance(m, c, ends[i]);
        if (d < bestDist) bestDist = d, best = i;
    }
    if (best < 0) return;
    t.gizmoAxis = best;
    t.gizmoOffsetTaken = false;
    t.gizmoStart = glm::dvec3(p) + origin;
    tolm::consumeClick(view.clicks, frame, true);
}

// The view's side of Face -> surface: Enter accepts and Esc cancels while the mode runs, the
// faces being converted are outlined and the tool line shows the grid and the point count. The
// mode itself (start, preview, meshing) is the surfaces' logic.
#include <imgui.h>

#include <string>
#include <vector>

#include "drawing/gui/view_line_tool.h"
#include "drawing/view_picks.h"
#include "render/view_status_text.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/gui/view_face_to_surface.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/vr_shared.h"
#include "surfaces/face_surface_mode.h"

void tolm::viewFaceToSurfaceKeys(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    if (!view.faceSurface.on || ImGui::GetIO().WantTextInput) return;
    if (f.escape) {
        view.resetToolPoints();
        shared.setStatus("Face -> surface: cancelled");
        return;
    }
    if (f.enter && hasCurrentCloud()) {
        const int n = view.faceToSurface(shared, *cloud);
        shared.setStatus(n > 0 ? "Face converted to a 3D surface (" + std::to_string(n) + " points); lines kept"
                               : "Face -> surface: nothing to mesh (increase the spacing)");
        f.enter = false;  // taken: no other tool commits on the same key
    }
}

void tolm::drawViewFaceToSurface(AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    if (!f.dl || !view.faceSurface.on || !hasCurrentCloud()) return;
    std::vector<tolm::Face> faces;
    if (tolm::trackedFacesIntact(view.faceSurface, shared, faces)) {
        const tolm::DrawView dv = lineToolDrawView(sv);
        const ImU32 colour = IM_COL32(60, 255, 140, 235);
        for (const tolm::Face& face : faces) {
            std::vector<ImVec2> ring;
            for (size_t i = 0; i + 2 < face.v.size(); i += 3) {
                glm::vec2 p;
                // A vertex behind the camera is left out; the others stay joined.
                if (tolm::projectWorld(dv, glm::dvec3(face.v[i], face.v[i + 1], face.v[i + 2]), &p))
                    ring.push_back(viewImageToScreen(view, f, p));
            }
            for (size_t i = 0; i + 1 < ring.size(); ++i) f.dl->AddLine(ring[i], ring[i + 1], colour, 2.0f);
            if (ring.size() >= 3) f.dl->AddLine(ring.back(), ring.front(), colour, 2.0f);
        }
    }
    const ImVec2 at(f.imageMin.x + tolm::kToolLineOffset.x, f.imageMin.y + tolm::kToolLineOffset.y);
    tolm::drawStatusLine(f.dl, at, tolm::faceToSurfaceLine(view.faceSurface.spacing, view.faceSurface.previewCount));
}

// The "Work plane" panel: the saved planes (activate, view, rename, lock, delete, duplicate,
// new), the live plane's position, tilt and azimuth, and setting it from the selection,
// refitting it to the cloud or clearing it. The plane logic is the drawing's; this is glue.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "drawing/camera_framing.h"
#include "drawing/drawing_aids.h"
#include "drawing/saved_planes.h"
#include "drawing/work_plane_tools.h"
#include "edit/plane_fit.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// The values are positions in tolm::accentPalette(), not a running count, so reordering that
// palette recolours these cards and buttons.
enum WpAccent { kWpBlue = 0, kWpTeal = 1, kWpRed = 3, kWpPurple = 5, kWpSlate = 9 };

// The index is used unchecked, so accent has to be a valid palette position. The pointer refers
// into the palette entry, not to a copy.
const float* wpColour(int accent) { return tolm::accentPalette()[accent].live; }

// The live plane goes off and back to level at the origin, as deleting its saved plane does.
void wpClearLivePlane(tolm::VrShared& s) {
    {
        // Normal, point and roll change under one lock, so a reader holding the mutex cannot see a
        // new normal with an old point.
        std::lock_guard<tolm::RankedMutex> g(s.workPlane.mutex);
        s.workPlane.n[0] = s.workPlane.n[1] = 0.0f, s.workPlane.n[2] = 1.0f;
        // The point is relative to the cloud's origin. With an origin of (1000, 2000, 50), zero
        // here is the world point (1000, 2000, 50), unlike "New" below, which stores the negated
        // origin to reach world zero.
        s.workPlane.p[0] = s.workPlane.p[1] = s.workPlane.p[2] = 0.0f;
        s.workPlane.roll = 0.0f;
    }
    s.workPlaneOn.store(false);
    if (s.running.load()) s.desktopPlaneResets.fetch_add(1);
    // -1 stands for no saved plane. The Transform card's lock lookup then finds no entry and
    // treats the live plane as unlocked.
    s.activeSavedPlane.store(-1);
    // The revision moves last, so code that notices the new number finds the plane, the flag and
    // the active index already changed.
    s.workPlaneRevision.fetch_add(1);
}

}  // namespace

namespace tolm {

// Draws the panel for one frame and applies its clicks at once. Each card copies what it needs out
// of the shared state under that state's own mutex, releases it, and then calls the helpers that
// change planes.
void drawWorkPlane(AppServices& sv, bool& open) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& currentViewModel = sv.currentViewModel;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    if (!open) return;
    // endPanel is called even when beginPanel returns false, while endCard below is called just
    // for a card whose beginCard returned true.
    if (!tolm::beginPanel("Work plane", &open)) {
        tolm::endPanel();
        return;
    }
    // Read once per frame. A button that switches the plane on or off therefore changes which
    // controls are enabled from the next frame.
    const bool planeOn = shared.workPlaneOn.load();
    const bool haveCloud = hasCurrentCloud();
    // Kept in double because plane points are floats relative to it. Near 500000 m neighbouring
    // floats are about 0.03 m apart, too coarse for a position shown to the millimetre.
    const glm::dvec3 origin = haveCloud ? cloud->origin : glm::dvec3(0.0);

    if (tolm::beginCard("Planes", wpColour(kWpPurple), true)) {
        // Row clicks are just noted here, with -1 for none, and carried out after the loop.
        // Deleting inside it would shift the list being walked, and the helpers would run with the
        // list's mutex still held.
        int pick = -1, viewIt = -1, erase = -1;
        {
            // Held for the whole loop because w refers straight into the list.
            std::lock_guard<tolm::RankedMutex> g(shared.savedPlanes.mutex);
            auto& planes = shared.savedPlanes.items;
            if (planes.empty()) ImGui::TextDisabled("None yet -- lock a plane (match / from selection).");
            const int active = shared.activeSavedPlane.load();
            const ImGuiStyle& st = ImGui::GetStyle();
            for (size_t i = 0; i < planes.size(); ++i) {
                tolm::WorkPlane& w = planes[i];
                // The rows reuse the same widget labels. The pushed index keeps their ImGui ids
                // apart, so a click reaches its own row.
                ImGui::PushID(int(i));
                // The checkbox may flip this local, and the rest of the row uses the new value, so
                // locking a plane disables its name field and X in the same frame.
                bool locked = w.locked != 0;
                if (ImGui::Checkbox("##lock", &locked)) w.locked = locked ? 1 : 0;
                tolm::itemTooltip("Lock: block renaming, moving and deleting this plane.");
                ImGui::SameLine();
                if (ImGui::RadioButton("##act", active == int(i))) pick = int(i);
                tolm::itemTooltip("Make this the active work plane (2D view + VR).");
                ImGui::SameLine();
                // What is left for the name after the two small buttons: their texts, two paddings
                // for each button and the two gaps. With 300 available, texts of 7 and 28, padding
                // 4 and spacing 8, that is 300 - 7 - 28 - 16 - 16 = 233. In a narrow panel it
                // stops at 40.
                const float rest = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("X").x -
                                   ImGui::CalcTextSize("View").x - 4.0f * st.FramePadding.x - 2.0f * st.ItemSpacing.x;
                ImGui::SetNextItemWidth(std::max(rest, 40.0f));
                // ImGui edits this copy, and the stored name changes just when InputText reports
                // an edit.
                char name[48];
                std::snprintf(name, sizeof name, "%s", w.name);
                ImGui::BeginDisabled(locked);
                if (ImGui::InputText("##nm", name, sizeof name)) tolm::copyUtf8Field(w.name, sizeof w.name, name);
                ImGui::EndDisabled();
                ImGui::SameLine();
                // Viewing needs a cloud but ignores the lock, since it does not rename, move or
                // delete the plane.
                ImGui::BeginDisabled(!haveCloud);
                if (ImGui::SmallButton("View")) viewIt = int(i);
                ImGui::EndDisabled();
                tolm::itemTooltip(
                    "Make this the active work plane and look at it from its Z axis (as View 3D > Camera > Plane).");
                ImGui::SameLine();
                ImGui::BeginDisabled(locked);
                if (ImGui::SmallButton("X")) erase = int(i);
                ImGui::EndDisabled();
                tolm::itemTooltip("%s", locked ? "Locked -- unlock to delete." : "Delete this saved plane.");
                ImGui::PopID();
            }
        }
        // The radio button is not disabled without a cloud, so this test is what drops such a
        // click.
        if (pick >= 0 && haveCloud) view.activateSavedPlane(shared, pick);
        if (viewIt >= 0 && haveCloud) {
            // viewWorkPlane is given no index, so the chosen plane has to be activated before the
            // camera is turned to it.
            view.activateSavedPlane(shared, viewIt);
            tolm::viewWorkPlane(view.live.camera, currentViewModel(), shared);
        }
        // Comes after the two activations, whose indices refer to the list as it was drawn.
        // Deleting works without a cloud.
        if (erase >= 0) {
            bool slabDropped = false;
            tolm::deleteSavedPlane(shared, erase, &slabDropped);
            if (slabDropped) tolm::dropSlabOfDeletedPlane(shared);
        }
        ImGui::BeginDisabled(!planeOn);
        if (ImGui::Button("Duplicate##wpdup", ImVec2(-tolm::helpMarkerWidth(), 0))) {
            glm::vec3 n, p;
            float roll;
            {
                // The live plane is copied out first, so appendSavedPlane runs without this mutex
                // held. The new entry equals the live plane, so making it active needs no change
                // to the live plane itself.
                std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
                n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
                p = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
                roll = shared.workPlane.roll;
            }
            shared.activeSavedPlane.store(tolm::appendSavedPlane(shared, n, p, roll));
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "Forks the CURRENT plane into a new list entry and makes it active, so the previous entry keeps its own "
            "transform. Planes (and which one is active) are saved with the project; each can also cast its own "
            "section slab (Section panel).");
        ImGui::BeginDisabled(!haveCloud);
        if (ImGui::Button("New##wpnew", ImVec2(-tolm::helpMarkerWidth(), 0))) {
            // The negated origin is world zero in the cloud's own coordinates: an origin of (1000,
            // 2000, 50) stores (-1000, -2000, -50), and the Transform card adds the origin back
            // and shows 0, 0, 0.
            const int n = tolm::appendSavedPlane(shared, {0, 0, 1}, glm::vec3(-origin), 0.0f);
            // Unlike Duplicate, the live plane does not hold these values yet, so the entry is
            // activated through the view instead of by storing its index.
            view.activateSavedPlane(shared, n);
            shared.setStatus("New work plane at the origin (0, 0, 0), level.");
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "Adds a new LEVEL work plane at the coordinate origin (0, 0, 0) and makes it active. Move it with "
            "Transform below or the gizmo.");
        tolm::endCard();
    }

    if (tolm::beginCard("Transform", wpColour(kWpBlue), true, "Transform##wp")) {
        bool locked = false;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.savedPlanes.mutex);
            const int a = shared.activeSavedPlane.load();
            // The index may be -1 or past the end of the list, so it is checked against the size
            // under the same lock that guards the entries.
            locked = a >= 0 && size_t(a) < shared.savedPlanes.items.size() && shared.savedPlanes.items[size_t(a)].locked;
        }
        if (locked) ImGui::TextDisabled("Active plane is locked (unlock to edit).");
        const bool editable = planeOn && haveCloud && !locked;
        double pos[3] = {0, 0, 0};
        float tilt = 0.0f, azimuth = 0.0f;
        glm::vec3 n(0, 0, 1), p(0.0f);
        float roll = 0.0f;
        // Without a plane or a cloud the fields stay disabled and show the defaults set above.
        if (planeOn && haveCloud) {
            {
                std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
                n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
                p = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
                roll = shared.workPlane.roll;
            }
            for (int k = 0; k < 3; ++k) pos[k] = double(p[k]) + origin[k];
            // The angles are derived again from the stored normal and roll each frame. The panel
            // keeps no tilt or azimuth of its own, so moves made elsewhere show up here.
            tolm::workPlaneTiltAzimuth(n, roll, tilt, azimuth);
        }
        ImGui::BeginDisabled(!editable);
        tolm::propLabel("Position (m)");
        bool changed = ImGui::DragScalarN("##wpPos", ImGuiDataType_Double, pos, 3, 0.01f, nullptr, nullptr, "%.3f");
        tolm::helpMarker(
            "Absolute position of the plane's centre. Drag to slide it, Ctrl+click a field to type an exact "
            "coordinate. The gizmo arrows in the 3D view move the same three numbers.");
        // The |= still draws the field when an earlier one has changed. A short-circuiting ||
        // would skip it for that frame.
        changed |= tolm::propDragFloat("Tilt", &tilt, 0.25f, 0.0f, 180.0f, "%.1f°");
        tolm::helpMarker(
            "Turns the plane about its X axis: 0 = level with Z up, 90 = vertical with Y up, 180 = level with Z "
            "pointing DOWN. The plane's X axis always stays level.");
        changed |= tolm::propDragFloat("Azimuth", &azimuth, 0.5f, 0.0f, 360.0f, "%.1f°");
        tolm::helpMarker(
            "Compass heading of the plane's X axis, its level line (0 = +X, 90 = +Y). Turning it spins the whole "
            "plane about the vertical, at any tilt.");
        ImGui::EndDisabled();
        // Typed values are outside input: a non-finite one changes nothing.
        const bool finite = std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]) &&
                            std::isfinite(tilt) && std::isfinite(azimuth);
        // Changing one field rebuilds the whole plane from all five numbers.
        if (changed && editable && finite) {
            glm::vec3 nn;
            float rr;
            tolm::planeFromTiltAzimuth(tilt, azimuth, nn, rr);
            // The origin is subtracted in double and the small difference is then narrowed to
            // float: 500001.25 - 500000 gives exactly 1.25. Narrowing first would round the typed
            // position.
            tolm::storeWorkPlane(shared, nn, glm::vec3(glm::dvec3(pos[0], pos[1], pos[2]) - origin), rr);
        }
        tolm::endCard();
    }

    if (tolm::beginCard("Set / clear", wpColour(kWpBlue), false)) {
        size_t selectedLines = 0;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
            selectedLines = shared.selection.items.size();
        }
        const bool surfaceSelected = !view.drawingSelection.selectedSurfaces.empty();
        const float full = -tolm::helpMarkerWidth();
        // Either two selected lines or one surface will do. Both ways need the cloud, because the
        // plane is stored relative to its origin.
        ImGui::BeginDisabled(!haveCloud || (selectedLines < 2 && !surfaceSelected));
        if (tolm::colourButton("Work plane from selection", wpColour(kWpTeal), ImVec2(full, 0))) {
            // A selected surface takes precedence when lines are selected as well.
            if (!surfaceSelected) {
                std::string message;
                glm::vec3 c, nn;
                if (tolm::fitPlaneToSelectedLines(shared, origin, c, nn, &message)) {
                    shared.activeSavedPlane.store(-1);  // the frame stores it as a new saved plane
                    view.setWorkPlane(shared, c, nn, false);
                }
                // Shown whether the fit succeeded or not, while the plane changes just on success.
                shared.setStatus(message);
            } else {
                bool ok = false;
                glm::vec3 c, nn;
                {
                    std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
                    const int si = view.drawingSelection.selectedSurfaces.front();
                    // The selection holds a position in the surface list, so it is checked against
                    // the current size under the lock. Of several selected surfaces, the first is
                    // used.
                    if (si >= 0 && size_t(si) < shared.surfaces.items.size()) {
                        const tolm::Surface3D& su = shared.surfaces.items[size_t(si)];
                        c = glm::vec3(su.planePoint - origin);
                        const glm::dvec3 up = su.planeNormal;
                        // Normalizing a zero-length normal would give NaN. Such a surface leaves
                        // ok false, and the current plane stays.
                        if (glm::length(up) > 1e-6) {
                            nn = glm::vec3(glm::normalize(up));
                            ok = true;
                        }
                    }
                }
                if (ok) {
                    view.setWorkPlane(shared, c, nn, false);
                    shared.setStatus("Work plane restored from 3D surface");
                }
            }
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "With LINES selected: least-squares fit a work plane through their geometry and lock it (needs >= 2 "
            "non-collinear lines). With a 3D SURFACE selected: restore the work plane that surface was resampled "
            "on.");
        ImGui::BeginDisabled(!planeOn || !haveCloud);
        if (tolm::colourButton("Refine to surface", wpColour(kWpBlue), ImVec2(full, 0))) {
            // Both are the starting guess and the result of the refinement. Being copies, they
            // leave the live plane alone if it fails.
            glm::vec3 nn, c;
            {
                std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
                nn = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
                c = glm::vec3(shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]);
            }
            bool ok = false;
            {
                // A shared lock lets other readers of the positions carry on. It covers the
                // sampling and the fit, and is released before the plane is set.
                std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
                const std::vector<glm::vec3> candidates = tolm::strideSamples(cloud->points);
                // The band is never thinner than 0.02: a sample radius of 0.005 becomes 0.02,
                // while 0.1 stays 0.1.
                ok = tolm::refinePlaneToPoints(candidates, c, nn, std::max(shared.planeSampleRadius.load(), 0.02f));
            }
            if (ok) {
                view.setWorkPlane(shared, c, nn, false);
                shared.setStatus("Work plane refined to the surface.");
            } else {
                shared.setStatus("Refine failed: too few cloud points near the plane.");
            }
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "Re-fits the work plane to the surface it sits on: the cloud points within the slab band are "
            "least-squares fitted, repeated with a shrinking band so outliers (furniture over a floor, clutter by a "
            "wall) drop out. The plane centre stays in place. Run it after Match so a rough hand-sample locks onto "
            "the true surface plane. Works with or without a VR session.");
        // Needs no cloud, as clearing writes fixed values.
        ImGui::BeginDisabled(!planeOn);
        if (tolm::colourButton("Reset work plane", wpColour(kWpSlate), ImVec2(full, 0))) wpClearLivePlane(shared);
        ImGui::EndDisabled();
        tolm::helpMarker(
            "Clear / unlock the work plane (both the 2D view and VR). The plane gizmo disappears and section-slab "
            "'relative to work plane' falls back to the axis slab.");
        tolm::endCard();
    }
    tolm::endPanel();
}

}  // namespace tolm

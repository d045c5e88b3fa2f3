// The Sculpt card of the Surfaces panel: smooth edit, outline pinning, height smoothing, the
// custom height datum and the break lines of the selected surfaces.
#include <imgui.h>

#include <cstdio>
#include <mutex>

#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"
#include "surfaces/gui/surfaces_panel.h"
#include "surfaces/surface_panel_ops.h"

// Draws the Sculpt card anew each frame and applies its edits at once to the surfaces in the
// view's drawing selection. The smooth edit switch comes first and works without a selection; the
// rest returns early when no surface is selected. Shown values come from the first selected
// surface, while a change is applied to the whole selection. The height field and the snap
// distance keep their half-finished input in the panel state between frames. Edits that re-mesh or
// re-pin points also clear the point selection.
void tolm::drawSurfacesSculpt(SurfacesPanelState& p, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::vector<int32_t>& sel = view.drawingSelection.selectedSurfaces;
    ImGui::Checkbox("Smooth edit", &view.settings.smoothEdit);
    ImGui::SameLine();
    tolm::helpMarker(
        "Moving a point drags its neighbours along, falling off smoothly to nothing at the radius. Ctrl + mouse "
        "wheel sets the radius, drawn as a circle round the cursor over the selected surface; locked boundary "
        "points stay put.");
    if (view.settings.smoothEdit) {
        ImGui::SameLine();
        ImGui::TextDisabled("r = %.2f m", double(view.settings.smoothRadius));
        if (sel.empty()) ImGui::TextDisabled("Select a 3D surface to sculpt it.");
    }
    if (sel.empty()) return;
    ImGui::SeparatorText("3D surface");
    // Holds the values the widgets below start from. When no surface is found the widgets fall
    // back to unchecked, 0 passes and a snap of 0.
    tolm::Surface3D first;
    const bool haveFirst = tolm::firstSelectedSurface(shared, sel, first);

    bool lock = haveFirst && first.lockBoundary;
    if (ImGui::Checkbox("Lock boundary points", &lock)) {
        tolm::setSurfacesLockBoundary(shared, sel, lock);
        // Pinned points must not stay selected, so the point selection is dropped on every toggle,
        // on unlocking too.
        view.drawingSelection.selectedSurfacePoints.clear();
        shared.setStatus(lock ? "Surface boundary points locked" : "Surface boundary points unlocked");
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "Pins the points on the surface's OUTLINE: they can't be selected or grabbed, and a smooth edit won't drag "
        "them along -- so the outline keeps its shape while the interior is sculpted. Pinned points draw as small "
        "grey dots.");
    int passes = haveFirst ? first.smoothPasses : 0;
    // Applied on every change while the slider moves, unlike the snap distance further down, which
    // waits for the release.
    if (ImGui::SliderInt("Smooth samples", &passes, 0, 8, "%d")) tolm::setSurfacesSmoothPasses(shared, sel, passes);
    ImGui::SameLine();
    tolm::helpMarker(
        "Heights along the surface's plane normal are averaged toward the mesh neighbours once per pass; in-plane "
        "positions and the boundary hold. This is non-destructive -- the original heights are kept, so lowering it "
        "again brings the detail back.");

    // Custom height datum.
    ImGui::Separator();
    const auto& points = view.drawingSelection.selectedSurfacePoints;
    const bool one = points.size() == 1;
    double z = 0.0, shift = 0.0;
    // The height is looked up only for a single selected point, because && stops before points[0]
    // is read on an empty list.
    const bool valid = one && tolm::surfacePointHeight(shared, points[0].first, points[0].second, &z, &shift);
    if (one) {
        // The field is filled only when the selected point changes. Refilling it every frame would
        // overwrite the number being typed or dragged. With z = 10 and shift = 2.5 it starts at
        // 12.50, the height as read in the shifted datum.
        if (points[0] != p.customPoint) {
            p.customHeight = float(z + shift);
            p.customPoint = points[0];
        }
    } else {
        // No real point has this index pair, so selecting the same point again later reloads its
        // height.
        p.customPoint = {-1, -1};
    }
    ImGui::BeginDisabled(!one);
    tolm::propDragFloat("Custom height", &p.customHeight, 0.05f, -100000.0f, 100000.0f, "%.2f m");
    // The button stands first in the condition so that it is drawn every frame; the datum is set
    // only on a click with a valid point.
    if (tolm::surfacesButton("Set custom height", tolm::kSurfTeal) && valid &&
        tolm::setSurfacesCustomHeight(shared, sel, points[0].first, points[0].second, double(p.customHeight))) {
        char t[96];
        std::snprintf(t, sizeof t, "%f", double(p.customHeight));
        shared.setStatus(std::string("Contours now read this point as ") + t + " m");
    }
    ImGui::EndDisabled();
    if (!one) ImGui::TextDisabled("Select exactly ONE surface point to set it.");
    tolm::helpMarker(
        "The geometry does NOT move: this is a label/level datum only, applied to every selected surface. 'Start at "
        "Z' is read in this same datum.");
    // Shifts this close to zero count as none, so rounding leftovers do not bring up the row. It
    // also needs the one valid point, since the shift is read through it.
    if (valid && std::abs(shift) > 1e-9) {
        ImGui::TextDisabled("Datum shift: %+.2f m", shift);
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear##czo")) {
            tolm::clearSurfacesDatumShift(shared, sel);
            // Forgetting the point makes the next frame read its height again, now without the old
            // shift.
            p.customPoint = {-1, -1};
        }
    }

    // Break lines.
    ImGui::Separator();
    size_t lines = 0;
    {
        // The lock covers only the count and is released before the calls below that are handed
        // the shared state.
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        lines = shared.selection.items.size();
    }
    const size_t breaks = tolm::selectedBreakLineCount(shared, sel);
    char label[64];
    // ImGui hides the text after ## but uses it in the widget's identity, which also keeps the two
    // Clear buttons of this card apart.
    std::snprintf(label, sizeof label, "Set break lines (%zu)##setbreak", lines);
    ImGui::BeginDisabled(lines == 0);
    if (tolm::surfacesButton(label, tolm::kSurfTeal)) {
        std::string err;
        const int added = view.setSurfaceBreakLines(shared, &err);
        // Anything below 1 counts as failure and shows the reason from err.
        shared.setStatus(added >= 1 ? std::to_string(added) + " break line(s) added -- surface re-meshed"
                                    : "Break lines: " + err);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    tolm::helpMarker(
        "The selected lines are sampled at the surface's grid spacing (its endpoints always included), added to the "
        "surface's points, and the mesh is rebuilt. MOVING one of those lines re-samples it and updates the surface, "
        "and DELETING it removes its points again.");
    // During a drag the surface still holds its old distance, so the field must show the pending
    // one; otherwise each frame would pull it back to the stored value.
    float snap = p.snapPending ? p.pendingSnap : float(haveFirst ? first.breakSnap : 0.0);
    if (tolm::propDragFloat("Snap points within##breaksnap", &snap, 0.01f, 0.0f, 50.0f, "%.2f m")) {
        p.pendingSnap = std::max(snap, 0.0f);
        p.snapPending = true;
    }
    // The surfaces are re-meshed once, when the drag lets go.
    if (p.snapPending && ImGui::IsItemDeactivatedAfterEdit()) {
        // Cleared before the re-mesh, so one drag applies once and the next frame shows the stored
        // distance again.
        p.snapPending = false;
        if (tolm::applySurfacesBreakSnap(view.drawingUndo, shared, sel, double(p.pendingSnap),
                                         double(view.settings.resSpacing)))
            view.drawingSelection.selectedSurfacePoints.clear();
    }
    if (p.snapPending) ImGui::TextDisabled("Release to re-mesh.");
    ImGui::SameLine();
    tolm::helpMarker(
        "Points within this distance of a break line, measured horizontally, in the surface's own saved plane, move "
        "onto their closest position on the line and become part of it. 0 leaves every point where it is. Earlier "
        "positions are kept, so lowering the distance releases them again.");
    if (breaks > 0) {
        ImGui::TextDisabled("Break lines on this surface: %zu", breaks);
        ImGui::SameLine();
        // The point selection is cleared only if the call reports a change, as the selected points
        // are index pairs into the mesh that was just rebuilt.
        if (ImGui::SmallButton("Clear##breaks") &&
            tolm::clearSurfacesBreakLines(view.drawingUndo, shared, sel, double(view.settings.resSpacing))) {
            view.drawingSelection.selectedSurfacePoints.clear();
            shared.setStatus("Break lines cleared -- surface re-meshed");
        }
    }
}

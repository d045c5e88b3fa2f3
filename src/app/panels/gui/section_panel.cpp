// The "Section" panel: the section slab on and off, the axis slab or the saved planes' own
// slabs with their offsets and thicknesses, the instant section, and stepping the visible slab
// through a building (also Ctrl+Up / Ctrl+Down). The settings live in the shared block.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "drawing/saved_planes.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// Draws the "Section" panel straight from the shared block: each atomic setting is loaded into a
// local, offered to a widget and stored back when the widget reports a change. Saved planes are
// the exception, since their rows are edited in place under the planes' mutex and a revision
// counter is raised afterwards. The slab switch gates everything below it, and the "Relative to
// work plane" switch then picks between the per-plane table and the single world-axis slab. The
// Down and Up buttons at the end go through the same stepping function in both modes.
const float* secOrange() { return tolm::accentPalette()[4].live; }

}  // namespace

namespace tolm {

// Moves the slab one step and puts the text that stepSectionSlab returns into the status line. The
// panel's buttons pass -1 for down and 1 for up.
void drawSlabStatus(AppServices& sv, int direction) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    const bool haveCloud = hasCurrentCloud();
    // The cloud is dereferenced only when there is one; otherwise zero bounds stand in, and the
    // flag tells sectionAxisRange which case it has.
    const float range = tolm::sectionAxisRange(haveCloud, haveCloud ? cloud->boundsMin : glm::vec3(0.0f),
                                               haveCloud ? cloud->boundsMax : glm::vec3(0.0f),
                                               shared.sectionAxis.load());
    shared.setStatus(tolm::stepSectionSlab(shared, direction, range));
}

// The locals loaded here steer the rest of the same frame, so ticking a switch changes the rows
// below it at once. Both reference flags belong to the caller: open goes to the panel's frame, and
// spectator3d is only ever set here, not cleared.
void drawSection(AppServices& sv, bool& open, bool& spectator3d) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    if (!tolm::beginPanel("Section", &open)) return;
    if (!tolm::beginCard("Section slab", secOrange(), true)) return;
    const bool haveCloud = hasCurrentCloud();
    // ImGui reads a negative width as "stop this far short of the right edge", which leaves room
    // for the help marker on the same row.
    const float full = -tolm::helpMarkerWidth();
    ImGui::BeginDisabled(!haveCloud);
    if (tolm::colourButton("Instant section (draw a line)##instsec", secOrange(), ImVec2(full, 0))) {
        // The section line is drawn in the Spectator 3D window, so that window is switched on
        // before the gesture starts.
        spectator3d = true;
        view.startInstantSection(shared);
    }
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Cross-section in one gesture. Pressing this puts the main Spectator 3D window into a TOP orthographic view "
        "(world axes); click the two ends of your section line on the cloud, and NIRPO:\n  - creates a VERTICAL "
        "work plane through the line (named, listed on the Work plane tab),\n  - arms that plane's section slab "
        "(thickness = the current Slab thickness),\n  - opens a new 3D view window facing the section, "
        "orthographic, with 'Views relative to work plane' enabled.\n\nThe slab clips ONLY the new window -- the "
        "main view keeps showing the whole cloud, so you can see the cut and its context at once. The SECT chip "
        "under each view's corner gizmo controls which views the slab applies to; Esc cancels while drawing the "
        "line.\n\nDraw and measure in the section window as usual: the plane is the active work plane, so grids, "
        "snapping and axis locks follow it.");

    bool on = shared.sectionEnabled.load();
    if (ImGui::Checkbox("Section slab (hide points outside)", &on)) {
        shared.sectionEnabled.store(on);
        // Runs only on the click that turns the slab on, and only in plane mode. Without it the
        // slab could be on while the active plane's row was still unticked.
        if (on && shared.sectionRelPlane.load()) tolm::armActivePlaneSlab(shared, false);
    }
    tolm::helpMarker(
        "Show only a slab of the cloud along an axis - great for isolating a floor or wall (elevation filter = Z "
        "axis). With 'Relative to work plane' on, enabling this also ticks the ACTIVE work plane's slab row below, "
        "so the slab you get is the one on the plane you are working on.");
    // With the slab off, the settings below are hidden, including the Move step row and its
    // buttons. The card has begun by now, so it must be ended before leaving.
    if (!on) {
        tolm::endCard();
        return;
    }
    bool clipDrawing = shared.sectionGeom.load();
    if (ImGui::Checkbox("Also clip lines and faces", &clipDrawing)) shared.sectionGeom.store(clipDrawing);
    tolm::helpMarker(
        "Apply the slab to the drawn LINES and FACES too, not just the point cloud. They are CUT at the section, "
        "not hidden whole: a line shows only the stretch inside the slab and a face only the polygon inside it, so "
        "you get a true cross-section. The geometry itself is untouched -- selection, snapping and editing still "
        "see the whole line or face.");
    const bool planeOn = shared.workPlaneOn.load();
    bool rel = shared.sectionRelPlane.load();
    if (ImGui::Checkbox("Relative to work plane", &rel)) {
        shared.sectionRelPlane.store(rel);
        // Switching to plane mode arms the active plane's slab as well, so the order in which the
        // two boxes are ticked does not matter.
        if (rel) tolm::armActivePlaneSlab(shared, true);
    }
    tolm::helpMarker(
        "Slice along work-plane normals instead of a world axis: every saved work plane can contribute its OWN "
        "slab (position + thickness), shown simultaneously -- points inside any slab stay visible. By default "
        "only the active plane's slab is on. Falls back to the axis slab until a plane is locked.");
    if (rel) {
        if (!planeOn) {
            ImGui::SameLine();
            ImGui::TextColored(ImVec4(1.0f, 0.7f, 0.3f, 1.0f), "(no plane)");
        }
        // Collects edits from every row, so the revision rises at most once a frame.
        bool changed = false;
        {
            // Held for the whole table because the widgets write straight into the plane records;
            // the scope ends before the revision is raised.
            std::lock_guard<tolm::RankedMutex> g(shared.savedPlanes.mutex);
            auto& planes = shared.savedPlanes.items;
            // Compared with the row index only to add the " (active)" suffix, so a value outside
            // the list simply marks no row.
            const int active = shared.activeSavedPlane.load();
            if (planes.empty()) {
                // EndTable may be called only when BeginTable returned true, so it sits inside
                // this branch.
                ImGui::TextDisabled("No saved work planes yet (lock one first).");
            } else if (ImGui::BeginTable("##slabTbl", 3, ImGuiTableFlags_SizingStretchProp)) {
                ImGui::TableSetupColumn("##on", ImGuiTableColumnFlags_WidthFixed);
                ImGui::TableSetupColumn("##pos", ImGuiTableColumnFlags_WidthStretch, 1.0f);
                ImGui::TableSetupColumn("##thk", ImGuiTableColumnFlags_WidthStretch, 1.0f);
                for (size_t i = 0; i < planes.size(); ++i) {
                    tolm::WorkPlane& w = planes[i];
                    // Every row reuses the labels "##off" and "##thk", and two planes may share a
                    // name, so the row index keeps their ImGui IDs apart.
                    ImGui::PushID(int(i));
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    char label[80];
                    // snprintf cuts an overlong name to 79 characters plus the terminator, so a
                    // long name can lose its " (active)" suffix but cannot overrun the buffer.
                    std::snprintf(label, sizeof label, "%s%s", w.name, int(i) == active ? " (active)" : "");
                    bool slab = w.slabOn != 0;
                    if (ImGui::Checkbox(label, &slab)) w.slabOn = slab ? 1 : 0, changed = true;
                    ImGui::TableNextColumn();
                    ImGui::SetNextItemWidth(-1.0f);
                    // The |= form always evaluates its right side, so the widget is drawn even
                    // when changed is already true; a short-circuiting || would make it vanish for
                    // that frame. AlwaysClamp holds typed values to the limits as well.
                    changed |= ImGui::DragFloat("##off", &w.slabOffset, 0.02f, -50.0f, 50.0f, "%.2f m",
                                                ImGuiSliderFlags_AlwaysClamp);
                    tolm::itemTooltip("Slab centre along this plane's normal.");
                    ImGui::TableNextColumn();
                    ImGui::SetNextItemWidth(-1.0f);
                    // The 0.05 m floor keeps a plane's slab from being edited down to zero
                    // thickness.
                    changed |= ImGui::DragFloat("##thk", &w.slabThick, 0.02f, 0.05f, 20.0f, "%.2f m",
                                                ImGuiSliderFlags_AlwaysClamp);
                    tolm::itemTooltip("Slab thickness.");
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
        // Raised after the lock is released, and left alone in frames without an edit.
        if (changed) shared.savedPlanes.revision.fetch_add(1);
    } else {
        static const char* const kAxes[] = {"X", "Y", "Z"};
        // Keeps the index within the three labels: a stored 7 is shown as Z (2). The shared value
        // is rewritten only when a button is pressed.
        int axis = std::clamp(int(shared.sectionAxis.load()), 0, 2);
        if (tolm::propChoiceButtons("Section axis", &axis, kAxes, 3, 3)) shared.sectionAxis.store(axis);
        const bool haveBounds = hasCurrentCloud();
        // Uses the local axis rather than the stored one of the frame's start, so after a click
        // the Position slider already has the new axis's length as its upper limit.
        const float range = tolm::sectionAxisRange(haveBounds, haveBounds ? cloud->boundsMin : glm::vec3(0.0f),
                                                   haveBounds ? cloud->boundsMax : glm::vec3(0.0f), axis);
        float pos = shared.sectionPosM.load();
        if (tolm::propSliderFloat("Position##sec", &pos, 0.0f, range, "%.2f m from bottom")) shared.sectionPosM.store(pos);
        float thick = shared.sectionThickness.load();
        // The limits match the per-plane thickness. The logarithmic scale gives thin slabs more of
        // the slider's travel than a linear one would.
        if (tolm::propSliderFloat("Thickness##sec", &thick, 0.05f, 20.0f, "%.2f m", ImGuiSliderFlags_Logarithmic))
            shared.sectionThickness.store(thick);
    }
    ImGui::Separator();
    float step = shared.sectionStep.load();
    // The finite test has to come before the clamp: std::max(NaN, 0.001f) returns NaN, because the
    // comparison is false. A finite 0.0002 is stored as 0.001, so a step can never be zero or
    // negative.
    if (tolm::propDragFloat("Move step", &step, 0.005f, 0.001f, 50.0f, "%.3f m") && std::isfinite(step))
        shared.sectionStep.store(std::max(step, 0.001f));
    tolm::helpMarker(
        "How far one step moves the slab along its normal.\n\nSet it to what the job steps by -- a storey, a course "
        "of blocks, a contour interval -- and walk the section through the building with Ctrl+Up / Ctrl+Down. The "
        "keys work wherever the mouse is and whether or not this panel is open; holding them repeats. The step is "
        "saved with the project.\n\nWhat moves is the slab you can see: the active work plane's, if it has one, "
        "otherwise the first plane that does -- or, with 'Relative to work plane' off, the Position slider above.");
    // Two buttons and one gap fill the row: with 306 px available and 6 px spacing, each is 150 px
    // wide.
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    if (tolm::colourButton("Down (Ctrl+Down)##secdn", secOrange(), ImVec2(half, 0))) drawSlabStatus(sv, -1);
    ImGui::SameLine();
    if (tolm::colourButton("Up (Ctrl+Up)##secup", secOrange(), ImVec2(half, 0))) drawSlabStatus(sv, 1);
    tolm::endCard();
}

}  // namespace tolm

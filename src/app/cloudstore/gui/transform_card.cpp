// The "Transform" card of the Point cloud edit panel: unlock a cloud, type or drag its pose
// about the active pivot, manage its pivots (global coordinates typed move the cloud), and
// move it onto another cloud's pivot, shifting the frame origin for long moves so its points
// keep float precision. Every change ends in one re-transform and one undo step.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>

#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "common/text.h"
#include "exchange/dxf_text.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"

namespace {

const ImVec4 kAmber(1.0f, 0.75f, 0.3f, 1.0f);

// One entry of the "Match pivot of" list. The indices point into the clouds and their pivots as
// they are in the current frame; the list is rebuilt each time the card is drawn.
struct PivotChoice {
    int cloud = -1;
    int pivot = -1;  // -1: the cloud's built-in pivot
    std::string label;
};

// Two colours are pushed and two popped; the pressed colour stays that of the theme. Red marks the
// button while it cancels a mode.
bool tcBlueButton(const char* label, const ImVec2& size, bool red = false) {
    ImGui::PushStyleColor(ImGuiCol_Button, red ? ImVec4(0.55f, 0.16f, 0.14f, 1.0f) : ImVec4(0.16f, 0.33f, 0.58f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          red ? ImVec4(0.68f, 0.22f, 0.18f, 1.0f) : ImVec4(0.22f, 0.42f, 0.70f, 1.0f));
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(2);
    return pressed;
}

// False if any part is NaN or infinite. Callers test before writing to a pose, since one such
// value would spread through the matrix to all points.
bool tcFinite3(const double v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// The values in v change live during a drag, but the result is true only on the frame where an
// edit of one of the fields ends. That lets the caller show numbers at once and do the costly
// re-transform a single time.
bool App::dragVec3Row(const char* label, const char* id, double v[3], float speed, double min, double max,
                      const char* format) {
    tolm::propLabel(label);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Three fields share the width left after two gaps: 316 pixels with a spacing of 8 give 100
    // each.
    const float w = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
    const char* axes[3] = {"X", "Y", "Z"};
    bool ended = false;
    for (int k = 0; k < 3; ++k) {
        if (k) ImGui::SameLine();
        ImGui::SetNextItemWidth(w);
        const std::string fieldId = std::string("##") + id + axes[k];
        // Equal bounds mean no limit, and null is passed for both. The position row uses this with
        // 0.0 and 0.0, the rotation row passes -360 and 360.
        const bool limited = min != max;
        ImGui::DragScalar(fieldId.c_str(), ImGuiDataType_Double, &v[k], speed, limited ? &min : nullptr,
                          limited ? &max : nullptr, format);
        ended = ended || ImGui::IsItemDeactivatedAfterEdit();
    }
    return ended;
}

// Re-transforms the cloud once and records the move (with its followers) as one undo step.
void App::commitCardMove(int i, const glm::dmat4& before, const char* label, bool follow) {
    // Both flags hold only for the duration of the re-transform and are put back right after it.
    // The caller has already changed the pose and passes the matrix from before that change, which
    // the undo step needs.
    transformEdit = true;
    cloudList->followBundles = follow;
    retransformCloud(i, false);
    cloudList->followBundles = false;
    transformEdit = false;
    pushCloudMoveUndo(i, before, label);
    // A notice about a far origin described the positions before this move, so it is dropped.
    farOriginNotice.clear();
}

// Shows a pivot's place in global coordinates and turns a typed one into a translation of the
// whole cloud. The fields are filled again from the current place on every call, so text that is
// left without Enter has no effect.
void App::pivotGlobalInputs(int i, const char* id, const double local[3]) {
    CloudSlot& s = clouds[size_t(i)];
    // The transform gives a place in the shared frame, whose numbers are kept small; adding the
    // origin makes it global.
    const glm::dvec3 g = cloudToWorld(i, glm::dvec3(local[0], local[1], local[2])) + s.cloud->origin;
    double typed[3] = {g.x, g.y, g.z};
    ImGui::BeginDisabled(s.pose.transformLocked || saveLasRunning() || loader.busy.load());
    const char* axes[3] = {"X", "Y", "Z"};
    bool entered = false;
    for (int k = 0; k < 3; ++k) {
        if (k) ImGui::SameLine();
        ImGui::SetNextItemWidth(92.0f);
        const std::string fieldId = std::string("##") + id + axes[k];
        // The field comes before the || so that it is drawn even when an earlier one was entered.
        entered = ImGui::InputDouble(fieldId.c_str(), &typed[k], 0.0, 0.0, "%.3f",
                                     ImGuiInputTextFlags_EnterReturnsTrue) ||
                  entered;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Global (survey) coordinates, where it sits now. Type a value and press Enter: the cloud moves so "
                "this pivot lands there.");
    }
    ImGui::EndDisabled();
    if (!entered) return;
    // Refused before any pose is touched, so nothing has to be undone.
    if (!tcFinite3(typed)) {
        shared.setStatus("Pivot coordinates: not a number -- the cloud stays where it is");
        return;
    }
    // The fields not typed in keep their full value, not the three decimals shown, so their
    // difference is zero. A pivot at x 100 typed as 102.5 adds 2.5 to the x translation and
    // nothing to y or z.
    const glm::dvec3 d = glm::dvec3(typed[0], typed[1], typed[2]) - g;
    // Pressing Enter on an unchanged value ends here without an undo step. Written as a negated
    // comparison, it also stops on a NaN length.
    if (!(glm::length(d) > 1e-9)) return;
    const glm::dmat4 kept = s.transform;
    s.pose.tx += d.x;
    s.pose.ty += d.y;
    s.pose.tz += d.z;
    // The only move in this card that asks bundled clouds to follow; dragging the pose and
    // matching pivots both pass false.
    commitCardMove(i, kept, "pivot coordinate edit", true);
}

// Moves cloud i so that its active pivot lands on a pivot of the target. Short distances change
// the pose; long ones shift the frame origin instead, and may call for the target to be loaded
// again.
void App::matchPivotOf(int i, int target, int pivot, const std::string& label) {
    CloudSlot& s = clouds[size_t(i)];
    const CloudSlot& t = clouds[size_t(target)];
    // An index of -1, or one that is out of range, means the target's built-in pivot.
    const glm::dvec3 targetLocal =
        pivot >= 0 && pivot < static_cast<int>(t.pivots.size())
            ? glm::dvec3(t.pivots[size_t(pivot)].p[0], t.pivots[size_t(pivot)].p[1], t.pivots[size_t(pivot)].p[2])
            : glm::dvec3(t.defaultPivot[0], t.defaultPivot[1], t.defaultPivot[2]);
    const glm::dvec3 targetFrame = cloudToWorld(target, targetLocal);
    // Both pivots are made global before they are subtracted, each with its own cloud's origin.
    const glm::dvec3 tg = targetFrame + t.cloud->origin;
    const glm::dvec3 sg = cloudToWorld(i, s.pivotPoint()) + s.cloud->origin;
    const glm::dvec3 d = tg - sg;
    const double dist = glm::length(d);
    farOriginNotice.clear();
    char text[320];
    // The plain move, shared by the short distance and by the case where the frame cannot shift.
    // The suffix lets the second one explain itself in the status line.
    auto nearMove = [&](const char* suffix) {
        const glm::dmat4 kept = s.transform;
        s.pose.tx += d.x;
        s.pose.ty += d.y;
        s.pose.tz += d.z;
        commitCardMove(i, kept, "pivot match", false);
        std::snprintf(text, sizeof text, "'%s' moved %.3f m so its pivot sits on %s%s", s.name.c_str(), dist,
                      label.c_str(), suffix);
        shared.setStatus(text);
    };
    // A match 250 m away is an ordinary pose change; one 12 km away goes on to the origin shift.
    if (dist <= 1000.0) {
        nearMove("");
        return;
    }
    const double by[3] = {d.x, d.y, d.z};
    // When the shift is refused, the cloud is still moved, through its pose and with the loss of
    // precision stated.
    if (!shiftFrameOrigin(by, i)) {
        nearMove(" (VR is running, so the frame could not move: expect reduced precision -- stop VR and match again)");
        return;
    }
    // The origin shift has its own kind of undo step, so commitCardMove is not used on this way.
    pushOriginShiftUndo(i, by, "pivot match");
    // The target's distance from the origin as it was before the shift, since targetFrame was
    // computed earlier. This is what decides how coarse the target's loaded points are.
    const double r = glm::length(targetFrame);
    if (r > 50000.0) {
        // While something is loading or VR is running the target is not reloaded; the notice asks
        // the user to do it. The figure in it is the distance times 2 to the power -23, the
        // relative step of a float: 100 km gives about 12 mm.
        if (loader.busy.load() || shared.running.load()) {
            std::snprintf(text, sizeof text,
                          "'%s' was opened %.1f km from the old origin (about %.0f mm resolution). Reload it now that "
                          "the origin is here.",
                          t.name.c_str(), r / 1000.0, r * std::ldexp(1.0, -23) * 1000.0);
            farOriginNotice = text;
        } else {
            reloadCloud(target);
        }
        std::snprintf(text, sizeof text, "'%s' moved %.1f km onto %s; reloading '%s' at the new origin for full precision",
                      s.name.c_str(), dist / 1000.0, label.c_str(), t.name.c_str());
    } else {
        std::snprintf(text, sizeof text,
                      "'%s' moved %.1f km onto %s: the frame origin moved with it, so its points keep full precision",
                      s.name.c_str(), dist / 1000.0, label.c_str());
    }
    shared.setStatus(text);
}

void App::drawTransformCard(int i) {
    // Everything below uses the slot and its cloud without testing again.
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) {
        ImGui::TextDisabled("No cloud selected.");
        return;
    }
    CloudSlot& s = clouds[size_t(i)];
    ImGui::TextDisabled("Moves '%s' relative to the drawing and to the other clouds.", s.name.c_str());
    // The checkbox shows the opposite of the stored flag, so it is inverted both on reading and on
    // writing.
    bool unlocked = !s.pose.transformLocked;
    if (ImGui::Checkbox("Unlock to edit", &unlocked)) s.pose.transformLocked = !unlocked;
    ImGui::SameLine();
    tolm::helpMarker(
        "Locked by default, and worth leaving locked: unlock, place the cloud, then lock it again. The values are "
        "saved with the project.");
    ImGui::SameLine();
    if (unlocked)
        ImGui::TextColored(kAmber, "  EDITABLE");
    else
        ImGui::TextDisabled("  (locked)");
    if (unlocked) ImGui::TextDisabled("In the 3D view:  CTRL+drag moves,  CTRL+right-drag raises,  SHIFT+drag turns.");

    const bool busy = saveLasRunning() || loader.busy.load();
    // The fields below write only to the pose, while the matrix is rebuilt on commit. On the frame
    // a drag ends this therefore still holds the placement from before the drag, which becomes the
    // undo state.
    const glm::dmat4 kept = s.transform;
    bool commit = false;
    ImGui::BeginDisabled(s.pose.transformLocked || busy);
    // The row edits a copy, so that input that is not finite can be thrown away and the pose keeps
    // its last good values.
    double t[3] = {s.pose.tx, s.pose.ty, s.pose.tz};
    // The call stands before the || so that the row is drawn whatever commit already holds.
    commit = dragVec3Row("Position (m)", "xfpos", t, 0.01f, 0.0, 0.0, "%.3f") || commit;
    double r[3] = {s.pose.rx, s.pose.ry, s.pose.rz};
    commit = dragVec3Row("Rotation (deg)", "xfrot", r, 0.1f, -360.0, 360.0, "%.2f") || commit;
    ImGui::SameLine();
    tolm::helpMarker(
        "About X, Y and Z, applied Z then Y then X, around the active pivot -- not the survey origin, which would "
        "swing a georeferenced scan kilometres away.");
    // A typed NaN or infinity would turn every point into NaN: such input is refused.
    if (tcFinite3(t)) {
        s.pose.tx = t[0];
        s.pose.ty = t[1];
        s.pose.tz = t[2];
    } else {
        shared.setStatus("Position: not a number -- the pose stays as it was");
    }
    if (tcFinite3(r)) {
        s.pose.rx = r[0];
        s.pose.ry = r[1];
        s.pose.rz = r[2];
    } else {
        shared.setStatus("Rotation: not a number -- the pose stays as it was");
    }
    tolm::propLabel("Scale");
    // The field works on a float copy, which is written back only when it was edited. Writing it
    // on each frame would round a stored scale such as 0.3048 to float precision without any
    // input.
    float scale = static_cast<float>(s.pose.scale);
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x - tolm::helpMarkerWidth(), tolm::kPropMaxWidth));
    if (ImGui::DragFloat("##xfscale", &scale, 0.001f, 0.001f, 1000.0f, "%.4f")) {
        // The drag has a lower limit, but a typed value may fall below it; 0 or -2 becomes
        // 0.000001, because a scale of zero would collapse the cloud into one point and leave a
        // matrix with no inverse.
        if (std::isfinite(scale))
            s.pose.scale = std::max(static_cast<double>(scale), 1e-6);
        else
            shared.setStatus("Scale: not a number -- the pose stays as it was");
    }
    // Refers to the item drawn last, so no other widget may come between the scale field and this
    // line.
    commit = ImGui::IsItemDeactivatedAfterEdit() || commit;
    ImGui::SameLine();
    tolm::helpMarker(
        "Uniform, about the active pivot. Scanner data is to scale; use it for a unit mismatch (feet imported as "
        "metres: 0.3048).");
    if (ImGui::Button("Reset to zero", ImVec2(150, 0))) {
        s.pose.tx = s.pose.ty = s.pose.tz = 0.0;
        s.pose.rx = s.pose.ry = s.pose.rz = 0.0;
        s.pose.scale = 1.0;
        s.pose.transformLocked = false;
        // The reset goes through the same commit as an edit, and so can be undone in one step.
        commit = true;
    }
    ImGui::SameLine();
    tolm::helpMarker("Puts the cloud back where the file says it is.");
    ImGui::EndDisabled();
    if (commit) commitCardMove(i, kept, "Transform edit", false);

    ImGui::SeparatorText("Pivot points");
    // Remembered before the click is handled, so label and colour agree for the whole frame.
    const bool setting = cloudList->setPivotMode;
    if (tcBlueButton(setting ? "Cancel set pivot (Esc)##setpivot" : "Set pivot point (click a cloud point)##setpivot",
                     ImVec2(0, 0), setting)) {
        cloudList->setPivotMode = !cloudList->setPivotMode;
        if (cloudList->setPivotMode) {
            view.settings.snapCloud = true;
            // The last hover result is forgotten, and the remembered mouse position is put far
            // outside any screen, so that a hit from before this mode is not taken as the new
            // pivot.
            cloudList->hoverPickHit = false;
            cloudList->hoverPickMouse = glm::vec2(-1e9f);
            tolm::openOrFocusWindow(&panels.spectator3d, "Spectator 3D");
            shared.setStatus("Set pivot: click a point of the cloud in the 3D view (Esc cancels)");
        }
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "The clicked point becomes a new pivot and the active one. Rotation and scale act about the active pivot, "
        "and the gizmo drawn there moves, turns and scales the cloud. Pivots ride with the cloud and are saved with "
        "the project; switching the active pivot never moves the cloud, only the Position numbers change.");

    // Removal waits until the table is finished: erasing inside the loop would shift the pivots
    // still to be drawn and leave the current row without its own.
    int removeAt = -1;
    if (ImGui::BeginTable("##pivots", 4, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("##pact", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("##pname", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("##pglob", ImGuiTableColumnFlags_WidthFixed, 300.0f);
        ImGui::TableSetupColumn("##pdel", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (ImGui::RadioButton("##pivcentre", s.activePivot < 0)) selectPivot(i, -1);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", s.pivotFromStation ? "The built-in pivot: the scanner position its file recorded "
                                                         "(an E57's own, or the station file beside the scan)."
                                                       : "The built-in pivot: the cloud's centre as it loaded.");
        ImGui::TableNextColumn();
        ImGui::TextDisabled("%s", s.pivotFromStation ? "Scanner position" : "Cloud centre (at load)");
        ImGui::TableNextColumn();
        const double centre[3] = {s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]};
        pivotGlobalInputs(i, "pivc", centre);
        ImGui::TableNextColumn();
        for (size_t j = 0; j < s.pivots.size(); ++j) {
            ImGui::PushID(static_cast<int>(j));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (ImGui::RadioButton("##pivact", s.activePivot == static_cast<int>(j))) {
                // The order matters. The present matrix is taken with the old pivot, then the
                // active index changes, then the pose is worked out again from that matrix about
                // the new pivot. Changing the index first would reinterpret the same rotation and
                // scale about another point, and the cloud would jump.
                const glm::dmat4 present = tolm::poseToMatrix(s.pose, s.pivotPoint());
                s.activePivot = static_cast<int>(j);
                setCloudPoseFromMatrix(s, present);
                cloudList->gizmoArmed = true;
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Make this the active pivot (and arm its gizmo).");
            ImGui::TableNextColumn();
            char name[64];
            // One byte is kept for the terminator, so at most 63 bytes of the name are copied and
            // the copy of size plus one always fits.
            const std::string cut = tolm::cutUtf8(s.pivots[j].name, sizeof name - 1);
            std::memcpy(name, cut.c_str(), cut.size() + 1);
            ImGui::SetNextItemWidth(-1);
            // Written back only on an edit: a longer stored name appears cut here but stays whole
            // until someone types in the field.
            if (ImGui::InputText("##pivname", name, sizeof name)) s.pivots[j].name = name;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Rename (the name is drawn beside the pivot in the 3D view).");
            ImGui::TableNextColumn();
            const double p[3] = {s.pivots[j].p[0], s.pivots[j].p[1], s.pivots[j].p[2]};
            pivotGlobalInputs(i, "pivg", p);
            ImGui::TableNextColumn();
            if (ImGui::SmallButton("X")) removeAt = static_cast<int>(j);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this pivot.");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (removeAt >= 0) {
        // The active pivot is given up while it still exists in the list, and only then erased. If
        // an earlier one goes, the index drops by one to stay on the same pivot: with 2 active,
        // removing 0 makes it 1. Removing a later one changes nothing.
        if (removeAt == s.activePivot)
            selectPivot(i, -1);
        else if (removeAt < s.activePivot)
            --s.activePivot;
        s.pivots.erase(s.pivots.begin() + removeAt);
    }

    const glm::dvec3 active = cloudToWorld(i, s.pivotPoint()) + s.cloud->origin;
    ImGui::TextDisabled("Active pivot  %.3f, %.3f, %.3f  (global)", active.x, active.y, active.z);

    // A flat list: each other loaded cloud gives its built-in pivot and then its named ones. Cloud
    // A with two named pivots and cloud B with none give four entries, B's built-in pivot being
    // index 3.
    std::vector<PivotChoice> choices;
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& o = clouds[k];
        if (static_cast<int>(k) == i || !o.cloud) continue;
        choices.push_back({static_cast<int>(k), -1, o.name + "  /  centre (at load)"});
        for (size_t j = 0; j < o.pivots.size(); ++j)
            choices.push_back({static_cast<int>(k), static_cast<int>(j), o.name + "  /  " + o.pivots[j].name});
    }
    if (!choices.empty()) {
        // The chosen index outlives the list, which shrinks when a cloud closes or a pivot is
        // removed, so it goes back to the first entry once it no longer fits.
        if (matchChoice < 0 || matchChoice >= static_cast<int>(choices.size())) matchChoice = 0;
        tolm::propLabel("Match pivot of");
        ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x - tolm::helpMarkerWidth(), tolm::kPropMaxWidth));
        if (ImGui::BeginCombo("##p_Match pivot of", choices[size_t(matchChoice)].label.c_str(),
                              ImGuiComboFlags_HeightLarge)) {
            for (size_t k = 0; k < choices.size(); ++k)
                if (ImGui::Selectable(choices[k].label.c_str(), static_cast<int>(k) == matchChoice))
                    matchChoice = static_cast<int>(k);
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        tolm::helpMarker(
            "A pivot of another open cloud (or its centre). \"Move cloud onto it\" translates this cloud so its "
            "active pivot lands exactly there; rotation and scale are untouched.");
        // The same condition as for the pose fields, since a match writes to the pose or shifts
        // the frame.
        ImGui::BeginDisabled(s.pose.transformLocked || busy);
        if (tcBlueButton("Move cloud onto it##pivmatch", ImVec2(-1, 0))) {
            const PivotChoice c = choices[size_t(matchChoice)];
            matchPivotOf(i, c.cloud, c.pivot, c.label);
        }
        ImGui::EndDisabled();
        if (s.pose.transformLocked) ImGui::TextDisabled("   (unlock the Transform to move it)");
    }

    ImGui::Checkbox("Gizmo armed (G move, R rotate, S scale)##pivarmed", &cloudList->gizmoArmed);
    ImGui::SameLine();
    tolm::helpMarker(
        "The pivot hub's arrows move, its rings turn and its cubes scale the cloud. With the mouse over the 3D view, "
        "G, R and S start a modal move, rotate or scale; X, Y or Z constrain the axis; a click or Enter sets, Esc or "
        "right-click cancels. Transforms need the cloud unlocked.");
    // Arming is allowed on a locked cloud, so the reason why the gizmo will not move it is shown
    // here.
    if (cloudList->gizmoArmed && s.pose.transformLocked) ImGui::TextColored(kAmber, "Armed, but the cloud is locked: unlock to move it.");
    ImGui::TextDisabled("Applying rewrites the points, so picking, snapping, cropping\nand export all follow. Big clouds take a moment.");
}

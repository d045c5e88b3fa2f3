// The Control points panel: the list of survey points and tie points, the selected point's
// name, coordinate and picks, the pick buttons, the three fits and the residual table. The
// fits, the load and the deletions run after the panel is drawn, outside the list's lock.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "imgui.h"
#include "registration/adjust/gui/control_points.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// Draws the control points panel in immediate mode and starts the work its buttons ask for. Small
// edits (names, coordinates, ticks, settings) are written straight into the shared list or into
// the panel's state as the widgets run. Bigger requests are only noted in local flags and row
// numbers while the cards are drawn, and are carried out further down, once the cards have let go
// of the list's mutex. The selection and the armed pick are row indexes into a list that the VR
// thread shares, so they are checked against its current size before use and shifted when a row is
// deleted. Residuals and spreads use a negative value for "not computed".
constexpr float kCpAmber[3] = {0.95f, 0.68f, 0.12f};

// Both limits are strict and in metres: 0.060 gives red, 0.050 and 0.030 give yellow, 0.020 and
// less give green. A negative length, which stands for no residual, would come out green, so both
// callers sort those out before they ask for a colour.
ImVec4 cpResidualColour(double r) {
    if (r > 0.05) return ImVec4(1.0f, 0.55f, 0.55f, 1.0f);
    if (r > 0.02) return ImVec4(1.0f, 0.85f, 0.5f, 1.0f);
    return ImVec4(0.65f, 0.95f, 0.7f, 1.0f);
}

}  // namespace

// The references at the top are short names for the state and the services, so an assignment to
// one of them lasts beyond this frame; the plain locals after them live for one frame only. A new
// action that needs the list's lock belongs with the flags below: set it in a card, act on it
// after the last card.
void tolm::drawControlPoints(ControlPointsState& st, AppServices& sv, bool& open) {
    auto& cpSelected = st.cpSelected;
    auto& cpShowInView = st.cpShowInView;
    auto& cpPickIndex = st.cpPickIndex;
    auto& cpPickAnyVisible = st.cpPickAnyVisible;
    auto& cpLevelled = st.cpLevelled;
    auto& cpSolveScale = st.cpSolveScale;
    auto& cpRobust = st.cpRobust;
    auto& cpReference = st.cpReference;
    auto& cpMoveLocked = st.cpMoveLocked;
    auto& cpSigmaH = st.cpSigmaH;
    auto& cpSigmaV = st.cpSigmaV;
    auto& cpSigmaLink = st.cpSigmaLink;
    auto& cpMessage = st.cpMessage;
    auto& cpPickHoverMouse = st.cpPickHoverMouse;
    auto& cpPickHoverHit = st.cpPickHoverHit;
    auto& cpCloudsToLoad = st.cpCloudsToLoad;
    auto& cpLoadOpen = st.cpLoadOpen;
    auto& activeCloud = sv.activeCloud;
    auto& clouds = sv.clouds;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& firstCloudOrigin = sv.firstCloudOrigin;
    const auto& cloudSlotByPath = sv.cloudSlotByPath;
    const auto& cloudToWorld = sv.cloudToWorld;
    const auto& viewSetOrbitTarget = sv.viewSetOrbitTarget;
    // endPanel is called on this path too, so begin and end stay paired when there is nothing to
    // draw. The return also skips everything after the cards, so the shortcut, the load dialog and
    // the fits do nothing on such a frame.
    if (!tolm::beginPanel("Control points", &open)) {
        tolm::endPanel();
        return;
    }
    // The offset between the coordinates the view works in and the global survey coordinates: add
    // it to go from view to survey, subtract it to go back. It stays zero when no cloud is open,
    // which is why conversions that matter test anyOpen first.
    glm::dvec3 origin(0.0);
    const bool anyOpen = firstCloudOrigin(&origin);
    // The order of the tests matters: the index must be in range before the slot is read, and a
    // slot can exist without holding a cloud. Later code dereferences that cloud on the strength
    // of this flag.
    const bool activeOpen = activeCloud >= 0 && activeCloud < int(clouds.size()) && clouds[size_t(activeCloud)].cloud;
    // Requests noted during drawing. -1 means no row or pick was chosen, since 0 is a valid index
    // for both.
    int removePick = -1, deleteRow = -1;
    bool take = false, pickAny = false, pickActive = false, loadPressed = false;
    bool runInit = false, runGeo = false, runAdjust = false, copyTable = false;
    int orbitSlot = -2;  // -2 none; otherwise the orbit goes to orbitAt
    glm::dvec3 orbitAt(0.0);
    std::string orbitWhat, orbitStatus;

    ImGui::TextWrapped("Named survey points -- GPS, total station -- and where each was picked in the clouds.");
    ImGui::SameLine();
    tolm::helpMarker(
        "Two jobs.\n\nINITIAL FIT: pick the same feature in two or more clouds, and each cloud is brought onto the "
        "reference -- what gets a job close enough for Register and solve when there is no overlap to discover.\n\n"
        "GEOREFERENCE: give the points their surveyed X / Y / Z, and the whole registered block is carried onto the "
        "survey by ONE rigid move, so the registration between the clouds is not touched. Every point's residual is "
        "reported below.");
    const ImGuiIO& io = ImGui::GetIO();
    // Counts only while the mouse is over this panel or one of its child windows, with Shift as
    // the sole modifier and no text field taking input, so typing a capital C in the name box does
    // not arm a pick. The last argument turns key repeat off: holding the keys gives one press,
    // not a stream of them.
    const bool shiftC = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && io.KeyShift && !io.KeyCtrl &&
                        !io.KeyAlt && !io.WantTextInput && ImGui::IsKeyPressed(ImGuiKey_C, false);

    if (tolm::beginCard("Points", tolm::kUiSky, true, "cppoints")) {
        if (tolm::colourButton("Add a point##cpadd", tolm::kUiSky, ImVec2(-1, 0))) {
            // Starting coordinate of the new point: the middle of the active cloud's bounding box,
            // or 0, 0, 0 without an active cloud. The middle is worked out in float on the small
            // local numbers and widened to double before the origin is added, so a large survey
            // offset does not eat the decimals. Bounds of 0 and 10 with an origin of 500000 give
            // 500005.
            glm::dvec3 at(0.0);
            if (activeOpen && anyOpen) {
                const auto& c = *clouds[size_t(activeCloud)].cloud;
                at = glm::dvec3((c.boundsMin + c.boundsMax) * 0.5f) + origin;
            }
            // Goes through edit, ahead of the lock taken further down in this same card. Moving it
            // below that lock would ask for the list while this thread already holds its mutex.
            shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
                ControlPoint cp;
                cp.name = "CP" + std::to_string(list.size() + 1);
                cp.world = at;
                list.push_back(cp);
                // Set inside the callback, where the size is sure to be the one that includes the
                // new point: with four points before, the list now has five and the selection
                // becomes index 4.
                cpSelected = int(list.size()) - 1;
            });
        }
        ImGui::SameLine();
        tolm::helpMarker("A control point with a typed coordinate. Clear 'Surveyed' below to make it a TIE point instead -- "
                         "picked in the clouds, never surveyed, used only by the initial fit.");
        loadPressed = ImGui::Button("Load from cloud...##cpimp", ImVec2(-1, 0));
        ImGui::SameLine();
        tolm::helpMarker("Takes the NAMED points of an open point cloud as control points -- open the survey (a GPS or "
                         "total-station list as a text cloud, with a name per point) like any cloud, then choose it "
                         "here. Each name becomes a control point with that point's coordinate. A repeated name gets a "
                         "number (GPS, GPS_2, GPS_3...) instead of being dropped; a point already in the list with the "
                         "same name AND coordinate is kept as it is, with its picks, so loading the same survey twice "
                         "does not double it.");
        ImGui::Checkbox("Show in the 3D view##cpshow", &cpShowInView);
        ImGui::SameLine();
        tolm::helpMarker("Draws each surveyed point as a cross, each pick as a ring, and a line between them -- that line "
                         "IS the residual, at true scale.");
        // Held to the end of the card, because the rows below bind references to the list's items
        // and the checkboxes write into them in place. Nothing inside this scope may call edit or
        // copy on the list.
        std::lock_guard<tolm::RankedMutex> lock(shared.controlPoints.mutex);
        std::vector<ControlPoint>& list = shared.controlPoints.items;
        if (list.empty()) {
            ImGui::TextDisabled("No control points yet.");
        } else if (ImGui::BeginTable("##cptable", 5,
                                     ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                         ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("##use", ImGuiTableColumnFlags_WidthFixed, 24.0f);
            ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Picks", ImGuiTableColumnFlags_WidthFixed, 42.0f);
            ImGui::TableSetupColumn("Residual", ImGuiTableColumnFlags_WidthFixed, 76.0f);
            ImGui::TableSetupColumn("##del", ImGuiTableColumnFlags_WidthFixed, 24.0f);
            ImGui::TableHeadersRow();
            for (int i = 0; i < int(list.size()); ++i) {
                ControlPoint& cp = list[size_t(i)];
                // Every row uses the same widget labels, so the row number is what keeps their ids
                // apart, also for points that share a name.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Checkbox("##cpuse", &cp.use);
                tolm::itemTooltip("Take this point into the fits.");
                ImGui::TableNextColumn();
                const std::string label = cp.name + (cp.hasWorld ? "" : "   (tie)");
                // A double-click reaches this branch twice. The first press toggles the row, the
                // second sets it outright, so the row ends up selected either way: if row 3 was
                // selected, the first press clears it to -1 and the second puts 3 back. Setting it
                // by toggle in both cases would make the result depend on the state before.
                if (ImGui::Selectable(label.c_str(), cpSelected == i, ImGuiSelectableFlags_AllowDoubleClick)) {
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                        cpSelected = i;
                        glm::dvec3 centre;
                        double spread;
                        // The surveyed coordinate is preferred and is global, so the origin is
                        // taken off for the view. The centre of the picks, used otherwise, is
                        // already in view coordinates and goes in unchanged. With neither, only a
                        // status text is prepared and the camera stays put.
                        if (cp.hasWorld && anyOpen) {
                            orbitSlot = -1, orbitAt = cp.world - origin;
                            orbitWhat = "'" + cp.name + "' (its surveyed coordinate)";
                        } else if (tolm::controlPointPicksCentre(sv, cp, centre, spread) >= 1) {
                            orbitSlot = -1, orbitAt = centre;
                            orbitWhat = "'" + cp.name + "' (where it was picked)";
                        } else {
                            orbitStatus = "'" + cp.name + "' has no coordinate and no pick in an open cloud to look at.";
                        }
                    } else {
                        cpSelected = cpSelected == i ? -1 : i;
                    }
                }
                tolm::itemTooltip("Click to select it; double-click to orbit the 3D view about it.\nIn the 3D view, a "
                                  "click on its cross or on one of its picks does the same.");
                ImGui::TableNextColumn();
                int open = 0;
                // Counts the picks whose cloud currently has a slot. Picks name their cloud by
                // path, so they survive the cloud being closed: three picks with one cloud closed
                // show as 2/3, and as plain 3 once it is open again.
                for (const tolm::ControlObs& o : cp.obs) open += cloudSlotByPath(o.cloud) >= 0 ? 1 : 0;
                if (size_t(open) == cp.obs.size()) {
                    ImGui::Text("%d", open);
                } else {
                    ImGui::TextColored(ImVec4(0.75f, 0.72f, 0.6f, 1.0f), "%d/%zu", open, cp.obs.size());
                    tolm::itemTooltip("Some picks are in clouds that are not open.");
                }
                ImGui::TableNextColumn();
                if (cp.residualLength < 0.0)
                    ImGui::TextDisabled("--");
                else
                    ImGui::TextColored(cpResidualColour(cp.residualLength), "%.3f m", cp.residualLength);
                ImGui::TableNextColumn();
                // Only the row is remembered. Erasing here would invalidate cp and shift the rows
                // still to be drawn in this loop.
                if (ImGui::SmallButton("x")) deleteRow = i;
                tolm::itemTooltip("Delete this control point.");
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        tolm::endCard();
    }
    if (tolm::beginCard("Selected point", tolm::kUiBlue, true, "cpselected")) {
        std::lock_guard<tolm::RankedMutex> lock(shared.controlPoints.mutex);
        std::vector<ControlPoint>& list = shared.controlPoints.items;
        // Tested under the lock on every frame, as the index is kept outside the list and the list
        // can have changed since the last one. It also covers -1, no selection.
        if (cpSelected < 0 || cpSelected >= int(list.size())) {
            ImGui::TextDisabled("Select a control point in the list above.");
        } else {
            ControlPoint& cp = list[size_t(cpSelected)];
            tolm::propLabel("Name");
            // The name is edited in a fixed 96-byte copy, which holds at most 95 bytes of text. It
            // is written back only when the field reports a change, so merely showing a longer
            // name does not shorten the stored one.
            char name[96];
            tolm::copyUtf8Field(name, sizeof name, cp.name);  // never a split character
            if (ImGui::InputText("##cpname", name, sizeof name)) cp.name = name;
            ImGui::Checkbox("Surveyed##cphw", &cp.hasWorld);
            ImGui::SameLine();
            tolm::helpMarker("On: this point has a known coordinate and takes part in the georeference. Off: a TIE point "
                             "-- picked in the clouds only, which the initial fit still uses to bring one cloud onto "
                             "another.");
            // Turning Surveyed off greys the fields but leaves the numbers in place, so turning it
            // on again brings the same coordinate back.
            ImGui::BeginDisabled(!cp.hasWorld);
            const char* axes[3] = {"X", "Y", "Z"};
            const char* ids[3] = {"##cpwx", "##cpwy", "##cpwz"};
            for (int k = 0; k < 3; ++k) {
                tolm::propLabel(axes[k]);
                ImGui::SetNextItemWidth(-1);
                ImGui::InputDouble(ids[k], &cp.world[k], 0.0, 0.0, "%.4f");
            }
            ImGui::EndDisabled();
            ImGui::SameLine();
            tolm::helpMarker("The surveyed coordinate, in the same global frame the Transform panel's position shows.");
            // Noted only; the write happens after the cards, through edit, which must not run
            // while this card holds the mutex.
            take = ImGui::Button("Take the coordinate from the picks##cptake", ImVec2(-1, 0));
            ImGui::SameLine();
            tolm::helpMarker("Writes where this point sits RIGHT NOW into X / Y / Z -- the way to read a coordinate off "
                             "an already georeferenced block, or to seed a tie point.");
            ImGui::Separator();
            ImGui::TextDisabled("Picked in:");
            if (cp.obs.empty()) ImGui::TextDisabled("  nothing yet.");
            for (int k = 0; k < int(cp.obs.size()); ++k) {
                ImGui::PushID(2000 + k);
                const int slot = cloudSlotByPath(cp.obs[size_t(k)].cloud);
                if (slot >= 0) {
                    // A pick is stored in its cloud's own coordinates and converted on every
                    // frame, so the numbers shown follow the cloud when it is moved. The origin
                    // then turns the view position into the global one, comparable with X / Y / Z
                    // above.
                    const glm::dvec3 w = cloudToWorld(slot, cp.obs[size_t(k)].point) + origin;
                    ImGui::TextWrapped("  %s   %.3f  %.3f  %.3f", clouds[size_t(slot)].name.c_str(), w.x, w.y, w.z);
                } else {
                    ImGui::TextDisabled("  %s (not open)", cp.obs[size_t(k)].cloud.c_str());
                }
                ImGui::SameLine();
                if (ImGui::SmallButton("Remove")) removePick = k;
                ImGui::PopID();
            }
            // Negative means no spread has been worked out; zero is a real value and is shown.
            if (cp.pickSpread >= 0.0) ImGui::TextWrapped("  Its picks disagree by up to %.3f m.", cp.pickSpread);
            // The two pick buttons share one armed index, and cpPickAnyVisible tells which of them
            // armed it, so at most one turns amber. The selection is known to be a valid row here,
            // so an unarmed index of -1 cannot match it.
            const bool armedActive = cpPickIndex == cpSelected && !cpPickAnyVisible;
            ImGui::BeginDisabled(!activeOpen);
            if (tolm::colourButton(armedActive ? "Click the point in the 3D view -- Esc cancels##cppick"
                                               : "Pick in the active cloud##cppick",
                                   armedActive ? kCpAmber : tolm::kUiGreen, ImVec2(-1, 0)))
                pickActive = true;
            ImGui::EndDisabled();
            ImGui::SameLine();
            tolm::helpMarker("Arms picking: the next click in the Spectator 3D view stores where this control point sits "
                             "in the ACTIVE cloud -- the point it would take is ringed and named under the cursor. Select "
                             "another cloud and pick again to tie the two together. A pick rides its cloud's transforms.");
            const bool armedAny = cpPickIndex == cpSelected && cpPickAnyVisible;
            ImGui::BeginDisabled(!anyOpen);
            if (tolm::colourButton(armedAny ? "Click the point in the 3D view -- Esc cancels##cppickany"
                                            : "Pick in any visible cloud (Shift+C)##cppickany",
                                   armedAny ? kCpAmber : tolm::kUiTeal, ImVec2(-1, 0)))
                pickAny = true;
            ImGui::EndDisabled();
            ImGui::SameLine();
            tolm::helpMarker("Like Pick in the active cloud, but the click takes the point from whichever VISIBLE cloud is "
                             "under the cursor -- the one in front where several overlap -- and stores the pick in that "
                             "cloud. The gizmo names the cloud before you click. No need to select each scan first.\n\n"
                             "Shift+C does the same (and again puts it away) while a control point is selected and this "
                             "panel is open; with no point selected Shift+C still undoes the last crop.");
        }
        tolm::endCard();
    }
    if (tolm::beginCard("Fit", tolm::kUiTeal, true, "cpfit")) {
        ImGui::Checkbox("Levelled (yaw and position only)##cplev", &cpLevelled);
        ImGui::SameLine();
        tolm::helpMarker("A terrestrial scan stands on a compensator that holds its tilt to a hundredth of a degree -- far "
                         "better than control points can measure it. Off, the vertical error of one point can tilt the "
                         "whole block.");
        ImGui::Checkbox("Solve a scale (a check)##cpscale", &cpSolveScale);
        ImGui::SameLine();
        tolm::helpMarker("The cloud's scale is the instrument's, so this is a CHECK, not a correction: a solved scale of "
                         "1.0002 is 4 cm over 200 m, and seeing it is the point. It is never used by the initial fit.");
        ImGui::Checkbox("Down-weight a blunder##cprob", &cpRobust);
        ImGui::SameLine();
        tolm::helpMarker("A robust round (Huber, 5 cm) so one mistyped or mis-picked point does not drag the block. The "
                         "residuals reported are still the plain ones -- the blunder shows up large, which is how you "
                         "find it.");
        tolm::propLabel("Reference cloud");
        ImGui::SetNextItemWidth(-1);
        // The reference is a slot index that can go stale when clouds close. It is then shown as
        // the active cloud, while the stored value is left alone until the user chooses an entry.
        const bool refValid = cpReference >= 0 && cpReference < int(clouds.size()) && clouds[size_t(cpReference)].cloud;
        if (ImGui::BeginCombo("##cpref", refValid ? clouds[size_t(cpReference)].name.c_str() : "(the active cloud)")) {
            if (ImGui::Selectable("(the active cloud)", !refValid)) cpReference = -1;
            // Empty slots are skipped in the list but k is still the slot number, and that is what
            // gets stored. Slots 0 and 2 filled and 1 empty show two entries, the second of which
            // stores 2. The pushed id keeps clouds with equal names apart.
            for (int k = 0; k < int(clouds.size()); ++k) {
                if (!clouds[size_t(k)].cloud) continue;
                ImGui::PushID(k);
                if (ImGui::Selectable(clouds[size_t(k)].name.c_str(), cpReference == k)) cpReference = k;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        tolm::helpMarker("The cloud the others are brought onto by the initial fit. It does not move.");
        runInit = tolm::colourButton("Fit clouds to the reference##cpinit", tolm::kUiGreen, ImVec2(-1, 0));
        ImGui::SameLine();
        tolm::helpMarker("Every other cloud that shares at least two control points with the reference is moved onto it "
                         "(three points for a full, unlevelled fit). A locked cloud is left where it is. One undo step "
                         "per cloud.");
        ImGui::Checkbox("Move locked clouds too##cpmlock", &cpMoveLocked);
        ImGui::SameLine();
        tolm::helpMarker("A georeference is a DATUM change: it moves the whole job at once, and a scan's Transform is "
                         "locked by default. Clear this and every locked cloud stays where it is -- which pulls the block "
                         "apart, so the report says how many were left behind.");
        runGeo = tolm::colourButton("Georeference the block##cpgeo", tolm::kUiOrange, ImVec2(-1, 0));
        ImGui::SameLine();
        tolm::helpMarker("Fits ONE rigid transform from the picks onto the surveyed values and applies it to every cloud, "
                         "so the registration between them is untouched -- the whole block turns and slides as one "
                         "piece. A solved scale is reported as a check and never applied. One undo step.");
        ImGui::Spacing();
        ImGui::SeparatorText("Adjust the bundle");
        // The three accuracies are standard figures in metres, dragged in steps of 1 mm from a
        // lower limit of 1 mm. They are written into the state, where they stay for the next run.
        tolm::propDragFloat("Control point accuracy##cpsigh", &cpSigmaH, 0.001f, 0.001f, 1.0f, "%.3f m");
        tolm::propDragFloat("... vertical##cpsigv", &cpSigmaV, 0.001f, 0.001f, 1.0f, "%.3f m");
        ImGui::SameLine();
        tolm::helpMarker("How well the control points are known: an RTK GPS is about 2 cm across and twice that up. The "
                         "adjustment lets a control point miss by about this much rather than bend the scans more than "
                         "their connections allow.");
        tolm::propDragFloat("Connection accuracy##cpsigl", &cpSigmaLink, 0.001f, 0.001f, 0.5f, "%.3f m");
        ImGui::SameLine();
        tolm::helpMarker("How well two connected scans are registered to each other, at their stations: about a "
                         "centimetre for a good registration. Raise it to let the control points bend the bundle more; "
                         "lower it to keep the registration stiffer.");
        runAdjust = tolm::colourButton("Adjust the bundle to the control points##cpadj", tolm::kUiOrange, ImVec2(-1, 0));
        ImGui::SameLine();
        tolm::helpMarker("For a registered bundle with a GPS point in several of its scans. Each bundle is first moved "
                         "onto its points in one piece, then bent where the points disagree with it, each scan within "
                         "the accuracies above, so the drift of a long registration is spread over its scans. One undo "
                         "step; Batch registration > Revert last solve also puts it back.");
        // The text lives in the state rather than in a local, so it stays on view in the frames
        // after the command that set it, until it is replaced or emptied.
        if (!cpMessage.empty()) {
            ImGui::Separator();
            ImGui::TextWrapped("%s", cpMessage.c_str());
        }
        tolm::endCard();
    }
    if (tolm::beginCard("Residuals", tolm::kUiRed, true, "cpres")) {
        std::lock_guard<tolm::RankedMutex> lock(shared.controlPoints.mutex);
        const std::vector<ControlPoint>& list = shared.controlPoints.items;
        bool any = false;
        // One point with a residual is enough to show the table; points without one are left out
        // of it row by row below. A residual of exactly zero counts as computed.
        for (const ControlPoint& cp : list) any = any || cp.residualLength >= 0.0;
        if (!any) {
            ImGui::TextDisabled("Georeference the block to see what each point is off by.");
        } else {
            copyTable = ImGui::Button("Copy the table##cpcopy", ImVec2(-1, 0));
            ImGui::SameLine();
            tolm::helpMarker("Puts the table on the clipboard, tab separated, ready for a survey report.");
            if (ImGui::BeginTable("##cpres", 5,
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit)) {
                ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
                for (const char* h : {"dX", "dY", "dZ", "3D"}) ImGui::TableSetupColumn(h, ImGuiTableColumnFlags_WidthFixed, 62.0f);
                ImGui::TableHeadersRow();
                for (const ControlPoint& cp : list) {
                    if (cp.residualLength < 0.0) continue;
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(cp.name.c_str());
                    // The forced sign shows the direction of the miss: surveyed 100.000 against
                    // fitted 99.988 reads +0.012, so the point fitted too low on that axis.
                    for (int k = 0; k < 3; ++k) {
                        ImGui::TableNextColumn();
                        ImGui::Text("%+.3f", cp.residual[k]);
                    }
                    ImGui::TableNextColumn();
                    ImGui::TextColored(cpResidualColour(cp.residualLength), "%.3f", cp.residualLength);
                }
                ImGui::EndTable();
            }
            ImGui::TextDisabled("Metres, surveyed minus fitted.");
        }
        tolm::endCard();
    }
    // After the panel: the list's lock is free again.
    if (removePick >= 0)
        shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
            // The lock was free between the drawing and this call, so both indexes are checked
            // again against the list as it is now. This step comes before the row deletion because
            // removePick belongs to the selection as drawn, and deleting a row may renumber it.
            if (cpSelected >= 0 && cpSelected < int(list.size()) && removePick < int(list[size_t(cpSelected)].obs.size()))
                list[size_t(cpSelected)].obs.erase(list[size_t(cpSelected)].obs.begin() + removePick);
        });
    if (deleteRow >= 0) {
        bool erased = false;
        shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
            if (deleteRow < int(list.size())) list.erase(list.begin() + deleteRow), erased = true;
        });
        if (erased) {
            // Keeps an index on the same point after the erase. With row 2 deleted, 4 becomes 3, 1
            // stays, and 2 becomes -1, as does an armed pick on the deleted point. An index of -1
            // is neither equal nor greater, so it stays -1. It runs only when a row was really
            // erased; otherwise the indexes would drift off their points.
            auto follow = [&](int& index) {
                if (index == deleteRow) index = -1;
                else if (index > deleteRow) --index;
            };
            follow(cpSelected);
            follow(cpPickIndex);
        }
    }
    // Needs an open cloud, since without one there is no origin to turn the centre into a global
    // coordinate.
    if (take && anyOpen)
        shared.controlPoints.edit([&](std::vector<ControlPoint>& list) {
            if (cpSelected < 0 || cpSelected >= int(list.size())) return;
            glm::dvec3 centre;
            double spread;
            // Fewer than one usable pick leaves the point as it was, instead of writing an unset
            // centre into it.
            if (tolm::controlPointPicksCentre(sv, list[size_t(cpSelected)], centre, spread) < 1) return;
            // Writing the coordinate also makes the point a surveyed one, even if it was a tie
            // point. The old residual was measured against the former coordinate, so it is set
            // back to -1 and the point drops out of the table until a fit computes it again.
            list[size_t(cpSelected)].world = centre + origin;
            list[size_t(cpSelected)].hasWorld = true;
            list[size_t(cpSelected)].residualLength = -1.0;
        });
    // The shortcut and the button lead to one call, so both in the same frame do not start the
    // pick and at once put it away.
    if (shiftC || pickAny) tolm::startControlPointPick(st, sv);
    if (pickActive) {
        cpPickAnyVisible = false;
        // The button works as a toggle: pressed for the point that is already armed, it disarms.
        // Arming also resets the remembered hover to a position no real mouse has, so a hit found
        // for an earlier pick is not taken over.
        if (cpPickIndex == cpSelected) {
            cpPickIndex = -1;
            shared.setStatus("Control point: picking cancelled");
        } else {
            cpPickIndex = cpSelected;
            cpPickHoverMouse = glm::vec2(-1e9f, -1e9f);
            cpPickHoverHit = false;
            shared.setStatus("Click the control point in the Spectator 3D view (Esc cancels)");
        }
    }
    // The popup is opened here and not at the button, because ImGui ties a popup to the id stack:
    // OpenPopup and BeginPopupModal have to run at the same level, outside the card. The ticks of
    // an earlier visit are cleared, so each opening starts with nothing chosen.
    if (loadPressed) {
        cpCloudsToLoad.clear();
        cpLoadOpen = true;
        ImGui::OpenPopup("Load control points from a cloud##cpload");
    }
    // -2 is the only value that means no request, and -1 is a request like any other. The camera
    // change is stamped with the current time along with the new pivot.
    if (orbitSlot != -2) {
        viewSetOrbitTarget(orbitAt);
        view.lastCameraChange = ImGui::GetTime();
        shared.setStatus("Camera pivot on control point " + orbitWhat + ".");
    } else if (!orbitStatus.empty()) {
        shared.setStatus(orbitStatus);
    }
    // The load dialog.
    if (cpLoadOpen) tolm::centreNextWindow(false);
    // Handing over cpLoadOpen gives the dialog a close button in its title bar, which clears the
    // flag and loads nothing, just as Cancel does.
    if (ImGui::BeginPopupModal("Load control points from a cloud##cpload", &cpLoadOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Gathered anew on every frame, so a cloud opened or closed while the dialog is up appears
        // or disappears. The entries are slot numbers, good for this frame only.
        std::vector<int> named;
        for (int k = 0; k < int(clouds.size()); ++k)
            if (clouds[size_t(k)].cloud && !clouds[size_t(k)].namedPoints.empty()) named.push_back(k);
        bool close = false;
        if (named.empty()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
            ImGui::TextWrapped("No open cloud has named points. Open the survey as a point cloud first -- a text file "
                               "with a name per point (name X Y Z, or PENZD) -- and it will be listed here.");
            ImGui::PopTextWrapPos();
        } else {
            ImGui::TextUnformatted("The open clouds with named points:");
            // Room for up to ten rows plus a small margin; longer lists scroll. At 25 pixels a
            // row, three clouds give 87 pixels and forty give 262.
            const float h = float(std::min<size_t>(named.size(), 10)) * ImGui::GetFrameHeightWithSpacing() + 12.0f;
            ImGui::BeginChild("##cploadlist", ImVec2(460.0f, h), ImGuiChildFlags_Borders);
            for (int k : named) {
                const CloudSlot& s = clouds[size_t(k)];
                char label[512];
                // The cloud's id goes into the hidden part of the label, so two clouds with the
                // same name and count still get separate checkboxes.
                std::snprintf(label, sizeof label, "%s   (%zu named point%s)##cpl%llu", s.name.c_str(),
                              s.namedPoints.size(), s.namedPoints.size() == 1 ? "" : "s", (unsigned long long)s.id);
                // The tick is derived from the list of ids, which is the only record of the
                // choice. An id is added only when it was not there, so the list has no
                // duplicates. Ids are kept rather than slot numbers because they outlast this
                // frame.
                bool ticked = std::find(cpCloudsToLoad.begin(), cpCloudsToLoad.end(), s.id) != cpCloudsToLoad.end();
                if (ImGui::Checkbox(label, &ticked)) {
                    if (ticked)
                        cpCloudsToLoad.push_back(s.id);
                    else
                        cpCloudsToLoad.erase(std::remove(cpCloudsToLoad.begin(), cpCloudsToLoad.end(), s.id),
                                             cpCloudsToLoad.end());
                }
            }
            ImGui::EndChild();
        }
        ImGui::Separator();
        ImGui::BeginDisabled(cpCloudsToLoad.empty());
        if (ImGui::Button("Load##cploadok", ImVec2(120, 0))) {
            // Called from inside the popup, but no lock on the list is held: the guards above
            // ended with their cards.
            tolm::loadNamedPoints(st, sv, cpCloudsToLoad);
            close = true;
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Cancel##cploadcancel", ImVec2(120, 0))) close = true;
        if (close) {
            cpLoadOpen = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // The fits come after the removals and the coordinate taken from the picks, so they work on
    // the list as those left it. They start with the list's mutex free, which has to remain so if
    // they are moved.
    if (runInit) tolm::initialFitOnControlPoints(st, sv);
    if (runAdjust) tolm::adjustToControlPoints(st, sv);
    if (runGeo) tolm::georeference(st, sv);
    if (copyTable) {
        std::string text = "Name\tdX\tdY\tdZ\t3D\n";
        // Works on a copy, so formatting does not hold up the other users of the list. It leaves
        // out the same points as the table does but writes four decimals where the table shows
        // three: 0.01234 is copied as 0.0123 and shown as 0.012.
        for (const ControlPoint& cp : shared.controlPoints.copy()) {
            if (cp.residualLength < 0.0) continue;
            char line[1024];
            std::snprintf(line, sizeof line, "%s\t%+.4f\t%+.4f\t%+.4f\t%.4f", cp.name.c_str(), cp.residual.x,
                          cp.residual.y, cp.residual.z, cp.residualLength);
            // A line of at most 159 bytes with its line break, cut between characters.
            text += tolm::cutUtf8(line, 158) + "\n";
        }
        ImGui::SetClipboardText(text.c_str());
        shared.setStatus("Residual table copied to the clipboard");
    }
    tolm::endPanel();
}

// The later cards of the "Draw / Edit" panel: construction guides (cast from the selected lines
// or along saved-plane intersections, their look and list), the dimensions list (select,
// rename a point marker, delete, clear) and DXF interchange with the live CAD link.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "common/text.h"
#include "drawing/drawing_aids.h"
#include "drawing/drawing_undo.h"
#include "drawing/guides.h"
#include "exchange/cad_drawing.h"
#include "exchange/dxf_reader.h"
#include "exchange/dxf_writer.h"
#include "exchange/file_dialogs.h"
#include "exchange/gui/file_dialog_window.h"
#include "exchange/live_cad_link.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// Draws the guide, dimension and DXF cards and carries out the file work chosen in them. A DXF
// button just opens the shared dialog and notes an action; drawDxfDialog, which runs first on each
// call, picks the outcome up in a later frame and leaves a message for the card to show. Lists are
// drawn from copies, and row deletions wait until the loop has ended. Export and the live link
// both collect the drawing into a separate object and place that, so the shared drawing keeps its
// own coordinates.
enum GdAccent { kGdBlue = 0, kGdTeal = 1, kGdRed = 3, kGdAmber = 6, kGdSlate = 9 };
const float* gdColour(int a) { return tolm::accentPalette()[a].live; }

// Three buttons share one dialog, so this records what its result is for. It is set when the
// dialog opens and returns to none when the dialog closes.
enum class GdDxfAction { none, exportDxf, importDxf, readPlacement };

// The card's file dialog, the action it was opened for, the run's CAD program choice and the
// last DXF message.
struct GdDxfState {
    tolm::FileDialogWindow dialog;
    GdDxfAction pending = GdDxfAction::none;
    int cadProgram = 0;
    std::string message;
};
// Built on first use and kept until the program ends, which lets drawDxfDialog and the card share
// the dialog, the noted action and the last message from frame to frame.
GdDxfState& gdDxf() {
    static GdDxfState s;
    return s;
}

float gdWidth(int n) {
    // With 400 px free, 8 px spacing and n = 2, each button gets (400 - 8) / 2 = 196 px.
    return (ImGui::GetContentRegionAvail().x - float(n - 1) * ImGui::GetStyle().ItemSpacing.x) / float(n);
}

// A typed placement number: a non-finite one is not stored.
bool gdInputDoubles(const char* id, double* v, int n) {
    // True only for an edit whose n numbers are all finite. One bad component rejects the whole
    // group; v may still hold it, but the callers pass local copies that are reloaded from shared
    // state on the next call.
    return ImGui::InputScalarN(id, ImGuiDataType_Double, v, n, nullptr, nullptr, "%.3f") &&
           std::all_of(v, v + n, [](double d) { return std::isfinite(d); });
}

}  // namespace

// The DXF dialog's outcome, in the frame it closes (drawn also while the panel is closed).
void tolm::drawDxfDialog(AppServices& sv) {
    auto& shared = sv.shared;
    auto& cadIncludeDimensions = sv.cadIncludeDimensions;
    auto& cadTextHeight = sv.cadTextHeight;
    const auto& readPendingDxf = sv.readPendingDxf;
    GdDxfState& d = gdDxf();
    // Nothing below runs until the dialog reports that it has closed.
    if (!tolm::drawFileDialog(d.dialog)) return;
    // Taken and cleared in one step, before the check for an empty result. A cancelled dialog
    // therefore leaves no action behind that a later result could trigger.
    const GdDxfAction action = std::exchange(d.pending, GdDxfAction::none);
    if (d.dialog.result.empty()) return;
    const std::string path = d.dialog.result.front();
    std::string error;
    if (action == GdDxfAction::exportDxf) {
        size_t dims = 0;
        // Fills dims with the number of dimensions collected, which the message uses further down.
        // The line count is taken separately from the shared list.
        tolm::CadDrawing drawing = tolm::collectCadDrawing(shared, cadIncludeDimensions, cadTextHeight, &dims);
        const size_t lines = shared.lines.copy().size();
        const tolm::CadPlacement placement = tolm::cadPlacementFromShared(shared);
        // Changes the collected drawing only. It must happen before writing, or the file would
        // hold unplaced coordinates.
        tolm::placeCadDrawing(drawing, placement);
        if (!tolm::writeDxf(path, drawing, &error)) {
            d.message = "Export failed: " + error;
            shared.setStatus("DXF export failed: " + error);
        } else {
            // The text grows by parts: 12 lines, 3 dimensions and an active placement give
            // "Exported 12 lines + 3 dimension(s), placed for AutoCAD". The path is added for the
            // status line but not for the card.
            d.message = "Exported " + std::to_string(lines) + " lines";
            if (dims) d.message += " + " + std::to_string(dims) + " dimension(s)";
            if (placement.on) d.message += ", placed for AutoCAD";
            // Every export's outcome reaches the status line, whatever part of the panel is in sight.
            shared.setStatus(d.message + " to " + path);
        }
    } else if (action == GdDxfAction::importDxf) {
        if (!readPendingDxf(path, &error)) {
            d.message = "Import failed: " + error;
            shared.setStatus("DXF: " + error);
        }
    } else if (action == GdDxfAction::readPlacement) {
        tolm::CadPlacement p;
        std::string message;
        // The placement is stored only if the file yielded one, so a failed read keeps the typed
        // numbers. The message is shown either way, and the cloud base point is not touched.
        if (tolm::readDxfPlacement(path, p, &message)) {
            shared.acInsX.store(p.insertion[0]);
            shared.acInsY.store(p.insertion[1]);
            shared.acInsZ.store(p.insertion[2]);
            shared.acRotDeg.store(p.rotationDeg);
            shared.acScale.store(p.scale);
        }
        d.message = message;
        shared.setStatus("DXF placement: " + message);
    }
}

void tolm::drawGuidesAndDimensions(AppServices& sv, bool& open) {
    auto& cloud = sv.cloud;
    auto& view = sv.view;
    auto& shared = sv.shared;
    auto& cadIncludeDimensions = sv.cadIncludeDimensions;
    auto& cadTextHeight = sv.cadTextHeight;
    auto& liveCad = sv.liveCad;
    auto& cadAutoSync = sv.cadAutoSync;
    auto& liveSync = sv.liveSync;
    const auto& hasCurrentCloud = sv.hasCurrentCloud;
    // Comes before beginPanel because that returns early for a closed panel, and a dialog opened
    // earlier still has to be drawn and answered.
    tolm::drawDxfDialog(sv);
    // The title is the same as in drawDrawEdit, so these cards land in the same panel; changing it
    // in one place would split them.
    if (!tolm::beginPanel("Draw / Edit", &open)) return;
    const bool haveCloud = hasCurrentCloud();
    tolm::GuideCloud gc;
    // The cloud is dereferenced only when there is a current one. Otherwise gc keeps its defaults,
    // and the buttons that use it are disabled by the same flag.
    if (haveCloud) gc = {cloud->origin, cloud->boundsMin, cloud->boundsMax};
    tolm::ViewSettings& vs = view.settings;

    if (tolm::beginCard("Guides", gdColour(kGdSlate), false)) {
        const size_t G = shared.guides.copy().size();
        size_t L = 0;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
            L = shared.selection.items.size();
        }
        char guideCount[40];
        std::snprintf(guideCount, sizeof guideCount, "Guides: %zu", G);
        ImGui::TextDisabled("%s", guideCount);
        tolm::reportText("##guidecount", guideCount);  // read by the automation
        tolm::helpMarker(
            "White construction guides: 3D lines that both the VR cursor and the 2D snapping land on ('Construction "
            "guides' snap). Cast one through the cloud from the right-click menu, or derive them from the selected "
            "lines below. Guides are not undoable and are not saved with the project.");
        if (G >= 1) {
            ImGui::SameLine();
            // The suffix keeps this button's identity apart from the other "Clear all" buttons in
            // the panel.
            if (ImGui::SmallButton("Clear all##guides")) shared.guides.edit([](std::vector<tolm::Seg3d>& g) { g.clear(); });
        }
        // Casting needs a selected line to start from and the cloud's bounds to span, so either
        // one missing disables all three buttons.
        ImGui::BeginDisabled(L < 1 || !haveCloud);
        const float w3 = gdWidth(3);
        // The number picks the construction: 0 along the line, 1 parallel, 2 perpendicular at the
        // ends. The last argument is the sideways distance, which the parallel case alone takes
        // from the settings; the others pass 0.
        if (ImGui::Button("Extend selected##gd", ImVec2(w3, 0))) tolm::castGuidesFromLines(shared, gc, 0, 0.0);
        ImGui::SameLine();
        if (ImGui::Button("Parallel +/-##gd", ImVec2(w3, 0)))
            tolm::castGuidesFromLines(shared, gc, 1, double(vs.guideDistance));
        ImGui::SameLine();
        if (ImGui::Button("Perp at ends##gd", ImVec2(w3, 0))) tolm::castGuidesFromLines(shared, gc, 2, 0.0);
        ImGui::EndDisabled();
        tolm::helpMarker(
            "From each SELECTED line: 'Extend' casts a guide along it; 'Parallel' casts a pair offset by the "
            "distance below; 'Perp at ends' casts perpendicular guides through both endpoints. Sideways is "
            "measured in the plane the selected lines lie in (falling back to the work plane). Where two selected "
            "lines MEET, 'Perp at ends' casts one guide perpendicular to both of them -- on a flat outline that is "
            "the riser standing on the corner. Every guide spans the WHOLE cloud.");
        const size_t planes = shared.savedPlanes.copy().size();
        ImGui::BeginDisabled(planes < 2 || !haveCloud);
        // A negative width tells ImGui to stop that far short of the right edge, which leaves room
        // for the help marker.
        if (ImGui::Button("Guides along work-plane intersections", ImVec2(-tolm::helpMarkerWidth(), 0))) {
            const int n = tolm::castPlaneIntersectionGuides(shared, gc);
            // Fewer than one guide means that no pair of planes gave a line, for example when they
            // are all parallel; that is reported instead of a count of 0.
            shared.setStatus(n < 1 ? "No non-parallel work-plane pairs to intersect"
                                   : std::to_string(n) + " intersection guide(s) cast");
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "For every pair of SAVED work planes (Work plane tab), casts a guide along their line of intersection. "
            "Parallel planes are skipped. Needs at least 2 saved planes.");
        tolm::propDragFloat("Parallel dist", &vs.guideDistance, 0.01f, 0.01f, 100.0f, "%.2f m");
        tolm::propDragFloat("Thickness", &vs.guideThickness, 0.05f, 1.0f, 8.0f, "%.1f px");
        // The picker wants an array, so the colour is copied out and written back only when it was
        // changed.
        float rgb[3] = {vs.guideColour.r, vs.guideColour.g, vs.guideColour.b};
        if (tolm::propColour3("Colour", rgb)) vs.guideColour = {rgb[0], rgb[1], rgb[2]};
        tolm::helpMarker("Guides draw as dashed lines in the 2D view; the dash length follows the zoom so it reads the "
                         "same at any distance.");
        // Exactly 40 guides are still listed; 41 hide the list. G was counted before the "Clear
        // all" button, but the list below takes a new copy, so guides cleared in this call do not
        // appear.
        if (G > 40) {
            ImGui::TextDisabled("(list hidden above 40 guides)");
        } else if (G > 0) {
            const std::vector<tolm::Seg3d> guides = shared.guides.copy();
            // Remembers the row and erases after the loop, so the indices of the rows still to be
            // drawn do not shift.
            int erase = -1;
            for (size_t i = 0; i < guides.size(); ++i) {
                // Gives the "x" buttons, which share one label, an identity per row; without it
                // ImGui could not tell them apart.
                ImGui::PushID(int(i));
                if (ImGui::SmallButton("x")) erase = int(i);
                ImGui::SameLine();
                const tolm::Seg3d& s = guides[i];
                ImGui::TextDisabled("Guide %zu  (%.1f m)", i + 1,
                                    glm::length(glm::dvec3(s.b[0] - s.a[0], s.b[1] - s.a[1], s.b[2] - s.a[2])));
                ImGui::PopID();
            }
            if (erase >= 0)
                shared.guides.edit([&](std::vector<tolm::Seg3d>& g) {
                    // The index comes from a copy, and the live list may have become shorter
                    // since, so it is checked again inside the edit.
                    if (size_t(erase) < g.size()) g.erase(g.begin() + erase);
                });
        }
        tolm::endCard();
    }

    if (tolm::beginCard("Dimensions", gdColour(kGdAmber), false)) {
        const std::vector<tolm::Dimension> dims = shared.copyDimensions();
        // A reference into the view's selection, so an assignment here changes what the 3D view
        // treats as selected. -1 stands for none.
        int& selected = view.drawingSelection.selectedDimension;
        char dimCount[40];
        std::snprintf(dimCount, sizeof dimCount, "Dimensions: %zu", dims.size());
        ImGui::TextUnformatted(dimCount);
        tolm::reportText("##dimcount", dimCount);  // read by the automation
        ImGui::SameLine();
        ImGui::BeginDisabled(dims.empty());
        if (ImGui::SmallButton("Clear all##dims")) {
            // Copied before clearing, because this is what undo restores. The selection is then
            // dropped, since its index would refer to a dimension that is gone.
            std::vector<tolm::Dimension> before = shared.copyDimensions();
            shared.dimensions.edit([](std::vector<tolm::Dimension>& d) { d.clear(); });
            tolm::pushDimensionsUndo(view.drawingUndo, shared, std::move(before));
            selected = -1;
        }
        ImGui::EndDisabled();
        tolm::helpMarker(
            "Every dimension in the drawing. Click a row to SELECT it in the 3D view: the selected dimension shows "
            "drag handles for both measured points and for its offset, plus its horizontal (H) and vertical (V) "
            "components in their own colours. Delete removes the selected one; so does the X on its row. "
            "Everything here is undoable.\n\nDrawing one takes three clicks: the two points to measure, then a "
            "third to place the dimension line clear of the geometry.");
        int erase = -1;
        if (dims.size() > 200) {
            ImGui::TextDisabled("(list hidden above 200 dimensions)");
        } else {
            for (size_t i = 0; i < dims.size(); ++i) {
                const tolm::Dimension& d = dims[i];
                ImGui::PushID(int(i));
                if (ImGui::SmallButton("x")) erase = int(i);
                ImGui::SameLine();
                char label[160];
                const glm::dvec3 a(d.a[0], d.a[1], d.a[2]), b(d.b[0], d.b[1], d.b[2]);
                // Kind 1 is a point marker and shows its name, or "Point" when that is empty, with
                // the coordinates of a. Others show a length: from a to b by (3, 4, -1.5) gives
                // "5.220 m  (H 5.000  V -1.500)", where H ignores z and V keeps its sign.
                if (d.k == 1) {
                    const std::string name = tolm::fixedText(d.nm);
                    std::snprintf(label, sizeof label, "%zu:  [i] %s  (%.3f, %.3f, %.3f)", i + 1,
                                  name.empty() ? "Point" : name.c_str(), a.x, a.y, a.z);
                } else {
                    const glm::dvec3 v = b - a;
                    std::snprintf(label, sizeof label, "%zu:  %.3f m  (H %.3f  V %+.3f)", i + 1, glm::length(v),
                                  std::sqrt(v.x * v.x + v.y * v.y), v.z);
                }
                // A click on the selected row clears the selection, a click on another row moves
                // it there.
                if (ImGui::Selectable(label, selected == int(i))) selected = selected == int(i) ? -1 : int(i);
                if (selected == int(i) && d.k == 1) {
                    char name[40];
                    std::snprintf(name, sizeof name, "%s", tolm::fixedText(d.nm).c_str());
                    ImGui::SetNextItemWidth(-1.0f);
                    // Each change of the text is written straight to the live list, not on Enter.
                    // The row is checked against the current length first, as i belongs to the
                    // copy, and the copy is limited to the size of the name field.
                    if (ImGui::InputText("##pinfoName", name, sizeof name))
                        shared.dimensions.edit([&](std::vector<tolm::Dimension>& list) {
                            if (i < list.size()) tolm::copyUtf8Field(list[i].nm, sizeof list[i].nm, name);
                        });
                }
                ImGui::PopID();
            }
        }
        // Done after the loop, for the same reason as with the guides, and through the view, which
        // also owns the selected index.
        if (erase >= 0) view.deleteDimension(shared, erase);
        tolm::endCard();
    }

    // Returning here is fine only while this is the last card; one added below would vanish
    // whenever this one is closed.
    if (!tolm::beginCard("DXF interchange", gdColour(kGdSlate), false)) return;
    GdDxfState& dx = gdDxf();
    ImGui::Checkbox("Include dimensions", &cadIncludeDimensions);
    tolm::helpMarker(
        "Dimensions export as plain geometry on layer DIM (the line, two end ticks, and the value as TEXT rotated "
        "along it) -- not as associative DXF DIMENSION entities, which R12 cannot carry without anonymous blocks. "
        "Every export now also writes a LAYER table, so layer colours arrive in CAD.");
    if (cadIncludeDimensions) tolm::propDragFloat("Text height##dxf", &cadTextHeight, 0.05f, 0.05f, 20.0f, "%.2f m");
    ImGui::SeparatorText("AutoCAD placement");
    bool syncOn = shared.acSyncOn.load();
    if (ImGui::Checkbox("Sync with AutoCAD placement", &syncOn)) shared.acSyncOn.store(syncOn);
    tolm::helpMarker(
        "Maps every MODEL-space DXF -- and the live link below -- into your AutoCAD placement of this point "
        "cloud:\n\n    AutoCAD = insertion + scale x Rz(rotation) x (NIRPO - base)\n\nImport DXF applies the "
        "inverse, so AutoCAD linework lands on the cloud here. Read the insertion point and rotation from "
        "AutoCAD's PROPERTIES palette with the attached cloud selected.\n\n'Cloud base point' is the NIRPO point "
        "the insertion grabbed -- 0,0,0 for a plain attach; if ReCap recentred the cloud, enter any matching pair "
        "(a recognisable corner in both apps).\n\nScale covers unit mismatches (1000 = this drawing in metres "
        "into a millimetre template).\n\nNOT transformed: profile-sheet DXF (sheet coordinates), LandXML, meshes, "
        "LAS. TEXT content -- elevations, dimension lengths -- keeps the surveyed values; only geometry moves, so "
        "a rotated dimension label can pass the upright angle in AutoCAD.");
    // With the sync off, the numbers stay visible but cannot be edited, and they are kept for when
    // it is switched on again.
    ImGui::BeginDisabled(!syncOn);
    // Local copies reloaded on each call, so a rejected entry is replaced by the stored values and
    // a placement read from a DXF shows up by itself.
    double ins[3] = {shared.acInsX.load(), shared.acInsY.load(), shared.acInsZ.load()};
    tolm::propLabel("Insertion (AutoCAD)");
    if (gdInputDoubles("##acIns", ins, 3)) {
        shared.acInsX.store(ins[0]);
        shared.acInsY.store(ins[1]);
        shared.acInsZ.store(ins[2]);
    }
    double base[3] = {shared.acBaseX.load(), shared.acBaseY.load(), shared.acBaseZ.load()};
    tolm::propLabel("Cloud base point");
    if (gdInputDoubles("##acBase", base, 3)) {
        shared.acBaseX.store(base[0]);
        shared.acBaseY.store(base[1]);
        shared.acBaseZ.store(base[2]);
    }
    double rot = shared.acRotDeg.load(), scale = shared.acScale.load();
    tolm::propLabel("Rotation (deg CCW)");
    if (gdInputDoubles("##acRot", &rot, 1)) shared.acRotDeg.store(rot);
    tolm::propLabel("Scale");
    if (gdInputDoubles("##acScale", &scale, 1)) shared.acScale.store(scale);
    if (ImGui::Button("Read from DXF...", ImVec2(-tolm::helpMarkerWidth(), 0))) {
        // This only opens the dialog. drawDxfDialog has already run in this call, so the earliest
        // it can see an outcome is the next one, and the action noted below must be in place by
        // then.
        tolm::beginFileDialog(dx.dialog, tolm::openDialogSpec(tolm::OpenDialog::dxf));
        dx.pending = GdDxfAction::readPlacement;
    }
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Best effort: saves you the typing when it works. Scans the DXF for a point-cloud attachment entity, else "
        "the first INSERT (model space only), and fills insertion / rotation / scale -- never the base point, "
        "which is NIRPO-side. Save the AutoCAD drawing as an ASCII DXF (2013 or newer keeps the point-cloud "
        "entity). If nothing is found, the PROPERTIES palette has the values.");

    ImGui::SeparatorText("Live CAD link (AutoCAD / ZWCAD)");
    // Tests the pointer before asking it, so a true value also proves that liveCad exists. The
    // buttons below rely on that when they use it without a check of their own.
    const bool connected = liveCad && liveCad->isConnected();
    static const char* const kPrograms[] = {"Auto", "AutoCAD", "ZWCAD"};
    ImGui::BeginDisabled(connected);
    tolm::propChoiceButtons("CAD program", &dx.cadProgram, kPrograms, 3, 3);
    ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered unless this flag is given, and the choice
    // is disabled exactly when the explanation is wanted.
    if (connected && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tolm::tooltip("Disconnect first to change which CAD Connect looks for.");
    const float w2 = gdWidth(2);
    if (connected) {
        if (tolm::colourButton("Disconnect##aclive", gdColour(kGdRed), ImVec2(w2, 0))) {
            liveCad->disconnect();
            // Turned off with the link, so a later connection does not start mirroring until the
            // box is ticked again.
            cadAutoSync = false;
        }
    } else if (tolm::colourButton("Connect##aclive", gdColour(kGdTeal), ImVec2(w2, 0)) && liveCad) {
        liveCad->connect(dx.cadProgram);
        // Reset on connecting, so that the new link does not continue from the sync state of an
        // earlier one.
        liveSync.reset();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!connected);
    if (tolm::colourButton("Sync now##aclive", gdColour(kGdBlue), ImVec2(w2, 0))) {
        // Takes the same two steps as the file export, collect and then place, so both put the
        // drawing in the same position. The result is moved into the link because it is not needed
        // here afterwards.
        tolm::CadDrawing drawing = tolm::collectCadDrawing(shared, cadIncludeDimensions, double(cadTextHeight));
        tolm::placeCadDrawing(drawing, tolm::cadPlacementFromShared(shared));
        liveCad->push(std::move(drawing), "NIRPO-");
    }
    ImGui::Checkbox("Auto sync (full mirror)", &cadAutoSync);
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Mirrors the DRAWING (lines + dimensions) into the open drawing of a RUNNING CAD application on this PC, "
        "about half a second after each change. Works with full AutoCAD and with ZWCAD, which speaks the same "
        "automation dialect -- 'CAD program' picks which one Connect looks for (Auto tries AutoCAD, then ZWCAD, "
        "and matters only when both are running). AutoCAD LT has no automation interface.\n\nEvery sync deletes "
        "what the previous sync pushed and pushes the current drawing whole, so moves and deletes mirror too. "
        "Pushed entities live on 'NIRPO-...' layers, and ONLY those are ever wiped -- your native CAD work is "
        "untouched. One Ctrl+Z there undoes one sync.\n\nWhile the CAD is mid-command it rejects the push; the "
        "link retries briefly, then waits for the next change (or 'Sync now'). Disconnecting leaves the pushed "
        "entities in place.\n\nSession-only: reconnect after restarting either app. Applies the placement above "
        "when it is on.");
    if (liveCad) {
        const std::string linkStatus = liveCad->statusText();
        // Passed as an argument and not as the format, so a percent sign in the status is printed
        // and not interpreted.
        ImGui::TextWrapped("%s", linkStatus.c_str());
        if (!linkStatus.empty()) tolm::reportText("##aclivestatus", linkStatus.c_str());  // read by the automation
    }

    ImGui::SeparatorText("DXF files");
    if (ImGui::Button("Export DXF...", ImVec2(w2, 0))) {
        tolm::beginSaveDialog(dx.dialog, tolm::SaveDialog::dxf, "drawing.dxf");
        // Opening a dialog replaces the noted action, so the outcome is handled according to the
        // button pressed last.
        dx.pending = GdDxfAction::exportDxf;
    }
    ImGui::SameLine();
    if (ImGui::Button("Import DXF...", ImVec2(w2, 0))) {
        tolm::beginFileDialog(dx.dialog, tolm::openDialogSpec(tolm::OpenDialog::dxf));
        dx.pending = GdDxfAction::importDxf;
    }
    // Stays on the card until another outcome replaces it, since nothing here clears it.
    if (!dx.message.empty()) {
        ImGui::TextWrapped("%s", dx.message.c_str());
        tolm::reportText("##dxfmessage", dx.message.c_str());  // read by the automation
    }
    tolm::endCard();
}

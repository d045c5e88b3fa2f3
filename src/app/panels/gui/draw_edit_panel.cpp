// The "Draw / Edit" panel's first part: undo, redo and "Clear all" of the drawing, the mouse
// drawing tool with its snap targets, and the operations on the selected lines with the typed
// properties of a single selected line. The operations are the drawing's; this is glue.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/face_loops.h"
#include "drawing/line_edit.h"
#include "drawing/line_ops.h"
#include "drawing/run_line_ops.h"
#include "render/view_input_state.h"
#include "panels/gui/panel_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"
#include "shell/gui_colours_file.h"
#include "shell/vr_shared.h"

namespace {

// Rebuilds its cards from shared state on each call, so the values shown in widgets are reloaded
// and not kept here. Operation codes go out through runDrawingLineOp, while typed edits of a lone
// selected line become an edited copy that applyLineEdit writes back, together with the faces and
// break lines on its ends, as one undo step. Locks are held just long enough to read, so a count
// taken early can be stale further down, and later blocks check their indices again. The mouse
// drawing tool and the two-click placement exclude each other: arming one disarms the other.
enum DeAccent { kDeBlue = 0, kDeRed = 3, kDeAmber = 6, kDeSky = 7, kDeSlate = 9 };
// The enum's numbers are positions in accentPalette(), so a reordered palette changes the colours
// here without any compile error.
const float* deColour(int a) { return tolm::accentPalette()[a].live; }

// Button widths: n to a row, less the spacing between them.
float deWidth(int n) {
    // With 600 px free, 8 px spacing and n = 3 this gives (600 - 16) / 3, about 194.7 px. It reads
    // the space left at the cursor, so call it at the start of a row, before the first button is
    // placed.
    return (ImGui::GetContentRegionAvail().x - float(n - 1) * ImGui::GetStyle().ItemSpacing.x) / float(n);
}

// ImGui reads this as names that each end in a null, with an empty name closing the list; the
// literal's own terminator supplies that last null. The position is the value kept in shapeKind,
// one less than the key shown: 5 is "Dimension (6)" and 9 is "Point info (0)".
const char* const kDeTools =
    "Line (1)\0Rectangle (2)\0Circle - 3 points (3)\0Circle - centre+radius (4)\0Arc - 3 points (5)\0"
    "Dimension (6)\0Polyline (7)\0Spline (8)\0Measure (9)\0Point info (0)\0";

}  // namespace

namespace tolm {

// One undo step for a typed edit of the single selected line: faces and surface break lines on
// its ends follow.
void applyLineEdit(AppServices& sv, int index, const tolm::LineSeg& before, const tolm::LineSeg& edited) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    // Refused before anything is copied or changed, so a NaN or infinite coordinate leaves both
    // the drawing and the undo history as they were.
    if (!tolm::lineFinite(edited)) return;
    // Must come before the edit below, because this copy is what undo puts back.
    std::vector<tolm::LineSeg> linesBefore = tolm::snapshotLines(shared);
    bool applied = false;
    shared.lines.edit([&](std::vector<tolm::LineSeg>& lines) {
        // The index was read from the selection earlier and the list may have shrunk since, so it
        // is checked again inside the edit, where the write happens.
        if (index < 0 || size_t(index) >= lines.size()) return;
        lines[size_t(index)] = edited;
        applied = true;
    });
    // No line was written, so there is nothing for undo to record and no end for faces to follow.
    if (!applied) return;
    // The two lists are matched by position: from[0] goes to to[0] for end A, from[1] to to[1] for
    // end B. An end that was not edited maps to itself, as both do when the layer alone changes.
    const std::vector<glm::dvec3> from = {{before.a[0], before.a[1], before.a[2]}, {before.b[0], before.b[1], before.b[2]}};
    const std::vector<glm::dvec3> to = {{edited.a[0], edited.a[1], edited.a[2]}, {edited.b[0], edited.b[1], edited.b[2]}};
    // Faces and surfaces are still untouched here, since only the line has been written. Taking
    // these copies after the two follow calls would make undo restore the moved state.
    std::vector<tolm::Face> facesBefore = tolm::snapshotFaces(shared);
    tolm::SurfacesSnapshot surfacesBefore = tolm::snapshotSurfacesRev(shared);
    bool facesMoved = false;
    {
        // The face list is changed directly under its mutex because the call's result is needed
        // afterwards, to decide whether the revision goes up.
        std::lock_guard<tolm::RankedMutex> g(shared.faces.mutex);
        facesMoved = tolm::followMovedVertices(shared.faces.items, from, to, 0.001);
    }
    // Nothing raises the face revision in the block above, so it is raised by hand, and left alone
    // if no face moved.
    if (facesMoved) shared.faces.revision.fetch_add(1);
    view.followMovedBreakLines(shared, from, to);
    // Surfaces join the undo step only if their revision changed while the break lines followed.
    // If it was 7 before and is 7 now, the optional stays empty and the copied surfaces are
    // dropped.
    std::optional<std::vector<tolm::Surface3D>> surfaces;
    if (shared.surfaces.revision.load() != surfacesBefore.revision) surfaces = std::move(surfacesBefore.surfaces);
    // The three copies are moved into a single step, so one undo brings back the line and what
    // followed it together.
    tolm::pushLinesFacesUndo(view.drawingUndo, shared, std::move(linesBefore), std::move(facesBefore), std::move(surfaces));
}

// Draws the cards top to bottom and acts on clicks as it meets them. The selection card has to
// stay last, because it leaves the function early when it is closed, when nothing is selected and
// when there is no single line to edit.
void drawDrawEdit(AppServices& sv, bool& open) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& runDrawingLineOp = sv.runDrawingLineOp;
    const auto& undoRedo = sv.undoRedo;
    if (!tolm::beginPanel("Draw / Edit", &open)) return;
    tolm::ViewToolState& t = view.tools;
    tolm::ViewSettings& vs = view.settings;
    // Read once, so the labels and the disabled states of both buttons agree for the whole call
    // even if VR starts or stops meanwhile.
    const bool vr = shared.running.load();

    if (tolm::beginCard("Modify", deColour(kDeBlue), true)) {
        const float w = deWidth(3);
        char undoLabel[64], redoLabel[64];
        // The counts come from the desktop journal, which is not the history in use while VR runs,
        // so the VR labels show none.
        if (vr) {
            std::snprintf(undoLabel, sizeof undoLabel, "Undo (Ctrl+Z)##2dundo");
            std::snprintf(redoLabel, sizeof redoLabel, "Redo (Ctrl+Y)##2dredo");
        } else {
            std::snprintf(undoLabel, sizeof undoLabel, "Undo (Ctrl+Z) (%zu)##2dundo", view.drawingUndo.undoStack.size());
            std::snprintf(redoLabel, sizeof redoLabel, "Redo (Ctrl+Y) (%zu)##2dredo", view.drawingUndo.redoStack.size());
        }
        // An empty desktop stack greys the button out only with VR off. With VR on it stays
        // clickable, since the stack looked at here says nothing about the VR history.
        ImGui::BeginDisabled(!vr && view.drawingUndo.undoStack.empty());
        if (tolm::colourButton(undoLabel, deColour(kDeBlue), ImVec2(w, 0))) undoRedo(true);
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(!vr && view.drawingUndo.redoStack.empty());
        if (tolm::colourButton(redoLabel, deColour(kDeBlue), ImVec2(w, 0))) undoRedo(false);
        ImGui::EndDisabled();
        ImGui::SameLine();
        // Its own id: the Guides and Dimensions cards of this panel have "Clear all" buttons too.
        if (tolm::colourButton("Clear all##2dclear", deColour(kDeRed), ImVec2(w, 0)))
            ImGui::OpenPopup("Clear all?##clearall");
        tolm::helpMarker(
            "Every edit is undoable: drawn shapes, endpoint / body drags, the selection ops, split / weld and "
            "dimensions. While VR runs the edits land on the VR undo stack (shared history); with VR off they land "
            "on the desktop journal. 'Clear all' removes every line and face (after a confirmation) and is NOT "
            "undoable.");
        tolm::centreNextWindow(true);
        // The string has to equal the one given to OpenPopup, as ImGui derives the popup's
        // identity from it. A different suffix would leave the button without effect.
        if (ImGui::BeginPopupModal("Clear all?##clearall", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            // Counted again on each call while the question is open, so the numbers follow edits
            // made meanwhile, for instance from VR.
            const size_t nl = shared.lines.copy().size(), nf = shared.faces.copy().size();
            ImGui::Text("Delete all %zu line%s and %zu face%s?", nl, nl == 1 ? "" : "s", nf, nf == 1 ? "" : "s");
            ImGui::TextDisabled("This cannot be undone.");
            const float half = deWidth(2);
            if (tolm::colourButton("Clear all", deColour(kDeRed), ImVec2(half, 0))) {
                // The selection is handed over with the drawing because its contents refer to
                // lines that are about to go.
                tolm::clearDrawing(shared, view.drawingSelection);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancel", ImVec2(half, 0))) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        tolm::endCard();
    }

    if (tolm::beginCard("Drawing & snap - desktop (mouse)", deColour(kDeAmber), true)) {
        bool on = t.lineToolOn;
        // Switching the tool on disarms a waiting two-click placement, so a click in the view has
        // one meaning. Switching it off drops a shape that is half drawn.
        if (ImGui::Checkbox("Draw with the mouse", &on)) {
            t.lineToolOn = on;
            if (on)
                t.placeArmed = false;
            else
                view.resetLineTool();
        }
        tolm::helpMarker(
            "Draw CAD shapes with the mouse in the 2D view using the tool below (keys 1..9 switch tools while "
            "drawing). Left-click places points through the snap targets; left-DRAG still orbits the view "
            "mid-drawing; right-click or Esc ends/cancels; polyline & spline close on right-click or Enter. While "
            "rubber-banding, type a length in metres and press Enter to place the point at that exact distance; "
            "hold Shift to lock the direction (15-degree steps in the work plane, else the dominant axis); or press "
            "X / Y / Z to lock the next point to that work-plane axis from the last point -- Z draws off the plane "
            "along its normal (same key releases).");
        // The clamp keeps the index inside the ten names of kDeTools; a stored 12 would show as 9.
        int tool = std::clamp(t.shapeKind, 0, 9);
        // Choosing the tool that is already set does nothing, so a shape in progress survives it.
        // A real change resets first, since points placed for one tool do not fit the next.
        if (tolm::propCombo("Tool", &tool, kDeTools) && tool != t.shapeKind) {
            view.resetLineTool();
            t.shapeKind = tool;
        }
        // The tool's steps, wrapped to the panel's width whatever it is.
        const char* steps = nullptr;
        // These numbers are positions in kDeTools, so inserting a tool before them would attach
        // the hints to the wrong names. Other tools leave steps null and show no hint.
        if (tool == 9)
            steps =
                "Click the POINT to annotate (snapped), then a second click places the info box. The box shows the "
                "point's coordinates; select it and rename it in the Dimensions list, drag its grip to move the "
                "box, X on its row deletes.";
        if (tool == 5)
            steps =
                "Click the two points to measure, then a THIRD to offset the dimension line -- or type the offset "
                "(- flips the side) and press Enter. X / Y / Z lock the offset to an axis.";
        if (steps) {
            // TextDisabled does not wrap, so wrapped text is drawn in the disabled colour instead.
            // The pop must match the push or later text stays grey.
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            ImGui::TextWrapped("%s", steps);
            ImGui::PopStyleColor();
        }
        ImGui::SeparatorText("Snap targets (tried in order)");
        ImGui::TextDisabled("F1-F9 toggle these in order; F10 suspends all");
        tolm::helpMarker(
            "Where mouse-placed / dragged points land, tried in this order: endpoints, midpoints, intersections, "
            "guides, on-line, work plane, cloud points. A glyph at the cursor names the target while drawing. "
            "Apertures scale with the GUI font size, and an exact target is never harder to hit than the cloud or "
            "surface behind it. With nothing hit, a dragged endpoint moves freely at the grabbed depth and draw "
            "clicks place nothing.");
        // Each row points at its flag in the view settings, so a checkbox writes the setting
        // directly and no copy back is needed. There are nine rows, as many as the F1-F9 hint
        // names.
        struct Snap {
            const char* label;
            bool* flag;
            const char* help;
        } snaps[] = {
            {"Line endpoints##2d", &vs.snapEnds, "Snap to an existing CAD line endpoint -- joins lines exactly."},
            {"Midpoints##2d", &vs.snapMid, "Snap to the middle of an existing line."},
            {"Intersections##2d", &vs.snapIntersections,
             "Snap to the apparent (screen) crossing of two lines within the cursor; the point lands on the nearer "
             "of the two lines."},
            {"Construction guides##2d", &vs.snapGuides,
             "Snap onto the white construction guides -- the point lands ON the 3D guide line."},
            {"On line##2d", &vs.snapOnLine,
             "Snap to the nearest point ON a line's body, in a tighter aperture than the other targets (off by "
             "default -- it competes with cloud snapping while tracing)."},
            {"Work plane##2d", &vs.snapPlane,
             "Intersect the mouse ray with the locked work plane -- ideal for plan-view drawing (pair with the "
             "'Plane' snap view and orthographic projection)."},
            {"Cloud points##2d", &vs.snapCloud,
             "Fall back to the cloud point under the cursor. Every exact target above has at least this reach, so "
             "one never loses to the cloud point behind it."},
            {"Surface points##2d", &vs.snapSurfacePoints,
             "Snap to the POINTS of any visible 3D surface, ranked just under line endpoints. This is how you draw "
             "a line that lands exactly on the mesh -- then feed it back with Draw / Edit > Surfaces > 'Set break "
             "lines'. Pinned boundary points and points cut away by the section are skipped."},
            {"Grid (plane)##2d", &vs.snapGrid,
             "Quantize work-plane hits to a grid anchored at the plane point (the spacing below). Object snaps "
             "still win."},
        };
        // Two rows share a line: an odd i continues the line at x = 195, an even i starts a new
        // one. The ninth row therefore stands alone.
        for (size_t i = 0; i < std::size(snaps); ++i) {
            if (i % 2) ImGui::SameLine(195.0f);
            ImGui::Checkbox(snaps[i].label, snaps[i].flag);
            tolm::helpMarker(snaps[i].help);
        }
        ImGui::Checkbox("Lock to work-plane grid", &vs.gridSnapLockPlane);
        tolm::helpMarker(
            "When on, the snap 'Grid spacing' follows the work-plane grid spacing (Work plane tab). Unlock to set a "
            "separate snap spacing.");
        // Shows the spacing in force: the work plane's while locked, otherwise the separate snap
        // spacing. The field is disabled while locked, so the plane's value is never stored over
        // the separate one, which returns on unlocking.
        float spacing = vs.gridSnapLockPlane ? shared.planeGridSpacing.load() : shared.gridSpacing.load();
        ImGui::BeginDisabled(vs.gridSnapLockPlane);
        if (tolm::propDragFloat("Grid spacing", &spacing, 0.005f, 0.01f, 20.0f, "%.2f m") && std::isfinite(spacing))
            shared.gridSpacing.store(spacing);
        ImGui::EndDisabled();
        tolm::endCard();
    }

    if (!tolm::beginCard("Selection ops", deColour(kDeSky), true)) return;
    // Created only after beginCard succeeded, so a closed card is not ended. With this in place,
    // no path below may call endCard itself, or the card would end twice.
    struct CardEnd {
        ~CardEnd() { tolm::endCard(); }
    } cardEnd;  // the card ends on every way out below
    // The lock covers just the size and is released before any button runs an operation. L keeps
    // this value for the rest of the call, even if "Clear sel" is pressed a few lines down.
    size_t L = 0;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        L = shared.selection.items.size();
    }
    const size_t verts = view.drawingSelection.selectedVertices.size();
    char selected[96];
    // The endings are glued on for the plural: 1 line and 1 vertex give "Selected: 1 line + 1
    // vertex", 2 and 3 give "Selected: 2 lines + 3 vertices".
    if (verts == 0)
        std::snprintf(selected, sizeof selected, "Selected: %zu line%s", L, L == 1 ? "" : "s");
    else
        std::snprintf(selected, sizeof selected, "Selected: %zu line%s + %zu vert%s", L, L == 1 ? "" : "s", verts,
                      verts == 1 ? "ex" : "ices");
    ImGui::TextUnformatted(selected);
    tolm::reportText("##selcount", selected);  // read by the automation
    tolm::helpMarker(
        "Select a line in VR (right thumbstick tap; hold = whole chain), right-click it in the Spectator 3D view "
        "(Shift adds), or box / polygon select below. Single-click a line endpoint in the 2D view to select that "
        "VERTEX (orange; a joint counts as one vertex). Grip spheres appear on selected lines -- drag to move a "
        "vertex or the whole line; while dragging, X / Y / Z lock the axis (following the work plane) and Shift "
        "locks the direction. All the ops below work with VR on or off (undo with Ctrl+Z).");
    ImGui::SameLine();
    if (ImGui::SmallButton("Select all")) runDrawingLineOp(tolm::kLineOpSelectAll);
    ImGui::SameLine();
    if (ImGui::SmallButton("Clear sel")) runDrawingLineOp(tolm::kLineOpClearSelection);
    // Box and polygon selection of lines (or of the selected 3D surfaces' points) in the view.
    {
        tolm::PointToolState& pt = view.pointTool;
        const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
        // The state is read before the button is drawn, so a click changes the label and colour on
        // the next frame. One toggle serves both arming and cancelling.
        const bool boxArmed = pt.armed(tolm::ToolBox, tolm::TargetDrawing);
        if (tolm::colourButton(boxArmed ? "Cancel box (Esc)##selbox" : "Box select (B)##selbox",
                               boxArmed ? tolm::kUiRed : tolm::kUiSky, ImVec2(half, 0)))
            pt.toggle(tolm::ToolBox, tolm::TargetDrawing);
        ImGui::SameLine();
        const bool polygonArmed = pt.armed(tolm::ToolPolygon, tolm::TargetDrawing);
        if (tolm::colourButton(polygonArmed ? "Cancel polygon (Esc)##selpoly" : "Polygon select (P)##selpoly",
                               polygonArmed ? tolm::kUiRed : tolm::kUiSky, ImVec2(half, 0)))
            pt.toggle(tolm::ToolPolygon, tolm::TargetDrawing);
        ImGui::SameLine();
        tolm::helpMarker(
            "Select every line fully inside a screen shape drawn in the 2D view. Box: drag a rectangle. Polygon: click "
            "the corner points, then right-click or Enter to close. Hold Shift to ADD to the current selection, Ctrl "
            "to REMOVE from it; Esc cancels. B / P also toggle the modes while the mouse is over the 2D view. Lines on "
            "hidden layers are never selected.");
    }

    // The line-operation settings (typed values: a non-finite one is not stored).
    float step[3] = {shared.lineOpStepX.load(), shared.lineOpStepY.load(), shared.lineOpStepZ.load()};
    ImGui::SetNextItemWidth(160.0f);
    if (ImGui::InputFloat3("Move / step (m)", step, "%.3f") && std::isfinite(step[0]) && std::isfinite(step[1]) &&
        std::isfinite(step[2])) {
        shared.lineOpStepX.store(step[0]);
        shared.lineOpStepY.store(step[1]);
        shared.lineOpStepZ.store(step[2]);
    }
    int count = shared.lineOpCount.load();
    ImGui::SetNextItemWidth(80.0f);
    // Anything below 2 is stored as 1, so typing 0 or -5 gives 1 while 2 and above are kept.
    if (ImGui::InputInt("Array count", &count, 1, 100)) shared.lineOpCount.store(count < 2 ? 1 : count);
    ImGui::SameLine();
    int axis = std::clamp(int(shared.lineOpMirrorAxis.load()), 0, 2);
    ImGui::SetNextItemWidth(60.0f);
    if (ImGui::Combo("Mirror axis", &axis, "X\0Y\0Z\0")) shared.lineOpMirrorAxis.store(axis);
    float offset = shared.lineOpOffset.load();
    ImGui::SetNextItemWidth(120.0f);
    if (ImGui::InputFloat("Offset (m)", &offset, 0.0f, 0.0f, "%.3f") && std::isfinite(offset))
        shared.lineOpOffset.store(offset);

    // Covers the five operations and both two-click buttons; they need at least one selected line,
    // as counted above.
    ImGui::BeginDisabled(L == 0);
    const float w5 = deWidth(5);
    const struct {
        const char* label;
        int op;
    } ops[] = {{"Delete", tolm::kLineOpDelete},
               {"Duplicate", tolm::kLineOpDuplicate},
               {"Array", tolm::kLineOpArray},
               {"Mirror", tolm::kLineOpMirror},
               {"Offset", tolm::kLineOpOffset}};
    for (size_t i = 0; i < std::size(ops); ++i) {
        if (i) ImGui::SameLine();
        if (ImGui::Button(ops[i].label, ImVec2(w5, 0))) runDrawingLineOp(ops[i].op);
    }
    const float w2 = deWidth(2);
    // Kind 0 duplicates and kind 1 moves. They share one armed flag, so at most one of the two
    // buttons reads "Cancel".
    for (int kind = 0; kind < 2; ++kind) {
        if (kind) ImGui::SameLine();
        const bool armed = t.placeArmed && t.placeKind == kind;
        const char* label = kind == 0 ? (armed ? "Cancel dup (Esc)##2dop" : "Duplicate (2 clicks)##2dop")
                                      : (armed ? "Cancel move (Esc)##2dop" : "Move (2 clicks)##2dop");
        if (tolm::colourButton(label, deColour(armed ? kDeRed : kDeSlate), ImVec2(w2, 0))) {
            // With Duplicate armed, a click on Move finds armed false for kind 1, so it switches
            // placeKind to 1 and stays armed. A click on Duplicate itself disarms. Arming also
            // ends the line tool and the automatic plane pick, which would compete for the same
            // clicks.
            if (armed) {
                t.placeArmed = false;
            } else {
                t.placeArmed = true;
                t.placeKind = kind;
                t.lineToolOn = false;
                view.resetLineTool();
                vs.autoPlaneArmed = false;
            }
            // Cleared when arming and when cancelling, so the next placement starts with a new
            // origin click and not with one left from before.
            t.placeHasOrigin = false;
        }
        if (kind == 1 && ImGui::IsItemHovered() && L > 0)
            tolm::tooltip(
                "Two snapped clicks translate the SELECTED lines by (target - origin). X / Y / Z after the origin "
                "lock the move to that work-plane axis; the snapped target's kind and a preview of the result are "
                "shown live.");
    }
    ImGui::EndDisabled();
    ImGui::TextDisabled("Trim/Extend/Fillet: select target then boundary (2 lines).");
    // These work between two lines or their ends, hence the second, stricter limit.
    ImGui::BeginDisabled(L < 2);
    const float w4 = deWidth(4);
    if (ImGui::Button("Trim", ImVec2(w4, 0))) runDrawingLineOp(tolm::kLineOpTrim);
    ImGui::SameLine();
    if (ImGui::Button("Extend", ImVec2(w4, 0))) runDrawingLineOp(tolm::kLineOpExtend);
    ImGui::SameLine();
    if (ImGui::Button("Fillet", ImVec2(w4, 0))) runDrawingLineOp(tolm::kLineOpFillet);
    ImGui::SameLine();
    // Goes to the drawing directly with the desktop journal and the tolerance, not through an
    // operation code like its neighbours.
    if (ImGui::Button("Weld ends", ImVec2(w4, 0)))
        tolm::weldSelectedEnds(view.drawingUndo, shared, double(vs.weldTolerance));
    ImGui::EndDisabled();
    tolm::helpMarker(
        "Delete / Duplicate / Array / Mirror / Offset use the numeric values above. Duplicate (2 clicks) instead "
        "arms a snapped origin->target placement in the 2D view. Trim/Extend/Fillet: select the target line first, "
        "then the boundary. Weld snaps near-coincident endpoints of the selection together (tolerance below) -- "
        "closes tracing gaps. Right-click a line for 'Split line here'.");
    tolm::propDragFloat("Weld tolerance", &vs.weldTolerance, 0.005f, 0.001f, 1.0f, "%.3f m");
    ImGui::TextDisabled("Work plane from the selection: 'Work plane' tab.");
    // Leaves with the card still open; cardEnd closes it.
    if (L == 0) return;

    ImGui::SeparatorText(L == 1 ? "Line properties" : "Selection properties");
    double total = 0.0;
    int first = -1;
    tolm::LineSeg line;
    {
        // Both locks are held across the loop so that the indices and the lines they name belong
        // together. Keep the order, selection before lines, since other code may nest them the
        // same way.
        std::lock_guard<tolm::RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<tolm::RankedMutex> gl(shared.lines.mutex);
        for (int32_t i : shared.selection.items) {
            // A selected index can outlive its line, so one outside the list is skipped and adds
            // nothing to the total.
            if (i < 0 || size_t(i) >= shared.lines.items.size()) continue;
            const tolm::LineSeg& l = shared.lines.items[size_t(i)];
            total += glm::length(glm::dvec3(l.b[0] - l.a[0], l.b[1] - l.a[1], l.b[2] - l.a[2]));
            // The comma puts both assignments under the if, so first and line come from the same,
            // first valid entry in selection order.
            if (first < 0) first = i, line = l;
        }
    }
    // Also taken when a single line is selected but its index is stale: first is still -1 then,
    // and there is no line whose fields could be shown.
    if (L != 1 || first < 0) {
        ImGui::TextDisabled("Total length: %.3f m", total);
        if (ImGui::SmallButton("Move selection to the active layer##2dlay")) runDrawingLineOp(tolm::kLineOpToLayer);
        tolm::helpMarker(
            "Stamps the ACTIVE layer (Layers section) onto every selected line; they take its colour and "
            "visibility.");
        return;
    }
    const ImGuiInputTextFlags enter = ImGuiInputTextFlags_EnterReturnsTrue;
    // Edited as copies, filled again on each call. The text being typed lives in ImGui until
    // Enter, so reloading them does not disturb it.
    double a[3] = {line.a[0], line.a[1], line.a[2]}, b[3] = {line.b[0], line.b[1], line.b[2]};
    tolm::propLabel("End A (m)");
    // One Enter is one undo step. The edit starts from the full line, so the layer, colour and
    // other end are carried over, and the untouched line goes along as the "before" state.
    if (ImGui::InputScalarN("##segA", ImGuiDataType_Double, a, 3, nullptr, nullptr, "%.3f", enter)) {
        tolm::LineSeg e = line;
        std::copy(a, a + 3, e.a);
        applyLineEdit(sv, first, line, e);
    }
    tolm::propLabel("End B (m)");
    if (ImGui::InputScalarN("##segB", ImGuiDataType_Double, b, 3, nullptr, nullptr, "%.3f", enter)) {
        tolm::LineSeg e = line;
        std::copy(b, b + 3, e.b);
        applyLineEdit(sv, first, line, e);
    }
    double len = glm::length(glm::dvec3(line.b[0] - line.a[0], line.b[1] - line.a[1], line.b[2] - line.a[2]));
    tolm::propLabel("Length (m)");
    tolm::LineSeg stretched;
    // Enter alone is not enough: lineWithLength must also accept the length, otherwise stretched
    // is not used and the line stays as it is.
    if (ImGui::InputDouble("##segLen", &len, 0.0, 0.0, "%.3f", enter) && tolm::lineWithLength(line, len, stretched))
        applyLineEdit(sv, first, line, stretched);
    tolm::helpMarker("Edit then press Enter to apply (undoable). 'Length' moves end B along the line's direction.");
    std::vector<tolm::Layer> layers = shared.layers.copy();
    // Built in the same form as kDeTools: layers "A" and "Walls" become A, null, Walls, null,
    // null. The nulls are pushed as characters because appending them as a C string would add
    // nothing.
    std::string items;
    int current = -1;
    for (size_t i = 0; i < layers.size(); ++i) {
        items += tolm::fixedText(layers[i].name);
        items.push_back('\0');
        if (tolm::fixedText(layers[i].name) == tolm::fixedText(line.layer)) current = int(i);
    }
    items.push_back('\0');
    int chosen = current;
    // Choosing the layer already set makes no undo step. The range check protects the indexing of
    // the copied layer list below.
    if (tolm::propCombo("Layer", &chosen, items.c_str()) && chosen != current && chosen >= 0 &&
        size_t(chosen) < layers.size()) {
        tolm::LineSeg e = line;
        tolm::copyUtf8Field(e.layer, sizeof e.layer, tolm::fixedText(layers[size_t(chosen)].name));
        // Only the three colour channels are taken from the layer; the line keeps its own fourth
        // value.
        for (int k = 0; k < 3; ++k) e.rgba[k] = layers[size_t(chosen)].rgba[k];
        applyLineEdit(sv, first, line, e);
    }
}

}  // namespace tolm

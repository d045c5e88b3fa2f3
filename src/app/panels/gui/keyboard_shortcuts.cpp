// The "Keyboard shortcuts" window: a read-only reference of the keys and mouse gestures, its
// layout rows from the saved layouts and its snap rows from the snap table.
#include <imgui.h>

#include <string>
#include <vector>

#include "shell/frame_key_logic.h"
#include "panels/gui/help_windows.h"
#include "shell/layouts_file.h"
#include "shell/gui/widgets.h"

namespace {

using Row = tolm::ShortcutRow;

// The window sizes itself to its contents, so the tables set its width: a description column
// that only fit its contents would wrap at its width of the first frame, one letter.
float tableWidth() { return ImGui::GetFontSize() * 46.0f; }

// Prints a grey paragraph wrapped at the same width as the tables. The wrap position is a
// window-local x, so the width is added to the cursor's own x. Without the wrap a long note would
// run on as a single line, and the self-sizing window would widen to fit it. With a 13-pixel font
// the width is 13 * 46 = 598 pixels.
void note(const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tableWidth());
    ImGui::TextDisabled("%s", text);
    ImGui::PopTextWrapPos();
}

// Draws a heading and a two-column table under it. The table has an id of its own, apart from the
// title, so a heading can be reworded without changing the table's identity in ImGui. Ids must
// differ between the sections of the window.
void section(const char* title, const char* id, const std::vector<Row>& rows) {
    ImGui::SeparatorText(title);
    // ImGui wants EndTable only after a BeginTable that returned true, so a table that is not
    // drawn leaves here, before any row. The height of 0 lets the table grow with its rows.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(tableWidth(), 0))) return;
    // The key column takes the width of its longest key; the description column gets what is left
    // of tableWidth(), which is the edge its text wraps at.
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("description", ImGuiTableColumnFlags_WidthStretch);
    for (const Row& r : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(ImVec4(0.55f, 0.85f, 1.0f, 1.0f), "%s", r.key.c_str());
        ImGui::TableNextColumn();
        // Passed through "%s" because the rows are plain text, not formats: the fly speed row
        // holds "15% a notch", and its "% a" would be read as a number conversion with no argument
        // behind it.
        ImGui::TextWrapped("%s", r.description.c_str());
    }
    ImGui::EndTable();
}

// The rows are built on the first call and kept for the life of the program, so drawing them in
// each frame costs no new strings and the returned reference stays valid. They are display text:
// changing a key here does not rebind it, so a row has to be edited together with the code that
// handles the key.
const std::vector<Row>& globalRows() {
    static const std::vector<Row> rows = {
        {"Ctrl+S  /  Ctrl+Shift+S", "Save the project over its file (the picker only the first time)  |  Save as..."},
        {"Ctrl+Z / Ctrl+Y", "Undo / redo (VR stack while running, else the 2D journal)"},
        {"Del", "Delete the selected points, else the selected lines"},
        {"Shift+Del", "Undo the last point deletion"},
        {"Esc", "Deselect every line and vertex (and release the work-plane / pivot gizmo)"},
        {"Ctrl+Up / Ctrl+Down", "Move the section slab one step (the step is set in Section > Section slab)"}};
    return rows;
}

// Keys and panels pair up by position: in "3 / 4 / 5" the 4 opens Surfaces. The descriptions are
// split by a bar because a panel's name can hold a slash itself, as "Draw / Edit" does. In the
// last row the final slash is the numpad's divide key, paired with the Status overlay.
const std::vector<Row>& panelRows() {
    static const std::vector<Row> rows = {{"Ctrl+Num 0 / 1 / 2", "Open  |  View VR  |  View 3D"},
                                          {"Ctrl+Num 3 / 4 / 5", "Draw / Edit  |  Surfaces  |  Work plane"},
                                          {"Ctrl+Num 6 / 7 / 8", "Point cloud edit  |  Controls  |  Section"},
                                          {"Ctrl+Num +", "Layers"},
                                          {"Ctrl+Num 9 / . / /", "VR mirror  |  Spectator 3D  |  Status overlay"}};
    return rows;
}

// Neighbouring string literals join into one, which is how a long description spans several source
// lines. The comma after the key is what keeps key and description apart, so take care with it
// when editing a long row.
const std::vector<Row>& selectRows() {
    static const std::vector<Row> rows = {
        {"Left-click", "Select the vertex or line under the cursor, REPLACING the selection; on nothing, clear it"},
        {"Shift+Left-click", "Add / toggle the vertex or line (keep the rest)"},
        {"Both ends of a line", "Selecting both endpoints promotes to a LINE selection (and drops those vertices); "
                                "selecting a line drops its vertices"},
        {"B / P", "Box / polygon select LINES (Shift adds, Ctrl removes). Releases after use"},
        {"X / L", "Box / lasso select POINTS (Shift adds, Ctrl removes). Releases after use"},
        {"R", "BRUSH select points: drag to paint, Ctrl+drag to erase. The wheel sizes the brush (Alt+wheel zooms). "
              "Always adds, and stays armed between strokes -- Esc or R puts it away"},
        {"O", "Select the OBJECT above the ground (fits the ground plane first, so slopes work). Crop to one object "
              "+ its ground, O, then Del"},
        {"Closing a polygon", "Right-click, double-click or Enter closes and applies it. The closing click is "
                              "consumed: the right-click does NOT open the context menu, and the double-click does "
                              "NOT move the orbit pivot"},
        {"Shift+X", "Clear the point selection"},
        {"Ctrl+I", "INVERT the point selection (visible points only: select what to KEEP, invert, Del)"},
        {"C / V", "Crop with a box / polygon. Releases after use, like the select shapes"},
        {"Shift+C", "Undo the last crop -- or, while a control point is selected and the Control points panel is "
                    "open, pick it in any visible cloud"},
        {"U", "Unhide every cropped point"},
        {"Esc", "Cancel the active selection shape"}};
    return rows;
}

// Some keys here also stand in other lists: X is box select in selectRows() and an axis lock here,
// R is the brush there and a rotation here. The key text therefore names the state it applies in,
// such as "during a grab" or "pivot armed".
const std::vector<Row>& grabRows() {
    static const std::vector<Row> rows = {
        {"G", "Grab: move the selection with the mouse -- selected VERTICES if any, else the whole selected lines. "
              "The grips turn orange while it runs. Motion is RELATIVE (nothing jumps to the cursor) and keeps the "
              "geometry's distance from the camera"},
        {"E", "Extrude: same, but the originals stay behind and the copies are joined back to them (a vertex "
              "selection grows new lines and leaves the NEW vertex selected, so E again continues the chain)"},
        {"Snapping during a grab", "Endpoints, midpoints, intersections, guides and on-line targets pull the moved "
                                   "vertex nearest them exactly onto the target"},
        {"X / Y / Z during a grab", "Lock the movement to that work-plane axis (same key again releases it)"},
        {"0-9 . during a locked grab", "Type an exact distance along the axis; '-' flips to the other side"},
        {"Left-click / Enter", "Drop the selection where it is (one undo entry)"},
        {"Esc / right-click", "Cancel the grab and put everything back"},
        {"Work-plane gizmo", "Click its centre hub to select the plane (turns orange), then drag an axis arrow to "
                             "slide the plane along it"},
        {"R (lines / vertices selected)", "Rotate the selection about the last selected vertex (else its centre): "
                                          "X / Y / Z pick the axis, digits type degrees, click / Enter sets"},
        {"Pivot gizmo (cloud)", "Click the pivot's hub to arm it: drag an arrow to move the cloud, a ring to turn "
                                "it, a cube to scale it"},
        {"G / R / S (pivot armed)", "Move / rotate / scale the selected cloud with the mouse; X / Y / Z lock the "
                                    "axis; click or Enter sets, Esc cancels"}};
    return rows;
}

// The nine names in the first row follow the number keys in order, so 1 is Line, 6 is Dim and 9 is
// Measure. Reordering the tools means reordering this text too.
const std::vector<Row>& drawRows() {
    static const std::vector<Row> rows = {
        {"1 .. 9", "Pick the tool (Line, Rect, C3P, C+R, Arc, Dim, Poly, Spline, Measure)"},
        {"Left-click", "Place a point through the snap targets"},
        {"Right-click / Esc", "Close (polyline/spline commit) or cancel the shape"},
        {"Enter", "Close a polyline/spline; with a typed length, place at that length"},
        {"0-9 . while drawing", "Type an exact segment length (metres)"},
        {"Backspace", "Edit the typed length"},
        {"Shift", "Ortho lock: 15-degree steps in the work plane, else the dominant axis"},
        {"X / Y / Z while drawing", "Lock the next point to that work-plane axis (Z = off-plane along the normal)"}};
    return rows;
}

// Shift+F has two meanings, chosen by whether lines are selected, so both are told in its one row.
const std::vector<Row>& navigateRows() {
    static const std::vector<Row> rows = {
        {"Left-drag / wheel", "Orbit / zoom"},
        {"Middle-drag", "Pan"},
        {"Double-click", "Orbit the clicked point (Follow: a single click casts a guide)"},
        {"Right-click", "Context menu: select / split a line, match a work plane (free, horizontal or vertical), "
                        "cast or remove a guide"},
        {"F", "Re-frame the VISIBLE cloud (or the selection). After a crop or a delete it frames what is left, not "
              "the original extent"},
        {"Shift+F", "Create Face from the selected lines; with nothing selected, toggles First-person instead"}};
    return rows;
}

const std::vector<Row>& firstPersonRows() {
    static const std::vector<Row> rows = {{"Left-click mirror", "Capture the mouse and fly (WASD + mouse look)"},
                                          {"W A S D", "Move"},
                                          {"Q / E", "Descend / ascend"},
                                          {"Shift", "Slow down for fine positioning"},
                                          {"Wheel", "Set the fly speed (15% a notch); shown in the view's corner"},
                                          {"Right-click / Esc", "Release the mouse"}};
    return rows;
}

}  // namespace

// Called once a frame; it returns at once while the window is closed. The flag is held by
// reference and its address goes to beginPanel, so closing the window from its own title bar can
// clear the same flag the Help menu sets.
void tolm::drawKeyboardShortcuts(HelpWindows& w, const std::vector<Layout>& layouts) {
    bool& showKeyboardShortcuts = w.keyboardShortcuts;
    if (!showKeyboardShortcuts) return;
    // The position and the size belong to the next window that begins, so both calls have to come
    // before beginPanel.
    tolm::centreNextWindow(false);
    // A height of 0 leaves that axis to auto-fit, and the condition applies the size just when
    // ImGui has none stored for this window.
    ImGui::SetNextWindowSize(ImVec2(560, 0), ImGuiCond_FirstUseEver);
    if (tolm::beginPanel("Keyboard shortcuts", &showKeyboardShortcuts, ImGuiWindowFlags_AlwaysAutoResize)) {
        note("Keys marked (2D) work while the mouse is over the Spectator 3D window.");
        section("Global (VR on or off)", "##ksed", globalRows());
        section("Panels (Ctrl + NUMPAD)", "##kspanel", panelRows());
        std::vector<std::string> names;
        // The names are gathered anew in each frame and in the order of the saved layouts, so a
        // renamed, added or removed layout shows in the table without any notice being sent. With
        // no layouts saved, an empty list is passed on.
        for (const tolm::Layout& l : layouts) names.push_back(l.name);
        section("Layouts (Ctrl+Alt + NUMPAD)", "##kslay", tolm::layoutShortcutRows(names));
        note("A layout puts back every panel, the docking, the presets and the NIRPO window's own size and place.");
        // These rows are a temporary that lives until section() returns, which is long enough
        // since section() keeps no reference to them.
        section("Snap targets (desktop)", "##kssnap", tolm::snapShortcutRows());
        note("The active targets also show as chips down the left edge of the 3D view -- click one to turn it off.");
        section("Selecting (2D)", "##kssel", selectRows());
        section("Repositioning (2D)", "##ksgrab", grabRows());
        section("2D drawing (Draw / Edit > Drawing - desktop)", "##ksdr", drawRows());
        section("Navigating (2D)", "##kssp", navigateRows());
        section("First-person (2D view or the VR mirror)", "##ksfp", firstPersonRows());
    }
    // Stands outside the if, so it pairs with beginPanel even when that returned false and the
    // contents were skipped.
    tolm::endPanel();
}

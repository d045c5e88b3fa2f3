// The drawing panels as a surveyor uses them over a flat ground sheet: lines drawn with the line
// tool, a layer added and made active, a line drawn onto it, the layer renamed, hidden (its line
// cannot be clicked) and shown; all lines selected, deleted and brought back by Undo; a new work
// plane, one fitted to the selected lines; the section slab on one plane stepped up and down,
// then reported off; a typed line length; Trim and Extend on crossing lines. The project saved
// and read back holds the result; then the active plane deleted clears it. After the save: a
// line moved by two snapped clicks, a corner filleted, a snap's box against its key, a
// dimension selected from its row, deleted and brought back, a guide cast along a line and
// cleared, Connect with no CAD program, the drawing exported to DXF (read back), a plane moved
// by its gizmo's X arrow; in the view a click on nothing clearing the selection, a double click
// keeping it, F framing it; the cloud moved to the active layer and Clear all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "common/json_flat.h"
#include "drawing/drawing_types.h"
#include "exchange/dxf_reader.h"
#include "gui/drawing_prelude.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "project/project_reader.h"
#include "shell/vr_shared.h"

namespace {

using nirpo_test::Json;

bool dpStatusIs(gui::Session& s, const std::string& text, int frames = 600) {
    return s.waitForStatus(gui::textIs(text), frames);
}

bool dpShows(gui::Session& s, const std::string& label, const std::string& window, int frames = 600) {
    return s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
}

// An item of a panel brought into its visible part (scrolled to), then clicked.
bool dpClick(gui::Session& s, const std::string& label, const std::string& window) {
    if (!dpShows(s, label, window, 30) && gui::revealInWindow(s, label, window).type != Json::Object) return false;
    return s.click(label, window);
}

// One line with the line tool: two snapped clicks, a right click ending the chain.
bool dpDrawLine(gui::Session& s, int x0, int y0, int x1, int y1, int endX, int endY) {
    return s.clickAt(x0, y0) && s.clickAt(x1, y1) && s.clickAt(endX, endY, 3);
}

// A layer's visibility button ("V" shown, "-" hidden) clicked until the row says so.
bool dpSetLayerShown(gui::Session& s, size_t row, bool shown) {
    if (!gui::showDockedPanel(s, "Layers")) return false;
    auto state = [&](const char* label) { return s.findAll(label, "Layers"); };
    auto done = [&] {
        const std::vector<Json> v = state("V");
        size_t visibleRows = v.size();
        // Rows before this one are shown: the row is shown when it adds a "V".
        return shown ? visibleRows > row : visibleRows <= row;
    };
    for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
        const std::vector<Json> items = state(shown ? "-" : "V");
        if (items.empty()) return false;
        int x = 0, y = 0;
        const Json& item = shown ? items.front() : items.at(std::min(row, items.size() - 1));
        if (gui::Session::centre(item, x, y) && s.clickAt(x, y)) s.waitUntil(done, 300);
    }
    return done();
}

// A text of the Draw / Edit panel shows (scrolled to, wherever the panel stands).
bool dpShowsInEdit(gui::Session& s, const std::string& text) {
    return s.waitUntil([&] { return gui::revealInWindow(s, text, "Draw / Edit").type == Json::Object; }, 600);
}

// The mouse drawing switched on or off by its checkbox.
bool dpSetLineTool(gui::Session& s, bool on) {
    return gui::setTicked(s, "Draw with the mouse", "Draw / Edit", on);
}

// Opens a card of the Draw / Edit panel by its header, clicked until the header says so.
bool dpOpenCard(gui::Session& s, const std::string& header) {
    auto open = [&] { return s.find(header, "Draw / Edit")["status"]["opened"].boolean(); };
    for (int attempt = 0; attempt < 3 && !open(); ++attempt)
        if (gui::revealInWindow(s, header, "Draw / Edit").type == Json::Object && s.click(header, "Draw / Edit"))
            s.waitUntil(open, 300);
    return open();
}

// Some item's label holds the text (a wrapped message, say).
bool dpListed(gui::Session& s, const std::string& text) {
    std::string req = R"({"cmd":"list","q":)";
    tolm::jsonAppendString(req, text);
    return !s.request(req + "}")["items"].a.empty();
}

// A button of the Draw / Edit panel clicked until the Undo count rises past `before`.
bool dpClickUntilUndo(gui::Session& s, const std::string& label, long long before) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!gui::clickInSight(s, label, "Draw / Edit")) return false;
        if (s.waitUntil([&] { return gui::drawingUndoCount(s) > before; }, 300)) return true;
    }
    return false;
}

// One of the lines has the same ends as l, either way round (within tol metres).
bool dpHasLine(const std::vector<tolm::LineSeg>& lines, const tolm::LineSeg& l, double tol) {
    auto near = [&](const double* p, const double* q) {
        return std::fabs(p[0] - q[0]) < tol && std::fabs(p[1] - q[1]) < tol && std::fabs(p[2] - q[2]) < tol;
    };
    for (const tolm::LineSeg& m : lines)
        if ((near(m.a, l.a) && near(m.b, l.b)) || (near(m.a, l.b) && near(m.b, l.a))) return true;
    return false;
}

// One of l's ends lies on the line through `on` (within tol metres).
bool dpEndOnLine(const tolm::LineSeg& l, const tolm::LineSeg& on, double tol) {
    const glm::dvec3 p(on.a[0], on.a[1], on.a[2]), q(on.b[0], on.b[1], on.b[2]);
    const glm::dvec3 d = glm::normalize(q - p);
    for (const double* e : {l.a, l.b}) {
        const glm::dvec3 v = glm::dvec3(e[0], e[1], e[2]) - p;
        if (glm::length(v - d * glm::dot(v, d)) < tol) return true;
    }
    return false;
}

}  // namespace

TEST(DrawingPanels, LayersLinesWorkPlanesAndSection) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(gui::writeFlatSheet(data.path, &las));
    const std::string project = (data.path / "panels.nirpo").string();
    const std::string dxf = (data.path / "panels.dxf").string();
    {
        gui::Session s({las.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
        gui::ScreenRect view;
        ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
        const int cx = view.cx(), cy = view.cy();
        ASSERT_TRUE(gui::startLineTool(s, cx, cy));
        ASSERT_TRUE(dpDrawLine(s, cx - 120, cy + 40, cx - 20, cy + 50, cx, cy - 100));
        ASSERT_TRUE(dpDrawLine(s, cx + 40, cy - 60, cx + 110, cy + 30, cx, cy - 100));
        ASSERT_TRUE(s.key("d"));

        // Layers: a new layer made active takes the next line drawn.
        ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Add layer", "Layers"));
        ASSERT_TRUE(s.waitUntil([&] { return s.findAll("##act", "Layers").size() >= 2; }, 600));
        int rx = 0, ry = 0;
        ASSERT_TRUE(gui::Session::centre(s.findAll("##act", "Layers")[1], rx, ry));
        ASSERT_TRUE(s.clickAt(rx, ry));  // handled once it returns; the line drawn next shows it
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(s.key("d"));
        ASSERT_TRUE(s.waitFrames(3));
        ASSERT_TRUE(dpDrawLine(s, cx - 100, cy - 120, cx - 30, cy - 120, cx, cy + 100));
        ASSERT_TRUE(s.key("d"));

        // The new layer renamed: its line goes with it (read back below).
        ASSERT_TRUE(s.waitUntil([&] { return s.findAll("##name", "Layers").size() >= 2; }, 600));
        ASSERT_TRUE(gui::Session::centre(s.findAll("##name", "Layers")[1], rx, ry));
        ASSERT_TRUE(s.clickAt(rx, ry));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 1200));
        ASSERT_TRUE(gui::clearField(s));
        ASSERT_TRUE(s.type("Kerbs"));
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !s.windows()["want_text_input"].boolean(); }));
        // "V" hides the layer: a click on its line selects nothing; "-" shows it again.
        ASSERT_TRUE(dpSetLayerShown(s, 1, false));
        ASSERT_TRUE(s.clickAt(cx - 65, cy - 120));
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        EXPECT_TRUE(dpShows(s, "Selected: 0 lines", "Draw / Edit"));
        ASSERT_TRUE(dpSetLayerShown(s, 1, true));
        ASSERT_TRUE(s.clickAt(cx - 65, cy - 120));
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        EXPECT_TRUE(dpShows(s, "Selected: 1 line", "Draw / Edit"));

        // Draw / Edit: all three selected, deleted, and brought back by Undo.
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(dpClick(s, "Select all", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 3 lines", "Draw / Edit"));
        ASSERT_TRUE(dpClick(s, "Delete", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 0 lines", "Draw / Edit"));
        // Under load a key or a click can arrive with a busy frame and be lost: Ctrl+Z is pressed
        // (over the view) until the Undo count drops, and Select all clicked until it shows.
        const long long beforeUndo = gui::drawingUndoCount(s);
        ASSERT_GT(beforeUndo, 0);
        bool undone = false;
        for (int attempt = 0; attempt < 3 && !undone; ++attempt) {
            ASSERT_TRUE(s.hover(cx, cy));
            ASSERT_TRUE(s.key("ctrl+z"));
            undone = s.waitUntil([&] { return gui::drawingUndoCount(s) < beforeUndo; }, 300);
        }
        ASSERT_TRUE(undone) << "status: " << s.windows()["status"].str() << "; undo steps: " << gui::drawingUndoCount(s);
        bool allBack = false;
        for (int attempt = 0; attempt < 3 && !allBack; ++attempt)
            allBack = dpClick(s, "Select all", "Draw / Edit") && dpShows(s, "Selected: 3 lines", "Draw / Edit", 300);
        ASSERT_TRUE(allBack) << "status: " << s.windows()["status"].str() << "; undo steps: " << gui::drawingUndoCount(s);

        // Work plane: a new level plane at the origin, then one fitted to the selected lines.
        ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
        ASSERT_TRUE(dpClick(s, "New##wpnew", "Work plane"));
        ASSERT_TRUE(dpStatusIs(s, "New work plane at the origin (0, 0, 0), level.")) << s.windows()["status"].str();
        // Tilt typed as 90 (Ctrl+click a drag field to type) turns it vertical.
        ASSERT_TRUE(dpShows(s, "##p_Tilt", "Work plane", 30) ||
                    gui::revealInWindow(s, "##p_Tilt", "Work plane").type == Json::Object);
        ASSERT_TRUE(s.hold("ctrl", true));
        ASSERT_TRUE(s.click("##p_Tilt", "Work plane"));
        ASSERT_TRUE(s.hold("ctrl", false));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 1200));
        ASSERT_TRUE(gui::clearField(s));
        ASSERT_TRUE(s.type("90"));
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !s.windows()["want_text_input"].boolean(); }))
            << "the typed tilt was not taken";
        ASSERT_TRUE(dpClick(s, "Set / clear", "Work plane"));
        ASSERT_TRUE(dpClick(s, "Work plane from selection", "Work plane"));
        ASSERT_TRUE(dpStatusIs(s, "Work plane set from the selected lines.")) << s.windows()["status"].str();

        // Section: the slab on the active plane steps up; with the slab off the step says so.
        ASSERT_TRUE(gui::showDockedPanel(s, "Section"));
        ASSERT_TRUE(dpClick(s, "Section slab (hide points outside)", "Section"));
        ASSERT_TRUE(dpClick(s, "Up (Ctrl+Up)##secup", "Section"));
        ASSERT_TRUE(s.waitForStatus(
            [](const std::string& t) {
                return t.rfind("Section slab on ", 0) == 0 && t.find(": +0.100 m along its normal") != std::string::npos;
            },
            600))
            << s.windows()["status"].str();
        // Down twice: back to the plane, then below it.
        for (const char* offset : {"0.000 m along its normal", ": -0.100 m along its normal"}) {
            ASSERT_TRUE(dpClick(s, "Down (Ctrl+Down)##secdn", "Section"));
            ASSERT_TRUE(s.waitForStatus(gui::textHas(offset), 600))
                << s.windows()["status"].str();
        }
        // The slab off: clicked until its box is clear (a click on a moving panel can miss).
        auto slabTicked = [&] {
            return s.find("Section slab (hide points outside)", "Section")["status"]["checked"].boolean();
        };
        for (int attempt = 0; attempt < 3 && slabTicked(); ++attempt)
            if (dpClick(s, "Section slab (hide points outside)", "Section"))
                s.waitUntil([&] { return !slabTicked(); }, 300);
        ASSERT_FALSE(slabTicked());
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(gui::keyUntil(s, "ctrl+Up", [&] {
            return s.windows()["status"].str() == "Section slab is off (Section panel > Section slab).";
        })) << s.windows()["status"].str();

        // A typed length moves end B of the one selected line.
        ASSERT_TRUE(s.clickAt(cx - 70, cy + 45));
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "Selected: 1 line", "Draw / Edit"));
        ASSERT_TRUE(dpShows(s, "##segLen", "Draw / Edit", 30) ||
                    gui::revealInWindow(s, "##segLen", "Draw / Edit").type == Json::Object);
        ASSERT_TRUE(s.click("##segLen", "Draw / Edit"));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 1200));
        ASSERT_TRUE(gui::clearField(s));
        ASSERT_TRUE(s.type("4"));
        ASSERT_TRUE(gui::keyUntil(s, "Return", [&] { return !s.windows()["want_text_input"].boolean(); }));

        // Trim and Extend, on the left of the sheet: T crosses the boundary B near T's right end,
        // E stops short of B. Each is selected first, then B (Shift+click).
        ASSERT_TRUE(dpSetLineTool(s, true));
        ASSERT_TRUE(dpDrawLine(s, cx - 250, cy, cx - 140, cy, cx - 200, cy - 100));
        ASSERT_TRUE(dpDrawLine(s, cx - 170, cy - 50, cx - 170, cy + 50, cx - 200, cy - 100));
        ASSERT_TRUE(dpDrawLine(s, cx - 260, cy + 30, cx - 200, cy + 30, cx - 200, cy - 100));
        ASSERT_TRUE(dpSetLineTool(s, false));
        for (const bool extend : {false, true}) {
            ASSERT_TRUE(s.clickAt(cx - (extend ? 230 : 215), extend ? cy + 30 : cy));
            ASSERT_TRUE(dpShowsInEdit(s, "Selected: 1 line"));
            ASSERT_TRUE(s.hold("shift", true));
            ASSERT_TRUE(s.clickAt(cx - 170, cy - 25));
            ASSERT_TRUE(s.hold("shift", false));
            ASSERT_TRUE(dpShowsInEdit(s, "Selected: 2 lines"));
            const long long undoBefore = gui::drawingUndoCount(s);
            ASSERT_GE(undoBefore, 0);
            ASSERT_TRUE(gui::clickInSight(s, extend ? "Extend" : "Trim", "Draw / Edit"));
            ASSERT_TRUE(s.waitUntil([&] { return gui::drawingUndoCount(s) > undoBefore; }, 600)) << (extend ? "Extend" : "Trim");
        }

        ASSERT_TRUE(gui::clickWhenShown(s, "File", ""));
        ASSERT_TRUE(gui::clickWhenShown(s, "Save project...", ""));
        ASSERT_TRUE(gui::answerFileDialog(s, project));
        ASSERT_TRUE(s.waitUntil(
            [&] { return s.program->err().find("[project] Project saved.") != std::string::npos; }, 2000))
            << s.program->err();
        // The save's report is a modal: answered before the panels take clicks again.
        auto savedShown = [&] { return s.find("OK", "Project saved##saveok").type == Json::Object; };
        ASSERT_TRUE(s.waitUntil(savedShown, 600));
        for (int attempt = 0; attempt < 3 && savedShown(); ++attempt)
            if (s.click("OK", "Project saved##saveok")) s.waitUntil([&] { return !savedShown(); }, 300);
        ASSERT_FALSE(savedShown());

        // Deleting the active plane clears it: nothing left to duplicate.
        ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
        ASSERT_TRUE(dpShows(s, "Duplicate##wpdup", "Work plane", 30) ||
                    gui::revealInWindow(s, "Duplicate##wpdup", "Work plane").type == Json::Object);
        EXPECT_FALSE(s.find("Duplicate##wpdup", "Work plane")["status"]["disabled"].boolean());
        // The plane fitted to the selection was added last and is the active one (radio buttons
        // report no checked state to the automation).
        const std::vector<Json> radios = s.findAll("##act", "Work plane");
        ASSERT_GE(radios.size(), 2u);
        auto planeGone = [&] { return s.findAll("##act", "Work plane").size() + 1 == radios.size(); };
        // Clicked again only while no row went, so a slow frame cannot cost a second plane.
        for (int attempt = 0; attempt < 3 && !planeGone(); ++attempt) {
            const std::vector<Json> rows = s.findAll("X", "Work plane");
            ASSERT_EQ(rows.size(), radios.size());
            ASSERT_TRUE(gui::Session::centre(rows.back(), rx, ry));
            if (s.clickAt(rx, ry)) s.waitUntil(planeGone, 300);
        }
        ASSERT_TRUE(planeGone());
        EXPECT_TRUE(s.waitUntil([&] { return s.find("Duplicate##wpdup", "Work plane")["status"]["disabled"].boolean(); }, 600));

        // Move (2 clicks): E alone, from its left end onto B's top end (clicks where lines were
        // drawn, so they lie on the sheet, which the view sees at a slant).
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(s.clickAt(cx - 230, cy + 30));
        ASSERT_TRUE(dpShowsInEdit(s, "Selected: 1 line"));
        auto moveArmed = [&] { return s.find("Cancel move (Esc)", "Draw / Edit").type == Json::Object; };
        for (int attempt = 0; attempt < 3 && !moveArmed(); ++attempt)
            if (gui::clickInSight(s, "Move (2 clicks)", "Draw / Edit")) s.waitUntil(moveArmed, 300);
        ASSERT_TRUE(moveArmed());
        const long long beforeMove = gui::drawingUndoCount(s);
        ASSERT_TRUE(s.clickAt(cx - 260, cy + 30));
        ASSERT_TRUE(dpStatusIs(s, "Origin set -- click the target.")) << s.windows()["status"].str();
        ASSERT_TRUE(s.clickAt(cx - 170, cy - 50));
        ASSERT_TRUE(s.waitUntil([&] { return gui::drawingUndoCount(s) > beforeMove; }, 600)) << "Move";

        // Fillet: a corner drawn as one chain of two lines, the first then the second selected.
        ASSERT_TRUE(dpSetLineTool(s, true));
        ASSERT_TRUE(s.clickAt(cx - 60, cy - 25) && s.clickAt(cx, cy - 25) && s.clickAt(cx, cy - 75) &&
                    s.clickAt(cx + 180, cy + 100, 3));
        ASSERT_TRUE(dpSetLineTool(s, false));
        ASSERT_TRUE(s.clickAt(cx - 30, cy - 25));
        ASSERT_TRUE(dpShowsInEdit(s, "Selected: 1 line"));
        ASSERT_TRUE(s.hold("shift", true));
        ASSERT_TRUE(s.clickAt(cx, cy - 50));
        ASSERT_TRUE(s.hold("shift", false));
        ASSERT_TRUE(dpShowsInEdit(s, "Selected: 2 lines"));
        ASSERT_TRUE(dpClickUntilUndo(s, "Fillet", gui::drawingUndoCount(s))) << "Fillet";

        // A snap's box and its F key switch the same state: F2 flips "Midpoints", the box flips it back.
        auto midTicked = [&] { return s.find("Midpoints##2d", "Draw / Edit")["status"]["checked"].boolean(); };
        ASSERT_EQ(gui::revealInWindow(s, "Midpoints##2d", "Draw / Edit").type, Json::Object);
        const bool midWas = midTicked();
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(gui::keyUntil(s, "F2", [&] { return midTicked() != midWas; }));
        ASSERT_TRUE(gui::setTicked(s, "Midpoints##2d", "Draw / Edit", midWas));

        // Dimensions: one drawn along the Kerbs line (both ends, then its offset). Its row selects it,
        // so Delete takes it out; Ctrl+Z brings it back, and the row's "x" deletes it.
        ASSERT_TRUE(dpSetLineTool(s, true));
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(gui::keyUntil(s, "6", [&] { return dpListed(s, "DIMENSION  click"); }));
        ASSERT_TRUE(s.clickAt(cx - 100, cy - 120) && s.clickAt(cx - 30, cy - 120) && s.clickAt(cx - 65, cy - 100));
        ASSERT_TRUE(dpSetLineTool(s, false));
        ASSERT_TRUE(dpOpenCard(s, "Dimensions"));
        ASSERT_TRUE(dpShowsInEdit(s, "Dimensions: 1"));
        auto dimRow = [&] {
            const Json r = s.request(R"({"cmd":"list","q":"1:  ","window":"Draw / Edit"})");
            return r["items"].a.empty() ? Json{} : r["items"][0];
        };
        ASSERT_EQ(gui::revealInWindow(s, dimRow, "Draw / Edit").type, Json::Object);
        ASSERT_TRUE(gui::Session::centre(dimRow(), rx, ry));
        ASSERT_TRUE(s.clickAt(rx, ry));
        ASSERT_TRUE(s.hover(cx, cy));
        ASSERT_TRUE(gui::keyUntil(s, "Delete", [&] { return dpListed(s, "Dimensions: 0"); }));
        ASSERT_TRUE(gui::keyUntil(s, "ctrl+z", [&] { return dpListed(s, "Dimensions: 1"); }));
        ASSERT_TRUE(gui::clickInSight(s, "x", "Draw / Edit"));
        EXPECT_TRUE(dpShowsInEdit(s, "Dimensions: 0"));

        // Guides: one cast along the one selected line (T), then cleared by the card's own Clear all.
        ASSERT_TRUE(s.clickAt(cx - 215, cy));
        ASSERT_TRUE(dpShowsInEdit(s, "Selected: 1 line"));
        ASSERT_TRUE(dpOpenCard(s, "Guides"));
        ASSERT_TRUE(gui::clickInSight(s, "Extend selected##gd", "Draw / Edit"));
        EXPECT_TRUE(dpShowsInEdit(s, "Guides: 1"));
        ASSERT_TRUE(gui::clickInSight(s, "Clear all##guides", "Draw / Edit"));
        EXPECT_TRUE(dpShowsInEdit(s, "Guides: 0"));

        // The live CAD link: with no CAD program running, Connect says so.
        ASSERT_TRUE(dpOpenCard(s, "DXF interchange"));
        ASSERT_TRUE(gui::clickInSight(s, "Connect##aclive", "Draw / Edit"));
        EXPECT_TRUE(s.waitUntil([&] { return dpListed(s, "No running AutoCAD or ZWCAD found"); }, 600));

        // DXF export: the whole drawing (read back below), 6 lines + the corner's 2 + its 8 arc pieces.
        ASSERT_TRUE(gui::clickInSight(s, "Export DXF...", "Draw / Edit"));
        ASSERT_TRUE(gui::answerFileDialog(s, dxf));
        EXPECT_TRUE(s.waitUntil([&] { return dpListed(s, "Exported 16 lines"); }, 600));
        // The outcome reaches the status line too, with the file it went to.
        EXPECT_TRUE(s.waitForStatus(gui::textIs("Exported 16 lines to " + dxf), 600)) << s.windows()["status"].str();

        // A plane fitted to the whole drawing, and its gizmo: a click on the centre shows the arrows;
        // the X arrow dragged outwards moves the plane along its own X, so the centre moves along the
        // arrow, outwards (within 20 degrees of it, by a quarter to twice the grip's distance).
        ASSERT_TRUE(gui::clickInSight(s, "Select all", "Draw / Edit"));
        ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
        ASSERT_TRUE(dpClick(s, "Work plane from selection", "Work plane"));
        ASSERT_TRUE(dpStatusIs(s, "Work plane set from the selected lines.")) << s.windows()["status"].str();
        int gx = 0, gy = 0, ax = 0, ay = 0;
        auto markAt = [&](const char* mark, int& x, int& y, int frames) {
            return s.waitUntil([&] { return gui::Session::centre(s.find(mark), x, y); }, frames);
        };
        ASSERT_TRUE(markAt("Work plane gizmo##viewmark", gx, gy, 600));
        for (int attempt = 0; attempt < 3 && !markAt("Work plane X arrow##viewmark", ax, ay, 1); ++attempt)
            if (s.clickAt(gx, gy)) markAt("Work plane X arrow##viewmark", ax, ay, 300);
        ASSERT_TRUE(markAt("Work plane X arrow##viewmark", ax, ay, 1));
        const Json cameraBeforeDrag = s.windows()["camera"];
        // Pressed part-way along the arrow: its grip can sit on the cloud's centre marker, which
        // takes a press there first (and arms the pivot gizmo).
        const int px = gx + (ax - gx) * 3 / 5, py = gy + (ay - gy) * 3 / 5;
        ASSERT_TRUE(s.drag(px, py, px + ax - gx, py + ay - gy));
        const double grip = std::hypot(ax - gx, ay - gy);
        int mx = gx, my = gy;
        auto alongArrow = [&] {
            if (!markAt("Work plane gizmo##viewmark", mx, my, 1)) return false;
            const double dx = mx - gx, dy = my - gy, moved = std::hypot(dx, dy);
            const double cosine = (dx * (ax - gx) + dy * (ay - gy)) / (std::max(moved, 1e-9) * grip);
            return moved > 0.25 * grip && moved < 2.0 * grip && cosine > std::cos(20.0 * 3.14159265358979 / 180.0);
        };
        EXPECT_TRUE(s.waitUntil(alongArrow, 600)) << "the centre went from " << gx << "," << gy << " to " << mx << ","
                                                 << my << "; the arrow's grip was at " << ax << "," << ay;
        // The drag moved the plane only: the camera did not turn with it.
        const Json cameraAfterDrag = s.windows()["camera"];
        EXPECT_EQ(cameraAfterDrag["yaw"].num(-9), cameraBeforeDrag["yaw"].num(9)) << "the gizmo drag turned the view";
        EXPECT_EQ(cameraAfterDrag["pitch"].num(-9), cameraBeforeDrag["pitch"].num(9)) << "the gizmo drag turned the view";

        // In the view: a click on nothing clears the selection once the double-click time has
        // passed; a double click there keeps it and turns the orbit onto the point under the
        // cursor; F frames the selection. The 4 m line (its typed length) is clicked near end A.
        // The camera moves here, so nothing after this clicks the view at a fixed spot.
        const int lx = cx - 90, ly = cy + 43, ex = cx + 170, ey = cy - 150;
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(s.clickAt(lx, ly));
        // Scrolled into sight once; later polls only read it, so the pointer stays on the view
        // (a pending clear waits while the view is not hovered).
        ASSERT_TRUE(dpShowsInEdit(s, "Selected: 1 line"));
        ASSERT_TRUE(s.clickAt(ex, ey));
        EXPECT_TRUE(dpShows(s, "Selected: 0 lines", "Draw / Edit")) << "a click on nothing kept the selection";
        auto camera = [&] { return s.windows()["camera"]; };
        const Json before = camera();
        ASSERT_EQ(before.type, Json::Object);
        auto targetMoved = [&] {
            const Json c = camera();
            double moved = 0.0;
            for (size_t k = 0; k < 3; ++k) moved += std::fabs(c["target"][k].num(0) - before["target"][k].num(0));
            return moved > 0.01;
        };
        // Should the two presses come as two single clicks after all, the selection goes
        // instead: selected again and double-clicked once more.
        bool turned = false;
        for (int attempt = 0; attempt < 3 && !turned; ++attempt) {
            ASSERT_TRUE(s.clickAt(lx, ly));
            ASSERT_TRUE(dpShows(s, "Selected: 1 line", "Draw / Edit"));
            ASSERT_TRUE(s.doubleClickAt(ex, ey));
            ASSERT_TRUE(s.waitUntil(
                [&] { return targetMoved() || s.find("Selected: 0 lines", "Draw / Edit").type == Json::Object; }, 600));
            turned = targetMoved();
        }
        ASSERT_TRUE(turned) << "a double click on nothing did not turn the orbit";
        // Still selected in a frame well past the double-click time.
        const double clickedAt = s.windows()["time"].num(0);
        double later = 0.0;
        ASSERT_TRUE(s.waitUntil([&] { return (later = s.windows()["time"].num(0)) > clickedAt + 0.6; }, 600));
        ASSERT_TRUE(s.waitUntil([&] { return s.windows()["time"].num(0) > later; }, 600));
        EXPECT_EQ(s.find("Selected: 1 line", "Draw / Edit").type, Json::Object) << "a double click lost the selection";
        // F frames the line: the orbit distance becomes 2.4 times its half length.
        EXPECT_GT(std::fabs(camera()["distance"].num(0) - 4.8), 0.05);
        ASSERT_TRUE(gui::keyUntil(s, "f", [&] { return std::fabs(camera()["distance"].num(0) - 4.8) < 0.01; }))
            << "F did not frame the 4 m line: the orbit distance is " << camera()["distance"].num(0);

        // ">" moves the cloud onto the active layer (Kerbs); the button goes with it.
        ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
        auto toLayerShown = [&] { return s.find(">", "Layers").type == Json::Object; };
        ASSERT_TRUE(s.waitUntil(toLayerShown, 600));
        for (int attempt = 0; attempt < 3 && toLayerShown(); ++attempt)
            if (s.click(">", "Layers")) s.waitUntil([&] { return !toLayerShown(); }, 300);
        EXPECT_FALSE(toLayerShown());

        // Clear all asks, then empties the drawing and its selection.
        ASSERT_TRUE(gui::showDockedPanel(s, "Draw / Edit"));
        ASSERT_TRUE(gui::clickInSight(s, "Clear all##2dclear", "Draw / Edit"));
        auto askOpen = [&] { return s.find("Clear all", "Clear all?##clearall").type == Json::Object; };
        ASSERT_TRUE(s.waitUntil(askOpen, 600));
        for (int attempt = 0; attempt < 3 && askOpen(); ++attempt)
            if (s.click("Clear all", "Clear all?##clearall")) s.waitUntil([&] { return !askOpen(); }, 300);
        ASSERT_FALSE(askOpen());
        ASSERT_TRUE(gui::clickInSight(s, "Select all", "Draw / Edit"));
        EXPECT_TRUE(dpShowsInEdit(s, "Selected: 0 lines"));

        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
    tolm::VrShared shared;
    std::string layout, cloud, error, sections, panels;
    ASSERT_TRUE(tolm::readProjectFile(project, shared, &layout, &cloud, &error, &sections, nullptr, &panels, {},
                                      nullptr, nullptr, false, nullptr))
        << error;
    const std::vector<tolm::LineSeg> lines = shared.lines.copy();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(tolm::fixedText(lines[2].layer), "Kerbs");
    EXPECT_NE(tolm::fixedText(lines[0].layer), "Kerbs");
    const std::vector<tolm::Layer> layers = shared.layers.copy();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(tolm::fixedText(layers[1].name), "Kerbs");
    EXPECT_TRUE(layers[1].visible);
    // The typed length: end A kept, end B 4 m from it along the line.
    const glm::dvec3 a0(lines[0].a[0], lines[0].a[1], lines[0].a[2]), b0(lines[0].b[0], lines[0].b[1], lines[0].b[2]);
    EXPECT_NEAR(glm::length(b0 - a0), 4.0, 1e-6);
    // Drawn, T's ends and E's lay well off B's line (30 px and more): Trim took T's near end onto
    // B, Extend E's.
    const tolm::LineSeg &trimmed = lines[3], &boundary = lines[4], &extended = lines[5];
    EXPECT_TRUE(dpEndOnLine(trimmed, boundary, 1e-3));
    EXPECT_TRUE(dpEndOnLine(extended, boundary, 1e-3));
    // The new plane tilted upright; the plane fitted to the level lines is level, and it cast the
    // slab that was stepped.
    bool upright = false, fitted = false;
    for (const tolm::WorkPlane& w : shared.savedPlanes.copy()) {
        if (std::fabs(w.n[2]) < 1e-3f) upright = true;
        if (std::fabs(w.n[2]) > 0.999f && w.slabOn && std::fabs(w.slabOffset + 0.1f) < 1e-4f) fitted = true;
    }
    EXPECT_TRUE(upright);
    EXPECT_TRUE(fitted);

    // The DXF holds the saved lines where they were, but E moved, by a level step and whole; plus
    // the filleted corner.
    std::vector<tolm::LineSeg> exported;
    std::string dxfError;
    ASSERT_TRUE(tolm::readDxfLines(dxf, exported, &dxfError)) << dxfError;
    EXPECT_EQ(exported.size(), 16u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(dpHasLine(exported, lines[i], 1e-3)) << "line " << i;
    EXPECT_FALSE(dpHasLine(exported, extended, 1e-3));
    bool moved = false;
    for (const tolm::LineSeg& m : exported) {
        const double d[3] = {m.a[0] - extended.a[0], m.a[1] - extended.a[1], m.a[2] - extended.a[2]};
        tolm::LineSeg back = m;
        for (int k = 0; k < 3; ++k) back.a[k] -= d[k], back.b[k] -= d[k];
        if (std::hypot(d[0], d[1]) > 0.1 && std::fabs(d[2]) < 1e-3 && dpHasLine({back}, extended, 1e-3)) moved = true;
    }
    EXPECT_TRUE(moved);
}

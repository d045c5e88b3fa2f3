// The Surfaces panel on a running program: the resample rows clamp what is typed and "Apply
// optimised settings" sets its fields; points selected with the box tool are resampled and the
// resample undone, previewed and turned into one 3D surface; the surface clicked in the view is
// deleted and brought back; with no CAD program the send button is disabled and names "CAD"; the
// surface points go out as LAS through the file dialog (a cancelled dialog changes nothing). On
// the surface, a click picks a point and Shift+click adds one, G moves them and Esc puts them
// back, a lasso selects points that Delete takes out (Ctrl+Z brings them back), and E on the
// whole outline grows a strip that Esc removes. Lock boundary points pins the outline, Show
// contours makes contour lines, the volume against a datum plane is the sheet's height times its
// plan area, and a profile CSV along a drawn line reads the sheet's heights. Ctrl+Z takes the
// line and the surface away again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/json_flat.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

const char* kSurfPanel = "Surfaces";
gui::ScreenRect gSurfView;

Json sfFind(gui::Session& s, const std::string& part) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"label":)";
    tolm::jsonAppendString(req, part);
    req += "}";
    Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

// An item of the panel whose label holds part, in sight: scrolled there when it lies out of the
// visible part (towards the panel's top first when it lies above it), or searched for by
// scrolling when the panel does not list it (items out of sight are mostly not drawn). Null
// when it is not found.
Json sfReveal(gui::Session& s, const std::string& part) {
    const Json item = sfFind(s, part);
    const Json w = gui::Session::windowNamed(s.windows(), kSurfPanel);
    const double mid = item["rect"][1].num() + item["rect"][3].num() / 2, top = w["clip"][1].num() + 3.0;
    if (item.type == Json::Object && mid >= top && mid <= top + w["clip"][3].num() - 6.0) return item;
    return gui::revealInWindow(s, [&] { return sfFind(s, part); }, kSurfPanel, item.type == Json::Object && mid < top);
}

bool sfShown(gui::Session& s, const std::string& part, int frames = 600) {
    return s.waitUntil([&] { return sfReveal(s, part).type == Json::Object; }, frames);
}

// The number after part in the label that holds it; -1 while it is not shown.
long long sfNumber(gui::Session& s, const std::string& part) {
    Json item = sfReveal(s, part);
    if (item.type != Json::Object) return -1;
    const std::string label = item["label"].str();
    return std::atoll(label.c_str() + label.find(part) + part.size());
}

bool sfDisabled(gui::Session& s, const std::string& part) { return sfReveal(s, part)["status"]["disabled"].boolean(); }

// Clicks the item once it shows enabled.
bool sfClick(gui::Session& s, const std::string& part, int frames = 600) {
    if (!s.waitUntil(
            [&] {
                Json it = sfReveal(s, part);
                return it.type == Json::Object && !it["status"]["disabled"].boolean();
            },
            frames))
        return false;
    int x = 0, y = 0;
    return gui::Session::centre(sfReveal(s, part), x, y) && s.clickAt(x, y);
}

// Ctrl+click turns a drag into a text field; the value is typed and entered. The label is
// matched exactly: other cards have fields whose labels hold it.
bool sfType(gui::Session& s, const std::string& label, const std::string& value) {
    int x = 0, y = 0;
    if (!gui::Session::centre(gui::revealInWindow(s, label, kSurfPanel), x, y)) return false;
    return s.hold("ctrl", true) && s.clickAt(x, y) && s.hold("ctrl", false) &&
           s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }) && s.key("ctrl+a") &&
           s.type(value) && s.key("Return") && s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); });
}

// Gives the program's window the keyboard (keys typed at the view go to it).
bool sfFocus(gui::Session& s) {
    const std::string cmd = "DISPLAY=" + s.x.display() + " xdotool windowfocus --sync " + std::to_string(s.window);
    return std::system(cmd.c_str()) == 0 && s.waitFrames(2);
}

bool sfStatusHas(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitForStatus(gui::textHas(text), frames);
}

// Esc (puts a selection tool away, clears the drawing selection), then a click on the surface:
// again should the key have been lost, until the surface is selected.
bool sfSelectSurface(gui::Session& s, int x, int y) {
    const std::string selected = "Selected 3D surface -- click its points to edit";
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!s.hover(x, y) || !s.key("Escape") || !s.waitFrames(2)) return false;
        // The status says it from the click on (the press is handled when clickAt returns).
        if (!s.clickAt(x, y)) return false;
        // With the surface selected already, the click may land on one of its points.
        if (s.waitUntil(
                [&] {
                    const std::string st = s.windows()["status"].str();
                    return st == selected || st.rfind("Selected 1 surface point(s)", 0) == 0;
                },
                60))
            return true;
    }
    return false;
}

bool sfStatusStarts(gui::Session& s, const std::string& text, int frames = 60) {
    return s.waitForStatus(gui::textStarts(text), frames);
}

// A click (Shift+click: added) on a point of the selected surface near (x, y): the points sit
// on a grid, so a few places around it are tried; a miss selects the surface again (and a
// Shift miss clears the picked points, so then the first point is clicked again). The place
// that hit, in *hx, *hy.
bool sfClickSurfacePoint(gui::Session& s, int x, int y, size_t want, int* hx, int* hy, int firstX = 0,
                         int firstY = 0) {
    static const int kAround[][2] = {{0, 0},   {9, 0},  {0, 9},  {-9, 0}, {0, -9},  {9, 9},
                                     {-9, 9}, {9, -9}, {-9, -9}, {18, 0}, {0, 18}, {-18, 0}};
    const std::string picked = "Selected " + std::to_string(want) + " surface point(s)";
    for (const auto& d : kAround) {
        if (want > 1 && s.windows()["status"].str().rfind("Selected " + std::to_string(want - 1) + " surface point", 0) != 0 &&
            (!s.clickAt(firstX, firstY) || !sfStatusStarts(s, "Selected 1 surface point(s)")))
            return false;
        const bool shift = want > 1;
        if (shift && !s.hold("shift", true)) return false;
        const bool clicked = s.clickAt(x + d[0], y + d[1]);
        if (shift && !s.hold("shift", false)) return false;
        if (!clicked) return false;
        if (sfStatusStarts(s, picked, 20)) {
            *hx = x + d[0];
            *hy = y + d[1];
            return true;
        }
    }
    return false;
}

// The lasso (P with a surface selected) round the corners, closed with Enter: the points of
// the selected surfaces inside it are selected. Again from Esc should a key be lost.
bool sfLasso(gui::Session& s, const std::vector<std::pair<int, int>>& corners) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!s.hover(corners[0].first, corners[0].second) || !s.key("p")) return false;
        for (auto [x, y] : corners)
            if (!s.clickAt(x, y)) return false;
        if (gui::keyUntil(s, "Return", [&] {
                const std::string st = s.windows()["status"].str();
                return st.find(" surface point(s) selected -- G to move") != std::string::npos;
            }, 2, 60))
            return true;
        if (!s.key("Escape")) return false;
    }
    return false;
}

}  // namespace

TEST(SurfacesPanel, ResamplePreviewTransformUndoAndLasExport) {
    gui::TempDir files;
    const gui::fs::path las = files.path / "ground.las";
    ASSERT_FALSE(gui::writeSyntheticLas(las, 120, 512000.0, 6200000.0).empty());
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(gui::waitForCloudView(s, gSurfView)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, kSurfPanel));

    // The optimised settings switch the fill on at 0.5 m: the step tolerance in use is 1 m.
    ASSERT_TRUE(sfClick(s, "Apply optimised settings"));
    ASSERT_TRUE(sfStatusHas(s, "Resample: applied the settings tuned on the synthetic site."));
    ASSERT_TRUE(sfShown(s, "   in use: 1.00 m"));
    // A typed spacing beyond the range is stored clamped to 5 m.
    ASSERT_TRUE(sfType(s, "##p_Grid spacing", "9"));
    EXPECT_TRUE(sfShown(s, "   in use: 10.00 m"));
    ASSERT_TRUE(sfType(s, "##p_Grid spacing", "0.5"));
    ASSERT_TRUE(sfShown(s, "   in use: 1.00 m"));

    // Box-select most of the cloud in the view. The tool is armed from its button, whose label
    // says when it is armed (X pressed in a busy frame can be lost, and the drag then turns the
    // view instead).
    ASSERT_TRUE(sfFocus(s));
    const std::string kEditPanel = "Point cloud edit";
    ASSERT_TRUE(gui::showDockedPanel(s, kEditPanel));
    ASSERT_TRUE(gui::clickInSight(s, "Box select points (X)##pselbox", kEditPanel));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Cancel box (Esc)##pselbox", kEditPanel).type == Json::Object; }));
    const int dx = gSurfView.w * 35 / 100, dy = gSurfView.h * 35 / 100;
    ASSERT_TRUE(s.drag(gSurfView.cx() - dx, gSurfView.cy() - dy, gSurfView.cx() + dx, gSurfView.cy() + dy, 1, 6));
    ASSERT_TRUE(gui::showDockedPanel(s, kSurfPanel));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Resample selected (") > 100; })) << s.program->err();
    const long long picked = sfNumber(s, "Resample selected (");

    // Resample selected keeps one point a cell; Undo resample brings the points back selected.
    ASSERT_TRUE(sfClick(s, "Resample selected ("));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Undo resample (") == 1; }, 2000)) << s.windows()["status"].str();
    ASSERT_TRUE(sfClick(s, "Undo resample (1)"));
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Undo resample (") == 0; }, 2000));
    EXPECT_EQ(sfNumber(s, "Resample selected ("), picked);

    // Live preview: once its points show, "Transform to 3D surface" is enabled and makes one
    // surface of them.
    ASSERT_TRUE(sfClick(s, "Live preview"));
    ASSERT_TRUE(sfClick(s, "Transform to 3D surface", 4000)) << s.program->err();
    ASSERT_TRUE(s.waitUntil([&] { return sfNumber(s, "Export ALL surface points as LAS... (") > 3; }, 4000))
        << s.windows()["status"].str();
    const long long points = sfNumber(s, "Export ALL surface points as LAS... (");
    // No CAD program is connected here: the send button names "CAD" and stays disabled.
    ASSERT_TRUE(sfShown(s, "Send surface points to CAD (0)"));
    EXPECT_TRUE(sfDisabled(s, "Send surface points to CAD (0)"));

    // Esc puts the box tool away; a click on the surface selects it, Delete asks and removes it,
    // and Ctrl+Z brings it back. The view looks at the sheet from an angle: the surface fills the
    // box only near its middle, where the cloud's pivot marker takes clicks.
    const int sx = gSurfView.cx() + dx * 3 / 10, sy = gSurfView.cy() - dy / 10;
    ASSERT_TRUE(sfSelectSurface(s, sx, sy)) << s.windows()["status"].str();
    EXPECT_EQ(s.windows()["status"].str(), "Selected 3D surface -- click its points to edit");
    const std::string kSurfModal = "Delete 3D surface(s)?##surfdel";
    ASSERT_TRUE(gui::keyUntil(s, "Delete", [&] { return s.find("Delete surface(s)", kSurfModal).type == Json::Object; }))
        << s.program->err();
    ASSERT_TRUE(s.click("Delete surface(s)", kSurfModal));
    ASSERT_TRUE(sfShown(s, "Export ALL surface points as LAS... (0 pts)"));
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(s, "ctrl+z", [&] { return sfNumber(s, "Export ALL surface points as LAS... (") == points; }));

    // A cancelled dialog writes nothing and leaves the status as it was.
    const std::string before = s.windows()["status"].str();
    ASSERT_TRUE(sfClick(s, "Export ALL surface points as LAS... ("));
    ASSERT_TRUE(gui::clickWhenShown(s, "Cancel", gui::kFileDialog));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type != Json::Object; }));
    EXPECT_EQ(s.windows()["status"].str(), before);

    // The LAS export: every surface point, edge points magenta, reported on the status line.
    const gui::fs::path out = files.path / "surface_points.las";
    ASSERT_TRUE(sfClick(s, "Export ALL surface points as LAS... ("));
    ASSERT_TRUE(gui::answerFileDialog(s, out.string()));
    ASSERT_TRUE(sfStatusHas(s, "Exported " + std::to_string(points) + " surface points to ")) << s.windows()["status"].str();
    std::ifstream f(out, std::ios::binary);
    std::string head(227, '\0');
    ASSERT_TRUE(f.read(head.data(), 227));
    uint32_t count = 0;
    std::memcpy(&count, head.data() + 107, 4);
    EXPECT_EQ(count, uint32_t(points));
    f.close();

    // Surface points: a click picks one, Shift+click adds another; G moves them with the mouse
    // and Esc puts them back.
    auto status = [&] { return s.windows()["status"].str(); };
    const std::string kPointsOf = "surface points as LAS... (";
    ASSERT_TRUE(sfSelectSurface(s, sx, sy)) << status();
    int ax = 0, ay = 0, bx = 0, by = 0;
    ASSERT_TRUE(sfClickSurfacePoint(s, sx, sy, 1, &ax, &ay)) << status();
    ASSERT_TRUE(sfClickSurfacePoint(s, sx - dx / 10, sy + dy / 10, 2, &bx, &by, ax, ay)) << status();
    ASSERT_TRUE(s.hover(ax, ay));
    ASSERT_TRUE(gui::keyUntil(s, "g", [&] { return status().rfind("Grab 2 surface point(s): move", 0) == 0; }))
        << status();
    ASSERT_TRUE(s.hover(ax + 15, ay - 30));
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return status() == "Reposition: cancelled"; })) << status();
    // The count row follows the surface a frame after the message.
    EXPECT_TRUE(s.waitUntil([&] { return sfNumber(s, kPointsOf) == points; }, 600)) << sfNumber(s, kPointsOf);

    // A lasso round the surface's middle selects points there; Delete re-meshes without them,
    // and Ctrl+Z brings them back.
    const int r = 40;
    ASSERT_TRUE(sfLasso(s, {{sx - r, sy - r}, {sx + r, sy - r}, {sx + r, sy + r}, {sx - r, sy + r}})) << status();
    ASSERT_TRUE(gui::keyUntil(s, "Delete", [&] {
        return status().find(" surface point(s) deleted -- surface re-meshed") != std::string::npos;
    })) << status();
    // The count row follows the surface a frame after the message.
    EXPECT_TRUE(s.waitUntil([&] { return sfNumber(s, kPointsOf) < points; }, 600)) << sfNumber(s, kPointsOf);
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(s, "ctrl+z", [&] { return sfNumber(s, kPointsOf) == points; })) << status();

    // Every point lassoed, E extrudes the whole outline: the strip's new points follow the
    // mouse, and Esc takes them away again.
    const int ox = dx + 6, oy = dy + 6, vx = gSurfView.cx(), vy = gSurfView.cy();
    ASSERT_TRUE(sfLasso(s, {{vx - ox, vy - oy}, {vx + ox, vy - oy}, {vx + ox, vy + oy}, {vx - ox, vy + oy}}))
        << status();
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(s, "e", [&] {
        return status().rfind("Extrude ", 0) == 0 && status().find(" surface point(s): move") != std::string::npos;
    })) << status();
    EXPECT_TRUE(s.waitUntil([&] { return sfNumber(s, kPointsOf) > points; }, 600)) << sfNumber(s, kPointsOf);
    ASSERT_TRUE(s.hover(sx + 10, sy - 30));
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return status() == "Reposition: cancelled"; })) << status();
    // The count row follows the surface a frame after the message.
    EXPECT_TRUE(s.waitUntil([&] { return sfNumber(s, kPointsOf) == points; }, 600)) << sfNumber(s, kPointsOf);

    // Sculpt: the outline of the selected surface pinned. The Sculpt rows show only while a
    // surface is selected, and lie above the Export card the panel is scrolled to.
    ASSERT_TRUE(sfSelectSurface(s, sx, sy)) << status();
    ASSERT_TRUE(sfClick(s, "Lock boundary points"));
    ASSERT_TRUE(sfStatusHas(s, "Surface boundary points locked")) << status();

    // Contours: shown on the gently curved sheet, they make lines (the 100 m level crosses it).
    ASSERT_TRUE(sfClick(s, "Show contours"));
    auto contourLines = [&] {
        const std::string label = sfReveal(s, " contour line(s)")["label"].str();
        return label.empty() ? -1LL : std::atoll(label.c_str() + 3);
    };
    ASSERT_TRUE(s.waitUntil([&] { return contourLines() > 0; })) << contourLines();

    // Quantities: the surface against the datum plane at Z = 0 is its plan area times its
    // height, about 100 m (all cut: the datum lies below it).
    ASSERT_TRUE(sfClick(s, "Existing (A)"));
    ASSERT_TRUE(s.waitUntil([&] { return sfFind(s, "Surface 1 (").type == Json::Object; }));
    ASSERT_TRUE(s.click(sfFind(s, "Surface 1 (")["label"].str()));
    ASSERT_TRUE(sfClick(s, "Proposed (B)"));
    ASSERT_TRUE(s.waitUntil([&] { return sfFind(s, "Datum plane Z=0.000").type == Json::Object; }));
    ASSERT_TRUE(s.click(sfFind(s, "Datum plane Z=0.000")["label"].str()));
    ASSERT_TRUE(sfClick(s, "Compute volume"));
    ASSERT_TRUE(sfStatusHas(s, "Volume computed")) << status();
    auto numberAfter = [&](const std::string& part) {
        const std::string label = sfReveal(s, part)["label"].str();
        return label.empty() ? -1.0 : std::atof(label.c_str() + part.size());
    };
    ASSERT_TRUE(sfShown(s, "CUT "));
    const double cut = numberAfter("CUT "), fill = numberAfter("FILL "), plan = numberAfter("plan ");
    ASSERT_GT(plan, 1.0);
    EXPECT_EQ(fill, 0.0);
    EXPECT_NEAR(cut / plan, 100.0, 0.5) << cut << " m3 over " << plan << " m2";

    // Sections / profiles: a line drawn across the surface, selected with it (Shift+click),
    // gives a profile CSV whose elevations are the sheet's.
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return status() == "Line tool on (D turns it off)"; })) << status();
    const int la = sx - 50, lb = sx + 30, ly = sy + 25;
    ASSERT_TRUE(s.clickAt(la, ly));
    ASSERT_TRUE(s.clickAt(lb, ly));
    ASSERT_TRUE(s.clickAt(lb + 40, ly + 40, 3));
    ASSERT_TRUE(gui::keyUntil(s, "d", [&] { return status() == "Line tool off"; })) << status();
    ASSERT_TRUE(s.key("Escape"));
    ASSERT_TRUE(s.clickAt((la + lb) / 2, ly));
    ASSERT_TRUE(s.hold("shift", true));
    const bool added = s.clickAt(sx, sy - 25);
    ASSERT_TRUE(s.hold("shift", false));
    ASSERT_TRUE(added);
    ASSERT_TRUE(sfShown(s, "Set break lines (1)")) << status();
    const gui::fs::path csv = files.path / "profile.csv";
    ASSERT_TRUE(sfClick(s, "Export profile CSV..."));
    ASSERT_TRUE(gui::answerFileDialog(s, csv.string()));
    ASSERT_TRUE(sfStatusHas(s, "Profile CSV -> ")) << status();
    std::ifstream in(csv);
    std::string row;
    ASSERT_TRUE(std::getline(in, row));
    EXPECT_EQ(row, "surface,layer,run,station_m,elevation_m");
    int rows = 0;
    while (std::getline(in, row)) {
        const double z = std::atof(row.c_str() + row.rfind(',') + 1);
        EXPECT_GT(z, 99.49) << row;
        EXPECT_LT(z, 100.51) << row;
        ++rows;
    }
    EXPECT_GE(rows, 2);

    // Ctrl+Z over the view, step by step, takes the line and the surface away again: nothing
    // left to export.
    ASSERT_TRUE(s.hover(sx, sy));
    ASSERT_TRUE(gui::keyUntil(
        s, "ctrl+z", [&] { return sfNumber(s, kPointsOf) == 0; }, 12, 60));
    EXPECT_TRUE(sfDisabled(s, kPointsOf));
}

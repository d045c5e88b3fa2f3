// The frame's own keys and the 3D view's context menu driven as a user drives them: panel keys
// and layout keys watched in the automation windows list, snap keys watched on the snap chips,
// and right clicks on clouds' pivots and the link between them, found where the view reports
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "cloudstore/project_cloud_line.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using gui::Json;
using gui::Session;

// A gently curved patch of n x n points, 0.1 m apart, east metres from the origin.
std::string fkWritePatch(const gui::fs::path& path, int n, double east = 0.0) {
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            pts.push_back({east + i * 0.1, j * 0.1, 0.3 * std::sin(i * 0.1) * std::cos(j * 0.1),
                           static_cast<uint16_t>(i * 600), 20000, static_cast<uint16_t>(j * 600)});
    return gui::writeLasPoints(path, pts, east, 0.0);
}

bool fkVisible(Session& s, const std::string& name) {
    Json w = Session::windowNamed(s.windows(), name);
    return w.type == Json::Object && w["visible"].boolean();
}

// Presses a key until the panel shows (want) or hides; a press may first only bring a panel
// forward, so up to three presses, each watched for a while.
bool fkPressUntil(Session& s, const std::string& key, const std::string& panel, bool want) {
    return gui::keyUntil(s, key, [&] { return fkVisible(s, panel) == want; }, 3, 200);
}

bool fkWaitForView(Session& s, gui::ScreenRect& view) { return gui::waitForCloudView(s, view); }

// The snap chip column: 26-pixel squares at x 8, from y 92 down, 32 pixels apart.
constexpr int kFkChipSlots = 9;
gui::ScreenRect fkChipColumn(const gui::ScreenRect& view, int slots = kFkChipSlots) {
    return {view.x + 4, view.y + 88, 34, 32 * slots};
}

// How many chips the column shows. Other overlays (the frame origin's axes) may cross it, so a
// slot holds a chip when its outline is there: most of the square's edge differs from the
// view's background, which a line crossing the square does not make.
int fkChipCount(Session& s, const gui::ScreenRect& view) {
    gui::Image img;
    if (!gui::grabScreen(s, fkChipColumn(view), img) || img.w < 34) return -1;
    std::map<uint32_t, int> counts;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        ++counts[(uint32_t(img.rgb[i]) << 16) | (uint32_t(img.rgb[i + 1]) << 8) | img.rgb[i + 2]];
    const uint32_t bg = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    auto differs = [&](int x, int y) {
        const uint8_t* p = &img.rgb[size_t(y * img.w + x) * 3];
        return std::abs(p[0] - int(bg >> 16)) > 30 || std::abs(p[1] - int((bg >> 8) & 0xFF)) > 30 ||
               std::abs(p[2] - int(bg & 0xFF)) > 30;
    };
    int chips = 0;
    for (int slot = 0; slot < kFkChipSlots; ++slot) {
        // The square spans x 4..30 and y 4+32*slot.. of the grab; its edge (the outer two
        // pixels) clear of the rounded corners.
        const int x0 = 4, y0 = 4 + 32 * slot, n = 26;
        int edge = 0, hit = 0;
        for (int t = 7; t < n - 7; ++t)
            for (int side = 0; side < 4; ++side) {
                bool any = false;
                for (int in = 0; in < 2; ++in) {
                    const int x = side == 0 || side == 1 ? x0 + t : side == 2 ? x0 + in : x0 + n - 1 - in;
                    const int y = side == 0 ? y0 + in : side == 1 ? y0 + n - 1 - in : y0 + t;
                    any = any || differs(x, y);
                }
                ++edge;
                hit += any ? 1 : 0;
            }
        if (hit * 10 >= edge * 6) ++chips;
    }
    return chips;
}

// The picture of the first slots of the column once the flash of a switched chip has faded: two
// grabs ten frames apart agree.
gui::Image fkStableColumn(Session& s, const gui::ScreenRect& view, int slots) {
    gui::Image last, now;
    gui::grabScreen(s, fkChipColumn(view, slots), last);
    for (int i = 0; i < 30; ++i) {
        s.waitFrames(10);
        gui::grabScreen(s, fkChipColumn(view, slots), now);
        if (gui::meanDifference(last, now) < 0.5) break;
        last = now;
    }
    return now;
}

}  // namespace

TEST(FrameKeys, PanelLayoutAndSnapKeys) {
    gui::TempDir files;
    const std::string las = fkWritePatch(files.path / "patch.las", 80);
    ASSERT_FALSE(las.empty());
    Session s({las});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    gui::ScreenRect view;
    ASSERT_TRUE(fkWaitForView(s, view)) << s.program->err();
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));  // the pointer over the window: it gets the keys

    // Each Ctrl+keypad key brings its panel forward from behind another tab, then hides and
    // shows it; the two panels hidden at the start are shown and hidden.
    const std::pair<const char*, const char*> keys[] = {
        {"ctrl+KP_0", "Open"},         {"ctrl+KP_1", "View VR"},          {"ctrl+KP_2", "View 3D"},
        {"ctrl+KP_3", "Draw / Edit"},  {"ctrl+KP_4", "Surfaces"},         {"ctrl+KP_5", "Work plane"},
        {"ctrl+KP_6", "Point cloud edit"}, {"ctrl+KP_7", "Controls"},     {"ctrl+KP_8", "Section"},
        {"ctrl+KP_Add", "Layers"},     {"ctrl+KP_Decimal", "Spectator 3D"}};
    for (const auto& [key, panel] : keys) {
        SCOPED_TRACE(panel);
        EXPECT_TRUE(fkPressUntil(s, key, panel, true)) << "a tab behind another not brought forward";
        EXPECT_TRUE(fkPressUntil(s, key, panel, false)) << "not hidden";
        EXPECT_TRUE(fkPressUntil(s, key, panel, true)) << "not shown again";
    }
    // Hidden at the start: the key opens the panel (VR mirror as a tab behind the view, brought
    // to the front by its tab), and hides it again.
    for (const auto& [key, panel] : {std::pair{"ctrl+KP_Multiply", "Registration"}, std::pair{"ctrl+KP_9", "VR mirror"}}) {
        SCOPED_TRACE(panel);
        ASSERT_TRUE(s.key(key));
        EXPECT_TRUE(s.waitFor([&] { return fkVisible(s, panel) || !s.findAll(panel).empty(); })) << "not shown";
        if (!fkVisible(s, panel)) {
            ASSERT_TRUE(gui::showDockedPanel(s, panel));
            ASSERT_TRUE(s.waitFor([&] { return fkVisible(s, panel); }));
        }
        EXPECT_TRUE(fkPressUntil(s, key, panel, false)) << "not hidden";
    }
    ASSERT_TRUE(fkWaitForView(s, view));

    // Never while a text field has the keyboard: with "Open" in front and focused, Ctrl+Num0
    // typed into a field of the project details leaves it shown.
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
    ASSERT_TRUE(s.click("Edit"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Project info...").type == Json::Object; }));
    ASSERT_TRUE(s.click("Project info..."));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##metaProject").type == Json::Object; }));
    ASSERT_TRUE(s.click("##metaProject"));
    ASSERT_TRUE(s.key("ctrl+KP_0"));
    ASSERT_TRUE(s.waitFrames(4));
    ASSERT_TRUE(s.click("Close"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##metaProject").type == Json::Null; }));
    ASSERT_TRUE(s.waitFrames(4));
    EXPECT_TRUE(fkVisible(s, "Open")) << "a panel key acted while typing";

    // A layout saved with View 3D hidden: Ctrl+Alt+Num2 names no layout and does nothing,
    // Ctrl+Alt+Num1 applies it and hides the panel again.
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(fkPressUntil(s, "ctrl+KP_2", "View 3D", true));
    ASSERT_TRUE(fkPressUntil(s, "ctrl+KP_2", "View 3D", false));
    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(s.click("Layouts"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("New layout from current...").type == Json::Object; }));
    ASSERT_TRUE(s.click("New layout from current..."));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##layname").type == Json::Object; }));
    ASSERT_TRUE(s.type("Survey"));
    ASSERT_TRUE(s.click("Save"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##layname").type == Json::Null; }));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(fkPressUntil(s, "ctrl+KP_2", "View 3D", true));
    ASSERT_TRUE(s.key("ctrl+alt+KP_2"));
    ASSERT_TRUE(s.waitFrames(6));
    EXPECT_TRUE(fkVisible(s, "View 3D")) << "a layout key past the saved ones acted";
    // Pressed again should the key be lost on a loaded machine; applying a layout twice is harmless.
    EXPECT_TRUE(fkPressUntil(s, "ctrl+alt+KP_1", "View 3D", false)) << "the saved layout was not applied";

    // F3 turns intersections on (one more chip); F10 suspends every snap and F10 again brings
    // back exactly the chips that were on; F3 while suspended ends the suspension with only
    // intersections on.
    ASSERT_TRUE(fkWaitForView(s, view));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    const int before = fkChipCount(s, view);
    ASSERT_GE(before, 0);
    ASSERT_TRUE(s.key("F3"));
    ASSERT_TRUE(s.waitFor([&] { return fkChipCount(s, view) == before + 1; })) << "no chip for F3";
    const int on = before + 1;
    const gui::Image withIntersections = fkStableColumn(s, view, on);
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitFor([&] { return fkChipCount(s, view) == 0; })) << "F10 left chips";
    ASSERT_TRUE(s.key("F10"));
    gui::Image restored;
    EXPECT_TRUE(gui::waitForImage(
        s, fkChipColumn(view, on),
        [&](const gui::Image& img) { return gui::meanDifference(img, withIntersections) < 1.0; }, restored, 120))
        << "F10 did not restore the same chips";
    EXPECT_EQ(fkChipCount(s, view), on);
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitFor([&] { return fkChipCount(s, view) == 0; }));
    ASSERT_TRUE(s.key("F3"));  // all off while suspended: intersections on, the suspension over
    EXPECT_TRUE(s.waitFor([&] { return fkChipCount(s, view) == 1; })) << "the other snaps came back";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

namespace {

// A spot the view reports (a cloud's marker, the gizmo, a link) once it is in sight.
bool fkMarkAt(Session& s, const std::string& label, int& x, int& y, int frames = 300) {
    return s.waitUntil(
        [&] {
            const Json m = s.find(label);
            return m.type == Json::Object && !m["clipped"].boolean() && Session::centre(m, x, y);
        },
        frames);
}

// A link between two clouds is reported by its ends' names, in the link's order.
Json fkLinkMark(Session& s, const std::string& a, const std::string& b) {
    Json m = s.find("Link '" + a + "' - '" + b + "'##viewmark");
    return m.type == Json::Object ? m : s.find("Link '" + b + "' - '" + a + "'##viewmark");
}

// A right click at a spot until the menu is up (a click lost with a busy frame opens nothing).
bool fkMenuAt(Session& s, int x, int y) {
    for (int tries = 0; tries < 3; ++tries) {
        if (!s.clickAt(x, y, 3)) return false;
        if (s.waitUntil([&] { return s.find("Remove last guide").type == Json::Object; }, 120)) return true;
    }
    return false;
}

// The menu gone after one of its items was clicked (Escape should the click have missed).
bool fkMenuClosed(Session& s) {
    return s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 120) ||
           gui::keyUntil(s, "Escape", [&] { return s.find("Remove last guide").type == Json::Null; }, 3, 60);
}

// The menu put away with Escape once looked at.
bool fkMenuDismissed(Session& s) {
    return gui::keyUntil(s, "Escape", [&] { return s.find("Remove last guide").type == Json::Null; }, 3, 60);
}

bool fkStatusStarts(Session& s, const std::string& text) {
    return s.waitForStatus(gui::textStarts(text), 300);
}

}  // namespace

// Two patches, "other" and "patch" (opened last, the active one). A right click on a pivot
// opens the menu, a 4-pixel right drag does not; Lock locks the cloud; a guide cast from the
// menu can be removed from it; "Display only" is undone by "Restore previous clouds view".
// Right-clicking the other cloud's pivot offers the active one for Align and Link; a link is
// made once, a second time says so, is not drawn while "other" is hidden by Display only, and a
// right click on its line deletes it. Closing the
// active cloud while the menu is open on the other closes the menu, and the next menu's items
// act on the cloud that stayed.
TEST(ViewContextMenu, PivotsLinksAndAClosedCloud) {
    gui::TempDir files;
    const std::string las = fkWritePatch(files.path / "patch.las", 80);
    const std::string other = fkWritePatch(files.path / "other.las", 30, 12.0);
    ASSERT_FALSE(las.empty());
    ASSERT_FALSE(other.empty());
    // Both open from a project, "patch" last.
    const gui::fs::path project = files.path / "two.nirpo";
    std::string list, lines;
    for (const std::string& path : {other, las}) {
        tolm::CloudLineData d;
        d.path = path;
        list += std::string(list.empty() ? "" : ",") + "\"" + path + "\"";
        lines += std::string(lines.empty() ? "" : ",") + "\"" + tolm::writeCloudLine(d, true) + "\"";
    }
    std::ofstream(project) << "{\"version\": 1, \"cloudlist\": [" << list << "], \"cloudxf\": [" << lines << "]}\n";
    Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    gui::ScreenRect view;
    ASSERT_TRUE(fkWaitForView(s, view)) << s.program->err();
    ASSERT_EQ(gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 2; })
                  ["open"]
                      .num(),
              2)
        << s.program->err();
    int ax = 0, ay = 0, bx = 0, by = 0;
    ASSERT_TRUE(fkMarkAt(s, "Pivot gizmo 'patch'##viewmark", ax, ay)) << "the last cloud opened is not the active one";
    ASSERT_TRUE(fkMarkAt(s, "Cloud centre 'other'##viewmark", bx, by));

    ASSERT_TRUE(s.drag(ax, ay, ax + 4, ay, 3, 2));
    ASSERT_TRUE(s.waitFrames(4));
    EXPECT_EQ(s.find("Remove last guide").type, Json::Null) << "a right drag opened the menu";

    ASSERT_TRUE(s.drag(ax, ay, ax + 3, ay, 3, 1));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Remove last guide").type == Json::Object; }))
        << "a 3-pixel right drag is a click";
    ASSERT_EQ(s.find("Unlock point cloud 'patch'").type, Json::Object) << "no cloud section: pivot not hit";
    EXPECT_EQ(s.find("Link these clouds").type, Json::Object);
    ASSERT_TRUE(s.click("Unlock point cloud 'patch'"));
    ASSERT_TRUE(fkMenuClosed(s));
    ASSERT_TRUE(fkMenuAt(s, ax, ay));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Lock point cloud 'patch'").type == Json::Object; }))
        << "the cloud was not unlocked";
    ASSERT_TRUE(fkMenuDismissed(s));
    // Off the pivots and the line between them: no cloud items.
    int offX = 0, offY = 0;
    for (const auto& [fx, fy] : {std::pair{0.25, 0.33}, std::pair{0.75, 0.33}, std::pair{0.25, 0.7}, std::pair{0.75, 0.7}}) {
        offX = view.x + int(view.w * fx);
        offY = view.y + int(view.h * fy);
        const double da = std::hypot(offX - ax, offY - ay), db = std::hypot(offX - bx, offY - by);
        const double ab = std::hypot(bx - ax, by - ay);
        const double line = ab < 1.0 ? da : std::abs(double(bx - ax) * (ay - offY) - double(ax - offX) * (by - ay)) / ab;
        if (da > 60 && db > 60 && line > 40) break;
    }
    ASSERT_TRUE(fkMenuAt(s, offX, offY));
    EXPECT_EQ(s.find("Lock point cloud 'patch'").type, Json::Null);
    auto enabled = [&](const std::string& label) {
        const Json item = s.find(label);
        return item.type == Json::Object && !item["status"]["disabled"].boolean();
    };
    // "Cast guide here" adds a guide, which the next menu offers to remove.
    EXPECT_FALSE(enabled("Remove last guide")) << "a guide before any was cast";
    ASSERT_TRUE(s.click("Cast guide here"));
    ASSERT_TRUE(fkMenuClosed(s));
    ASSERT_TRUE(fkMenuAt(s, offX, offY));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Remove last guide"); })) << "no guide was cast";
    ASSERT_TRUE(fkMenuDismissed(s));
    // Display only this cloud; a click off the pivot then offers to restore the view, once.
    ASSERT_TRUE(fkMenuAt(s, ax, ay));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Display only this cloud ('patch')"); }));
    ASSERT_TRUE(s.click("Display only this cloud ('patch')"));
    ASSERT_TRUE(fkMenuClosed(s));
    EXPECT_TRUE(s.waitFor([&] { return s.find("Cloud centre 'other'##viewmark").type == Json::Null; }))
        << "the other cloud still shows";
    ASSERT_TRUE(fkMenuAt(s, offX, offY));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Restore previous clouds view"); })) << "isolation not on";
    ASSERT_TRUE(s.click("Restore previous clouds view"));
    ASSERT_TRUE(fkMenuClosed(s));
    ASSERT_TRUE(fkMarkAt(s, "Cloud centre 'other'##viewmark", bx, by)) << "the other cloud did not come back";
    ASSERT_TRUE(fkMenuAt(s, offX, offY));
    EXPECT_EQ(s.find("Restore previous clouds view").type, Json::Null) << "the view was not restored";
    ASSERT_TRUE(fkMenuDismissed(s));

    // The other cloud's pivot with "patch" active: "patch" is the one to align and link.
    ASSERT_TRUE(fkMenuAt(s, bx, by));
    EXPECT_TRUE(s.waitFor([&] { return enabled("Fine align 1 cloud to 'other'"); }));
    EXPECT_TRUE(enabled("Coarse align 1 cloud to 'other'"));
    ASSERT_TRUE(enabled("Link these clouds"));
    ASSERT_TRUE(s.click("Link these clouds"));
    EXPECT_TRUE(fkStatusStarts(s, "1 cloud linked to 'other' where they stand")) << s.windows()["status"].str();
    ASSERT_TRUE(fkMenuClosed(s));
    ASSERT_TRUE(s.waitFor([&] { return fkLinkMark(s, "patch", "other").type == Json::Object; }))
        << "no line drawn for the link";
    ASSERT_TRUE(fkMenuAt(s, bx, by));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Link these clouds"); }));
    ASSERT_TRUE(s.click("Link these clouds"));
    EXPECT_TRUE(fkStatusStarts(s, "Nothing linked: the selected cloud is already connected to 'other'"))
        << s.windows()["status"].str();
    ASSERT_TRUE(fkMenuClosed(s));
    // With "other" hidden by Display only, its link is not drawn; the restored view draws it again.
    ASSERT_TRUE(fkMenuAt(s, ax, ay));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Display only this cloud ('patch')"); }));
    ASSERT_TRUE(s.click("Display only this cloud ('patch')"));
    ASSERT_TRUE(fkMenuClosed(s));
    EXPECT_TRUE(s.waitFor([&] { return fkLinkMark(s, "patch", "other").type == Json::Null; }))
        << "the hidden cloud's link is still drawn";
    ASSERT_TRUE(fkMenuAt(s, offX, offY));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Restore previous clouds view"); }));
    ASSERT_TRUE(s.click("Restore previous clouds view"));
    ASSERT_TRUE(fkMenuClosed(s));
    ASSERT_TRUE(s.waitFor([&] { return fkLinkMark(s, "patch", "other").type == Json::Object; }))
        << "the link did not come back with the cloud";
    // A right click on the line offers to delete the connection, which removes it.
    int lx = 0, ly = 0;
    ASSERT_TRUE(Session::centre(fkLinkMark(s, "patch", "other"), lx, ly));
    ASSERT_TRUE(fkMenuAt(s, lx, ly));
    std::string del = "Delete connection  patch -> other";
    if (s.find(del).type != Json::Object) del = "Delete connection  other -> patch";
    ASSERT_TRUE(s.waitFor([&] { return enabled(del); })) << "no connection under the click";
    ASSERT_TRUE(s.click(del));
    EXPECT_TRUE(fkStatusStarts(s, "Connection deleted -- the clouds stay where they are")) << s.windows()["status"].str();
    ASSERT_TRUE(fkMenuClosed(s));
    EXPECT_TRUE(s.waitFor([&] { return fkLinkMark(s, "patch", "other").type == Json::Null; }))
        << "the line is still drawn";

    // "patch" closed from the Layers panel while the menu is open on "other": the click that
    // reaches the panel closes the menu first, and no item of it acts afterwards.
    ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
    ASSERT_TRUE(fkMarkAt(s, "Cloud centre 'other'##viewmark", bx, by));
    ASSERT_TRUE(fkMenuAt(s, bx, by));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Unlock point cloud 'other'").type == Json::Object; }));
    // A small cloud's row gives its count in full (80 x 80 points), not "0.0 M".
    const Json row = s.find("   patch   6,400##cname", "Layers");
    ASSERT_EQ(row.type, Json::Object) << "no Layers row for patch";
    int unloadX = -1, unloadY = -1;
    for (const Json& x : s.findAll("x##cunload", "Layers")) {
        int cx = 0, cy = 0;
        if (Session::centre(x, cx, cy) && std::abs(cy - (row["rect"][1].num() + row["rect"][3].num() / 2)) < 6) {
            unloadX = cx;
            unloadY = cy;
        }
    }
    ASSERT_GE(unloadX, 0) << "no unload button on patch's row";
    auto askedToUnload = [&] { return s.windows()["modal"]["name"].str().rfind("Unload cloud?", 0) == 0; };
    bool menuClosed = false;
    for (int tries = 0; tries < 5 && !askedToUnload(); ++tries) {
        const bool menuOpen = s.find("Remove last guide").type == Json::Object;
        ASSERT_TRUE(s.clickAt(unloadX, unloadY));
        // The click that closes the menu asks nothing: the next one does.
        s.waitUntil([&] { return askedToUnload() || (menuOpen && s.find("Remove last guide").type == Json::Null); }, 120);
        menuClosed = menuClosed || (menuOpen && s.find("Remove last guide").type == Json::Null);
    }
    ASSERT_TRUE(askedToUnload()) << "no unload question";
    EXPECT_TRUE(menuClosed) << "the menu stayed open";
    EXPECT_EQ(s.find("Remove last guide").type, Json::Null) << "the menu stayed open";
    ASSERT_TRUE(gui::clickWhenShown(s, s.find("Discard and unload").type == Json::Object ? "Discard and unload" : "Unload",
                                    ""));
    EXPECT_EQ(gui::cloudStateWhen(s, [](const Json& c) { return c["open"].num() == 1; })["open"].num(), 1);
    EXPECT_TRUE(fkStatusStarts(s, "Unloaded patch")) << s.windows()["status"].str();
    // The next menu on the cloud that stayed: its items name it and act on it.
    bool marked = fkMarkAt(s, "Pivot gizmo 'other'##viewmark", bx, by, 120) ||
                  fkMarkAt(s, "Cloud centre 'other'##viewmark", bx, by, 120);
    ASSERT_TRUE(marked);
    ASSERT_TRUE(fkMenuAt(s, bx, by));
    ASSERT_TRUE(s.waitFor([&] { return enabled("Unlock point cloud 'other'"); }));
    EXPECT_EQ(s.find("Lock point cloud 'patch'").type, Json::Null);
    ASSERT_TRUE(s.click("Unlock point cloud 'other'"));
    EXPECT_TRUE(fkStatusStarts(s, "Unlocked other")) << s.windows()["status"].str();
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// The ten-key sequence shows the splash and the next key puts it away; the help windows open
// from the Help menu; Debug options offers its cube-angle reset only off 60 and greys the hatch
// drags with the hatch off; the Ctrl / Shift cloud drag is off again after a restart; Beta tools
// without a VR session disables every Edge Finder button.
TEST(HelpWindows, SplashAboutShortcutsDebugAndBeta) {
    gui::TempDir files;
    const gui::OpenerStandIn opener = gui::openerStandIn(files.path);
    Session s({}, {{"NIRPO_NO_SPLASH", "0"}, {"PATH", opener.path}});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.waitFrames(3));
    auto shownWindows = [&] { return s.client->viewableWindows(s.program->pid()).size(); };
    ASSERT_TRUE(s.waitUntil([&] { return shownWindows() == 1; }, 2000)) << "the start-up splash stayed";
    // The pointer over the main window, away from the splash in the middle of the screen.
    ASSERT_TRUE(s.click("Open"));
    for (const char* k : {"Home", "Home", "End", "End", "Insert", "Delete", "Insert", "Delete", "j", "k"})
        ASSERT_TRUE(s.key(k));
    EXPECT_TRUE(s.waitFor([&] { return shownWindows() == 2; })) << "no splash after the ten keys";
    ASSERT_TRUE(s.key("x"));
    EXPECT_TRUE(s.waitUntil([&] { return shownWindows() == 1; }, 600)) << "a key left the splash up";

    auto menu = [&](const char* top, const char* item) {
        return s.click(top) && s.waitUntil([&] { return s.find(item).type == Json::Object; }, 60) && s.click(item);
    };
    ASSERT_TRUE(menu("View", "Debug options"));
    ASSERT_TRUE(gui::showDockedPanel(s, "Debug options"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Cube angle", "Debug options").type == Json::Object; }));
    EXPECT_EQ(s.find("Reset##cubeang").type, Json::Null);
    int x, y;
    ASSERT_TRUE(Session::centre(s.find("Cube angle", "Debug options"), x, y));
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.clickAt(x, y));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(s.key("ctrl+a"));
    ASSERT_TRUE(s.type("45"));
    ASSERT_TRUE(s.key("Return"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Reset##cubeang").type == Json::Object; })) << "no reset off 60";
    ASSERT_TRUE(s.click("Reset##cubeang"));
    EXPECT_TRUE(s.waitFor([&] { return s.find("Reset##cubeang").type == Json::Null; })) << "reset stayed";

    EXPECT_FALSE(s.find("Hatch spacing", "Debug options")["status"]["disabled"].boolean());
    ASSERT_TRUE(s.click("Selected-face hatch overlay", "Debug options"));
    EXPECT_TRUE(s.waitFor([&] { return s.find("Hatch spacing", "Debug options")["status"]["disabled"].boolean(); }))
        << "hatch drags enabled with the hatch off";
    ASSERT_TRUE(s.click("Ctrl / Shift drag moves the cloud", "Debug options"));
    ASSERT_TRUE(s.waitFor(
        [&] { return s.find("Ctrl / Shift drag moves the cloud")["status"]["checked"].boolean(); }));

    ASSERT_TRUE(menu("View", "Beta tools"));
    ASSERT_TRUE(gui::showDockedPanel(s, "Beta tools"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Edge Finder v1", "Beta tools").type == Json::Object; }));
    ASSERT_TRUE(s.click("Edge Finder v1", "Beta tools"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Auto-run all steps + commit").type == Json::Object; }));
    for (const char* b : {"Auto-run all steps + commit", "2  Project slab onto work plane",
                          "3  Keep the island at the plane centre", "4  Trace edges (preview)",
                          "5  Simplify edges (preview)", "Commit edges as CAD lines", "Clear projected points"})
        EXPECT_TRUE(s.find(b, "Beta tools")["status"]["disabled"].boolean()) << b;

    // The help windows float over the panels: they come last.
    ASSERT_TRUE(menu("Help", "Keyboard shortcuts..."));
    EXPECT_TRUE(s.waitFor([&] { return fkVisible(s, "Keyboard shortcuts"); }));
    // The descriptions read across the window, not a letter a line down the screen.
    auto shortcutsWidth = [&] { return Session::windowNamed(s.windows(), "Keyboard shortcuts")["rect"][2].num(); };
    EXPECT_TRUE(s.waitFor([&] { return shortcutsWidth() > 450; })) << "width " << shortcutsWidth();
    ASSERT_TRUE(menu("Help", "About NIRPO..."));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Open the user manual").type == Json::Object; }));
    ASSERT_TRUE(s.click("Open the user manual"));
    // The build installs the manual beside the program: the desktop opener is asked for it.
    // The opener is another process: its record comes with no frame, so the wait is timed.
    EXPECT_TRUE(s.waitFor([&] { return gui::fs::exists(opener.record) && !gui::readText(opener.record).empty(); }))
        << s.program->err();
    EXPECT_NE(gui::readText(opener.record).find("NIRPO-Manual.html"), std::string::npos);

    // The legacy cloud drag is not a saved setting.
    ASSERT_TRUE(s.restart()) << s.program->err();
    ASSERT_TRUE(s.waitFrames(3));
    // The panel may come back open from the saved layout: the menu's tick says.
    ASSERT_TRUE(s.click("View") && s.waitUntil([&] { return s.find("Debug options", "##Menu_").type == Json::Object; }, 60));
    if (s.find("Debug options", "##Menu_")["status"]["checked"].boolean()) {
        ASSERT_TRUE(s.key("Escape"));
    } else {
        ASSERT_TRUE(s.click("Debug options", "##Menu_"));
    }
    ASSERT_TRUE(gui::showDockedPanel(s, "Debug options"));
    ASSERT_TRUE(s.waitFor(
        [&] { return s.find("Ctrl / Shift drag moves the cloud", "Debug options").type == Json::Object; }));
    EXPECT_FALSE(s.find("Ctrl / Shift drag moves the cloud")["status"]["checked"].boolean());
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// The frame's own keys and the 3D view's context menu driven as a user drives them: panel keys
// and layout keys watched in the automation windows list, snap keys watched on the snap chips,
// and a right click on a cloud's pivot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using gui::Json;
using gui::Session;

// A gently curved patch of n x n points, 0.1 m apart.
std::string fkWritePatch(const gui::fs::path& path, int n) {
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            pts.push_back({i * 0.1, j * 0.1, 0.3 * std::sin(i * 0.1) * std::cos(j * 0.1), static_cast<uint16_t>(i * 600),
                           20000, static_cast<uint16_t>(j * 600)});
    return gui::writeLasPoints(path, pts, 0.0, 0.0);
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
        EXPECT_TRUE(s.waitUntil([&] { return fkVisible(s, panel) || !s.findAll(panel).empty(); }, 300)) << "not shown";
        if (!fkVisible(s, panel)) {
            ASSERT_TRUE(gui::showDockedPanel(s, panel));
            ASSERT_TRUE(s.waitUntil([&] { return fkVisible(s, panel); }, 60));
        }
        EXPECT_TRUE(fkPressUntil(s, key, panel, false)) << "not hidden";
    }
    ASSERT_TRUE(fkWaitForView(s, view));

    // Never while a text field has the keyboard: with "Open" in front and focused, Ctrl+Num0
    // typed into a field of the project details leaves it shown.
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
    ASSERT_TRUE(s.click("Edit"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Project info...").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("Project info..."));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##metaProject").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("##metaProject"));
    ASSERT_TRUE(s.key("ctrl+KP_0"));
    ASSERT_TRUE(s.waitFrames(4));
    ASSERT_TRUE(s.click("Close"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##metaProject").type == Json::Null; }, 60));
    ASSERT_TRUE(s.waitFrames(4));
    EXPECT_TRUE(fkVisible(s, "Open")) << "a panel key acted while typing";

    // A layout saved with View 3D hidden: Ctrl+Alt+Num2 names no layout and does nothing,
    // Ctrl+Alt+Num1 applies it and hides the panel again.
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(fkPressUntil(s, "ctrl+KP_2", "View 3D", true));
    ASSERT_TRUE(fkPressUntil(s, "ctrl+KP_2", "View 3D", false));
    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(s.click("Layouts"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("New layout from current...").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("New layout from current..."));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##layname").type == Json::Object; }, 60));
    ASSERT_TRUE(s.type("Survey"));
    ASSERT_TRUE(s.click("Save"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##layname").type == Json::Null; }, 60));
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
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCount(s, view) == before + 1; }, 60)) << "no chip for F3";
    const int on = before + 1;
    const gui::Image withIntersections = fkStableColumn(s, view, on);
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCount(s, view) == 0; }, 60)) << "F10 left chips";
    ASSERT_TRUE(s.key("F10"));
    gui::Image restored;
    EXPECT_TRUE(gui::waitForImage(
        s, fkChipColumn(view, on),
        [&](const gui::Image& img) { return gui::meanDifference(img, withIntersections) < 1.0; }, restored, 120))
        << "F10 did not restore the same chips";
    EXPECT_EQ(fkChipCount(s, view), on);
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCount(s, view) == 0; }, 60));
    ASSERT_TRUE(s.key("F3"));  // all off while suspended: intersections on, the suspension over
    EXPECT_TRUE(s.waitUntil([&] { return fkChipCount(s, view) == 1; }, 60)) << "the other snaps came back";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// A right click on the cloud's pivot opens the menu, a 4-pixel right drag does not; Lock
// locks the cloud, and with one cloud there is nothing to link; a guide cast from the menu can
// be removed from it; "Display only" is undone by "Restore previous clouds view".
TEST(ViewContextMenu, OpensOnAClickNotADrag) {
    gui::TempDir files;
    const std::string las = fkWritePatch(files.path / "patch.las", 80);
    ASSERT_FALSE(las.empty());
    Session s({las});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    gui::ScreenRect view;
    ASSERT_TRUE(fkWaitForView(s, view)) << s.program->err();
    ASSERT_TRUE(s.waitFrames(3));
    // Framed, the cloud's centre (its pivot) is the middle of the image.
    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() + 4, view.cy(), 3, 2));
    ASSERT_TRUE(s.waitFrames(4));
    EXPECT_EQ(s.find("Remove last guide").type, Json::Null) << "a right drag opened the menu";

    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() + 3, view.cy(), 3, 1));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Object; }, 60))
        << "a 3-pixel right drag is a click";
    ASSERT_EQ(s.find("Unlock point cloud 'patch'").type, Json::Object) << "no cloud section: pivot not hit";
    EXPECT_EQ(s.find("Link these clouds").type, Json::Object);
    ASSERT_TRUE(s.click("Unlock point cloud 'patch'"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 3));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Lock point cloud 'patch'").type == Json::Object; }, 60))
        << "the cloud was not unlocked";
    ASSERT_TRUE(s.key("Escape"));
    // Off the pivot: no cloud items.
    const int offX = view.x + view.w / 4, offY = view.y + view.h / 3;
    ASSERT_TRUE(s.clickAt(offX, offY, 3));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Object; }, 60));
    EXPECT_EQ(s.find("Lock point cloud 'patch'").type, Json::Null);
    auto enabled = [&](const char* label) {
        const Json item = s.find(label);
        return item.type == Json::Object && !item["status"]["disabled"].boolean();
    };
    // "Cast guide here" adds a guide, which the next menu offers to remove.
    EXPECT_FALSE(enabled("Remove last guide")) << "a guide before any was cast";
    ASSERT_TRUE(s.click("Cast guide here"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    ASSERT_TRUE(s.clickAt(offX, offY, 3));
    ASSERT_TRUE(s.waitUntil([&] { return enabled("Remove last guide"); }, 60)) << "no guide was cast";
    ASSERT_TRUE(s.key("Escape"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    // Display only this cloud; a click off the pivot then offers to restore the view, once.
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 3));
    ASSERT_TRUE(s.waitUntil([&] { return enabled("Display only this cloud ('patch')"); }, 60));
    ASSERT_TRUE(s.click("Display only this cloud ('patch')"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    ASSERT_TRUE(s.clickAt(offX, offY, 3));
    ASSERT_TRUE(s.waitUntil([&] { return enabled("Restore previous clouds view"); }, 60)) << "isolation not on";
    ASSERT_TRUE(s.click("Restore previous clouds view"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    ASSERT_TRUE(s.clickAt(offX, offY, 3));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Object; }, 60));
    EXPECT_EQ(s.find("Restore previous clouds view").type, Json::Null) << "the view was not restored";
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
    EXPECT_TRUE(s.waitUntil([&] { return shownWindows() == 2; }, 300)) << "no splash after the ten keys";
    ASSERT_TRUE(s.key("x"));
    EXPECT_TRUE(s.waitUntil([&] { return shownWindows() == 1; }, 600)) << "a key left the splash up";

    auto menu = [&](const char* top, const char* item) {
        return s.click(top) && s.waitUntil([&] { return s.find(item).type == Json::Object; }, 60) && s.click(item);
    };
    ASSERT_TRUE(menu("View", "Debug options"));
    ASSERT_TRUE(gui::showDockedPanel(s, "Debug options"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Cube angle", "Debug options").type == Json::Object; }, 60));
    EXPECT_EQ(s.find("Reset##cubeang").type, Json::Null);
    int x, y;
    ASSERT_TRUE(Session::centre(s.find("Cube angle", "Debug options"), x, y));
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.clickAt(x, y));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(s.key("ctrl+a"));
    ASSERT_TRUE(s.type("45"));
    ASSERT_TRUE(s.key("Return"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Reset##cubeang").type == Json::Object; }, 60)) << "no reset off 60";
    ASSERT_TRUE(s.click("Reset##cubeang"));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("Reset##cubeang").type == Json::Null; }, 60)) << "reset stayed";

    EXPECT_FALSE(s.find("Hatch spacing", "Debug options")["status"]["disabled"].boolean());
    ASSERT_TRUE(s.click("Selected-face hatch overlay", "Debug options"));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("Hatch spacing", "Debug options")["status"]["disabled"].boolean(); },
                            60))
        << "hatch drags enabled with the hatch off";
    ASSERT_TRUE(s.click("Ctrl / Shift drag moves the cloud", "Debug options"));
    ASSERT_TRUE(s.waitUntil(
        [&] { return s.find("Ctrl / Shift drag moves the cloud")["status"]["checked"].boolean(); }, 60));

    ASSERT_TRUE(menu("View", "Beta tools"));
    ASSERT_TRUE(gui::showDockedPanel(s, "Beta tools"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Edge Finder v1", "Beta tools").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("Edge Finder v1", "Beta tools"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Auto-run all steps + commit").type == Json::Object; }, 60));
    for (const char* b : {"Auto-run all steps + commit", "2  Project slab onto work plane",
                          "3  Keep the island at the plane centre", "4  Trace edges (preview)",
                          "5  Simplify edges (preview)", "Commit edges as CAD lines", "Clear projected points"})
        EXPECT_TRUE(s.find(b, "Beta tools")["status"]["disabled"].boolean()) << b;

    // The help windows float over the panels: they come last.
    ASSERT_TRUE(menu("Help", "Keyboard shortcuts..."));
    EXPECT_TRUE(s.waitUntil([&] { return fkVisible(s, "Keyboard shortcuts"); }, 60));
    ASSERT_TRUE(menu("Help", "About NIRPO..."));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Open the user manual").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("Open the user manual"));
    // The build installs the manual beside the program: the desktop opener is asked for it.
    EXPECT_TRUE(s.waitUntil([&] { return gui::fs::exists(opener.record) && !gui::readText(opener.record).empty(); },
                            120))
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
    ASSERT_TRUE(s.waitUntil(
        [&] { return s.find("Ctrl / Shift drag moves the cloud", "Debug options").type == Json::Object; }, 60));
    EXPECT_FALSE(s.find("Ctrl / Shift drag moves the cloud")["status"]["checked"].boolean());
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

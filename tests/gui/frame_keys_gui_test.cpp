// The frame's own keys and the 3D view's context menu driven as a user drives them: panel keys
// and layout keys watched in the automation windows list, snap keys watched on the snap chips,
// and a right click on a cloud's pivot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cloudstore/las12_writer.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using gui::Json;
using gui::Session;

// A gently curved patch of n x n points, 0.1 m apart.
std::string fkWritePatch(const gui::fs::path& path, int n) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return {};
    tolm::Las12Header h;
    for (int a = 0; a < 3; ++a) {
        h.min[a] = 1e300;
        h.max[a] = -1e300;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double p[3] = {i * 0.1, j * 0.1, 0.3 * std::sin(i * 0.1) * std::cos(j * 0.1)};
            tolm::Las12Record r;
            tolm::lasStoredCoordinate(p[0], h.offset[0], h.scale[0], &r.x);
            tolm::lasStoredCoordinate(p[1], h.offset[1], h.scale[1], &r.y);
            tolm::lasStoredCoordinate(p[2], h.offset[2], h.scale[2], &r.z);
            r.red = static_cast<uint16_t>(i * 600);
            r.green = 20000;
            r.blue = static_cast<uint16_t>(j * 600);
            w.add(r);
            for (int a = 0; a < 3; ++a) {
                h.min[a] = std::min(h.min[a], p[a]);
                h.max[a] = std::max(h.max[a], p[a]);
            }
        }
    return w.finish(h) ? path.string() : std::string();
}

bool fkVisible(Session& s, const std::string& name) {
    Json w = Session::windowNamed(s.windows(), name);
    return w.type == Json::Object && w["visible"].boolean();
}

// Presses a key until the panel shows (want) or hides; a press may first only bring a panel
// forward, so up to three presses, each watched for a while.
bool fkPressUntil(Session& s, const std::string& key, const std::string& panel, bool want) {
    for (int i = 0; i < 3; ++i) {
        if (!s.key(key)) return false;
        if (s.waitUntil([&] { return fkVisible(s, panel) == want; }, 20)) return true;
    }
    return false;
}

bool fkWaitForView(Session& s, gui::ScreenRect& view) {
    return s.waitUntil(
        [&] {
            Json w = s.windows();
            return w["cloud"]["state"].str() == "loaded" && gui::viewRect(w, view);
        },
        4000);
}

// How much the snap chip column covers (chips are 26-pixel squares at x 8, from y 92 down).
double fkChipCoverage(Session& s, const gui::ScreenRect& view) {
    gui::Image img;
    if (!gui::grabScreen(s, {view.x + 4, view.y + 88, 34, 300}, img)) return -1.0;
    return gui::coverage(img, 30);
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

    // Each Ctrl+keypad key shows and hides its panel.
    const std::pair<const char*, const char*> keys[] = {
        {"ctrl+KP_0", "Open"},         {"ctrl+KP_1", "View VR"},          {"ctrl+KP_2", "View 3D"},
        {"ctrl+KP_3", "Draw / Edit"},  {"ctrl+KP_4", "Surfaces"},         {"ctrl+KP_5", "Work plane"},
        {"ctrl+KP_6", "Point cloud edit"}, {"ctrl+KP_7", "Controls"},     {"ctrl+KP_8", "Section"},
        {"ctrl+KP_Add", "Layers"},     {"ctrl+KP_Multiply", "Registration"}, {"ctrl+KP_9", "VR mirror"},
        {"ctrl+KP_Decimal", "Spectator 3D"}};
    for (const auto& [key, panel] : keys) {
        SCOPED_TRACE(panel);
        EXPECT_TRUE(fkPressUntil(s, key, panel, true)) << "not shown";
        EXPECT_TRUE(fkPressUntil(s, key, panel, false)) << "not hidden";
        if (std::string(panel) != "Registration" && std::string(panel) != "VR mirror") {
            EXPECT_TRUE(fkPressUntil(s, key, panel, true)) << "not shown again";
        }
    }
    ASSERT_TRUE(fkWaitForView(s, view));

    // Never while a text field has the keyboard.
    ASSERT_TRUE(s.click("Edit"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Project info...").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("Project info..."));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##metaProject").type == Json::Object; }, 60));
    ASSERT_TRUE(s.click("##metaProject"));
    ASSERT_TRUE(s.key("ctrl+KP_0"));
    ASSERT_TRUE(s.waitFrames(4));
    EXPECT_TRUE(fkVisible(s, "Open")) << "a panel key acted while typing";
    ASSERT_TRUE(s.click("Close"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##metaProject").type == Json::Null; }, 60));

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
    ASSERT_TRUE(s.key("ctrl+alt+KP_1"));
    EXPECT_TRUE(s.waitUntil([&] { return !fkVisible(s, "View 3D"); }, 60)) << "the saved layout was not applied";

    // F3 turns intersections on (one more chip); F10 suspends every snap and F10 again brings
    // back exactly the chips that were on; F3 while suspended ends the suspension with only
    // intersections on.
    ASSERT_TRUE(fkWaitForView(s, view));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(s.waitFrames(90));  // any chip flash of the start has faded
    const double before = fkChipCoverage(s, view);
    ASSERT_TRUE(s.key("F3"));
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCoverage(s, view) > before + 0.01; }, 60)) << "no chip for F3";
    ASSERT_TRUE(s.waitFrames(90));
    const double withIntersections = fkChipCoverage(s, view);
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCoverage(s, view) < 0.005; }, 60)) << "F10 left chips";
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitUntil([&] { return std::abs(fkChipCoverage(s, view) - withIntersections) < 0.005; }, 120))
        << "F10 did not restore the same chips";
    ASSERT_TRUE(s.key("F10"));
    ASSERT_TRUE(s.waitUntil([&] { return fkChipCoverage(s, view) < 0.005; }, 60));
    ASSERT_TRUE(s.key("F3"));  // turns intersections off again (it was on) and ends the suspension
    ASSERT_TRUE(s.key("F3"));  // on: the only chip
    ASSERT_TRUE(s.waitFrames(90));
    const double onlyIntersections = fkChipCoverage(s, view);
    EXPECT_GT(onlyIntersections, 0.005);
    EXPECT_LT(onlyIntersections, withIntersections - 0.005) << "the other snaps came back";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// A right click on the cloud's pivot opens the menu, a 4-pixel right drag does not; Lock
// locks the cloud, and with one cloud there is nothing to link.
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
    EXPECT_EQ(s.find("Select the cloud to move, then right-click the target's pivot.").type, Json::Object);
    ASSERT_TRUE(s.click("Unlock point cloud 'patch'"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Null; }, 60));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 3));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Lock point cloud 'patch'").type == Json::Object; }, 60))
        << "the cloud was not unlocked";
    ASSERT_TRUE(s.key("Escape"));
    // Off the pivot: no cloud items.
    ASSERT_TRUE(s.clickAt(view.x + view.w / 5, view.y + view.h - 30, 3));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Remove last guide").type == Json::Object; }, 60));
    EXPECT_EQ(s.find("Lock point cloud 'patch'").type, Json::Null);
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

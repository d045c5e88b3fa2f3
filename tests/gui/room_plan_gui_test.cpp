// "Auto room plan from the work plane" picked from the 3D view's context menu over a scanned
// room: greyed while no work plane is active, then the room's lines drawn on their layers and
// taken away again by one Ctrl+Z.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using gui::Json;
using gui::Session;

constexpr const char* kRpgItem = "Auto room plan from the work plane";

// A room 6 x 4 m on the world origin, floor at 0, ceiling at 2.6 m, a door in its north wall.
std::string rpgWriteRoom(const gui::fs::path& path) {
    std::vector<gui::SynthPoint> pts;
    const double x0 = -2.5, x1 = 3.5, y0 = -1.5, y1 = 2.5, h = 2.6, s = 0.03;
    int k = 0;
    for (double y = y0; y <= y1; y += s)
        for (double x = x0; x <= x1; x += s, ++k) {
            pts.push_back({x, y, 0.012 * (k % 3 - 1), 30000, 30000, 30000});
            pts.push_back({x, y, h, 50000, 50000, 50000});
        }
    auto wall = [&](double ax, double ay, double bx, double by, bool door) {
        const double len = std::hypot(bx - ax, by - ay);
        for (double t = 0; t <= len; t += 0.8 * s)
            for (double z = 0; z <= h; z += s) {
                if (door && t > 1.0 && t < 1.9 && z < 2.0) continue;
                pts.push_back({ax + (bx - ax) * t / len, ay + (by - ay) * t / len, z, 60000, 20000, 20000});
            }
    };
    wall(x0, y0, x1, y0, false);
    wall(x1, y0, x1, y1, false);
    wall(x1, y1, x0, y1, true);
    wall(x0, y1, x0, y0, false);
    return gui::writeLasPoints(path, pts, 0.0, 0.0);
}

// Opens the view's context menu off the cloud's pivot; the item's record once it shows.
Json rpgMenuItem(Session& s, const gui::ScreenRect& view) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!s.clickAt(view.x + view.w / 4, view.y + view.h / 3, 3)) return Json();
        if (s.waitUntil([&] { return s.find(kRpgItem).type == Json::Object; }, 120)) return s.find(kRpgItem);
    }
    return Json();
}

bool rpgStatusStarts(Session& s, const std::string& prefix) {
    return s.waitForStatus(gui::textStarts(prefix), 1200);
}

// An item of a panel brought into its visible part (scrolled to), then clicked.
bool rpgClick(Session& s, const std::string& label, const std::string& window) {
    if (!s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, 30) &&
        gui::revealInWindow(s, label, window).type != Json::Object)
        return false;
    return s.click(label, window);
}

// Select all in Draw / Edit, then the selection count it shows.
::testing::AssertionResult rpgLinesSelected(Session& s, const std::string& text) {
    if (!gui::showDockedPanel(s, "Draw / Edit")) return ::testing::AssertionFailure() << "no Draw / Edit panel";
    if (!rpgClick(s, "Select all", "Draw / Edit")) return ::testing::AssertionFailure() << "no Select all";
    if (s.waitUntil([&] { return s.find(text, "Draw / Edit").type == Json::Object; }, 600))
        return ::testing::AssertionSuccess();
    Json shown = gui::revealInWindow(s, [&] { return s.find(text, "Draw / Edit"); }, "Draw / Edit", true);
    if (shown.type == Json::Object) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no '" << text << "' in Draw / Edit";
}

TEST(RoomPlanGui, PickedFromTheViewMenuAndUndone) {
    gui::TempDir files;
    const std::string las = rpgWriteRoom(files.path / "room.las");
    ASSERT_FALSE(las.empty());
    Session s({las});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    gui::ScreenRect view;
    ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();

    // With the work plane cleared, the item is greyed.
    Json item = rpgMenuItem(s, view);
    ASSERT_EQ(item.type, Json::Object) << "no room plan item in the view's menu";
    ASSERT_TRUE(s.key("Escape"));
    ASSERT_TRUE(s.waitFor([&] { return s.find(kRpgItem).type == Json::Null; }));
    ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
    if (!item["status"]["disabled"].boolean()) {
        // The start-up plane is the one saved plane: unlocked, then deleted, no plane is active.
        ASSERT_TRUE(s.waitUntil([&] { return s.find("##lock", "Work plane").type == Json::Object; }, 600));
        if (s.find("##lock", "Work plane")["status"]["checked"].boolean()) {
            ASSERT_TRUE(s.click("##lock", "Work plane"));
            ASSERT_TRUE(s.waitUntil([&] { return !s.find("##lock", "Work plane")["status"]["checked"].boolean(); }, 600));
        }
        ASSERT_TRUE(s.waitUntil([&] { return !s.find("X", "Work plane")["status"]["disabled"].boolean(); }, 600));
        ASSERT_TRUE(s.click("X", "Work plane"));
        ASSERT_TRUE(s.waitUntil([&] { return s.find("##lock", "Work plane").type == Json::Null; }, 600));
        item = rpgMenuItem(s, view);
        ASSERT_EQ(item.type, Json::Object);
        EXPECT_TRUE(item["status"]["disabled"].boolean()) << "enabled without an active work plane";
        ASSERT_TRUE(s.key("Escape"));
        ASSERT_TRUE(s.waitFor([&] { return s.find(kRpgItem).type == Json::Null; }));
    }

    // A new level plane at the origin lies on the room's floor; the item draws the room.
    ASSERT_TRUE(gui::showDockedPanel(s, "Work plane"));
    ASSERT_TRUE(rpgClick(s, "New##wpnew", "Work plane"));
    ASSERT_TRUE(rpgStatusStarts(s, "New work plane at the origin")) << s.windows()["status"].str();
    item = rpgMenuItem(s, view);
    ASSERT_EQ(item.type, Json::Object);
    ASSERT_FALSE(item["status"]["disabled"].boolean()) << "greyed with an active work plane";
    ASSERT_TRUE(s.click(kRpgItem));
    ASSERT_TRUE(rpgStatusStarts(s, "Auto room plan: 4 walls, 1 door")) << s.windows()["status"].str();
    const std::string status = s.windows()["status"].str();
    EXPECT_NE(status.find("8 lines on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS (Ctrl+Z undoes)"), std::string::npos)
        << status;
    ASSERT_TRUE(rpgLinesSelected(s, "Selected: 8 lines"));

    // One Ctrl+Z over the view takes every line of the plan away.
    ASSERT_TRUE(s.hover(view.cx(), view.cy()));
    ASSERT_TRUE(s.key("ctrl+z"));
    EXPECT_TRUE(rpgLinesSelected(s, "Selected: 0 lines"));
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

}  // namespace

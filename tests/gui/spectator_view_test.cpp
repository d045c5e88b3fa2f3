// The Spectator 3D window driven as a user drives it: the empty state's button, then a cloud
// opened from the command line that is orbited, zoomed, panned and framed with the mouse and
// F, watching the automation snapshot's view rectangle and the pixels on screen.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

// A small synthetic cloud with a known shape, written by the project's own generator.
bool writeHeightField(const gui::fs::path& dir, gui::fs::path* las) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth",
                                  "heightfield",
                                  dir.string(),
                                  "--points",
                                  "40000",
                                  "--quiet"};
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *las = dir / "height_field.las";
    return gui::fs::exists(*las);
}

// Gives the program's window the keyboard focus, as a window manager does when it is clicked
// (the test's X server has no window manager, and first person lasts only while the window
// has the focus).
bool focusWindow(gui::Session& s) {
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", std::to_string(s.window)};
    std::vector<char*> a;
    for (std::string& arg : argv) a.push_back(arg.data());
    a.push_back(nullptr);
    std::string display = "DISPLAY=" + s.x.display();
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    char* env[] = {display.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, a.data(), env) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           s.waitFrames(2);
}

// Waits until a cloud is loaded and the view shows its image; the image's rectangle on the
// screen.
bool waitForView(gui::Session& s, gui::ScreenRect& view) {
    return s.waitUntil(
        [&] {
            gui::Json w = s.windows();
            return w["cloud"]["state"].str() == "loaded" && gui::viewRect(w, view);
        },
        4000);
}

// The middle of the view image, clear of the navigation widget and the snap chips.
bool grabMiddle(gui::Session& s, const gui::ScreenRect& view, gui::Image& out) {
    return gui::grabScreen(s, {view.x + 60, view.y + 40, view.w - 200, view.h - 80}, out) && out.w > 50 &&
           out.h > 50;
}

}  // namespace

// Without a cloud the window offers to open one: the button brings the Open panel forward
// with the point-cloud file dialog over it, and the file picked there opens and shows.
TEST(SpectatorView, EmptyStateOpensACloud) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(writeHeightField(data.path, &las));
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(s.waitFrames(3));
    gui::Json button = s.find("Open a cloud...", "Spectator 3D");
    ASSERT_EQ(button.type, gui::Json::Object) << "the empty state has no open button";
    EXPECT_NEAR(button["rect"][2].num(), 190.0, 1.0);
    EXPECT_EQ(s.windows()["view"].type, gui::Json::Null) << "a view image without a cloud";

    ASSERT_TRUE(s.click("Open a cloud...", "Spectator 3D"));
    ASSERT_TRUE(
        s.waitUntil([&] { return s.find("##fdname", "##filedialog").type == gui::Json::Object; }, 300))
        << "no file dialog";
    gui::Json w = s.windows();
    EXPECT_NE(w["modal"]["name"].str().find("Select a point cloud"), std::string::npos)
        << w["modal"]["name"].str();
    ASSERT_TRUE(s.click("##fdname", "##filedialog"));
    ASSERT_TRUE(s.type(las.string()));
    ASSERT_TRUE(s.key("Return"));
    ASSERT_TRUE(
        s.waitUntil([&] { return s.find("Build octree", "Build octree?").type == gui::Json::Object; }, 300))
        << s.program->err();
    ASSERT_TRUE(s.click("Build octree", "Build octree?"));
    gui::ScreenRect view;
    ASSERT_TRUE(waitForView(s, view)) << "the picked cloud did not show: " << s.program->err();
    EXPECT_EQ(s.windows()["cloud"]["state"].str(), "loaded");
    EXPECT_EQ(s.find("Open a cloud...", "Spectator 3D").type, gui::Json::Null);
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// Orbit, zoom, pan and F on a loaded cloud change the picture as a user expects: a drag turns
// it, the wheel spreads the cloud over more of the image, F frames it again as it was.
TEST(SpectatorView, OrbitZoomPanAndFrameAll) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(writeHeightField(data.path, &las));
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    gui::ScreenRect view;
    ASSERT_TRUE(waitForView(s, view)) << "no view image: " << s.program->err();
    EXPECT_GT(view.w, 200);
    EXPECT_GT(view.h, 200);
    ASSERT_TRUE(s.waitFrames(3));
    gui::Image framed, orbited, zoomed, panned, reframed;
    ASSERT_TRUE(grabMiddle(s, view, framed));
    EXPECT_GT(gui::coverage(framed, 12), 0.05) << "the cloud is not on screen";

    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() + 150, view.cy() + 40, 1, 6));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, orbited));
    EXPECT_GT(gui::meanDifference(framed, orbited), 2.0) << "an orbit drag left the picture as it was";

    ASSERT_TRUE(s.scroll(view.cx(), view.cy(), 6));
    ASSERT_TRUE(grabMiddle(s, view, zoomed));
    EXPECT_GT(gui::spread(zoomed, 12), gui::spread(orbited, 12) * 1.15) << "the wheel did not zoom in";

    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() - 120, view.cy() - 60, 2, 4));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, panned));
    EXPECT_GT(gui::meanDifference(zoomed, panned), 2.0) << "a middle drag did not pan";

    ASSERT_TRUE(s.key("f"));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, reframed));
    // F frames the cloud again from the same direction: the orbited picture comes back.
    EXPECT_LT(gui::meanDifference(reframed, orbited), 1.0);
    EXPECT_GT(gui::meanDifference(panned, orbited), 4.0);

    gui::ScreenRect after;
    ASSERT_TRUE(gui::viewRect(s.windows(), after));
    EXPECT_EQ(after.w, view.w);
    EXPECT_EQ(after.h, view.h);
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// The navigation widget's ISO chip turns the camera, a click on a snap chip takes that chip
// away, and Shift+F enters first person with the same picture until Escape leaves it.
TEST(SpectatorView, WidgetChipsAndFirstPerson) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(writeHeightField(data.path, &las));
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    gui::ScreenRect view;
    ASSERT_TRUE(waitForView(s, view)) << "no view image: " << s.program->err();
    ASSERT_TRUE(s.waitFrames(3));
    gui::Image before, iso;
    ASSERT_TRUE(grabMiddle(s, view, before));
    // The ISO chip's top edge is 50 pixels under the widget's centre.
    int wx = view.x + view.w - 48, wy = view.y + 48;
    ASSERT_TRUE(s.clickAt(wx, wy + 55));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, iso));
    EXPECT_GT(gui::meanDifference(before, iso), 2.0) << "ISO did not turn the camera";

    // The first snap chip: clicked, its kind goes off and the column closes up (watched below
    // the first row, where the switched kind's note shows for a while).
    gui::ScreenRect column{view.x + 4, view.y + 120, 36, 130};
    gui::Image chipsBefore, chipsAfter;
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));  // the mouse away from the chips, nothing clicked
    ASSERT_TRUE(gui::grabScreen(s, column, chipsBefore));
    ASSERT_TRUE(s.clickAt(view.x + 21, view.y + 105));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(gui::grabScreen(s, column, chipsAfter));
    EXPECT_LT(gui::coverage(chipsAfter, 30), gui::coverage(chipsBefore, 30)) << "the chip is still there";

    // Shift+F: first person from where the orbit camera was, its line in the top band of the
    // image; Escape returns to the orbit.
    gui::ScreenRect band{view.x + view.w - 450, view.y + 6, 350, 30};
    gui::Image orbit, firstPerson, back, bandOrbit, bandFirst, bandBack;
    ASSERT_TRUE(grabMiddle(s, view, orbit));
    ASSERT_TRUE(gui::grabScreen(s, band, bandOrbit));
    ASSERT_TRUE(focusWindow(s));
    ASSERT_TRUE(s.key("shift+f"));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, firstPerson));
    ASSERT_TRUE(gui::grabScreen(s, band, bandFirst));
    EXPECT_LT(gui::meanDifference(orbit, firstPerson), 1.0) << "first person changed the picture";
    EXPECT_GT(gui::coverage(bandFirst, 30), gui::coverage(bandOrbit, 30) + 0.05) << "no first-person line";
    ASSERT_TRUE(s.key("Escape"));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(gui::grabScreen(s, band, bandBack));
    EXPECT_LT(gui::meanDifference(bandBack, bandOrbit), 1.0) << "the first-person line stayed";
    ASSERT_TRUE(s.drag(view.cx() + 20, view.cy() + 20, view.cx() + 100, view.cy() + 20, 1, 4));
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(grabMiddle(s, view, back));
    EXPECT_GT(gui::meanDifference(firstPerson, back), 2.0)
        << "the orbit drag does not work after first person";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// The Spectator 3D window driven as a user drives it: the empty state's button, then a cloud
// opened from the command line that is orbited, zoomed, panned and framed with the mouse and
// F, watching the automation snapshot's view rectangle and the pixels on screen.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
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
bool waitForView(gui::Session& s, gui::ScreenRect& view) { return gui::waitForCloudView(s, view); }

// The middle of the view image, clear of the navigation widget and the snap chips.
gui::ScreenRect middleOf(const gui::ScreenRect& view) {
    return {view.x + 60, view.y + 40, view.w - 200, view.h - 80};
}

// The middle of the view once it holds still.
bool stillMiddle(gui::Session& s, const gui::ScreenRect& view, gui::Image& out) {
    return gui::waitForStill(s, middleOf(view), out) && out.w > 50 && out.h > 50;
}

// Waits until a part of the screen shows what pred wants, then until it holds still there; out
// is that picture (or the last one grabbed when it never came).
bool pictureWhen(gui::Session& s, const gui::ScreenRect& r, const std::function<bool(const gui::Image&)>& pred,
                 gui::Image& out) {
    if (!gui::waitForImage(s, r, pred, out, 2000)) return false;
    gui::Image settled;
    if (!gui::waitForStill(s, r, settled)) return false;
    out = settled;
    return pred(out);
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
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Open a cloud...", "Spectator 3D").type == gui::Json::Object; }));
    gui::Json button = s.find("Open a cloud...", "Spectator 3D");
    ASSERT_EQ(button.type, gui::Json::Object) << "the empty state has no open button";
    EXPECT_NEAR(button["rect"][2].num(), 190.0, 1.0);
    EXPECT_EQ(s.windows()["view"].type, gui::Json::Null) << "a view image without a cloud";

    ASSERT_TRUE(s.click("Open a cloud...", "Spectator 3D"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##fdname", "##filedialog").type == gui::Json::Object; }))
        << "no file dialog";
    gui::Json w = s.windows();
    EXPECT_NE(w["modal"]["name"].str().find("Select a point cloud"), std::string::npos)
        << w["modal"]["name"].str();
    ASSERT_TRUE(gui::answerFileDialog(s, las.string(), "Open"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Build octree", "Build octree?").type == gui::Json::Object; }))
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
    const gui::ScreenRect middle = middleOf(view);
    auto differsFrom = [](const gui::Image& ref, double by) {
        return [&ref, by](const gui::Image& img) { return gui::meanDifference(ref, img) > by; };
    };
    gui::Image framed, orbited, zoomed, panned, reframed;
    ASSERT_TRUE(pictureWhen(s, middle, [](const gui::Image& img) { return gui::coverage(img, 12) > 0.05; }, framed))
        << "the cloud is not on screen";

    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() + 150, view.cy() + 40, 1, 6));
    EXPECT_TRUE(pictureWhen(s, middle, differsFrom(framed, 2.0), orbited))
        << "an orbit drag left the picture as it was: " << gui::meanDifference(framed, orbited) << " "
        << orbited.w << "x" << orbited.h << " " << gui::coverage(orbited, 12);

    ASSERT_TRUE(s.scroll(view.cx(), view.cy(), 6));
    const double orbitSpread = gui::spread(orbited, 12);
    EXPECT_TRUE(pictureWhen(
        s, middle, [&](const gui::Image& img) { return gui::spread(img, 12) > orbitSpread * 1.15; }, zoomed))
        << "the wheel did not zoom in: spread " << gui::spread(zoomed, 12) << " after, " << orbitSpread << " before";

    ASSERT_TRUE(s.drag(view.cx(), view.cy(), view.cx() - 120, view.cy() - 60, 2, 4));
    EXPECT_TRUE(pictureWhen(s, middle, differsFrom(zoomed, 2.0), panned)) << "a middle drag did not pan";
    EXPECT_GT(gui::meanDifference(panned, orbited), 4.0);

    ASSERT_TRUE(s.key("f"));
    // F frames the cloud again from the same direction: the orbited picture comes back.
    EXPECT_TRUE(pictureWhen(
        s, middle, [&](const gui::Image& img) { return gui::meanDifference(img, orbited) < 1.0; }, reframed))
        << "F did not frame the cloud as before: " << gui::meanDifference(reframed, orbited);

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
    const gui::ScreenRect middle = middleOf(view);
    gui::Image before, iso;
    ASSERT_TRUE(pictureWhen(s, middle, [](const gui::Image& img) { return gui::coverage(img, 12) > 0.05; }, before))
        << "the cloud is not on screen";
    // The ISO chip's top edge is 50 pixels under the widget's centre.
    int wx = view.x + view.w - 48, wy = view.y + 48;
    ASSERT_TRUE(s.clickAt(wx, wy + 55));
    EXPECT_TRUE(pictureWhen(
        s, middle, [&](const gui::Image& img) { return gui::meanDifference(before, img) > 2.0; }, iso))
        << "ISO did not turn the camera";

    // The first snap chip: clicked, its kind goes off and the column closes up (watched below
    // the first row, where the switched kind's note shows for a while).
    gui::ScreenRect column{view.x + 4, view.y + 120, 36, 130};
    gui::Image chipsBefore, chipsAfter;
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));  // the mouse away from the chips, nothing clicked
    ASSERT_TRUE(gui::waitForStill(s, column, chipsBefore));
    ASSERT_TRUE(s.clickAt(view.x + 21, view.y + 105));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    const double chipsCovered = gui::coverage(chipsBefore, 30);
    EXPECT_TRUE(gui::waitForImage(
        s, column, [&](const gui::Image& img) { return gui::coverage(img, 30) < chipsCovered; }, chipsAfter))
        << "the chip is still there";

    // Shift+F: first person from where the orbit camera was, its line in the top band of the
    // image; Escape returns to the orbit.
    gui::ScreenRect band{view.x + view.w - 450, view.y + 6, 350, 30};
    gui::Image orbit, firstPerson, back, bandOrbit, bandFirst, bandBack;
    ASSERT_TRUE(stillMiddle(s, view, orbit));
    ASSERT_TRUE(gui::waitForStill(s, band, bandOrbit));
    // A key pressed while the window is still taking the focus can be lost: pressed again only
    // when the line has not come after a long wait.
    const double bandCovered = gui::coverage(bandOrbit, 30);
    bool lineShown = false;
    for (int press = 0; press < 3 && !lineShown; ++press) {
        ASSERT_TRUE(focusWindow(s));
        ASSERT_TRUE(s.key("shift+f"));
        lineShown = gui::waitForImage(
            s, band, [&](const gui::Image& img) { return gui::coverage(img, 30) > bandCovered + 0.05; }, bandFirst,
            1000);
    }
    EXPECT_TRUE(lineShown) << "no first-person line";
    ASSERT_TRUE(stillMiddle(s, view, firstPerson));
    EXPECT_LT(gui::meanDifference(orbit, firstPerson), 1.0) << "first person changed the picture";
    ASSERT_TRUE(s.key("Escape"));
    EXPECT_TRUE(gui::waitForImage(
        s, band, [&](const gui::Image& img) { return gui::meanDifference(img, bandOrbit) < 1.0; }, bandBack, 2000))
        << "the first-person line stayed";
    ASSERT_TRUE(s.drag(view.cx() + 20, view.cy() + 20, view.cx() + 100, view.cy() + 20, 1, 4));
    EXPECT_TRUE(pictureWhen(
        s, middle, [&](const gui::Image& img) { return gui::meanDifference(firstPerson, img) > 2.0; }, back))
        << "the orbit drag does not work after first person";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

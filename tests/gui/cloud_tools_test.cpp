// Moving a cloud by hand in the 3D view: locked, it stays; unlocked, G and a click move it,
// R with two clicks turns it, Escape puts it back; "Set pivot point" and a click add a pivot,
// Escape during a Ctrl drag of its gizmo's arrow puts the pivot back; the Transform card moves
// the cloud onto another cloud's pivot 1.5 km away, moving the frame origin with it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

// A flat, coloured patch of n x n points 0.1 m apart at (east, north), a step in one corner so
// that a turn shows.
std::string ctWritePatch(const gui::fs::path& path, int n, double east, double north) {
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n / 2 + (i < n / 3 ? n / 2 : 0); ++j)
            pts.push_back({east + i * 0.1, north + j * 0.1, 100.0, static_cast<uint16_t>(i * 900),
                           static_cast<uint16_t>(j * 900), 40000});
    return gui::writeLasPoints(path, pts, east, north);
}

bool ctWaitForCloudView(gui::Session& s, gui::ScreenRect& view, int open) {
    return gui::waitForCloudView(s, view, open);
}

// The middle of the view image, clear of the widget, the chips and the status lines.
bool ctGrabMiddle(gui::Session& s, const gui::ScreenRect& v, gui::Image& out) {
    return s.waitFrames(3) && gui::grabScreen(s, {v.x + 60, v.y + 70, v.w - 200, v.h - 140}, out);
}

// Opens one more cloud through the Open panel's dialog and waits until it is open and shown.
bool ctOpenThroughPanel(gui::Session& s, const std::string& path, int open, gui::ScreenRect& v) {
    auto step = [&](bool ok, const char* what) {
        if (!ok)
            ADD_FAILURE() << "opening " << path << ": " << what << "; modal: " << s.windows()["modal"]["name"].str();
        return ok;
    };
    // The Open panel comes forward when another tab of its node is in front (its key, else the
    // View menu).
    if (!step(gui::showDockedPanel(s, "Open"), "Open panel") ||
        !step(gui::clickWhenShown(s, "Browse...", "Open"), "Browse...") ||
        !step(gui::answerFileDialog(s, path, "Open"), "the path typed into the file dialog"))
        return false;
    if (!step(gui::clickWhenShown(s, "Load", "Open"), "Load"))
        return false;
    // A file opened here for the first time asks before its octree is built.
    if (!step(gui::clickWhenShown(s, "Build octree", "Build octree?"), "Build octree")) return false;
    return step(ctWaitForCloudView(s, v, open), "the cloud in the view");
}

// The active cloud's pivot on the screen: the gizmo's centre disc (255, 220, 140) is the
// leftmost pixel of that colour (its label, in the same colour, starts 13 pixels to the right).
bool ctFindPivot(gui::Session& s, const gui::ScreenRect& v, int* x, int* y) {
    gui::Image img;
    if (!s.waitFrames(3) || !gui::grabScreen(s, v, img)) return false;
    int best = -1;
    for (int j = 0; j < img.h; ++j)
        for (int i = 0; i < img.w; ++i) {
            const uint8_t* p = &img.rgb[size_t(j * img.w + i) * 3];
            if (std::abs(p[0] - 255) < 12 && std::abs(p[1] - 220) < 12 && std::abs(p[2] - 140) < 12 &&
                (best < 0 || i < best)) {
                best = i;
                *x = v.x + i + 5;
                *y = v.y + j;
            }
        }
    return best >= 0;
}

// Moves the pointer over a point of the screen without a button.
bool ctHover(gui::Session& s, int x, int y) {
    return s.scroll(x, y, 0);
}

// Presses or releases the left button where the pointer is and waits until the program sees
// it so (a drag that Escape interrupts needs the button held).
bool ctLeftButton(gui::Session& s, bool down) {
    std::string display = "DISPLAY=" + s.x.display();
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    char* env[] = {display.data(), path.data(), nullptr};
    std::string tool = "xdotool", action = down ? "mousedown" : "mouseup", button = "1";
    char* argv[] = {tool.data(), action.data(), button.data(), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, env) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return s.waitUntil([&] { return (static_cast<unsigned>(s.windows()["buttons"].num(0)) & 1u) == (down ? 1u : 0u); },
                       600);
}

std::string ctStatus(gui::Session& s) {
    return s.windows()["status"].str();
}

}  // namespace

// Two clouds 8 m apart share the view, the second one active: what moves it moves the first
// one's pixels too (the view frame rides on the active cloud).
TEST(CloudTools, GRAndEscapeInTheViewAndMatchPivotAcrossTheFrame) {
    gui::TempDir files;
    const std::string first = ctWritePatch(files.path / "first.las", 60, 512000.0, 6200000.0);
    const std::string second = ctWritePatch(files.path / "second.las", 60, 512008.0, 6200000.0);
    const std::string far = ctWritePatch(files.path / "far.las", 60, 513500.0, 6200000.0);
    ASSERT_FALSE(first.empty() || second.empty() || far.empty());
    gui::Session s({first});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    gui::ScreenRect v;
    ASSERT_TRUE(ctWaitForCloudView(s, v, 1)) << s.program->err();
    ASSERT_TRUE(ctOpenThroughPanel(s, second, 2, v)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, "Point cloud edit"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Unlock to edit", "Point cloud edit").type == Json::Object; }));
    const int cx = v.cx(), cy = v.cy();
    ASSERT_TRUE(ctHover(s, cx, cy));
    ASSERT_TRUE(s.key("f"));
    gui::Image base, img, ref;
    ASSERT_TRUE(ctGrabMiddle(s, v, base));
    ASSERT_GT(gui::coverage(base, 12), 0.005) << "the clouds are not on screen";

    // Locked: G, a mouse move and a click leave the cloud where it is.
    ASSERT_TRUE(s.key("g"));
    ASSERT_TRUE(ctHover(s, cx + 80, cy + 40));
    ASSERT_TRUE(s.clickAt(cx + 80, cy + 40));
    ASSERT_TRUE(ctGrabMiddle(s, v, img));
    EXPECT_LT(gui::meanDifference(base, img), 0.05) << "a locked cloud moved";

    ASSERT_TRUE(s.click("Unlock to edit", "Point cloud edit"));
    ASSERT_TRUE(s.waitFor(
        [&] { return s.find("Unlock to edit", "Point cloud edit")["status"]["checked"].boolean(); }));

    // G, a mouse move and a click move the cloud.
    ASSERT_TRUE(ctHover(s, cx, cy));
    ASSERT_TRUE(s.key("g"));
    ASSERT_TRUE(ctHover(s, cx + 40, cy + 20));
    ASSERT_TRUE(ctHover(s, cx + 90, cy + 40));
    ASSERT_TRUE(s.clickAt(cx + 90, cy + 40));
    ASSERT_TRUE(ctGrabMiddle(s, v, img));
    EXPECT_GT(gui::meanDifference(base, img), 0.2) << "G and a click did not move the cloud";
    ref = img;

    // Escape during a move brings the same picture back.
    ASSERT_TRUE(ctHover(s, cx, cy));
    ASSERT_TRUE(s.key("g"));
    ASSERT_TRUE(ctHover(s, cx - 50, cy + 30));
    ASSERT_TRUE(ctHover(s, cx - 100, cy + 60));
    ASSERT_TRUE(ctGrabMiddle(s, v, img));
    EXPECT_GT(gui::meanDifference(ref, img), 0.2) << "the move did not show while it ran";
    ASSERT_TRUE(s.key("Escape"));
    ASSERT_TRUE(ctGrabMiddle(s, v, img));
    EXPECT_LT(gui::meanDifference(ref, img), 0.05) << "Escape did not put the cloud back";

    // R: the first click on a pivot (or a cloud point) near the middle, the second where the
    // turn starts, a turn of the mouse and a click set it.
    int px = 0, py = 0;
    ASSERT_TRUE(ctFindPivot(s, v, &px, &py)) << "no pivot drawn";
    ASSERT_TRUE(ctHover(s, px, py));
    ASSERT_TRUE(s.key("r"));
    ASSERT_TRUE(s.clickAt(px, py));
    ASSERT_TRUE(s.clickAt(px + 120, py));
    ASSERT_TRUE(ctHover(s, px + 60, py + 100));
    ASSERT_TRUE(ctHover(s, px, py + 120));
    ASSERT_TRUE(s.clickAt(px, py + 120));
    ASSERT_TRUE(ctGrabMiddle(s, v, img));
    EXPECT_GT(gui::meanDifference(ref, img), 0.2) << "R and two clicks did not turn the cloud";

    // "Set pivot point" and a click on the cloud add a pivot row and arm its gizmo there.
    ASSERT_TRUE(ctFindPivot(s, v, &px, &py)) << "no pivot drawn";
    ASSERT_TRUE(gui::clickInSight(s, "Set pivot point (click a cloud point)", "Point cloud edit"));
    ASSERT_TRUE(s.waitForStatus(gui::textStarts("Set pivot: click"))) << ctStatus(s);
    ASSERT_TRUE(s.clickAt(px, py));
    ASSERT_TRUE(s.waitForStatus(gui::textStarts("Pivot 'Pivot 1' set and armed")))
        << ctStatus(s);
    EXPECT_EQ(gui::revealInWindow(s, "##pivact", "Point cloud edit").type, Json::Object) << "no pivot row";

    // Ctrl on an arrow of the armed gizmo drags the pivot; Escape during the drag puts it back:
    // the same picture as before. The arrow's screen direction follows the view, so each way
    // out of the centre is tried until a press takes an arrow.
    const int ex = px + 70, ey = py + 50;
    gui::Image armed, dragging, after;
    ASSERT_TRUE(ctHover(s, ex, ey));
    ASSERT_TRUE(ctGrabMiddle(s, v, armed));
    const std::string ctrlStatus = "Ctrl: moving the PIVOT along the axis -- the cloud stays";
    bool onArrow = false;
    const int ways[4][2] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}};
    for (const auto& w : ways) {
        ASSERT_TRUE(ctHover(s, px + 18 * w[0], py + 18 * w[1]));
        ASSERT_TRUE(s.hold("ctrl", true));
        ASSERT_TRUE(ctLeftButton(s, true));
        onArrow = s.waitForStatus(gui::textIs(ctrlStatus), 30);
        if (onArrow) break;
        ASSERT_TRUE(ctLeftButton(s, false));
        ASSERT_TRUE(s.hold("ctrl", false));
    }
    ASSERT_TRUE(onArrow) << "no arrow of the pivot gizmo took the Ctrl press";
    ASSERT_TRUE(ctHover(s, ex, ey));
    ASSERT_TRUE(gui::waitForImage(
        s, {v.x + 60, v.y + 70, v.w - 200, v.h - 140},
        [&](const gui::Image& i) { return gui::meanDifference(armed, i) > 0.05; }, dragging))
        << "the pivot did not follow the Ctrl drag";
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return ctStatus(s) == "Cloud transform: cancelled"; }));
    ASSERT_TRUE(ctLeftButton(s, false));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(gui::waitForImage(
        s, {v.x + 60, v.y + 70, v.w - 200, v.h - 140},
        [&](const gui::Image& i) { return gui::meanDifference(armed, i) < 0.05; }, after))
        << "Escape did not put the pivot back: " << gui::meanDifference(armed, after);

    // A third cloud 1.5 km east: "Move cloud onto it" lands it on the first cloud's centre and
    // moves the frame origin with it.
    ASSERT_TRUE(ctOpenThroughPanel(s, far, 3, v)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, "Point cloud edit"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Unlock to edit", "Point cloud edit"));
    ASSERT_TRUE(s.waitFor(
        [&] { return s.find("Unlock to edit", "Point cloud edit")["status"]["checked"].boolean(); }));
    ASSERT_TRUE(gui::clickInSight(s, "Move cloud onto it##pivmatch", "Point cloud edit"));
    ASSERT_TRUE(s.waitUntil(
        [&] {
            s.program->drain();
            return s.program->err().find("[cloud] frame origin moved to") != std::string::npos;
        },
        600))
        << s.program->err();
    const std::string err = s.program->err();
    const std::regex coords(R"(([-0-9.]+) ([-0-9.]+) ([-0-9.]+))");
    std::smatch landed, moved;
    ASSERT_TRUE(std::regex_search(err, landed, std::regex(R"(landed: \d+ points, frame origin ([-0-9.]+) ([-0-9.]+) ([-0-9.]+))")))
        << err;
    ASSERT_TRUE(std::regex_search(err, moved, std::regex(R"(\[cloud\] frame origin moved to ([-0-9.]+) ([-0-9.]+) ([-0-9.]+))")))
        << err;
    // The far cloud went 1.5 km west onto the first one's centre, and the frame origin with it.
    EXPECT_NEAR(std::stod(moved[1].str()) - std::stod(landed[1].str()), -1500.0, 1.0) << err;
    EXPECT_NEAR(std::stod(moved[2].str()) - std::stod(landed[2].str()), 0.0, 1.0) << err;
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// Cleaning a synthetic lesson cloud as a surveyor does: select with a box and delete, undo;
// crop with a box, undo and redo; paint and erase with the brush; object select; hide a class
// and show it again; assign a class and save it into the octree's "class.bin". Then the work
// plane from the points: the auto plane, the context menu's match plane, the instant section.
// The lesson's dirty cloud begins with its clean one, so what may go is known.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/ui_session.h"
#include "gui/view_images.h"
#include "common/json_flat.h"

namespace {

bool peRun(std::vector<std::string> argv, const char* const* env = nullptr) {
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), env ? const_cast<char* const*>(env) : environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The "crop box site" lesson: terrain with a path in the middle, dirt around it.
bool peWriteLesson(const gui::fs::path& dir, gui::fs::path* las) {
    if (!peRun({std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth", "lessons", dir.string(), "--lesson",
              "1", "--quiet"}))
        return false;
    *las = dir / "02_crop_box_site.las";
    return gui::fs::exists(*las);
}

// xdotool on the session's display, with arguments the session's own calls do not take.
bool peXdotool(gui::Session& s, std::vector<std::string> args) {
    std::string display = "DISPLAY=" + s.x.display();
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const char* env[] = {display.c_str(), path.c_str(), nullptr};
    args.insert(args.begin(), "xdotool");
    return peRun(std::move(args), env);
}

bool peFocus(gui::Session& s) {
    return peXdotool(s, {"windowfocus", "--sync", std::to_string(s.window)}) && s.waitFrames(2);
}

gui::ScreenRect gView;  // the 3D view image, where the mouse goes back after scrolling the panel

gui::Json peFind(gui::Session& s, const std::string& prefix) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"label":)";
    tolm::jsonAppendString(req, prefix);
    req += "}";
    gui::Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : gui::Json{};
}

// Scrolls the "Point cloud edit" panel until an item whose label holds prefix is shown (items
// scrolled out of a panel are not drawn), then puts the mouse back over the view.
gui::Json peReveal(gui::Session& s, const std::string& prefix) {
    gui::Json item = peFind(s, prefix);
    if (item.type == gui::Json::Object) return item;
    item = gui::revealInWindow(s, [&] { return peFind(s, prefix); }, "Point cloud edit");
    s.clickAt(gView.cx(), gView.cy(), 2);
    return item;
}

// The number after a label's prefix, e.g. 12 of "Delete selected (Del) (12)"; -1 when the label
// is not shown.
long long peNumber(gui::Session& s, const std::string& prefix) {
    gui::Json item = peFind(s, prefix);
    if (item.type != gui::Json::Object) item = peReveal(s, prefix);
    if (item.type != gui::Json::Object) return -1;
    const std::string label = item["label"].str();
    size_t at = label.find(prefix);
    if (at == std::string::npos) return -1;
    return std::atoll(label.c_str() + at + prefix.size());
}

bool peWaitNumber(gui::Session& s, const std::string& prefix, const std::function<bool(long long)>& ok) {
    return s.waitUntil([&] { return ok(peNumber(s, prefix)); }, 600);
}

// Clicks the label that begins with prefix.
bool peClickPrefix(gui::Session& s, const std::string& prefix) {
    gui::Json item = peReveal(s, prefix);
    int x, y;
    return item.type == gui::Json::Object && gui::Session::centre(item, x, y) && s.clickAt(x, y);
}

// A key over the view whose effect is harmless to repeat, pressed until pred holds.
bool peKeyUntil(gui::Session& s, const std::string& key, const std::function<bool()>& pred) {
    return s.clickAt(gView.cx(), gView.cy(), 2) && gui::keyUntil(s, key, pred);
}

// The same with Shift held over the key (Shift+X clears the selection, Shift+C undoes a crop).
bool peShiftKeyUntil(gui::Session& s, const std::string& key, const std::function<bool()>& pred) {
    return s.clickAt(gView.cx(), gView.cy(), 2) && gui::chordUntil(s, "shift", key, pred);
}

// Shift+X as a quick hand types it while a frame is slow: Shift is seen down a frame ahead, then
// X down, Shift up and X up arrive together in one event poll (the order xdotool's own
// "key shift+x" sends them in). The frame that takes X's press must still read Shift.
bool peQuickShiftX(gui::Session& s) {
    return s.clickAt(gView.cx(), gView.cy(), 2) && s.hold("shift", true) &&
           peXdotool(s, {"keydown", "--delay", "0", "x", "keyup", "--delay", "0", "shift", "keyup", "--delay", "0",
                         "x"}) &&
           s.waitFrames(2);
}

// A point tool's panel button (its id, e.g. "##pselbox"): 1 while it reads "Cancel ..." (the
// tool armed), 0 otherwise, -1 when it is not found. The view shows nothing of an armed box until
// a drag begins.
int peToolArmed(gui::Session& s, const std::string& id) {
    const gui::Json button = peReveal(s, id);
    if (button.type != gui::Json::Object) return -1;
    return button["label"].str().rfind("Cancel ", 0) == 0 ? 1 : 0;
}

// The tool's key (X box, C crop box, R brush) toggles it, so it is pressed only while the panel
// says the tool is not armed: a lost press leaves it off, and a stray one may have armed it.
bool peArmTool(gui::Session& s, const std::string& key, const std::string& id) {
    return peToolArmed(s, id) == 1 || peKeyUntil(s, key, [&] { return peToolArmed(s, id) == 1; });
}

bool peArmBox(gui::Session& s) { return peArmTool(s, "x", "##pselbox"); }

// What a failed selection step saw: the status line, the selected count, the box tool's state.
std::string peSelectionReport(gui::Session& s) {
    const gui::Json w = s.windows();
    return "status: \"" + w["status"].str() + "\"; hovered: \"" + w["hovered_window"].str() + "\"; selected: " +
           std::to_string(peNumber(s, "Delete selected (Del) (")) +
           "; box armed: " + std::to_string(peToolArmed(s, "##pselbox"));
}

// An armed box dragged over the view until more than `least` points are selected. A press lost
// with a busy frame leaves the box armed and the selection as it was: only then is it dragged
// again (or re-armed, had the drag gone to the camera).
bool peBoxSelect(gui::Session& s, int x0, int y0, int x1, int y1, long long least) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!peArmBox(s) || !s.drag(x0, y0, x1, y1, 1, 6)) return false;
        if (peWaitNumber(s, "Delete selected (Del) (", [&](long long n) { return n > least; })) return true;
        if (peNumber(s, "Delete selected (Del) (") != 0) return false;  // something changed: not repeated
    }
    return false;
}

bool peGrab(gui::Session& s, const gui::ScreenRect& view, gui::Image& out) {
    return gui::grabScreen(s, {view.x + 60, view.y + 40, view.w - 200, view.h - 80}, out) && out.w > 50;
}

// Grabs the view until the picture shows what pred looks for (a frame limit, not a count: the
// view redraws a change a few frames late on a loaded machine); out holds the last grab.
bool peGrabUntil(gui::Session& s, const gui::ScreenRect& view, gui::Image& out,
                 const std::function<bool(const gui::Image&)>& pred, int frames = 240) {
    for (int waited = 0; waited <= frames; waited += 3) {
        if (!s.waitFrames(3) || !peGrab(s, view, out)) return false;
        if (pred(out)) return true;
    }
    return true;  // the caller's check on out reports what was seen
}

std::vector<uint8_t> peReadBytes(const gui::fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Two names over the lesson's terrain, a third of the way in from its west and east sides at
// mid height, written beside the LAS as "<stem>.names" (the program reads it with the cloud).
bool peWriteNames(const gui::fs::path& las) {
    const std::vector<uint8_t> h = peReadBytes(las);
    if (h.size() < 227) return false;
    double b[6];  // max x, min x, max y, min y, max z, min z
    std::memcpy(b, h.data() + 179, sizeof b);
    const double y = (b[2] + b[3]) / 2, z = (b[4] + b[5]) / 2, w = b[0] - b[1];
    std::ofstream f(gui::fs::path(las).replace_extension(".names"));
    f.precision(10);
    f << b[1] + w / 3 << ' ' << y << ' ' << z << " West mark\n" << b[0] - w / 3 << ' ' << y << ' ' << z << " East mark\n";
    return bool(f);
}

gui::fs::path peClassFile(const gui::fs::path& dir) {
    for (const auto& e : gui::fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "class.bin") return e.path();
    return {};
}

}  // namespace

TEST(PointEditing, SelectDeleteCropBrushObjectAndClasses) {
    gui::TempDir data;
    gui::fs::path las;
    ASSERT_TRUE(peWriteLesson(data.path, &las));
    ASSERT_TRUE(peWriteNames(las));
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    gui::ScreenRect view;
    ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
    gView = view;

    // The names beside the cloud are drawn over the view at their points: both inside the
    // image, each once, the west one left of the east one in the framed view.
    std::vector<gui::Json> west, east;
    ASSERT_TRUE(s.waitUntil(
        [&] {
            west = s.findAll("West mark##ptname");
            east = s.findAll("East mark##ptname");
            return west.size() == 1 && east.size() == 1;
        },
        600))
        << "names drawn: " << west.size() << " west, " << east.size() << " east";
    for (const gui::Json* n : {&west[0], &east[0]}) {
        const double nx = (*n)["rect"][0].num(), ny = (*n)["rect"][1].num() + 8;
        EXPECT_TRUE(nx >= view.x && nx <= view.x + view.w && ny >= view.y && ny <= view.y + view.h)
            << (*n)["label"].str() << " at " << nx << ", " << ny;
    }
    EXPECT_LT(west[0]["rect"][0].num() + 40, east[0]["rect"][0].num());
    ASSERT_TRUE(gui::showDockedPanel(s, "Point cloud edit"));
    ASSERT_TRUE(s.waitFor([&] { return peNumber(s, "Delete selected (Del) (") == 0; }));
    ASSERT_TRUE(peFocus(s));
    const int x0 = view.cx() - 90, y0 = view.cy() - 70, x1 = view.cx() + 90, y1 = view.cy() + 70;
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));  // the mouse over the view, nothing clicked
    gui::Image before, deleted, restored;
    ASSERT_TRUE(s.waitFrames(3));
    ASSERT_TRUE(peGrab(s, view, before));

    // X and a drag select; the button deletes them, "Undo delete" brings them back.
    ASSERT_TRUE(peBoxSelect(s, x0, y0, x1, y1, 100)) << peSelectionReport(s) << "\n" << s.program->err();
    const long long selected = peNumber(s, "Delete selected (Del) (");
    ASSERT_TRUE(peClickPrefix(s, "Delete selected (Del) ("));
    ASSERT_TRUE(peWaitNumber(s, "Undo delete (Shift+Del) (", [](long long n) { return n == 1; }));
    EXPECT_EQ(peNumber(s, "Delete selected (Del) ("), 0);
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(peGrabUntil(s, view, deleted, [&](const gui::Image& i) {
        return gui::coverage(i, 12) < gui::coverage(before, 12) - 0.02;
    }));
    EXPECT_LT(gui::coverage(deleted, 12), gui::coverage(before, 12) - 0.02) << "the deleted points still show";
    ASSERT_TRUE(peClickPrefix(s, "Undo delete (Shift+Del) ("));
    ASSERT_TRUE(peWaitNumber(s, "Undo delete (Shift+Del) (", [](long long n) { return n == 0; }));
    EXPECT_EQ(peNumber(s, "Redo delete ("), 1);
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(peGrabUntil(s, view, restored, [&](const gui::Image& i) { return gui::meanDifference(before, i) < 1.0; }));
    EXPECT_LT(gui::meanDifference(before, restored), 1.0) << "undo did not bring the points back";

    // C and a drag crop; Shift+C undoes it, "Redo crop" lays it again.
    ASSERT_TRUE(peArmTool(s, "c", "##cropbox")) << s.windows()["status"].str();
    ASSERT_TRUE(s.drag(x0, y0, x1, y1, 1, 6));
    ASSERT_TRUE(peWaitNumber(s, "Unhide all (U) (", [](long long n) { return n > 0; }));
    const long long cropped = peNumber(s, "Unhide all (U) (");
    // The crop keeps the inside of the box: it hides every point the box selection did not take.
    const long long total = static_cast<long long>(s.windows()["cloud"]["points"].num());
    EXPECT_NEAR(double(cropped + selected), double(total), total * 0.01) << cropped << " + " << selected;
    // Shift+C again is harmless once the one crop is undone.
    ASSERT_TRUE(peShiftKeyUntil(s, "c", [&] { return peNumber(s, "Redo crop (") == 1; }));
    EXPECT_EQ(peNumber(s, "Unhide all (U) ("), 0);
    ASSERT_TRUE(peClickPrefix(s, "Redo crop ("));
    ASSERT_TRUE(peWaitNumber(s, "Unhide all (U) (", [&](long long n) { return n == cropped; }));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    ASSERT_TRUE(peKeyUntil(s, "u", [&] { return peNumber(s, "Unhide all (U) (") == 0; }));

    // The brush adds, Ctrl erases.
    ASSERT_TRUE(peArmTool(s, "r", "##pselbrush")) << s.windows()["status"].str();
    ASSERT_TRUE(s.drag(view.cx() - 60, view.cy(), view.cx() + 60, view.cy(), 1, 6));
    ASSERT_TRUE(peWaitNumber(s, "Delete selected (Del) (", [](long long n) { return n > 0; }));
    const long long painted = peNumber(s, "Delete selected (Del) (");
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.drag(view.cx() - 30, view.cy(), view.cx() + 30, view.cy(), 1, 6));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(peWaitNumber(s, "Delete selected (Del) (", [&](long long n) { return n >= 0 && n < painted; }));
    // Escape puts the brush away (harmless again once it is away).
    ASSERT_TRUE(peKeyUntil(s, "Escape", [&] { return peToolArmed(s, "##pselbrush") == 0; }))
        << s.windows()["status"].str();

    // O selects the object above the ground (the lesson's dirt stands above its terrain).
    ASSERT_TRUE(peShiftKeyUntil(s, "x", [&] { return peNumber(s, "Delete selected (Del) (") == 0; }))
        << peSelectionReport(s);
    // O again selects the same object: pressed until something is selected.
    ASSERT_TRUE(peKeyUntil(s, "o", [&] { return peNumber(s, "Delete selected (Del) (") > 0; }))
        << peSelectionReport(s) << "\n" << s.program->err();
    // Shift+X sent in one burst clears the selection: taken as a plain X it armed the box tool
    // and kept the selection. Sent again only when the press was lost altogether.
    for (int attempt = 0; attempt < 3 && peNumber(s, "Delete selected (Del) (") != 0; ++attempt) {
        ASSERT_TRUE(peQuickShiftX(s));
        s.waitUntil([&] { return peNumber(s, "Delete selected (Del) (") == 0 || peToolArmed(s, "##pselbox") == 1; },
                    300);
        ASSERT_EQ(peToolArmed(s, "##pselbox"), 0) << "Shift+X was taken as X: " << peSelectionReport(s);
    }
    EXPECT_EQ(peNumber(s, "Delete selected (Del) ("), 0) << peSelectionReport(s);
    // A lost Shift+X left the object selected, and its cyan spoilt the class pictures below.
    ASSERT_TRUE(peShiftKeyUntil(s, "x", [&] { return peNumber(s, "Delete selected (Del) (") == 0; }))
        << peSelectionReport(s);

    // Classes: the lesson's ground (2) and dirt (7) are listed, one row each; hiding class 7
    // takes its points away, "Show all" brings them back.
    // The class rows are at the bottom of the panel.
    ASSERT_EQ(peReveal(s, "Save classification to octree").type, gui::Json::Object);
    // The panel may still be scrolling to them: the box is clicked once its place holds still
    // for a few frames, or the click lands on whatever scrolled under it.
    int bx = -1, by = -1;
    ASSERT_TRUE(s.waitFor(
        [&] {
            const std::vector<gui::Json> boxes = s.findAll("##vis");
            int x = -1, y = -1;
            if (boxes.size() != 2 || !gui::Session::centre(boxes[1], x, y)) return false;
            const bool still = x == bx && y == by;
            bx = x, by = y;
            return still && s.waitFrames(2);
        }));
    ASSERT_TRUE(s.clickAt(bx, by));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
    gui::Image hiddenClass, shownAgain;
    ASSERT_TRUE(peGrabUntil(s, view, hiddenClass, [&](const gui::Image& i) { return gui::meanDifference(before, i) > 0.5; }));
    EXPECT_GT(gui::meanDifference(before, hiddenClass), 0.5) << "hiding class 7 changed nothing";
    // "Show all" is harmless to repeat: clicked again only when a lost click changed nothing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(peClickPrefix(s, "Show all"));
        ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 2));
        ASSERT_TRUE(peGrabUntil(s, view, shownAgain,
                                [&](const gui::Image& i) { return gui::meanDifference(before, i) < 1.0; }, 150));
        if (gui::meanDifference(before, shownAgain) < 1.0) break;
    }
    EXPECT_LT(gui::meanDifference(before, shownAgain), 1.0) << "\"Show all\" did not bring class 7 back";

    // Assign class 7 to a box selection, then save: class.bin holds more sevens.
    const gui::fs::path classFile = peClassFile(data.path);
    ASSERT_FALSE(classFile.empty());
    const std::vector<uint8_t> old = peReadBytes(classFile);
    ASSERT_TRUE(peBoxSelect(s, x0, y0, x1, y1, 100)) << peSelectionReport(s);
    // The class rows' "Assign" buttons, scrolled back into sight (the box's button is near the
    // panel's top): the second row is class 7.
    const gui::Json assign7 = gui::revealInWindow(
        s,
        [&] {
            const std::vector<gui::Json> assign = s.findAll("Assign");
            return assign.size() >= 2 ? assign[1] : gui::Json{};
        },
        "Point cloud edit");
    ASSERT_TRUE(gui::Session::centre(assign7, bx, by)) << "Assign buttons shown: " << s.findAll("Assign").size();
    ASSERT_TRUE(s.clickAt(bx, by));
    ASSERT_TRUE(peWaitNumber(s, "Delete selected (Del) (", [](long long n) { return n == 0; }));
    ASSERT_TRUE(peClickPrefix(s, "Save classification to octree"));
    ASSERT_TRUE(s.waitUntil([&] { return peReadBytes(classFile) != old; }, 600)) << s.program->err();
    const std::vector<uint8_t> now = peReadBytes(classFile);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_GT(std::count(now.begin(), now.end(), 7), std::count(old.begin(), old.end(), 7));

    // Auto plane: a click on the terrain fits a plane there and selects its slab island; the
    // tool stays armed until Escape.
    // The button sits low in its card: scrolled fully into the panel's sight before the click.
    const gui::Json autoButton =
        gui::revealInWindow(s, [&] { return peFind(s, "Select auto plane"); }, "Point cloud edit");
    int ax = 0, ay = 0;
    ASSERT_TRUE(gui::Session::centre(autoButton, ax, ay)) << "the auto-plane button is not in sight";
    ASSERT_TRUE(s.clickAt(ax, ay));
    ASSERT_TRUE(s.waitFor([&] { return peFind(s, "Cancel auto plane (Esc)").type == gui::Json::Object; }));
    // The lesson's terrain holds a few dozen points a square metre: Shift+wheel grows the
    // sample sphere to its 1 m limit so that a click finds enough points to fit.
    ASSERT_TRUE(s.hold("shift", true));
    ASSERT_TRUE(s.scroll(view.cx(), view.cy(), 30));
    ASSERT_TRUE(s.hold("shift", false));
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy()));
    ASSERT_TRUE(peWaitNumber(s, "Delete selected (Del) (", [](long long n) { return n > 0; })) << s.program->err();
    ASSERT_TRUE(s.hover(view.cx(), view.cy()));
    ASSERT_TRUE(gui::keyUntil(s, "Escape", [&] { return peFind(s, "Select auto plane").type == gui::Json::Object; }));
    ASSERT_TRUE(peShiftKeyUntil(s, "x", [&] { return peNumber(s, "Delete selected (Del) (") == 0; }))
        << peSelectionReport(s);

    // Match plane from the view's context menu: the item arms the sample at the clicked point,
    // a click beside it fits the work plane to the points in the sphere.
    auto status = [&] { return s.windows()["status"].str(); };
    ASSERT_TRUE(s.clickAt(view.cx(), view.cy(), 3));
    ASSERT_TRUE(s.waitFor(
        [&] {
            const gui::Json item = s.find("Match horizontal work plane here");
            return item.type == gui::Json::Object && !item["status"]["disabled"].boolean();
        }))
        << "no cloud point under the right click";
    ASSERT_TRUE(s.click("Match horizontal work plane here"));
    ASSERT_TRUE(s.waitForStatus(gui::textStarts("Match plane:"))) << status();
    ASSERT_TRUE(s.clickAt(view.cx() + 30, view.cy() + 10));
    ASSERT_TRUE(s.waitForStatus(gui::textIs("Work plane matched to the sampled surface."))) << status();

    // Instant section: two clicks in the top view make a vertical plane with its slab and open
    // a second 3D window on it.
    ASSERT_TRUE(gui::showDockedPanel(s, "Section"));
    ASSERT_TRUE(gui::clickInSight(s, "Instant section (draw a line)", "Section"));
    ASSERT_TRUE(s.waitForStatus(gui::textHas("FIRST point"))) << status();
    ASSERT_TRUE(s.clickAt(view.cx() - 60, view.cy()));
    ASSERT_TRUE(s.waitForStatus(gui::textHas("SECOND point"))) << status();
    ASSERT_TRUE(s.clickAt(view.cx() + 60, view.cy()));
    std::string section;
    ASSERT_TRUE(s.waitForStatus(gui::textStarts("Instant section: 'Section"), 600, &section)) << s.statusLog();
    EXPECT_NE(section.find("created"), std::string::npos) << section;
    EXPECT_TRUE(s.waitFor(
        [&] { return gui::Session::windowNamed(s.windows(), "Spectator 3D [2]").type == gui::Json::Object; }))
        << "no window shows the section";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

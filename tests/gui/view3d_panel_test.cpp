// The View 3D panel driving the running program: camera buttons that change the picture, a
// capture written through the program's file dialog at twice the view's size, an orthophoto
// PNG with its world file at survey coordinates typed in (and the note that its points leave it
// mostly background), a BigTIFF export that finishes and
// one that is cancelled without leaving a file, typed values held in range, and the sky's
// stop list kept between two and five.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

const char* kV3dPanel = "View 3D";

bool v3dHeightField(const gui::fs::path& dir, gui::fs::path* las) {
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/tools/nirpo-synth/nirpo-synth", "heightfield",
                                  dir.string(), "--points", "20000", "--quiet"};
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

std::string v3dRun(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Waits for an item; one of the panel scrolled out of sight is brought in with the wheel.
bool v3dShown(gui::Session& s, const std::string& label, const std::string& window = kV3dPanel) {
    if (window == kV3dPanel && gui::revealInWindow(s, label, window).type == gui::Json::Object) return true;
    return s.waitUntil([&] { return s.find(label, window).type == gui::Json::Object; }, 600);
}

bool v3dClick(gui::Session& s, const std::string& label, const std::string& window = kV3dPanel) {
    int x = 0, y = 0;
    return v3dShown(s, label, window) && gui::pointAt(s, label, window, x, y) && s.clickAt(x, y);
}

// Types a value into a drag field: Ctrl+click turns it into a text field.
bool v3dType(gui::Session& s, const std::string& label, const std::string& value) {
    if (!v3dShown(s, label)) return false;
    int x = 0, y = 0;
    if (!gui::pointAt(s, label, kV3dPanel, x, y)) return false;
    return s.hold("ctrl", true) && s.clickAt(x, y) && s.hold("ctrl", false) &&
           s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 600) && s.key("ctrl+a") &&
           s.type(value) && s.key("Return") &&
           s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); }, 600);
}

// Saves through the program's file dialog: the full path typed into its name field. The dialog's
// title must be the button's (title): a click that lands on the neighbouring button while the
// panel's layout settles opens the other dialog, which is cancelled and the button clicked again.
bool v3dSave(gui::Session& s, const std::string& button, const gui::fs::path& path, const std::string& title) {
    auto modal = [&] { return s.windows()["modal"]["name"].str(); };
    bool opened = false;
    for (int i = 0; i < 3 && !opened; ++i) {
        if (!v3dClick(s, button)) {
            ADD_FAILURE() << "no button " << button;
            return false;
        }
        if (!s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type == gui::Json::Object; }, 600)) break;
        opened = modal().find(title) != std::string::npos;
        if (!opened) std::cerr << "[test] " << button << " opened " << modal() << "\n";
        if (!opened && (!gui::clickWhenShown(s, "Cancel", gui::kFileDialog) ||
                        !s.waitUntil([&] { return s.find("##fdname", gui::kFileDialog).type != gui::Json::Object; }, 600)))
            break;
    }
    if (!opened || !gui::focusField(s, "##fdname", gui::kFileDialog)) {
        const gui::Json b = s.find(button, kV3dPanel);
        int bx = 0, by = 0;
        gui::Session::centre(s.find(button, kV3dPanel), bx, by);
        s.hover(bx, by);
        s.waitFrames(3);
        const gui::Json ws = s.windows();
        const gui::Json pw = gui::Session::windowNamed(ws, kV3dPanel);
        ADD_FAILURE() << "no " << title << " dialog after " << button << "; modal: " << ws["modal"]["name"].str()
                      << "; hovered at " << bx << "," << by << ": " << ws["hovered_window"].str() << " nav "
                      << ws["nav_window"].str() << "; panel clip " << pw["clip"][1].num() << "+"
                      << pw["clip"][3].num()
                      << "; button disabled " << b["status"]["disabled"].boolean() << " at y " << b["rect"][1].num(-1)
                      << "; err: " << (s.program->drain(), s.program->err());
        return false;
    }
    return gui::answerFileDialog(s, path.string());  // over the suggested name
}

bool v3dWaitFile(gui::Session& s, const gui::fs::path& p) {
    return s.waitUntil([&] { return gui::fs::exists(p); }, 3000);
}

std::vector<std::string> v3dLines(const gui::fs::path& p) {
    std::vector<std::string> out;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// The text an item reports under a label prefix (empty when there is none).
std::string v3dReported(gui::Session& s, const std::string& prefix) {
    const gui::Json r = s.request(std::string(R"({"cmd":"list","q":")") + prefix + R"("})");
    const gui::Json& items = r["items"];
    return items.a.empty() ? std::string() : items[0]["label"].str();
}

// The panel's own tab on its node's row: the smallest item of its name (the window carries the
// name too); a null value when none is drawn.
gui::Json v3dTab(gui::Session& s) {
    gui::Json tab;
    double best = 1e300;
    for (const gui::Json& j : s.findAll(kV3dPanel, kV3dPanel)) {
        const double area = j["rect"][2].num() * j["rect"][3].num();
        if (j["rect"][3].num() < 60 && area < best) {
            best = area;
            tab = j;
        }
    }
    return tab;
}

}  // namespace

TEST(View3dPanel, CameraCapturesAndOrthophotos) {
    gui::TempDir data, out;
    gui::fs::path las;
    ASSERT_TRUE(v3dHeightField(data.path, &las));
    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    gui::ScreenRect view;
    ASSERT_TRUE(gui::waitForCloudView(s, view)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, kV3dPanel));
    ASSERT_TRUE(s.waitUntil([&] { return v3dTab(s).type == gui::Json::Object; }, 600));
    const double tabTop = v3dTab(s)["rect"][1].num();

    // The view buttons turn the camera: each picture differs from the last.
    const gui::ScreenRect middle{view.x + 60, view.y + 40, view.w - 200, view.h - 80};
    gui::Image before, after;
    ASSERT_TRUE(gui::grabScreen(s, middle, before));
    for (const char* b : {"Top", "Front", "Iso", "Orthographic projection"}) {
        ASSERT_TRUE(v3dClick(s, b)) << b;
        EXPECT_TRUE(s.waitFor([&] { return gui::grabScreen(s, middle, after) && gui::meanDifference(before, after) > 1.0; }))
            << b << " left the picture as it was";
        before = after;
    }

    // A capture at the default x2 through the file dialog; the first two cards folded away.
    ASSERT_TRUE(v3dClick(s, "Camera"));
    ASSERT_TRUE(v3dClick(s, "Performance (LOD)"));
    ASSERT_TRUE(v3dClick(s, "Renders & orthophotos"));
    const gui::fs::path png = out.path / "render.png";
    ASSERT_TRUE(v3dSave(s, "Capture view to PNG...", png, "Save image as PNG"));
    ASSERT_TRUE(v3dWaitFile(s, png)) << (s.program->drain(), s.program->err());
    // The status line says where the picture went, whatever part of the panel is in sight.
    EXPECT_TRUE(s.waitForStatus(gui::textHas(" px -> " + png.string()))) << s.statusLog();
    // The panel scrolled down to the capture button; its tab row stayed where it was.
    EXPECT_GT(gui::Session::windowNamed(s.windows(), kV3dPanel)["scroll"]["y"].num(), 0.0);
    EXPECT_EQ(v3dTab(s)["rect"][1].num(-1), tabTop) << "the tab row scrolled with the panel";
    ASSERT_TRUE(gui::viewRect(s.windows(), view));
    EXPECT_NE(v3dRun("identify '" + png.string() + "'")
                  .find(" PNG " + std::to_string(2 * view.w) + "x" + std::to_string(2 * view.h) + " "),
              std::string::npos)
        << v3dRun("identify '" + png.string() + "'") << " view " << view.w << "x" << view.h;

    // A manual extent at survey coordinates: the world file holds the typed values.
    ASSERT_TRUE(v3dClick(s, "Manual##oext"));
    ASSERT_TRUE(v3dType(s, "##p_West E", "512000.5"));  // beyond the east side for a moment
    ASSERT_TRUE(v3dType(s, "##p_East E", "512010.5"));
    ASSERT_TRUE(v3dType(s, "##p_South N", "6200000.25"));
    ASSERT_TRUE(v3dType(s, "##p_North N", "6200005.25"));
    ASSERT_TRUE(v3dType(s, "##p_Resolution", "0.05"));
    const gui::fs::path ortho = out.path / "ortho.png";
    ASSERT_TRUE(v3dSave(s, "Export orthophoto PNG...", ortho, "Save image as PNG"));
    ASSERT_TRUE(v3dWaitFile(s, out.path / "ortho.pgw")) << (s.program->drain(), s.program->err());
    EXPECT_NE(v3dRun("identify '" + ortho.string() + "'").find(" PNG 200x100 "), std::string::npos);
    // The height field's points lie about 1.4 m apart: at 0.05 m/px the export says the image is
    // mostly background, and names the resolution the points fill.
    EXPECT_TRUE(s.waitForStatus(gui::textHas(" m/px fills it (or a point size of "))) << s.statusLog();
    EXPECT_EQ(v3dLines(out.path / "ortho.pgw"),
              (std::vector<std::string>{"0.050000000", "0.0", "0.0", "-0.050000000",
                                        "512000.525000000", "6200005.225000000"}));

    // The same extent as a BigTIFF: it runs to its end.
    const gui::fs::path tif = out.path / "ortho.tif";
    ASSERT_TRUE(v3dSave(s, "Export BigTIFF (any size)...", tif, "Save orthophoto as BigTIFF"));
    // The world file comes last, once the image is renamed into place.
    ASSERT_TRUE(v3dWaitFile(s, out.path / "ortho.tfw")) << (s.program->drain(), s.program->err());
    const std::string info = v3dRun("tiffinfo '" + tif.string() + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 200 Image Length: 100"), std::string::npos) << info;
    EXPECT_TRUE(gui::fs::exists(out.path / "ortho.tfw"));

    // A large one, cancelled while it runs: no file, no temporary.
    ASSERT_TRUE(v3dType(s, "##p_East E", "513000.5"));
    ASSERT_TRUE(v3dType(s, "##p_North N", "6201000.25"));
    const gui::fs::path big = out.path / "big.tif";
    ASSERT_TRUE(v3dSave(s, "Export BigTIFF (any size)...", big, "Save orthophoto as BigTIFF"));
    ASSERT_TRUE(v3dClick(s, "Cancel BigTIFF export")) << s.program->err();
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Cancel BigTIFF export", kV3dPanel).type == gui::Json::Null; }, 600));
    for (const auto& e : gui::fs::directory_iterator(out.path))
        EXPECT_EQ(e.path().string().find("big"), std::string::npos) << e.path();
    ASSERT_TRUE(v3dClick(s, "Renders & orthophotos"));

    // Typed values are held in their ranges.
    ASSERT_TRUE(v3dType(s, "##p_Point size##2d", "25"));
    ASSERT_TRUE(v3dType(s, "##p_Point opacity", "0.001"));
    EXPECT_TRUE(s.waitUntil([&] { return v3dReported(s, "Point style: ") == "Point style: size 8.00 opacity 0.05"; }, 600))
        << v3dReported(s, "Point style: ");
    ASSERT_TRUE(v3dClick(s, "Shading (EDL / SSAO)"));
    ASSERT_TRUE(gui::setTicked(s, "Fill gaps (nearest-point colour)", kV3dPanel, true));
    // Held from below: a typed 64 px radius, held from above, costs lavapipe seconds a frame.
    ASSERT_TRUE(v3dType(s, "##p_Gap fill radius", "0"));
    EXPECT_TRUE(s.waitUntil([&] { return v3dReported(s, "Gap fill radius: ") == "Gap fill radius: 1"; }, 600))
        << v3dReported(s, "Gap fill radius: ");
    ASSERT_TRUE(gui::setTicked(s, "Fill gaps (nearest-point colour)", kV3dPanel, false));
    ASSERT_TRUE(v3dClick(s, "Shading (EDL / SSAO)"));

    // The sky keeps 2 to 5 stops: "Add stop" stops at five, "Del" at two.
    // A click while the panel's rows still settle can miss the box: clicked again while it is off.
    bool sky = false;
    for (int i = 0; i < 3 && !sky; ++i) {
        if (v3dReported(s, "Sky stops: ").empty()) {
            ASSERT_TRUE(v3dClick(s, "Sphere skybox (gradient)"));
        }
        sky = s.waitUntil([&] { return v3dReported(s, "Sky stops: ") == "Sky stops: 3"; }, 300);
    }
    ASSERT_TRUE(sky) << v3dReported(s, "Sky stops: ");
    for (int i = 0; i < 4; ++i)
        if (!s.find("Add stop##sky", kV3dPanel)["status"]["disabled"].boolean()) v3dClick(s, "Add stop##sky");
    EXPECT_TRUE(s.waitUntil([&] { return v3dReported(s, "Sky stops: ") == "Sky stops: 5"; }, 600));
    EXPECT_TRUE(s.find("Add stop##sky", kV3dPanel)["status"]["disabled"].boolean());
    for (int i = 0; i < 5; ++i)
        if (!s.find("Del", kV3dPanel)["status"]["disabled"].boolean()) v3dClick(s, "Del");
    EXPECT_TRUE(s.waitUntil([&] { return v3dReported(s, "Sky stops: ") == "Sky stops: 2"; }, 600))
        << v3dReported(s, "Sky stops: ");
    EXPECT_TRUE(s.find("Del", kV3dPanel)["status"]["disabled"].boolean());
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

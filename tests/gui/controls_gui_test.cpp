// The Controls panel and the Controller buttons window in the running program: the orbit and
// pan buttons swap, "Reset to defaults", the binding file saved and loaded back, a broken file
// refused with nothing changed, a binding changed here acting in a virtual VR session, and the
// mirror's right grip opening the in-headset menu panel.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

const char* kControls = "Controls";
const char* kButtons = "Controller buttons";

bool ctShown(gui::Session& s, const std::string& label, const std::string& window = "", int frames = 2000) {
    return s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
}

// Opens the combo reported as "<id>=<action number>" and picks an entry of its list once
// the list shows (an entry is found by its exact label only then).
bool ctPick(gui::Session& s, const std::string& combo, const std::string& window, const std::string& entry) {
    Json item = s.find(combo, window);
    if (item.type != Json::Object) item = gui::revealInWindow(s, combo, window);
    int x = 0, y = 0;
    if (!gui::Session::centre(item, x, y) || !s.clickAt(x, y)) return false;
    if (!s.waitUntil([&] { return s.find(entry, "##Combo_").type == Json::Object; }, 600)) return false;
    return gui::clickWhenShown(s, entry, "##Combo_");
}

// Share of pixels in the VR menu panel's button grey-blue (62, 68, 86).
double ctPanelShare(const gui::Image& img) {
    size_t hit = 0, n = size_t(img.w) * size_t(img.h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &img.rgb[i * 3];
        if (p[0] > 45 && p[0] < 85 && p[1] > 50 && p[1] < 90 && p[2] > 70 && p[2] < 110 && p[2] > p[0] + 10) ++hit;
    }
    return n ? double(hit) / double(n) : 0.0;
}

// Types into a drag field: Ctrl+click turns it into a text field.
bool ctTypeDrag(gui::Session& s, const std::string& id, const std::string& value, const std::string& window) {
    if (!ctShown(s, id, "", 600) && gui::revealInWindow(s, id, window).type != Json::Object) return false;
    int x = 0, y = 0;
    if (!gui::Session::centre(s.find(id), x, y)) return false;
    return s.hold("ctrl", true) && s.clickAt(x, y) && s.hold("ctrl", false) &&
           s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 600) && s.key("ctrl+a") &&
           s.type(value) && s.key("Return") &&
           s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); }, 600);
}

bool ctFileDialog(gui::Session& s, const std::string& button, const std::string& path, const std::string& confirm) {
    return gui::clickWhenShown(s, button, kButtons) && gui::answerFileDialog(s, path, confirm);
}

TEST(ControlsGui, MouseButtonsBindingsConfigFileAndAVirtualSession) {
    gui::Session s0;  // for its folder only
    const gui::fs::path las = s0.dir.path / "wall.las";
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) pts.push_back({500000.0 + i * 0.03, 4000000.0, 100.0 + j * 0.03, 65535, 0, 0});
    ASSERT_FALSE(gui::writeLasPoints(las, pts, 500000.0, 4000000.0).empty());
    const gui::fs::path config = s0.dir.path / "buttons.json";
    const gui::fs::path broken = s0.dir.path / "broken.json";
    std::ofstream(broken) << "{ \"cursorSize\": 1.0 }\n";

    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000));

    // Orbit takes Middle from pan, which gets Left.
    ASSERT_TRUE(gui::showDockedPanel(s, kControls));
    ASSERT_TRUE(ctPick(s, "##p_OrbitBtn=0", kControls, "Middle"));
    EXPECT_TRUE(ctShown(s, "##p_OrbitBtn=2", kControls));
    EXPECT_TRUE(ctShown(s, "##p_PanBtn=0", kControls));

    // The right grip's tap becomes "Next tool"; "Reset to defaults" brings back the defaults.
    ASSERT_TRUE(gui::clickWhenShown(s, "Configure button actions...", kControls));
    ASSERT_TRUE(ctShown(s, "Reset to defaults", kButtons));
    ASSERT_TRUE(ctShown(s, "##c=1", kButtons)) << "the right trigger places points";
    ASSERT_TRUE(ctPick(s, "##c=4", kButtons, "Next tool"));
    ASSERT_TRUE(ctShown(s, "##c=5", kButtons));
    ASSERT_TRUE(gui::clickWhenShown(s, "Reset to defaults", kButtons));
    ASSERT_TRUE(ctShown(s, "##c=4", kButtons));
    EXPECT_TRUE(s.find("##c=5", kButtons).type != Json::Object);
    EXPECT_TRUE(ctShown(s, "##h=20", kButtons));

    // Saved, reset, loaded back; a broken file is refused and changes nothing.
    ASSERT_TRUE(ctPick(s, "##c=4", kButtons, "Next tool"));
    ASSERT_TRUE(ctShown(s, "##c=5", kButtons));
    ASSERT_TRUE(ctFileDialog(s, "Save config...", config.string(), "Save"));
    ASSERT_TRUE(ctShown(s, "Config saved.", kButtons)) << s.program->err();
    EXPECT_TRUE(gui::fs::exists(config));
    ASSERT_TRUE(gui::clickWhenShown(s, "Reset to defaults", kButtons));
    ASSERT_TRUE(ctShown(s, "##c=4", kButtons));
    ASSERT_TRUE(ctFileDialog(s, "Load config...", config.string(), "Open"));
    ASSERT_TRUE(ctShown(s, "Config loaded.", kButtons));
    EXPECT_TRUE(ctShown(s, "##c=5", kButtons));
    ASSERT_TRUE(ctFileDialog(s, "Load config...", broken.string(), "Open"));
    EXPECT_TRUE(ctShown(s, "Load failed: not a valid controller config (missing bindings)", kButtons));
    EXPECT_TRUE(ctShown(s, "##c=5", kButtons));

    // Without a hold action the grip's tap runs on the press: in a virtual session it now cycles
    // the tool, which the mirror's status bar shows.
    ASSERT_TRUE(ctPick(s, "##h=20", kButtons, "-  none  -"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("##h=20", kButtons).type != Json::Object; }, 2000));
    ASSERT_TRUE(gui::showDockedPanel(s, "View VR"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Start VIRTUAL VR (no headset)", "", 2000));
    ASSERT_TRUE(ctShown(s, "Stop VR", "", 4000)) << s.program->err();
    ASSERT_TRUE(gui::showDockedPanel(s, "VR mirror"));
    ASSERT_TRUE(ctShown(s, "Line  |  snap:V  |  layer:0", "", 4000)) << s.program->err();
    ASSERT_TRUE(ctTypeDrag(s, "##p_Grip R", "1", "VR mirror"));
    EXPECT_TRUE(ctShown(s, "Rect  |  snap:V  |  layer:0", "", 4000));
    ASSERT_TRUE(ctTypeDrag(s, "##p_Grip R", "0", "VR mirror"));

    // Bound to "Open menu", the mirror's right grip opens the menu panel in front of the head:
    // its buttons' grey-blue grows in the mirror's picture (compared with the picture before, as
    // the floating Controller buttons window may cover part of it).
    ASSERT_TRUE(ctPick(s, "##c=5", kButtons, "Open menu"));
    ASSERT_TRUE(ctShown(s, "##c=4", kButtons));
    ASSERT_TRUE(gui::showDockedPanel(s, "VR mirror"));
    gui::ScreenRect r;
    ASSERT_TRUE(s.waitUntil([&] { return gui::vrMirrorRect(s, r); }, 2000));
    gui::Image img;
    ASSERT_TRUE(gui::grabScreen(s, r, img));
    const double before = ctPanelShare(img);
    // Held until the menu shows, as a hand holds it: the headset's frames read the grip on their
    // own clock, and a press let go before the next of them is a press nobody made.
    ASSERT_TRUE(ctTypeDrag(s, "##p_Grip R", "1", "VR mirror"));
    ASSERT_TRUE(gui::vrMirrorRect(s, r));
    EXPECT_TRUE(gui::waitForImage(
        s, r, [&](const gui::Image& i) { return ctPanelShare(i) > before + 0.01; }, img, 4000))
        << "panel share " << ctPanelShare(img) << " before " << before << " in " << r.x << "," << r.y << " " << r.w
        << "x" << r.h;
    ASSERT_TRUE(ctTypeDrag(s, "##p_Grip R", "0", "VR mirror"));
    EXPECT_EQ(s.close(), 0);
}

}  // namespace

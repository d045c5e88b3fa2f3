// The VR session driven from the running program: a virtual session on an opened cloud, its
// set-up lines, the mirror picture turned away by the head, Stop (the mirror keeps no picture,
// the session card keeps the session's own line whatever the status line says next), a headset
// start without a runtime, and closing while a session runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

const char* kViewVr = "View VR";
const char* kMirror = "VR mirror";

// Share of red pixels (the test wall's colour) in a picture.
double vrRedShare(const gui::Image& img) {
    size_t red = 0, n = size_t(img.w) * size_t(img.h);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &img.rgb[i * 3];
        if (p[0] > 150 && p[1] < 90 && p[2] < 90) ++red;
    }
    return n ? double(red) / double(n) : 0.0;
}

bool vrShown(gui::Session& s, const std::string& label, int frames = 4000) {
    return s.waitUntil([&] { return s.find(label).type == Json::Object; }, frames);
}

// Types a value into a drag field: Ctrl+click turns it into a text field.
bool vrType(gui::Session& s, const std::string& id, const std::string& value, const std::string& window) {
    if (!vrShown(s, id, 600) && gui::revealInWindow(s, id, window).type != Json::Object) return false;
    int x = 0, y = 0;
    if (!gui::Session::centre(s.find(id), x, y)) return false;
    return s.hold("ctrl", true) && s.clickAt(x, y) && s.hold("ctrl", false) &&
           s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 600) && s.key("ctrl+a") &&
           s.type(value) && s.key("Return") &&
           s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); }, 600);
}

TEST(VrSessionGui, VirtualSessionMirrorStopAndHeadsetFailure) {
    gui::Session s0;  // for its folder only
    const gui::fs::path las = s0.dir.path / "wall.las";
    // A red wall 3 m square standing north of the scanner: in VR it fills the view ahead.
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 300; ++j) pts.push_back({500000.0 + i * 0.01, 4000000.0, 100.0 + j * 0.01, 65535, 0, 0});
    ASSERT_FALSE(gui::writeLasPoints(las, pts, 500000.0, 4000000.0).empty());

    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000));
    ASSERT_TRUE(gui::showDockedPanel(s, kViewVr));
    // An initial size of 0.3 m opens the session at ten times that diagonal: the wall stands
    // 2.1 m across, a square in the middle of the view with background round it.
    ASSERT_TRUE(vrType(s, "##p_Initial size", "0.3", kViewVr));
    ASSERT_TRUE(gui::clickInSight(s, "Start VIRTUAL VR (no headset)", kViewVr, 2000));
    ASSERT_TRUE(vrShown(s, "Stop VR")) << s.program->err();

    // The set-up lines, in order.
    ASSERT_TRUE(s.program->waitForLine("VR ready:"));
    const std::string& out = s.program->out();
    size_t at = 0;
    for (const char* line : {"VIRTUAL VR session: no headset", "OpenXR runtime: NIRPO virtual VR (no headset)",
                             "swapchain format=43 (sRGB=1)", "VR ready: 2 views, 614x614/eye"}) {
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }

    // The mirror shows the wall; the head turned round shows none of it.
    ASSERT_TRUE(gui::showDockedPanel(s, kMirror));
    gui::ScreenRect r;
    ASSERT_TRUE(s.waitUntil([&] { return gui::vrMirrorRect(s, r); }, 4000))
        << "image item " << s.find("VR mirror image").type << " rect " << s.find("VR mirror image")["rect"][2].num()
        << "x" << s.find("VR mirror image")["rect"][3].num() << ", waiting text "
        << s.find("The VR view appears here once you press Start VR").type << ", frames "
        << s.program->out().find("session state -> 2");
    gui::Image img;
    EXPECT_TRUE(gui::waitForImage(s, r, [](const gui::Image& i) { return vrRedShare(i) > 0.15; }, img, 4000))
        << "red share " << vrRedShare(img);
    ASSERT_TRUE(vrType(s, "##p_Head yaw", "180", kMirror));
    ASSERT_TRUE(gui::vrMirrorRect(s, r));
    EXPECT_TRUE(gui::waitForImage(s, r, [](const gui::Image& i) { return vrRedShare(i) < 0.005; }, img, 4000))
        << "red share " << vrRedShare(img);

    // Stop brings the start buttons back.
    ASSERT_TRUE(gui::showDockedPanel(s, kViewVr));
    ASSERT_TRUE(gui::clickInSight(s, "Stop VR", kViewVr));
    ASSERT_TRUE(vrShown(s, "Start VR"));
    EXPECT_TRUE(vrShown(s, "Stopped", 600));
    ASSERT_TRUE(gui::showDockedPanel(s, kMirror));
    const char* waiting = "The VR view appears here once you press Start VR";
    EXPECT_TRUE(s.waitUntil(
        [&] { return s.find(waiting).type == Json::Object && s.find("VR mirror image").type == Json::Null; }, 600))
        << "the mirror still shows the stopped session's last picture";
    ASSERT_TRUE(gui::showDockedPanel(s, kViewVr));
    ASSERT_TRUE(gui::keyUntil(s, "F7", [&] { return s.windows()["status"].str() != "Stopped"; }));
    const std::string other = s.windows()["status"].str();
    EXPECT_TRUE(vrShown(s, "Stopped", 600)) << "the session card shows " << other;
    EXPECT_EQ(s.find(other, kViewVr).type, Json::Null) << other;

    // No OpenXR runtime here: the headset start says so, points to virtual VR, and the program
    // goes on.
    ASSERT_TRUE(gui::clickInSight(s, "Start VR", kViewVr));
    EXPECT_TRUE(vrShown(s,
                        "Error: no OpenXR runtime is installed, so no headset can be reached. Install the OpenXR "
                        "runtime of your headset (SteamVR for the Reverb G2), or try VR without a headset: Start "
                        "VIRTUAL VR (no headset)."));
    const long long f = s.frame();
    EXPECT_TRUE(s.waitFrames(3) && s.frame() > f);

    // Closing while a virtual session runs stops it and exits cleanly.
    ASSERT_TRUE(gui::clickInSight(s, "Start VIRTUAL VR (no headset)", kViewVr, 2000));
    ASSERT_TRUE(vrShown(s, "Stop VR"));
    EXPECT_EQ(s.close(), 0);
}

}  // namespace

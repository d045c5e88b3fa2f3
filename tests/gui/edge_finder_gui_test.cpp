// The Edge Finder driven from the desktop's Beta tools panel while a virtual VR session runs:
// a level work plane through a flat grid of points, then the step buttons, with the panel's
// count line following what the session publishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_flat.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

// The first visible item whose label holds text.
Json efgFind(gui::Session& s, const std::string& text) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"label":)";
    tolm::jsonAppendString(req, text);
    req += "}";
    Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

// The two numbers of "Projected: %d pts   -   Preview: %d edges" (-1 while not shown).
void efgCounts(gui::Session& s, long long& projected, long long& preview) {
    projected = preview = -1;
    Json item = efgFind(s, "Projected: ");
    // The line sits at the panel's foot: scrolled into view when the panel is short.
    if (item.type != Json::Object)
        item = gui::revealInWindow(s, [&] { return efgFind(s, "Projected: "); }, "Beta tools");
    if (item.type != Json::Object) return;
    const std::string label = item["label"].str();
    const size_t p = label.find("Projected: "), e = label.find("Preview: ");
    if (p == std::string::npos || e == std::string::npos) return;
    projected = std::atoll(label.c_str() + p + 11);
    preview = std::atoll(label.c_str() + e + 9);
}

bool efgClick(gui::Session& s, const std::string& text, const std::string& window) {
    Json item = efgFind(s, text);
    if (item.type != Json::Object)
        item = gui::revealInWindow(s, [&] { return efgFind(s, text); }, window);
    int x = 0, y = 0;
    return item.type == Json::Object && gui::Session::centre(item, x, y) && s.clickAt(x, y);
}

TEST(EdgeFinderGui, BetaToolsStepsDriveTheSessionAndItsCounts) {
    gui::Session s0;  // for its folder only
    const gui::fs::path las = s0.dir.path / "slab.las";
    // A 2 x 1 m grid of points on the level z = 0, where the active work plane of a fresh start
    // ("ORIGIN", level through the cloud's origin) lies.
    std::vector<gui::SynthPoint> pts;
    for (int i = 0; i <= 100; ++i)
        for (int j = 0; j <= 50; ++j) pts.push_back({0.2 + i * 0.02, 0.2 + j * 0.02, 0.0, 40000, 40000, 40000});
    const long long count = (long long)pts.size();
    ASSERT_FALSE(gui::writeLasPoints(las, pts, 0.0, 0.0).empty());

    gui::Session s({las.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : std::string());
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000));

    ASSERT_TRUE(gui::showDockedPanel(s, "View VR"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Start VIRTUAL VR (no headset)", "", 2000));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Stop VR").type == Json::Object; }, 4000)) << s.program->err();

    ASSERT_TRUE(gui::showDockedPanel(s, "Beta tools"));
    ASSERT_TRUE(efgClick(s, "Edge Finder v1", "Beta tools"));
    long long projected = -1, preview = -1;
    // Step 2 projects every point of the slab; the count line shows them.
    ASSERT_TRUE(s.waitUntil([&] { return efgFind(s, "2  Project slab").type == Json::Object; }, 2000));
    ASSERT_TRUE(efgClick(s, "2  Project slab onto work plane", "Beta tools"));
    EXPECT_TRUE(s.waitUntil(
        [&] {
            efgCounts(s, projected, preview);
            return projected == count;
        },
        4000))
        << projected << " " << s.program->out();
    EXPECT_EQ(preview, 0);
    // Step 4 traces the outline; step 5 simplifies it to the rectangle's sides.
    ASSERT_TRUE(efgClick(s, "4  Trace edges (preview)", "Beta tools"));
    EXPECT_TRUE(s.waitUntil(
        [&] {
            efgCounts(s, projected, preview);
            return preview > 0;
        },
        4000))
        << s.program->out();
    ASSERT_TRUE(efgClick(s, "5  Simplify edges (preview)", "Beta tools"));
    EXPECT_TRUE(s.program->waitForLine("[edge] Edge Finder 5: ")) << s.program->out();
    EXPECT_TRUE(s.waitUntil(
        [&] {
            efgCounts(s, projected, preview);
            return preview >= 4 && preview < 40;
        },
        4000))
        << preview;
    // Unticking the tool clears the points and the preview.
    ASSERT_TRUE(efgClick(s, "Edge Finder v1", "Beta tools"));
    EXPECT_TRUE(s.waitUntil([&] { return efgFind(s, "Projected: ").type != Json::Object; }, 4000));
    EXPECT_EQ(s.close(), 0);
}

}  // namespace

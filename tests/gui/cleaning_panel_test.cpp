// The Point cloud edit panel on a running program: its cards in order, and noise detection on
// the synthetic ground sheet (the planted points are the answer) with a live re-detection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gui/ui_session.h"
#include "synth/ground_sheet.h"

namespace {

using nirpo_test::Json;

bool shown(gui::Session& s, const std::string& label, const std::string& window = "", int frames = 600) {
    return s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
}

// The count on the "Delete noise" button (-1 when it is not shown).
long long deleteNoiseCount(gui::Session& s) {
    const Json r = s.request(R"({"cmd":"list","q":"Delete noise (Del) ("})");
    const Json& items = r["items"];
    if (items.a.empty()) return -1;
    const std::string label = items[0]["label"].str();
    const size_t open = label.rfind('(');
    return open == std::string::npos ? -1 : std::atoll(label.c_str() + open + 1);
}

double itemY(const Json& item) {
    int x = 0, y = 0;
    gui::Session::centre(item, x, y);
    return y;
}

}  // namespace

TEST(CleaningPanel, CardsAndLiveNoiseDetection) {
    gui::TempDir files;
    const gui::fs::path sheet = files.path / "sheet.las";
    std::string error;
    ASSERT_TRUE(tolm::synthGroundSheet(sheet.string(), tolm::GroundSheetParams{}, nullptr, nullptr, &error)) << error;
    gui::Session s({sheet.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000)) << s.program->err();
    const char* panel = "Point cloud edit";
    if (!shown(s, "Noise removal", panel, 30)) ASSERT_TRUE(s.click(panel));
    ASSERT_TRUE(shown(s, "Noise removal", panel)) << "the panel's cards are not shown";

    // Cards in their order; the cards of tools that have not come are absent.
    const Json noise = s.find("Noise removal", panel), sub = s.find("Subsample", panel),
               merge = s.find("Merge clouds", panel);
    ASSERT_EQ(sub.type, Json::Object);
    ASSERT_EQ(merge.type, Json::Object);
    EXPECT_LT(itemY(noise), itemY(sub));
    EXPECT_LT(itemY(sub), itemY(merge));

    // Detect noise selects exactly the planted points.
    ASSERT_TRUE(s.click("Noise removal", panel));
    ASSERT_TRUE(shown(s, "Detect noise", panel));
    EXPECT_TRUE(s.find("Delete noise (Del) (0)", panel)["status"]["disabled"].boolean());
    ASSERT_TRUE(s.click("Detect noise", panel));
    ASSERT_TRUE(shown(s, "Delete noise (Del) (180)", panel, 2000)) << s.program->err();
    EXPECT_FALSE(s.find("Delete noise (Del) (180)", panel)["status"]["disabled"].boolean());

    // A new Above re-detects live on the same ground: only air points above 2 m stay.
    int x = 0, y = 0;
    ASSERT_TRUE(gui::Session::centre(s.find("##p_Above", panel), x, y));
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.clickAt(x, y));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(s.key("ctrl+a"));
    ASSERT_TRUE(s.type("2"));
    ASSERT_TRUE(s.key("Return"));
    // The count falls to the low points and the air points more than 2 m up.
    long long count = -1;
    ASSERT_TRUE(s.waitUntil(
        [&] {
            count = deleteNoiseCount(s);
            return count > 60 && count < 180;
        },
        2000))
        << count;

    EXPECT_EQ(s.close(), 0) << s.program->err();
}

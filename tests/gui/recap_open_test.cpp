// A ReCap project opened through the Open panel lands like any cloud.
#include <gtest/gtest.h>

#include "formats/recap_writer.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

bool rsOpen(gui::Session& s, const std::string& path, int open) {
    if (!gui::clickWhenShown(s, "Browse...", "Open") || !gui::focusField(s, "##fdname", gui::kFileDialog) ||
        !s.type(path) || !s.key("Return") || !gui::clickWhenShown(s, "Load", "Open"))
        return false;
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded" && c["open"].num() == open;
    });
    return cloud["open"].num() == open;
}

}  // namespace

TEST(RecapOpen, ProjectLandsThroughTheOpenPanel) {
    gui::TempDir files;
    std::vector<recap::WPt> pts;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) pts.push_back({i * 50, j * 50, (i * j) % 300, uint8_t(i * 6), 90, 200, 77, 2});
    gui::fs::create_directories(files.path / "site Support");
    std::string err, id;
    double mn[3], mx[3], c[3];
    ASSERT_TRUE(recap::writeRcsScan(files.path / "site Support" / "site.rcs", pts, 1, &err, id, mn, mx, c, {})) << err;
    ASSERT_TRUE(recap::writeRecapProject(files.path / "site.rcp", "site", pts.size(), id, c, mn, mx, &err)) << err;

    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(rsOpen(s, (files.path / "site.rcp").string(), 1)) << s.program->err();
    const Json cloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["points"].num(), 1600) << s.program->err();

    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// A ReCap project opened through the Open panel lands like any cloud, and Save Point Cloud...
// writes the loaded cloud as LAS.
#include <gtest/gtest.h>

#include "formats/recap_writer.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

// Drives the Open panel: types the path, loads, then waits until the last cloud is loaded and
// exactly open clouds are open. False as soon as one step of the dialog fails.
bool rsOpen(gui::Session& s, const std::string& path, int open) {
    if (!gui::clickWhenShown(s, "Browse...", "Open") || !gui::focusField(s, "##fdname", gui::kFileDialog) ||
        !s.type(path) || !s.key("Return") || !gui::clickWhenShown(s, "Load", "Open"))
        return false;
    // The condition acts as well as tests: a Build octree? question that comes up during the wait
    // is answered from inside it.
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded" && c["open"].num() == open;
    });
    return cloud["open"].num() == open;
}

// text goes into the JSON request as it stands, so it must hold no quote or backslash.
bool rsShows(gui::Session& s, const std::string& text) {
    return s.waitUntil(
        [&] {
            return s.request(R"({"cmd":"find","visible_only":true,"contains":true,"label":")" + text + R"("})")["found"]
                .boolean();
        },
        3000);
}

}  // namespace

TEST(RecapAndSave, ProjectOpensAndCloudSavesAsLas) {
    gui::TempDir files;
    std::vector<recap::WPt> pts;
    // 40 x 40 gives the 1600 points checked below; i * 6 ends at 234, so it fits uint8_t.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) pts.push_back({i * 50, j * 50, (i * j) % 300, uint8_t(i * 6), 90, 200, 77, 2});
    gui::fs::create_directories(files.path / "site Support");
    std::string err, id;
    double mn[3], mx[3], c[3];
    // The scan comes first: it fills id, c, mn and mx, which the project file is then written
    // from.
    ASSERT_TRUE(recap::writeRcsScan(files.path / "site Support" / "site.rcs", pts, 1, &err, id, mn, mx, c, {})) << err;
    ASSERT_TRUE(recap::writeRecapProject(files.path / "site.rcp", "site", pts.size(), id, c, mn, mx, &err)) << err;

    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(rsOpen(s, (files.path / "site.rcp").string(), 1)) << s.program->err();
    const Json cloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["points"].num(), 1600) << s.program->err();

    // The panel may be open in the layout already; the View menu toggles it.
    if (!s.waitUntil([&] { return s.find("Save Point Cloud...").type != Json::Null; }, 120)) {
        ASSERT_TRUE(s.click("View"));
        ASSERT_TRUE(gui::clickWhenShown(s, "Point cloud edit", ""));
    }
    ASSERT_TRUE(gui::clickWhenShown(s, "Save Point Cloud...", ""));
    ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
    // Selects whatever name the field already holds, so the typed path replaces it.
    ASSERT_TRUE(s.key("ctrl+a"));
    ASSERT_TRUE(s.type((files.path / "saved.las").string()));
    ASSERT_TRUE(s.key("Return"));
    EXPECT_TRUE(rsShows(s, "Cloud saved")) << s.program->err();
    ASSERT_TRUE(gui::fs::exists(files.path / "saved.las"));
    // An exact size, 227 + 41600 = 41827 bytes, so one point lost or doubled fails here.
    EXPECT_EQ(gui::fs::file_size(files.path / "saved.las"), 227u + 26u * 1600u);
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

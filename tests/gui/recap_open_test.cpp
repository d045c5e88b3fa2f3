// A ReCap project opened through the Open panel lands like any cloud; Save Point Cloud...
// writes it back as a ReCap project (asking before it replaces one), as a LAS and a LAZ; a located
// indexer that fails leaves the replaced project as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cloudstore/las_reader.h"
#include "formats/recap_writer.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

bool rsOpen(gui::Session& s, const std::string& path, int open) {
    if (!gui::clickWhenShown(s, "Browse...", "Open") || !gui::answerFileDialog(s, path, "Open") ||
        !gui::clickWhenShown(s, "Load", "Open"))
        return false;
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded" && c["open"].num() == open;
    });
    return cloud["open"].num() == open;
}

// Save Point Cloud... in the Point cloud edit panel, the path typed into the program's dialog.
// Return in the name field saves, as a click on Save does (clicked should the key be lost).
bool rsSave(gui::Session& s, const std::string& path) {
    return gui::clickInSight(s, "Save Point Cloud...", "Point cloud edit") && gui::answerFileDialog(s, path);
}

// The text an item reports under a label prefix (empty when there is none).
std::string rsReported(gui::Session& s, const std::string& prefix) {
    const Json r = s.request(std::string(R"({"cmd":"list","q":")") + prefix + R"("})");
    return r["items"].a.empty() ? std::string() : r["items"][0]["label"].str();
}

std::string rsBytes(const gui::fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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

    // Save Point Cloud... as a ReCap project (the built-in writer: no indexer on Linux) and as
    // a LAS; onto the written project it asks first, and Cancel keeps it as it is.
    ASSERT_TRUE(gui::showDockedPanel(s, "Point cloud edit"));
    const gui::fs::path out = files.path / "edited.rcp";
    ASSERT_TRUE(rsSave(s, out.string()));
    EXPECT_TRUE(s.waitUntil([&] { return gui::fs::exists(out); }, 20000))
        << rsReported(s, "ReCap") << (s.program->drain(), s.program->err());
    EXPECT_TRUE(gui::fs::is_directory(files.path / "edited Support"));
    // A folder that is not there is asked about first; the answer saves into it.
    const gui::fs::path las = files.path / "new folder" / "saved.las";
    ASSERT_TRUE(rsSave(s, las.string()));
    ASSERT_TRUE(gui::clickWhenShown(s, "Create and save##savemkdir", "Create the folder?##savemkdir"))
        << s.program->err();
    // The saved LAS becomes the cloud the project references: "Cloud saved" says so, OK closes it.
    ASSERT_TRUE(gui::clickWhenShown(s, "OK", "Cloud saved")) << s.program->err();
    EXPECT_TRUE(s.waitUntil([&] { return s.find("OK", "Cloud saved").type == Json::Null; }, 600));
    EXPECT_TRUE(gui::fs::exists(las));
    // Saved again, as LAZ by its typed name: the saved cloud's records, compressed, every point
    // with its class; no doubled extension.
    const gui::fs::path laz = files.path / "saved.laz";
    ASSERT_TRUE(rsSave(s, laz.string()));
    ASSERT_TRUE(gui::clickWhenShown(s, "OK", "Cloud saved")) << s.program->err();
    EXPECT_TRUE(s.waitUntil([&] { return s.find("OK", "Cloud saved").type == Json::Null; }, 600));
    EXPECT_FALSE(gui::fs::exists(files.path / "saved.laz.las"));
    {
        tolm::LasReader r;
        std::string why;
        ASSERT_TRUE(r.open(laz.string(), &why)) << why;
        EXPECT_TRUE(r.compressed);
        std::vector<tolm::LasRawPoint> got(2000);
        ASSERT_EQ(r.readRawBatch(got.data(), 2000), 1600u) << r.lastError;
        for (size_t i = 0; i < 1600; ++i) ASSERT_EQ(got[i].classification & 31, 2) << i;
    }
    const auto written = gui::fs::last_write_time(out);
    ASSERT_TRUE(rsSave(s, out.string()));
    ASSERT_TRUE(gui::clickWhenShown(s, "Cancel", "Replace ReCap project?")) << s.program->err();
    EXPECT_TRUE(s.waitUntil([&] { return s.find("Cancel", "Replace ReCap project?").type == Json::Null; }, 600));
    EXPECT_EQ(gui::fs::last_write_time(out), written);

    // With an indexer located that fails, the replaced project comes back as it was.
    const gui::fs::path decap = files.path / "bin" / "failing-decap";
    gui::fs::create_directories(decap.parent_path());
    std::ofstream(decap) << "#!/bin/sh\necho \"no licence for $2\" >&2\nexit 3\n";
    gui::fs::permissions(decap, gui::fs::perms::owner_all);
    const std::string before = rsBytes(out);
    ASSERT_TRUE(gui::clickInSight(s, "Locate decap.exe...", "Point cloud edit"));
    ASSERT_TRUE(gui::answerFileDialog(s, decap.string(), "Open"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("Locate decap.exe...", "Point cloud edit").type == Json::Null; }, 600));
    ASSERT_TRUE(rsSave(s, out.string()));
    ASSERT_TRUE(gui::clickWhenShown(s, "Export", "ReCap writer")) << s.program->err();
    ASSERT_TRUE(gui::clickWhenShown(s, "Replace", "Replace ReCap project?")) << s.program->err();
    ASSERT_TRUE(s.waitUntil([&] { return rsReported(s, "ReCap export failed").size() > 0; }, 20000))
        << rsReported(s, "ReCap") << (s.program->drain(), s.program->err());
    const std::string failed = rsReported(s, "ReCap export failed");
    EXPECT_NE(failed.find("no licence for edited"), std::string::npos) << failed;
    EXPECT_NE(failed.find("The previous project was restored."), std::string::npos) << failed;
    EXPECT_EQ(rsBytes(out), before);
    EXPECT_TRUE(gui::fs::is_directory(files.path / "edited Support"));

    // The written project opens again: one point per occupied 2 mm cell, here every point.
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
    ASSERT_TRUE(rsOpen(s, out.string(), 2)) << s.program->err();
    const Json again = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(again["points"].num(), 1600) << s.program->err();
    ASSERT_TRUE(rsOpen(s, laz.string(), 2)) << s.program->err();  // the project's own cloud, reloaded
    const Json lazCloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(lazCloud["points"].num(), 1600) << s.program->err();

    EXPECT_EQ(s.close(), 0) << s.program->err();
}

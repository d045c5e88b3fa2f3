// The Scan grid panel driving the running program: E57 clouds read in turn and shown, its
// buttons and lines in reach in the narrow floating panel, the Show modes, a LAS with no E57
// behind it, and a failed read that says why.
#include <gtest/gtest.h>

#include <fstream>

#include "formats/scan_grid_rooms.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

// An item whose label holds the text (the panel's lines carry their numbers).
bool sgShows(gui::Session& s, const std::string& text) {
    const Json r = s.request(R"({"cmd":"find","visible_only":true,"contains":true,"label":")" + text + R"("})");
    return r["found"].boolean();
}

// The item whose label holds the text lies across the panel no further than its visible part.
bool sgInReach(gui::Session& s, const std::string& text) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"window":"Scan grid","label":")" + text + R"("})";
    const Json item = s.request(req)["item"];
    const Json w = gui::Session::windowNamed(s.windows(), "Scan grid");
    if (item.type != Json::Object || w.type != Json::Object) return false;
    const double left = w["clip"][0].num(), right = left + w["clip"][2].num();
    return item["rect"][0].num() >= left - 1.0 && item["rect"][0].num() + item["rect"][2].num() <= right + 1.0;
}

bool sgWaitShown(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitUntil([&] { return sgShows(s, text); }, frames);
}

// Opens a file through the Open panel, answering the octree question, until it has landed. A
// cloud landing far from the open ones asks about a global shift: its coordinates are kept.
bool sgOpen(gui::Session& s, const std::string& path, int open) {
    if (s.find("Keep coordinates", "Global shift##cloudshift").type != Json::Null &&
        !gui::clickInSight(s, "Keep coordinates", "Global shift##cloudshift"))
        return false;
    if (!gui::clickWhenShown(s, "Browse...", "Open") || !gui::answerFileDialog(s, path, "Open") ||
        !gui::clickWhenShown(s, "Load", "Open"))
        return false;
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded" && c["open"].num() == open;
    });
    if (cloud["open"].num() != open) return false;
    // The far-landing question opens once the cloud has landed (and the next open answers one
    // that comes later).
    if (s.find("Keep coordinates", "Global shift##cloudshift").type != Json::Null)
        return gui::clickInSight(s, "Keep coordinates", "Global shift##cloudshift") &&
               s.waitUntil([&] { return s.find("Keep coordinates", "Global shift##cloudshift").type == Json::Null; }, 600);
    return true;
}

void sgWriteRoom(const gui::fs::path& p, bool transposed, bool withGrid) {
    const std::vector<e57test::RoomCell> room = e57test::roomRaster(41, 120);
    e57test::File f = e57test::roomE57(room, 41, 120, transposed);
    if (!withGrid) {
        f.scans[0].fields.resize(3);
        f.scans[0].hasBounds = false;
    }
    const std::string bytes = e57test::buildE57(f).bytes;
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

TEST(ScanGridPanel, ReadShownAndExplained) {
    gui::TempDir files;
    sgWriteRoom(files.path / "room.e57", false, true);
    sgWriteRoom(files.path / "turned.e57", true, true);
    sgWriteRoom(files.path / "plain.e57", false, false);
    ASSERT_FALSE(gui::writeSyntheticLas(files.path / "site.las", 30, 512000.0, 6200000.0).empty());
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Scan grid", ""));
    ASSERT_TRUE(sgWaitShown(s, "Open a cloud (or click one)"));

    // A gridded E57 opened with the panel open is read without a press and drawn.
    ASSERT_TRUE(sgOpen(s, (files.path / "room.e57").string(), 1)) << s.program->err();
    ASSERT_TRUE(sgWaitShown(s, "Grid 120 x 41")) << s.program->err();
    EXPECT_TRUE(sgShows(s, "4920 points on 4920 cells (100% of the grid)"));
    // The floating panel is narrow on this screen: every button and line stays inside it.
    for (const char* item : {"Range", "Intensity", "Colour", "Normal", "Coverage", "Fit", "1:1", "2:1", "Refresh",
                             "(azimuth x elevation cells;", "4920 points on 4920 cells"})
        EXPECT_TRUE(sgInReach(s, item)) << item << " is cut off by the panel's edge";
    EXPECT_TRUE(sgShows(s, "scan grid image"));
    EXPECT_TRUE(gui::fs::exists(files.path / "room.e57.octree" / "grid.txt"));
    // Range mode names its range; Coverage does not, and back again.
    EXPECT_TRUE(sgWaitShown(s, "(dark blue"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Coverage", "Scan grid"));
    EXPECT_TRUE(s.waitUntil([&] { return !sgShows(s, "(dark blue"); }, 600));
    EXPECT_TRUE(sgShows(s, "scan grid image"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Range", "Scan grid"));
    EXPECT_TRUE(sgWaitShown(s, "(dark blue"));

    // The same room stored with rows and columns exchanged: read in its turn.
    ASSERT_TRUE(sgOpen(s, (files.path / "turned.e57").string(), 2)) << s.program->err();
    ASSERT_TRUE(sgWaitShown(s, "the rows along the azimuth")) << s.program->err();
    EXPECT_TRUE(sgShows(s, "Grid 120 x 41"));

    // A LAS with no E57 behind it: no grid and no button.
    ASSERT_TRUE(sgOpen(s, (files.path / "site.las").string(), 3)) << s.program->err();
    ASSERT_TRUE(sgWaitShown(s, "This cloud has no scan grid.")) << s.program->err();
    EXPECT_EQ(s.find("Read the scan grid##sgread", "Scan grid").type, Json::Null);

    // An E57 without a grid: the queue's read fails quietly, a pressed one says why.
    ASSERT_TRUE(sgOpen(s, (files.path / "plain.e57").string(), 4)) << s.program->err();
    ASSERT_TRUE(gui::clickWhenShown(s, "Read the scan grid##sgread", "Scan grid", 3000)) << s.program->err();
    EXPECT_TRUE(sgWaitShown(s, "Scan grid: this E57 has no scan grid")) << s.program->err();
    EXPECT_FALSE(sgShows(s, "has not been read for this cloud yet"));
    EXPECT_FALSE(gui::fs::exists(files.path / "plain.e57.octree" / "grid.bin"));
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

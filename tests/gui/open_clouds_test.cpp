#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>

#include "gui/synthetic_las.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

// The program's "[cloud] <path> landed: N points, frame origin X Y Z, K open" lines.
struct Landing {
    std::string path;
    long points;
    std::string origin;
};
std::vector<Landing> landings(const std::string& err) {
    std::vector<Landing> out;
    static const std::regex line(
        R"(\[cloud\] (.*) landed: (\d+) points, frame origin ([-0-9. ]+), \d+ open)");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        out.push_back({(*it)[1].str(), std::stol((*it)[2].str()), (*it)[3].str()});
    return out;
}

}  // namespace

// A cloud named on the command line gets its octree folder, loads, and is reported open.
TEST(OpenClouds, CommandLineCloudBuildsAndLoads) {
    gui::TempDir files;
    const std::string las = gui::writeSyntheticLas(files.path / "cloud.las", 60, 512000.0, 6200000.0);
    ASSERT_FALSE(las.empty());
    gui::Session s({las});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    const Json cloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["state"].str(), "loaded") << s.program->err();
    EXPECT_EQ(cloud["open"].num(), 1);
    s.program->drain();
    const std::vector<Landing> landed = landings(s.program->err());
    ASSERT_EQ(landed.size(), 1u) << s.program->err();
    EXPECT_EQ(cloud["points"].num(), static_cast<double>(landed[0].points));
    EXPECT_EQ(landed[0].points, 3600);
    EXPECT_TRUE(gui::fs::exists(files.path / "cloud.octree" / "metadata.json"));
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// Three files picked together in the Open panel's own dialog (Ctrl+click) go through the open
// job and the folder question and land as three clouds in one frame origin; a broken PLY picked
// with them is refused and marked in the Open panel's list with its reason.
TEST(OpenClouds, ThreeFilesThroughTheOpenPanel) {
    gui::TempDir files;
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(gui::writeSyntheticLas(files.path / ("scan" + std::to_string(i) + ".las"), 40,
                                       512000.0 + 30 * i, 6200000.0 + 7 * i)
                         .empty());
    gui::fs::copy_file(gui::fs::path(NIRPO_TESTDATA_DIR) / "ply/pdal_unsized_dims.ply", files.path / "broken.ply");
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
    ASSERT_TRUE(gui::focusField(s, "##fdname", gui::kFileDialog));
    ASSERT_TRUE(s.type(files.path.string()));
    ASSERT_TRUE(s.key("Return"));
    ASSERT_TRUE(gui::clickWhenShown(s, "scan0.las", gui::kFileDialog));
    ASSERT_TRUE(s.hold("ctrl", true));
    ASSERT_TRUE(s.click("scan1.las", gui::kFileDialog));
    ASSERT_TRUE(s.click("scan2.las", gui::kFileDialog));
    ASSERT_TRUE(s.click("broken.ply", gui::kFileDialog));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(s.click("Open", gui::kFileDialog));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load as they are##folderask", "")) << s.program->err();
    const Json cloud =
        gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 3; });
    EXPECT_EQ(cloud["open"].num(), 3) << s.program->err();
    s.program->drain();
    const std::vector<Landing> landed = landings(s.program->err());
    ASSERT_EQ(landed.size(), 3u) << s.program->err();
    std::set<std::string> paths, origins;
    for (const Landing& l : landed) {
        paths.insert(l.path);
        origins.insert(l.origin);
        EXPECT_EQ(l.points, 1600);
    }
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(origins.size(), 1u) << "every cloud in the first cloud's frame origin";
    const std::string refused = "broken.ply: the PLY vertex element has no x/y/z properties";
    EXPECT_TRUE(s.waitUntil([&] { return s.find(refused, "Open").type == Json::Object; }))
        << "the Open panel's list does not mark the refused file";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// One file typed into the dialog's name field opens on its own, after the "Build octree?"
// question; a file whose header shows it broken fails at once, named, without the question.
TEST(OpenClouds, OneFileAsksBeforeItsOctreeIsBuilt) {
    gui::TempDir files;
    const std::string las = gui::writeSyntheticLas(files.path / "single.las", 50, 400000.0, 5000000.0);
    ASSERT_FALSE(las.empty());
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
    ASSERT_TRUE(gui::answerFileDialog(s, las, "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    EXPECT_TRUE(s.waitFor(
        [&] { return s.find("It will be built next to the file:", "Build octree?").type == Json::Object; }))
        << "the question does not say where it builds";
    ASSERT_TRUE(gui::clickWhenShown(s, "Build octree", "Build octree?")) << s.program->err();
    const Json cloud = gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded"; });
    EXPECT_EQ(cloud["open"].num(), 1) << s.program->err();
    EXPECT_EQ(cloud["points"].num(), 2500);
    EXPECT_TRUE(gui::fs::exists(files.path / "single.octree" / "metadata.json"));
    const std::string broken = (files.path / "broken.laz").string();
    std::ofstream(broken) << "LASF and nothing else";
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open"));
    ASSERT_TRUE(gui::answerFileDialog(s, broken, "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    EXPECT_TRUE(s.waitUntil(
        [&] { return s.program->err().find("[cloud] " + broken + ": file too small") != std::string::npos; }, 600))
        << s.program->err();
    EXPECT_EQ(s.find("Build octree", "Build octree?").type, Json::Null);
    EXPECT_FALSE(gui::fs::exists(files.path / "broken.octree"));
    // The next start's dialogs open in the folder the file was picked from.
    EXPECT_EQ(gui::readText(s.dir.path / "nirpo_open_folder.txt"), files.path.string() + "\n");
    ASSERT_TRUE(s.restart()) << s.program->err();
    ASSERT_TRUE(clickWhenShown(s, "Open a cloud...", "Spectator 3D"));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("single.las", gui::kFileDialog).type == Json::Object; }))
        << "the dialog did not start in the folder used last";
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

// A file that is not a cloud and a truncated LAS each end with a clear message; the program
// stays up and closes cleanly.
TEST(OpenClouds, BadFilesFailClearlyAndTheProgramStaysUp) {
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"notes.pdf", "%PDF-1.4 not a cloud", "Unsupported file. Pick a metadata.json, .las, .laz"},
        {"cut.las", "", "Conversion failed: "},
    };
    for (const auto& c : cases) {
        gui::TempDir files;
        const gui::fs::path file = files.path / c.name;
        if (!c.bytes.empty()) {
            std::ofstream(file) << c.bytes;
        } else {
            ASSERT_FALSE(gui::writeSyntheticLas(file, 30, 1000.0, 2000.0).empty());
            gui::fs::resize_file(file, gui::fs::file_size(file) / 2);
        }
        gui::Session s({file.string()});
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
        const std::string prefix = "[cloud] " + file.string() + ": ";
        s.waitUntil([&] { return s.program->err().find(prefix) != std::string::npos; }, 2000);
        EXPECT_NE(s.program->err().find(prefix + c.message), std::string::npos) << s.program->err();
        const Json cloud = s.windows()["cloud"];
        EXPECT_EQ(cloud["state"].str(), "none") << c.name;
        EXPECT_EQ(cloud["open"].num(), 0);
        EXPECT_GE(s.frame(), 0) << "the program still answers";
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
}

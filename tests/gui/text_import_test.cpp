// A text cloud opened through the Open panel stops at the import dialog: the guessed roles are
// shown and Import converts and loads; Escape leaves nothing written beside the file.
#include <gtest/gtest.h>

#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

const gui::fs::path kText = gui::fs::path(NIRPO_TESTDATA_DIR) / "text";

bool shownWithText(gui::Session& s, const std::string& text) {
    return s.waitUntil([&] { return s.find(text).type != Json::Null; }, 2000);
}

bool pickInOpenPanel(gui::Session& s, const std::string& path) {
    return gui::clickWhenShown(s, "Browse...", "Open") && gui::focusField(s, "##fdname", gui::kFileDialog) &&
           s.type(path) && s.key("Return") && gui::clickWhenShown(s, "Load", "Open");
}

}  // namespace

// Both files in one program: Import of the good one, then Escape on the bad one.
TEST(TextImport, ImportLoadsAndEscapeWritesNothing) {
    gui::TempDir files;
    const gui::fs::path xyz = files.path / "simple.xyz";
    const gui::fs::path bad = files.path / "bad" / "badheader.txt";
    gui::fs::create_directories(bad.parent_path());
    gui::fs::copy_file(kText / "open3d_simple.xyz", xyz);
    gui::fs::copy_file(kText / "pdal_badheader.txt", bad);
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(pickInOpenPanel(s, xyz.string()));
    ASSERT_TRUE(shownWithText(s, "Ready: X, Y and Z assigned.")) << s.program->err();
    ASSERT_TRUE(gui::clickWhenShown(s, "Import##ascii", "")) << s.program->err();
    // A cloud without an octree may be asked about first.
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree", "Build octree?").type != Json::Null) s.click("Build octree", "Build octree?");
        return c["state"].str() == "loaded";
    });
    EXPECT_EQ(cloud["state"].str(), "loaded") << s.program->err();
    EXPECT_EQ(cloud["points"].num(), 4);
    bool specWritten = false;
    for (const auto& e : gui::fs::recursive_directory_iterator(files.path))
        specWritten = specWritten || e.path().filename() == "simple.xyz.ascii.spec";
    EXPECT_TRUE(specWritten);

    // Its header says X, Y, X; the guess reads the values instead. Escape closes the dialog
    // with nothing converted or written beside the file.
    ASSERT_TRUE(pickInOpenPanel(s, bad.string()));
    ASSERT_TRUE(shownWithText(s, "Ready: X, Y and Z assigned.")) << s.program->err();
    ASSERT_TRUE(s.key("Escape"));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("Import##ascii").type == Json::Null; }, 2000));
    for (const auto& e : gui::fs::directory_iterator(bad.parent_path()))
        EXPECT_EQ(e.path().filename(), "badheader.txt") << "written beside the file: " << e.path();
    EXPECT_EQ(s.close(), 0) << s.program->err();
}

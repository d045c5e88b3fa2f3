/*
 * Covers the logic around the native file dialogs without opening one: the spec of each dialog,
 * filter matching, and what happens to the name a user chose. resolveSaveChoice is the centre: it
 * settles the final path from the typed name and the filter, then lists the files already on disk
 * that the save would replace, and overwriteQuestion turns such a list into the prompt. Filter
 * numbers passed to it start at 1, while the filters vector starts at 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange/file_dialogs.h"
#include "exchange_test_util.h"

using namespace tolm;
using namespace exchange_test;

TEST(FileDialogs, SpecsOfTheDialogs) {
    FileDialogSpec mesh = saveDialogSpec(SaveDialog::mesh);
    EXPECT_EQ(mesh.title, "Export 3D surfaces as a mesh");
    ASSERT_EQ(mesh.filters.size(), 5u);
    // Index 3 here is filter number 4 in the extension test below, the one that yields .glb.
    EXPECT_EQ(mesh.filters[3].patterns, "*.glb");
    EXPECT_EQ(mesh.defaultExtension, "obj");
    EXPECT_TRUE(mesh.overwritePrompt);
    EXPECT_FALSE(saveDialogSpec(SaveDialog::cloudFile).overwritePrompt);
    FileDialogSpec all = openDialogSpec(OpenDialog::files);
    EXPECT_EQ(all.kind, FileDialogKind::openMany);
    EXPECT_EQ(all.filters[0].description, "Everything NIRPO can open");
    EXPECT_EQ(saveDialogSpec(SaveDialog::bigTiff).filters[0].patterns, "*.tif;*.tiff");
    // The registration report is one CSV under its own title, not the quantity report's pair.
    FileDialogSpec reg = saveDialogSpec(SaveDialog::regReport);
    EXPECT_EQ(reg.title, "Save registration report");
    EXPECT_EQ(reg.filters[0].patterns, "*.csv");
    EXPECT_EQ(reg.defaultExtension, "csv");
    EXPECT_EQ(filesWrittenBy(SaveDialog::regReport, "/x/registration.csv", {}), std::vector<std::string>{"/x/registration.csv"});
    EXPECT_EQ(openDialogSpec(OpenDialog::cloudFile).filters.size(), 9u);
}

TEST(FileDialogs, FilterMatching) {
    // Patterns are separated by semicolons and compared without regard to case on either side. A
    // pattern must cover the whole name, so scan.las.bak fails, and one without wildcards accepts
    // just that name.
    FileFilter clouds{"c", "metadata.json;*.las;*.LAZ"};
    EXPECT_TRUE(fileMatchesFilter("scan.LAS", clouds));
    EXPECT_TRUE(fileMatchesFilter("scan.laz", clouds));
    EXPECT_TRUE(fileMatchesFilter("Metadata.JSON", clouds));
    EXPECT_FALSE(fileMatchesFilter("scan.las.bak", clouds));
    EXPECT_FALSE(fileMatchesFilter("other.json", clouds));
    // The pattern *.* stands for all files, including names without a dot.
    EXPECT_TRUE(fileMatchesFilter("README", FileFilter{"all", "*.*"}));
    EXPECT_TRUE(fileMatchesFilter("a1.txt", FileFilter{"q", "a?.txt"}));
}

TEST(FileDialogs, MeshExtensionFollowsTheFilter) {
    // Filters 1 to 4 mean obj, stl, ply and glb. A typed .obj, the default extension, gives way to
    // the filter: site.obj with filter 2 becomes site.stl. Another mesh extension is kept, so
    // site.ply stays under filter 1. Filter 5 changes no extension but still adds .obj when there
    // is none.
    struct Case {
        const char* typed;
        uint32_t filter;
        const char* result;
    } cases[] = {
        {"/p/site.obj", 2, "/p/site.stl"},     {"/p/site.obj", 4, "/p/site.glb"},
        {"/p/site.OBJ", 3, "/p/site.ply"},     {"/p/site.obj", 1, "/p/site.obj"},
        {"/p/site.obj", 5, "/p/site.obj"},     {"/p/site.ply", 1, "/p/site.ply"},
        {"/p.obj/site", 1, "/p.obj/site.obj"}, {"/p/site", 2, "/p/site.stl"},
        {"/p.obj/site", 5, "/p.obj/site.obj"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveSaveChoice(SaveDialog::mesh, c.typed, c.filter).path, c.result) << c.typed;
    EXPECT_EQ(meshDialogPath("/p.obj/site", 2), "/p.obj/site");  // the dot of a folder is no extension
}

TEST(FileDialogs, CloudSaveKindAndExtension) {
    // Starts at a value that is neither 0 nor 1, so the first case shows that the call really
    // writes the flag.
    uint32_t recap = 7;
    // A typed extension beats the filter: scan.LAS under filter 3 stays a LAS file with recap 0,
    // and scan.rcp under filter 2 still gives recap 1. The filter decides only when there is no
    // extension.
    struct Case {
        const char* typed;
        uint32_t filter;
        const char* path;
        uint32_t recap;
    } cases[] = {
        {"scan", 3, "scan.rcp", 1},     {"scan.LAS", 3, "scan.LAS", 0}, {"scan", 1, "scan.las", 0},
        {"scan", 2, "scan.laz", 0},     {"scan.laz", 1, "scan.laz", 0}, {"scan.LAZ", 3, "scan.LAZ", 0},
        {"scan.rcp", 2, "scan.rcp", 1}, {"scan.las", 2, "scan.las", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cloudDialogPath(c.typed, c.filter, &recap), c.path) << c.typed << " " << c.filter;
        EXPECT_EQ(recap, c.recap) << c.typed;
    }
}

TEST(FileDialogs, OverwriteQuestionCoversTheFinalFileAndItsCompanions) {
    TempDir dir;
    writeAll(dir.file("site.stl"), "x");
    writeAll(dir.file("site.mtl"), "x");
    writeAll(dir.file("ortho.pgw"), "x");
    writeAll(dir.file("q.csv"), "x");
    writeAll(dir.file("scan.rcp"), "x");
    writeAll(dir.file("scan.las"), "x");
    // The user kept site.obj and picked STL: the question is about site.stl, which will be written.
    SaveChoice stl = resolveSaveChoice(SaveDialog::mesh, dir.file("site.obj"), 2);
    // site.mtl exists too, but it is not listed because an STL save does not write it.
    EXPECT_EQ(stl.existing, std::vector<std::string>{dir.file("site.stl")});
    // An OBJ beside an existing material library asks about the library.
    SaveChoice obj =
        resolveSaveChoice(SaveDialog::mesh, dir.file("site.obj"), 1, SaveCompanions{true, false});
    // The first companion flag announces the material library. site.obj itself does not exist, so
    // the library is the only entry.
    EXPECT_EQ(obj.existing, std::vector<std::string>{dir.file("site.mtl")});
    SaveChoice png = resolveSaveChoice(SaveDialog::png, dir.file("ortho"), 1, SaveCompanions{false, true});
    EXPECT_EQ(png.path, dir.file("ortho.png"));
    // The second flag announces the world file, whose name is derived from the final ortho.png,
    // not from the typed name.
    EXPECT_EQ(png.existing, std::vector<std::string>{dir.file("ortho.pgw")});
    // The quantity report also writes a CSV beside the chosen file, so q.csv is reported although
    // q.txt was typed.
    EXPECT_EQ(resolveSaveChoice(SaveDialog::report, dir.file("q.txt"), 1).existing,
              std::vector<std::string>{dir.file("q.csv")});
    SaveChoice rcp = resolveSaveChoice(SaveDialog::cloudFile, dir.file("scan"), 3);
    EXPECT_EQ(rcp.recap, 1u);
    EXPECT_TRUE(rcp.existing.empty());  // a ReCap target never asks
    EXPECT_EQ(resolveSaveChoice(SaveDialog::cloudFile, dir.file("scan"), 1).existing.size(), 1u);
    EXPECT_EQ(overwriteQuestion({"/a/b.las"}), "\"/a/b.las\" already exists.\nDo you want to replace it?");
    EXPECT_EQ(overwriteQuestion({"/a.obj", "/a.mtl"}),
              "These files already exist:\n\"/a.obj\"\n\"/a.mtl\"\nDo you want to replace them?");
    EXPECT_EQ(overwriteQuestion({}), "");
    EXPECT_TRUE(resolveSaveChoice(SaveDialog::dxf, "", 1).path.empty());  // cancelled
    // An overlong path is treated like a cancelled dialog: the caller gets an empty path.
    EXPECT_TRUE(resolveSaveChoice(SaveDialog::dxf, std::string(5000, 'a'), 1).path.empty());
}

TEST(FileDialogs, DesktopFolder) {
    // Copied into a string before the environment changes, since setenv may invalidate the pointer
    // from getenv. HOME is process-wide and is put back at the end for later tests.
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_DESKTOP_DIR", "/x/Schreibtisch", 1);
    EXPECT_EQ(desktopFolder(), "/x/Schreibtisch");
    ::unsetenv("XDG_DESKTOP_DIR");
    ::setenv("HOME", "/home/u", 1);
    // Without the variable the folder falls back to Desktop under HOME.
    EXPECT_EQ(desktopFolder(), "/home/u/Desktop");
    ::setenv("HOME", saved.c_str(), 1);
}

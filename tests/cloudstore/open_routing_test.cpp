/*
 * Checks how a path or a pick is turned into a decision: which list it joins, whether it needs a
 * build, where that build goes and what the user is told. The first tests use names and figures
 * alone, and the later ones build real octrees in temporary folders. The place of a build is first
 * proposed by a question, then noted for the source folder, and from then on every lookup for that
 * folder's files follows the note. Tests that change the working directory or the environment put
 * back what they saved, since both belong to the whole process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/open_routing.h"
#include "common/derived_place.h"
#include "common/text.h"
#include "formats/ascii_convert.h"
#include "formats/ascii_guess.h"
#include "test_util.h"

using namespace tolm;

TEST(OpenRouting, PickedFilesGoToTheirLists) {
    // Upper and lower case make no difference. A .json is a project unless the whole file name is
    // metadata.json, so MetaData.JSON is a cloud opened directly while old.json is a project.
    const struct {
        const char* name;
        OpenListKind kind;
    } cases[] = {
        {"site.dxf", OpenListKind::drawing},       {"MetaData.JSON", OpenListKind::directCloud},
        {"job.nirpo", OpenListKind::project},      {"old.json", OpenListKind::project},
        {"cloud.LAZ", OpenListKind::jobCloud},     {"scan.e57", OpenListKind::jobCloud},
        {"mesh.ply", OpenListKind::jobCloud},      {"c.pts", OpenListKind::jobCloud},
        {"c.ptx", OpenListKind::jobCloud},         {"p.rcp", OpenListKind::directCloud},
        {"s.RCS", OpenListKind::directCloud},      {"pts.xyz", OpenListKind::directCloud},
        {"notes.txt", OpenListKind::directCloud},  {"report.pdf", OpenListKind::unopenable},
        {"noextension", OpenListKind::unopenable},
    };
    for (const auto& c : cases) EXPECT_EQ(openListKind(c.name), c.kind) << c.name;

    std::vector<PickedFile> rows;
    for (const char* p : {"/a/one.e57", "/a/metadata.json", "/a/x.pdf", "/a/two.las", "/a/d.dxf", "/a/e.dxf"})
        rows.push_back(pickedFileFor(p));
    // Each list keeps the order of the picks. The .pdf appears in no list and is only counted.
    const SortedOpenList s = sortOpenList(rows);
    EXPECT_EQ(s.jobClouds, (std::vector<std::string>{"/a/one.e57", "/a/two.las"}));
    EXPECT_EQ(s.directClouds, (std::vector<std::string>{"/a/metadata.json"}));
    EXPECT_EQ(s.drawings, (std::vector<std::string>{"/a/d.dxf", "/a/e.dxf"}));
    EXPECT_TRUE(s.projects.empty());
    EXPECT_EQ(s.unopenable, 1);
}

TEST(OpenRouting, PickedRowHasNameLabelAndSize) {
    cstest::TempDir tmp;
    // The content is no LAS at all: label and size come from the name and the byte count. 3 *
    // 1048576 bytes make exactly 3.0.
    cstest::writeBytes(tmp.file("Scan.LAS"), std::string(3 * 1048576, 'x'));
    const PickedFile f = pickedFileFor(tmp.file("Scan.LAS"));
    EXPECT_EQ(f.name, "Scan.LAS");
    EXPECT_STREQ(f.typeLabel, "point cloud (LAS)");
    EXPECT_DOUBLE_EQ(f.sizeMb, 3.0);
    // A size of -1 marks a file that is not there, which keeps it apart from an empty one.
    // pickedSizeText then shows nothing.
    EXPECT_DOUBLE_EQ(pickedFileFor(tmp.file("gone.e57")).sizeMb, -1.0);
    // Small files read in KB, not as "0.0 MB".
    const struct {
        // Below 1 MB the figure is in whole KB with a floor of 1: 0.9 * 1024 = 921.6 gives 922 KB,
        // while 300 bytes still read as 1 KB. From 1024 MB on it changes to GB, so 2560 gives 2.50
        // GB.
        double mb;
        const char* text;
    } sizes[] = {{-1.0, ""},       {0.0, "1 KB"},        {300.0 / 1048576.0, "1 KB"}, {0.0312, "32 KB"},
                 {0.9, "922 KB"},  {1.0, "1.0 MB"},      {3.26, "3.3 MB"},            {1023.9, "1023.9 MB"},
                 {2560.0, "2.50 GB"}};
    for (const auto& c : sizes) EXPECT_EQ(pickedSizeText(c.mb), c.text) << c.mb;
}

// A name given relative to the folder the program runs in is kept absolute, so a project saved
// later into another folder still finds the file.
TEST(OpenRouting, PickedPathsAreAbsolute) {
    cstest::TempDir tmp;
    cstest::writeBytes(tmp.file("scan_042.las"), "x");
    // The working directory belongs to the whole process. It is put back before the first check,
    // so a failure here cannot disturb later tests.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(tmp.file(""));
    const PickedFile f = pickedFileFor("scan_042.las");
    // No folder "sub" exists, so the path has to be tidied as text, without asking the disk for
    // each part.
    const PickedFile up = pickedFileFor("./sub/../scan_042.las");
    std::filesystem::current_path(before);
    EXPECT_EQ(f.path, tmp.file("scan_042.las"));
    EXPECT_EQ(up.path, tmp.file("scan_042.las"));
    EXPECT_EQ(pickedFileFor("/a/b.las").path, "/a/b.las");
    EXPECT_EQ(notFoundReason("/gone/b.las"), "not found: /gone/b.las");
}

// One file named on the command line opens the way the Open panel opens its kind.
TEST(OpenRouting, CommandLineRoutes) {
    // A project or a cloud goes straight to its route only when it is the sole argument; two
    // clouds go to the pick list. A single drawing or .xyz goes there as well. A .pdf takes the
    // cloud route, although openListKind calls it unopenable.
    const struct {
        std::vector<std::string> files;
        CommandLineRoute route;
    } cases[] = {
        {{}, CommandLineRoute::none},
        {{"/a/job.nirpo"}, CommandLineRoute::project},
        {{"/a/old.json"}, CommandLineRoute::project},
        {{"/a/s.octree/metadata.json"}, CommandLineRoute::cloud},
        {{"/a/s.octree"}, CommandLineRoute::cloud},
        {{"/a/s.LAS"}, CommandLineRoute::cloud},
        {{"/a/s.e57"}, CommandLineRoute::cloud},
        {{"/a/s.ply"}, CommandLineRoute::cloud},
        {{"/a/s.ptx"}, CommandLineRoute::cloud},
        {{"/a/s.rcp"}, CommandLineRoute::cloud},
        {{"/a/plan.DXF"}, CommandLineRoute::pick},
        {{"/a/points.xyz"}, CommandLineRoute::pick},
        {{"/a/notes.pdf"}, CommandLineRoute::cloud},
        {{"/a/a.las", "/a/b.las"}, CommandLineRoute::pick},
    };
    // front() must not be called on an empty list, and the first case has one, hence the test in
    // the message.
    for (const auto& c : cases)
        EXPECT_EQ(commandLineRoute(c.files), c.route) << (c.files.empty() ? "(none)" : c.files.front());
}

// A batch counts what opened and names what it refused; a long list of refusals is cut.
TEST(OpenRouting, BatchTally) {
    OpenBatchTally t;
    // The tally counts only while active; the idle one at the end of this test shows the same call
    // having no effect.
    t.active = true;
    t.waiting = {"/s/a.las", "/s/b.laz", "/s/c.las"};
    // One file was refused before any cloud loaded, so the tally starts with a refusal and adds
    // later ones behind it.
    t.refused = {{"/s/broken.ply", "the PLY vertex element has no x/y/z properties"}};
    EXPECT_TRUE(tallyBatchCloud(t, "/s/a.las", ""));
    EXPECT_FALSE(tallyBatchCloud(t, "/s/a.las", ""));  // counted once
    EXPECT_FALSE(tallyBatchCloud(t, "/other/x.las", ""));
    // A reason that is not empty makes the cloud a refusal. It still leaves the waiting list,
    // because the batch is finished when that list is empty.
    EXPECT_TRUE(tallyBatchCloud(t, "/s/c.las", "Load failed: x"));
    EXPECT_TRUE(tallyBatchCloud(t, "/s/b.laz", ""));
    EXPECT_TRUE(t.waiting.empty());
    // a.las and b.laz opened; broken.ply was refused at the start and c.las while loading, which
    // makes 2 and 2. Files are named without their folder.
    EXPECT_EQ(batchTallyText(t.opened, t.refused),
              "2 opened, 2 refused: broken.ply: the PLY vertex element has no x/y/z properties; c.las: Load failed: x");
    std::vector<RefusedFile> many;
    // Six refusals are more than the line shows: the first four are named and the other 6 - 4 = 2
    // are counted.
    for (int i = 0; i < 6; ++i) many.push_back({"/s/r" + std::to_string(i) + ".las", "bad"});
    EXPECT_EQ(batchTallyText(14, many),
              "14 opened, 6 refused: r0.las: bad; r1.las: bad; r2.las: bad; r3.las: bad; and 2 more (see the Open "
              "panel)");
    OpenBatchTally idle;
    idle.waiting = {"/s/a.las"};
    EXPECT_FALSE(tallyBatchCloud(idle, "/s/a.las", ""));
    EXPECT_EQ(countedText(1, "cloud", "clouds"), "1 cloud");
    EXPECT_EQ(countedText(0, "cloud", "clouds"), "0 clouds");
    EXPECT_EQ(openCancelledStatus("site.xyz"), "site.xyz not opened: cancelled");
}

TEST(OpenRouting, StatusTexts) {
    // The first flag wins: with it set the answer is join, even when the second is set too. The
    // second flag matters only without it, and then asks for a save first.
    EXPECT_EQ(projectOpenAction(true, true), ProjectOpenAction::join);
    EXPECT_EQ(projectOpenAction(false, false), ProjectOpenAction::load);
    EXPECT_EQ(projectOpenAction(false, true), ProjectOpenAction::askSaveFirst);
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::join, "a.nirpo", 1),
              "Joining a.nirpo to the open project");
    // The count covers everything that was picked, the project included, so 4 leaves 3 others.
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::load, "a.nirpo", 4),
              "Opening a.nirpo -- the other 3 left as they are: a project brings its own clouds");
    // Nothing is being opened yet while the user is asked, so there is no status to show.
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::askSaveFirst, "a.nirpo", 1), "");
    EXPECT_EQ(cloudsOpenStatus(1, "a.las"), "Opening a.las");
    EXPECT_EQ(cloudsOpenStatus(2, ""), "Opening 2 clouds");
    EXPECT_EQ(cloudsOpenStatus(0, ""), "");
    std::string s;
    // The first part goes in bare; the "; " is added only when some text is already there.
    appendStatusPart(s, "only the first drawing was imported");
    EXPECT_EQ(s, "only the first drawing was imported");
    appendStatusPart(s, "1 file(s) of a kind NIRPO cannot open were left");
    EXPECT_EQ(s, "only the first drawing was imported; 1 file(s) of a kind NIRPO cannot open were left");
    // A failed open names its file first.
    EXPECT_EQ(openFailureMessage("/data/site/hall.laz", "Conversion failed: LAZ decode failed: coder 2 not supported"),
              "hall.laz: Conversion failed: LAZ decode failed: coder 2 not supported");
    // A path that ends in a slash has no last name to show, so the whole path stands in for it.
    EXPECT_EQ(openFailureMessage("/data/site/hall.octree/", "Load failed: x"), "/data/site/hall.octree/: Load failed: x");
    EXPECT_EQ(openFailureMessage("scan.e57", ""), "scan.e57: could not be opened");
}

TEST(OpenRouting, SourceKinds) {
    // The octree folder and the metadata.json inside it are the same source. Any other .json is no
    // cloud here, even though the open list takes it for a project.
    const struct {
        const char* path;
        CloudSourceKind kind;
    } cases[] = {
        {"/a/s.RCP", CloudSourceKind::recap},        {"/a/s.rcs", CloudSourceKind::recap},
        {"/a/s.E57", CloudSourceKind::e57},          {"/a/s.ply", CloudSourceKind::ply},
        {"/a/s.ptx", CloudSourceKind::pts},          {"/a/s.asc", CloudSourceKind::text},
        {"/a/s.LAS", CloudSourceKind::las},          {"/a/s.laz", CloudSourceKind::las},
        {"/a/s.octree", CloudSourceKind::octree},    {"/a/s.octree/metadata.json", CloudSourceKind::octree},
        {"/a/s.json", CloudSourceKind::unsupported}, {"/a/s.pdf", CloudSourceKind::unsupported},
    };
    for (const auto& c : cases) EXPECT_EQ(cloudSourceKind(c.path), c.kind) << c.path;
    // A converted kind goes through a LAS of its own before the octree; a LAS is built from
    // directly.
    EXPECT_TRUE(isConvertedKind(CloudSourceKind::text));
    EXPECT_FALSE(isConvertedKind(CloudSourceKind::las));
}

// A LAS needs a build until its octree folder is current; the folder itself never does; a
// converted source needs one until its LAS and octree exist.
TEST(OpenRouting, BuildNeededAndTheQuestionFigures) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("site.las");
    cstest::TestLasFile spec;
    cstest::writeBytes(las, cstest::makeLas(spec, cstest::surfaceCloud(500, 3)));
    EXPECT_TRUE(cloudNeedsBuild(las));
    const OctreeQuestion q = octreeQuestionFor(las);
    EXPECT_EQ(q.points, 500u);
    // For 500 points this is 8542.5 + 65536 = 74078.5 bytes. EXPECT_DOUBLE_EQ allows a few
    // rounding steps at most, so a change to the estimate must be made here too.
    EXPECT_DOUBLE_EQ(q.diskBytes, 500 * 17.0 * 1.005 + 65536.0);
    EXPECT_GT(q.sourceBytes, 0.0);

    std::string err;
    ASSERT_TRUE(buildOctree(las, octreeDirFor(las), OctreeBuildOptions(), nullptr, &err, {})) << err;
    EXPECT_FALSE(cloudNeedsBuild(las));
    // Opening the metadata file of a finished octree means opening that octree, so there is
    // nothing to build.
    EXPECT_FALSE(cloudNeedsBuild(octreeDirFor(las) + "/metadata.json"));

    // The file has the right first letters but is far too short for a header. The question then
    // carries the error, with points and disk size left at 0.
    cstest::writeBytes(tmp.file("broken.las"), "LASF and nothing else");
    const OctreeQuestion b = octreeQuestionFor(tmp.file("broken.las"));
    EXPECT_EQ(b.points, 0u);
    EXPECT_DOUBLE_EQ(b.diskBytes, 0.0);
    EXPECT_EQ(b.error, "file too small to be a LAS public header");
    EXPECT_TRUE(q.error.empty());

    const std::string ply = tmp.file("mesh.ply");
    std::filesystem::copy_file(cstest::testdata("ply/pdal_simple_text.ply"), ply);
    EXPECT_TRUE(cloudNeedsBuild(ply));
    const OctreeQuestion p = octreeQuestionFor(ply);
    EXPECT_GT(p.points, 0u);
    // A LAS comes to 17 * 1.005 = 17.085 bytes per point, so a converted file is put at 26 more.
    // The fixed 65536 is the same for both.
    EXPECT_DOUBLE_EQ(p.diskBytes, static_cast<double>(p.points) * 43.085 + 65536.0);
    // This file was never written: the answer for an .rcp without an octree does not depend on the
    // source being there.
    EXPECT_TRUE(cloudNeedsBuild(tmp.file("project.rcp")));

    // A text cloud's header line is no point: 106 points under "X Y Z R G B A" ask about 106.
    std::string text = "X Y Z R G B A\n";
    // Every line has seven values, as many as the header has names. With the header there are 107
    // lines, so counting lines alone would give 107.
    for (int i = 0; i < 106; ++i) text += std::to_string(i) + ".5 2.25 3.125 10 20 30 255\n";
    cstest::writeBytes(tmp.file("rgba.txt"), text);
    EXPECT_EQ(octreeQuestionFor(tmp.file("rgba.txt")).points, 106u);

    // The note names the file's own kind: a text cloud is not a ".las".
    const struct {
        const char* path;
        const char* kind;
    } notes[] = {{"/d/site.las", "The original .las is untouched."},
                 {"/d/points.TXT", "The original .txt is untouched."},
                 {"/d/scan.laz", "The original .laz is untouched."}};
    for (const auto& n : notes) {
        const std::string note = octreeBuildNote(n.path);
        EXPECT_NE(note.find(n.kind), std::string::npos) << note;
        // The note has to begin with this sentence: rfind at position 0 returns 0 only then.
        EXPECT_EQ(note.rfind("Building briefly uses about the same again in temporary", 0), 0u) << note;
    }
}

namespace {

// Restores HOME in its destructor, so that it comes back even when an ASSERT leaves the test
// early. Declare it before the variable is changed.
struct HomeKept {
    // The text is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. The null test is needed too, as a std::string cannot be made from a null pointer.
    std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
    ~HomeKept() {
        if (!before.empty()) ::setenv("HOME", before.c_str(), 1);
    }
};

}  // namespace

// "Build octree?" says where it builds: beside a file whose folder can be written, else in the
// user's cache or a folder the user picks that can be written. Build notes the choice for the
// folder, and every open of its files finds their octrees there.
TEST(OpenRouting, TheQuestionOffersAPlaceForAFolderThatCannotBeWritten) {
    cstest::TempDir tmp;
    // The code under test takes ro.dir for a folder it cannot write, yet the test can still put
    // its own sources there.
    const cstest::ReadOnlyFolder ro(tmp, "dvd");
    cstest::TestLasFile spec;
    const std::string las = ro.file("site.las"), here = tmp.file("here.las");
    for (const std::string& p : {las, here}) cstest::writeBytes(p, cstest::makeLas(spec, cstest::surfaceCloud(500, 3)));
    const std::string e57 = ro.copy("e57/pdal_A_B.e57", "scan.e57");
    const std::string xyz = ro.copy("text/open3d_simple.xyz", "pts.xyz");
    const std::string cache = defaultPlaceFor(ro.dir);
    const char* const kCannot = "The file's folder cannot be written, so it will be built in:";
    // A LAS drops its extension in the folder name, while converted sources keep theirs: here.las
    // gives here.octree, scan.e57 gives scan.e57.octree. Thus scan.las and scan.e57 in one folder
    // would not share an octree.
    const struct {
        std::string path, text, folder;
    } cases[] = {
        {here, "It will be built next to the file:", tmp.file("here.octree")},
        {las, kCannot, cache + "/site.octree"},
        {e57, kCannot, cache + "/scan.e57.octree"},
        {xyz, kCannot, cache + "/pts.xyz.ascii.octree"},
    };
    for (const auto& c : cases) {
        const BuildPlace where = octreeQuestionFor(c.path).where;
        EXPECT_EQ(buildPlaceText(where), c.text) << c.path;
        EXPECT_EQ(where.folder, c.folder) << c.path;
        EXPECT_EQ(where.elsewhere, c.path != here) << c.path;
    }
    EXPECT_EQ(notedPlaceOf(ro.dir), "") << "the question notes nothing before Build";

    BuildPlace where = octreeQuestionFor(las).where;
    // "plain" is an ordinary file, so no folder can be created below it. The failed choice sets
    // the error and keeps the folder proposed before.
    cstest::writeBytes(tmp.file("plain"), "x");
    chooseBuildFolder(where, las, tmp.file("plain/sub"));
    EXPECT_EQ(where.error, tmp.file("plain/sub") + " cannot be written either: pick another folder.");
    EXPECT_EQ(where.folder, cache + "/site.octree");
    std::filesystem::create_directories(tmp.file("mine"));
    chooseBuildFolder(where, las, tmp.file("mine"));
    EXPECT_EQ(where.error, "");
    // The octree does not go straight into the picked folder but into a place there worked out
    // from the source folder. The good choice also clears the error of the bad one.
    EXPECT_EQ(where.folder, placeUnder(tmp.file("mine"), ro.dir) + "/site.octree");
    std::string err;
    // Until now the choice lived in the local variable alone. Once it is noted, lookups by path
    // find it, also for other files of the same folder.
    ASSERT_TRUE(noteBuildPlace(where, las, &err)) << err;
    EXPECT_EQ(octreeFolderOfOpen(las), where.folder);
    EXPECT_EQ(octreeQuestionFor(e57).where.folder, placeUnder(tmp.file("mine"), ro.dir) + "/scan.e57.octree")
        << "the other files of the folder follow";
    // octreeDirFor now answers with the noted place, so the build and the check after it look at
    // the same folder.
    ASSERT_TRUE(buildOctree(las, octreeDirFor(las), OctreeBuildOptions(), nullptr, &err, {})) << err;
    EXPECT_FALSE(cloudNeedsBuild(las));

    // A folder that can be written, with a place noted before, keeps to it; with no cache
    // and nothing noted, the question asks for a folder.
    ASSERT_TRUE(notePlace(tmp.path.string(), tmp.file("mine"), &err));
    EXPECT_EQ(buildPlaceText(octreeQuestionFor(here).where), "It will be built where this folder's octrees go:");
    // An empty place takes the note away again; otherwise the missing cache below would not
    // matter.
    ASSERT_TRUE(notePlace(ro.dir, "", &err));
    // Must come before the two unsetenv calls, since it saves the value HOME has at this moment.
    HomeKept home;
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    const BuildPlace none = octreeQuestionFor(las).where;
    EXPECT_EQ(buildPlaceText(none), "The file's folder cannot be written: choose a folder to build it in.");
    // With no folder to propose there is no "elsewhere" either, and placeBuildOf fails because it
    // has nothing to settle on.
    EXPECT_FALSE(none.elsewhere);
    EXPECT_FALSE(placeBuildOf(las, &err));
}

// An octree built beside a file before its folder was given a place is used where it is until
// the file changes.
TEST(OpenRouting, ACurrentOctreeBesideTheFileIsUsedWhereItIs) {
    cstest::TempDir tmp;
    const cstest::ReadOnlyFolder ro(tmp, "disc");
    const std::string las = ro.file("burnt.las");
    cstest::writeBytes(las, cstest::makeLas(cstest::TestLasFile(), cstest::surfaceCloud(300, 5)));
    std::string err;
    // The target is given outright, so the octree lands beside the file before any place is noted
    // for the folder.
    ASSERT_TRUE(buildOctree(las, ro.file("burnt.octree"), OctreeBuildOptions(), nullptr, &err, {})) << err;
    ASSERT_TRUE(notePlace(ro.dir, defaultPlaceFor(ro.dir), &err));
    // The note alone does not move the lookup: an octree beside the file that is still current
    // comes first, which saves a second build.
    EXPECT_EQ(octreeDirFor(las), ro.file("burnt.octree"));
    EXPECT_FALSE(cloudNeedsBuild(las));
    // One hour ahead is far beyond the step of any file clock, so the source surely counts as
    // changed. The lookup then turns to the noted place, where nothing has been built yet.
    std::filesystem::last_write_time(las, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(octreeDirFor(las), defaultPlaceFor(ro.dir) + "/burnt.octree");
    EXPECT_TRUE(cloudNeedsBuild(las));
}

// The count of a text cloud is estimated from a sample: the question says "about".
TEST(OpenRouting, TheEstimateOfATextCloudSaysAbout) {
    // The same size goes through diskSizeText on both sides, so these cases pin the wording and
    // the thousands comma, not the size format.
    const struct {
        uint64_t points;
        bool estimated;
        std::string text;
    } cases[] = {
        {5018, true, "About 5,018 points -> about " + diskSizeText(1e6) + " on disk."},
        {5000, false, "5,000 points -> about " + diskSizeText(1e6) + " on disk."},
    };
    for (const auto& c : cases) {
        OctreeQuestion q;
        q.points = c.points;
        q.pointsEstimated = c.estimated;
        q.diskBytes = 1e6;
        EXPECT_EQ(octreeEstimateText(q), c.text);
    }
    cstest::TempDir tmp;
    cstest::writeBytes(tmp.file("a.xyz"), "1 2 3\n4 5 6\n");
    cstest::writeBytes(tmp.file("a.las"), cstest::makeLas(cstest::TestLasFile(), cstest::surfaceCloud(10, 1)));
    // Even a text file of two lines is marked as estimated, while a LAS states its point count in
    // the header.
    EXPECT_TRUE(octreeQuestionFor(tmp.file("a.xyz")).pointsEstimated);
    EXPECT_FALSE(octreeQuestionFor(tmp.file("a.las")).pointsEstimated);
}

// The text cloud dialog says where the import writes: in the octree folder beside the file, or
// in the place a folder that cannot be written gets; the file itself stays as it is. The
// decoder then writes there and nowhere else.
TEST(OpenRouting, ATextCloudIsDecodedWhereTheDialogSays) {
    cstest::TempDir tmp;
    const cstest::ReadOnlyFolder ro(tmp, "share");
    const std::string xyz = ro.copy("text/open3d_simple.xyz", "pts.xyz");
    cstest::writeBytes(tmp.file("mine.xyz"), "1 2 3\n4 5 6\n");
    const std::string cache = defaultPlaceFor(ro.dir);
    // The note is worded from the place handed in, so it must be the one worked out for the same
    // file. Here the folder can be written and is named without a path; in the next case the full
    // path is given.
    EXPECT_EQ(asciiImportNote(tmp.file("mine.xyz"), buildPlaceOf(tmp.file("mine.xyz"))),
              "The decoded points are written once as mine.xyz.ascii.las, with this column mapping, in "
              "mine.xyz.ascii.octree next to the file; the file itself is left as it is.");
    EXPECT_EQ(asciiImportNote(xyz, buildPlaceOf(xyz)),
              "The decoded points are written once as pts.xyz.ascii.las, with this column mapping, in " + cache +
                  "/pts.xyz.ascii.octree, since the file's folder cannot be written; the file itself is left as it "
                  "is.");

    std::string err;
    // convertToLas gets no target folder, so the place has to be settled first for the decoder to
    // find it.
    ASSERT_TRUE(placeBuildOf(xyz, &err)) << err;
    ascii::Sample sample;
    ASSERT_TRUE(ascii::sampleLines(xyz, sample, &err)) << err;
    ascii::DecoderSettings settings;
    // The settings are guessed from the sampled lines, as no user is there to set the columns; the
    // sample must therefore be read first.
    ascii::guessSettings(settings, sample.lines);
    std::filesystem::path out;
    ASSERT_TRUE(ascii::convertToLas(xyz, settings, &out, &err, {})) << err;
    EXPECT_EQ(out.string(), cache + "/pts.xyz.ascii.octree/pts.xyz.ascii.las");
    ascii::DecoderSettings read;
    // The mapping is looked up by the source path, although it is not stored beside the source.
    EXPECT_TRUE(ascii::loadSettings(xyz, read)) << "the column mapping is kept with it";
    // The one entry is pts.xyz itself, so neither the LAS nor the settings were written there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ro.dir), std::filesystem::directory_iterator()), 1);
}

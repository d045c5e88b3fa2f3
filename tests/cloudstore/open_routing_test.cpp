#include <gtest/gtest.h>

#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/open_routing.h"
#include "test_util.h"

using namespace tolm;

TEST(OpenRouting, PickedFilesGoToTheirLists) {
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
    const SortedOpenList s = sortOpenList(rows);
    EXPECT_EQ(s.jobClouds, (std::vector<std::string>{"/a/one.e57", "/a/two.las"}));
    EXPECT_EQ(s.directClouds, (std::vector<std::string>{"/a/metadata.json"}));
    EXPECT_EQ(s.drawings, (std::vector<std::string>{"/a/d.dxf", "/a/e.dxf"}));
    EXPECT_TRUE(s.projects.empty());
    EXPECT_EQ(s.unopenable, 1);
}

TEST(OpenRouting, PickedRowHasNameLabelAndSize) {
    cstest::TempDir tmp;
    cstest::writeBytes(tmp.file("Scan.LAS"), std::string(3 * 1048576, 'x'));
    const PickedFile f = pickedFileFor(tmp.file("Scan.LAS"));
    EXPECT_EQ(f.name, "Scan.LAS");
    EXPECT_STREQ(f.typeLabel, "point cloud (LAS)");
    EXPECT_DOUBLE_EQ(f.sizeMb, 3.0);
    EXPECT_DOUBLE_EQ(pickedFileFor(tmp.file("gone.e57")).sizeMb, -1.0);
}

TEST(OpenRouting, StatusTexts) {
    EXPECT_EQ(projectOpenAction(true, true), ProjectOpenAction::join);
    EXPECT_EQ(projectOpenAction(false, false), ProjectOpenAction::load);
    EXPECT_EQ(projectOpenAction(false, true), ProjectOpenAction::askSaveFirst);
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::join, "a.nirpo", 1),
              "Joining a.nirpo to the open project");
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::load, "a.nirpo", 4),
              "Opening a.nirpo -- the other 3 left as they are: a project brings its own clouds");
    EXPECT_EQ(projectOpenStatus(ProjectOpenAction::askSaveFirst, "a.nirpo", 1), "");
    EXPECT_EQ(cloudsOpenStatus(1, "a.las"), "Opening a.las");
    EXPECT_EQ(cloudsOpenStatus(2, ""), "Opening 2 clouds");
    EXPECT_EQ(cloudsOpenStatus(0, ""), "");
    std::string s;
    appendStatusPart(s, "only the first drawing was imported");
    EXPECT_EQ(s, "only the first drawing was imported");
    appendStatusPart(s, "1 file(s) of a kind NIRPO cannot open were left");
    EXPECT_EQ(s, "only the first drawing was imported; 1 file(s) of a kind NIRPO cannot open were left");
    // A failed open names its file first.
    EXPECT_EQ(openFailureMessage("/data/site/hall.laz", "Conversion failed: LAZ decode failed: coder 2 not supported"),
              "hall.laz: Conversion failed: LAZ decode failed: coder 2 not supported");
    EXPECT_EQ(openFailureMessage("/data/site/hall.octree/", "Load failed: x"), "/data/site/hall.octree/: Load failed: x");
    EXPECT_EQ(openFailureMessage("scan.e57", ""), "scan.e57: could not be opened");
}

TEST(OpenRouting, SourceKinds) {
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
    EXPECT_DOUBLE_EQ(q.diskBytes, 500 * 17.0 * 1.005 + 65536.0);
    EXPECT_GT(q.sourceBytes, 0.0);

    std::string err;
    ASSERT_TRUE(buildOctree(las, octreeDirFor(las), OctreeBuildOptions(), nullptr, &err, {})) << err;
    EXPECT_FALSE(cloudNeedsBuild(las));
    EXPECT_FALSE(cloudNeedsBuild(octreeDirFor(las) + "/metadata.json"));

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
    EXPECT_DOUBLE_EQ(p.diskBytes, static_cast<double>(p.points) * 43.085 + 65536.0);
    EXPECT_TRUE(cloudNeedsBuild(tmp.file("project.rcp")));

    // A text cloud's header line is no point: 106 points under "X Y Z R G B A" ask about 106.
    std::string text = "X Y Z R G B A\n";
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
        EXPECT_EQ(note.rfind("Building briefly uses about the same again in temporary", 0), 0u) << note;
    }
}

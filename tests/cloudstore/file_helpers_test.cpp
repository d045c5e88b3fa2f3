/*
 * Checks the helpers around a cloud file and its octree folder: where the folder lies, whether it
 * must be built again, labels and stamps, folder listings, the names sidecar, child processes and
 * the metadata text. Files are made in a temporary folder, and where freshness or a stamp is
 * tested the modification times are set by hand, so the result hangs on fixed numbers and not on
 * the clock. The metadata test formats a struct, compares the text byte for byte, then feeds the
 * same text to the readers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <clocale>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "platform/writes_behind.h"
#include "cloudstore/octree_format.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// Sets a file's last-write time to seconds after an arbitrary base.
void setTime(const std::string& path, int64_t seconds) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = 1700000000 + seconds;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    // A failing ASSERT returns from this helper only; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

}  // namespace

TEST(FileHelpers, OctreeDirFor) {
    // Only the last extension is replaced, so hall.e57.las keeps its .e57, and a name without one
    // gets .octree added. A path that already is an octree folder just loses its trailing slash,
    // whatever the case of its suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/scan.LAS", "/a/scan.octree"},
        {"/a/scan.laz", "/a/scan.octree"},
        {"/a/hall.e57.las", "/a/hall.e57.octree"},
        {"/a/x.octree", "/a/x.octree"},
        {"/a/X.OCTREE/", "/a/X.OCTREE"},
        {"/a/hall.e57.octree/hall.e57.las", "/a/hall.e57.octree"},  // a converted LAS lives in its folder
        {"/a/noext", "/a/noext.octree"},
        {"rel/scan.las", "rel/scan.octree"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(octreeDirFor(in), out) << in;
}

TEST(FileHelpers, OctreeNeedsBuild) {
    cstest::TempDir tmp;
    const std::string las = tmp.file("scan.las");
    cstest::writeBytes(las, "x");
    std::string dir;
    // Without a folder a build is needed, and the path it would take is handed back all the same.
    EXPECT_TRUE(octreeNeedsBuild(las, &dir));
    EXPECT_EQ(dir, tmp.file("scan.octree"));
    fs::create_directories(dir);
    auto meta = [&](const char* text) { cstest::writeBytes(dir + "/metadata.json", text); };
    meta("{\r\n  \"magic\": \"TOLMOCT1\"\r\n}\r\n");
    cstest::writeBytes(dir + "/class.bin", "c");
    cstest::writeBytes(dir + "/points.bin", "p");
    EXPECT_TRUE(octreeNeedsBuild(las));  // no version
    meta("{\r\n  \"version\": 1,\r\n}\r\n");
    EXPECT_TRUE(octreeNeedsBuild(las));
    // The comma before the brace is not strict JSON, yet the version must be read, so the check
    // cannot depend on a full JSON parse.
    meta("{\r\n  \"version\": 2,\r\n}\r\n");
    setTime(las, 100);
    // The points may be one second older than the scan and still count as current: 99 against 100
    // passes, 98 does not.
    setTime(dir + "/points.bin", 99);
    EXPECT_FALSE(octreeNeedsBuild(las));
    EXPECT_TRUE(octreeIsCurrent(las));
    setTime(dir + "/points.bin", 98);
    EXPECT_TRUE(octreeNeedsBuild(las));
    // Back to the accepted time first, so that the missing class.bin is the one reason left for a
    // build.
    setTime(dir + "/points.bin", 99);
    fs::remove(dir + "/class.bin");
    EXPECT_TRUE(octreeNeedsBuild(las));
    EXPECT_EQ(octreeVersion(dir + "/metadata.json"), 2);
    EXPECT_EQ(octreeVersion(dir + "/none.json"), 0);
}

TEST(FileHelpers, LabelsNamesAndStamps) {
    // The case of a name does not matter here, and metadata.json is told apart from other .json
    // files by its whole name.
    const std::pair<const char*, const char*> labels[] = {
        {"/x/METADATA.JSON", "octree"},   {"p.nirpo", "project"},
        {"p.json", "project (legacy)"},   {"d.DXF", "drawing"},
        {"a.laz", "point cloud (LAZ)"},   {"a.LAS", "point cloud (LAS)"},
        {"a.e57", "point cloud (E57)"},
        {"a.ply", "point cloud (PLY)"},   {"a.ptx", "point cloud (Cyclone text)"},
        {"a.rcs", "point cloud (ReCap)"}, {"a.asc", "point cloud (text)"},
        {"a.doc", "not recognised"},
    };
    for (const auto& [path, label] : labels) EXPECT_STREQ(fileTypeLabel(path), label) << path;
    for (const char* e : {".txt", ".xyz", ".csv", ".asc"}) EXPECT_TRUE(isTextCloudExt(e));
    // Unlike the labels, this test knows lower case only, so a caller has to lower the extension
    // first.
    EXPECT_FALSE(isTextCloudExt(".TXT"));
    // Valid numbers run from 1 to 4; those just outside, 0 and 5, give an empty string and not a
    // null pointer.
    EXPECT_STREQ(synthFileName(1), "synth_dam.las");
    EXPECT_STREQ(synthFileName(4), "height_field.las");
    EXPECT_STREQ(synthFileName(0), "");
    EXPECT_STREQ(synthFileName(5), "");
    EXPECT_EQ(findDecapExe(), "");
    EXPECT_GT(freeRamBytes(), 0u);

    cstest::TempDir tmp;
    // Both start at 1, so the zeros below prove that a missing file overwrites them.
    uint64_t t = 1, size = 1;
    fileStamp(tmp.file("none"), &t, &size);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(size, 0u);
    cstest::writeBytes(tmp.file("f"), "12345");
    setTime(tmp.file("f"), 0);
    fileStamp(tmp.file("f"), &t, &size);
    EXPECT_EQ(size, 5u);
    // The stamp counts steps of 100 ns: 1700000000 s times 10000000 is 17000000000000000.
    EXPECT_EQ(t, 17000000000000000ull);
}

// A folder opened means the cloud and text files directly in it, sorted; not its sub-folders,
// octree folders or other files.
TEST(FileHelpers, CloudFilesInAFolder) {
    cstest::TempDir tmp;
    for (const char* name : {"b.las", "a.XYZ", "notes.doc", "e.txt", "sub/c.las", "d.octree/metadata.json"}) {
        fs::create_directories(fs::path(tmp.file(name)).parent_path());
        cstest::writeBytes(tmp.file(name), "x");
    }
    // Extensions match in either case, which lets a.XYZ in.
    EXPECT_EQ(cloudFilesInFolder(tmp.path.string()),
              (std::vector<std::string>{tmp.file("a.XYZ"), tmp.file("b.las"), tmp.file("e.txt")}));
    EXPECT_TRUE(cloudFilesInFolder(tmp.file("gone")).empty());

    // Named or dropped: a folder is its clouds, an octree folder (by name, or by its
    // metadata.json) a cloud itself, a file itself.
    fs::create_directories(tmp.file("empty"));
    fs::create_directories(tmp.file("named/octree"));
    cstest::writeBytes(tmp.file("named/octree/metadata.json"), "{}");
    std::vector<std::string> empty;
    // Results keep the order and spelling of the arguments, trailing slash included. The folder
    // that yields no cloud adds nothing to them and is reported through the second argument
    // instead.
    EXPECT_EQ(expandCloudFolders({tmp.file("sub"), tmp.file("d.octree/"), tmp.file("named/octree"), tmp.file("b.las"),
                                  tmp.file("empty")},
                                 &empty),
              (std::vector<std::string>{tmp.file("sub/c.las"), tmp.file("d.octree/"), tmp.file("named/octree"),
                                        tmp.file("b.las")}));
    EXPECT_EQ(empty, std::vector<std::string>{tmp.file("empty")});
}

TEST(FileHelpers, NamesSidecarIsCopiedIntoTheFolder) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("scan.octree");
    fs::create_directories(dir);
    copyNamesIntoOctree(tmp.file("scan.las"), dir);
    // The wait matters although no file is expected: a names.txt still being written would
    // otherwise pass as absent.
    tolm::awaitWritesBehind();
    EXPECT_FALSE(fs::exists(dir + "/names.txt"));
    cstest::writeBytes(tmp.file("scan.names"), "1 2 3 A\n");
    copyNamesIntoOctree(tmp.file("scan.las"), dir);
    tolm::awaitWritesBehind();  // written behind the build, whole and synced
    EXPECT_EQ(cstest::readBytes(dir + "/names.txt"), "1 2 3 A\n");
}

TEST(FileHelpers, RunProcessKeepsTheTailOfALongOutput) {
    std::string out;
    uint32_t code = 99;
    ASSERT_TRUE(
        runProcess({"sh", "-c",
                    "i=0; while [ $i -lt 2000 ]; do echo \"line $i ......................................\"; "
                    "i=$((i+1)); done; exit 3"},
                   &out, &code, 20000));
    EXPECT_EQ(code, 3u);
    // Of an output well beyond 16384 bytes only the end is kept, so the last line must be there
    // and the first must be gone.
    EXPECT_GE(out.size(), 8192u);
    EXPECT_LE(out.size(), 16384u);
    EXPECT_NE(out.find("line 1999 "), std::string::npos);
    EXPECT_EQ(out.find("line 0 "), std::string::npos);
    // A program that cannot be started makes the call itself fail, while one that ran and exited
    // with 3 counts as a success with that code.
    EXPECT_FALSE(runProcess({"/no/such/program"}, &out, &code));
}

TEST(OctreeMetadata, WrittenAndReadInTheCLocale) {
    OctreeMetadata m;
    // Too large for 32 bits, so a count narrowed on its way to or from the text would show.
    m.sourcePointCount = 5000000000ull;
    m.pointCount = 5000000000ull;
    m.nodeCount = 7;
    m.maxLevel = 3;
    m.hasColor = true;
    m.cloudMin[0] = 1234.5;
    m.cloudMin[1] = -0.25;
    m.cloudMin[2] = 7;
    m.cloudMax[0] = 2e6;
    // Six decimals are written, so this comes out as 1.000000.
    m.cubeSize = 1.0000001;
    const std::string want =
        "{\r\n  \"magic\": \"TOLMOCT1\",\r\n  \"version\": 2,\r\n  \"sourcePointCount\": 5000000000,\r\n"
        "  \"pointCount\": 5000000000,\r\n  \"nodeCount\": 7,\r\n  \"maxLevel\": 3,\r\n"
        "  \"gridResolution\": 128,\r\n  \"hasColor\": true,\r\n"
        "  \"cloudMin\": [1234.500000, -0.250000, 7.000000],\r\n"
        "  \"cloudMax\": [2000000.000000, 0.000000, 0.000000],\r\n  \"cubeSize\": 1.000000,\r\n"
        "  \"pointStride\": 16,\r\n  \"nodeRecordSize\": 40,\r\n  \"pointsFile\": \"points.bin\",\r\n"
        "  \"hierarchyFile\": \"hierarchy.bin\",\r\n  \"hasClass\": true,\r\n  \"classFile\": "
        "\"class.bin\"\r\n}\r\n";
    // A user locale with a decimal comma changes nothing (when the machine has one).
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The readers below also run before the locale is put back, so both directions are tested: a
    // decimal comma would break 1234.500000 apart inside a triple.
    EXPECT_EQ(formatOctreeMetadata(m), want);
    double v[3];
    ASSERT_TRUE(metadataTriple(want, "cloudMin", v));
    EXPECT_DOUBLE_EQ(v[0], 1234.5);
    EXPECT_DOUBLE_EQ(v[1], -0.25);
    long long n = 0;
    ASSERT_TRUE(metadataInteger(want, "pointCount", &n));
    EXPECT_EQ(n, 5000000000ll);
    EXPECT_FALSE(metadataInteger(want, "missing", &n));
    // Two numbers are not a triple: the read fails instead of filling in the third.
    EXPECT_FALSE(metadataTriple("\"cloudMin\": [1, 2]", "cloudMin", v));
    if (german) std::setlocale(LC_NUMERIC, "C");

    cstest::TempDir tmp;
    cstest::writeBytes(tmp.file("metadata.json"), want);
    double mn[3], mx[3], c[3];
    ASSERT_TRUE(readCloudBounds(tmp.path.string(), mn, mx));
    EXPECT_DOUBLE_EQ(mx[0], 2e6);
    ASSERT_TRUE(readCloudCentre(tmp.path.string(), c));
    // The centre is the midpoint of the bounds, here (1234.5 + 2000000) / 2 = 1000617.25.
    EXPECT_DOUBLE_EQ(c[0], (1234.5 + 2e6) / 2);
    EXPECT_FALSE(readCloudBounds(tmp.file("none"), mn, mx));
}

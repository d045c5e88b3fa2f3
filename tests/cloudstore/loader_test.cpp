#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cloudstore/file_helpers.h"
#include "cloudstore/laz_cursor.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "cloudstore/loader_worker.h"
#include "cloudstore/point_cap.h"
#include "formats/ascii_guess.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// Runs one load to its end and returns its status.
std::string loadToEnd(Loader& L, const std::string& path, uint64_t budget = 5000000000ull) {
    L.start(path, 20, budget, kGuardOff, 0);
    if (L.thread.joinable()) L.thread.join();
    return L.statusText();
}

// A LAS whose header is sound and whose points stop halfway: only the build finds out.
std::string cutInHalf(const cstest::TempDir& tmp, const std::string& name) {
    cstest::TestLasFile spec;
    const std::string bytes = cstest::makeLas(spec, cstest::surfaceCloud(2000, 5));
    cstest::writeBytes(tmp.file(name), bytes.substr(0, bytes.size() / 2));
    return tmp.file(name);
}

std::string copyIn(const cstest::TempDir& tmp, const std::string& rel, const std::string& name) {
    fs::copy_file(cstest::testdata(rel), tmp.file(name));
    return tmp.file(name);
}

}  // namespace

// A LAS (extension in capitals) gets its octree folder and loads; the folder and its
// metadata.json load the same cloud later.
TEST(Loader, LasBuildsItsOctreeAndLoads) {
    cstest::TempDir tmp;
    cstest::TestLasFile spec;
    cstest::writeBytes(tmp.file("site.LAS"), cstest::makeLas(spec, cstest::surfaceCloud(2000, 7)));
    Loader L;
    const std::string status = loadToEnd(L, tmp.file("site.LAS"));
    EXPECT_TRUE(L.done.load());
    EXPECT_FALSE(L.busy.load());
    EXPECT_FALSE(L.reduced.load());
    EXPECT_EQ(L.path, tmp.file("site.LAS"));
    auto cloud = L.takeResult();
    ASSERT_TRUE(cloud) << status;
    EXPECT_EQ(L.takeResult(), nullptr);  // each result is taken once
    EXPECT_EQ(cloud->points.size(), 2000u);
    EXPECT_EQ(status, "Loaded 2000 points (of 2000), " + std::to_string(cloud->nodeCount) + " nodes.");
    EXPECT_TRUE(fs::exists(tmp.file("site.octree/metadata.json")));

    for (const std::string& again : {tmp.file("site.octree"), tmp.file("site.octree/metadata.json")}) {
        loadToEnd(L, again);
        auto c = L.takeResult();
        ASSERT_TRUE(c) << again;
        EXPECT_EQ(c->points.size(), 2000u);
    }
}

TEST(Loader, TheBudgetCapsTheLoad) {
    cstest::TempDir tmp;
    cstest::TestLasFile spec;
    cstest::writeBytes(tmp.file("big.las"), cstest::makeLas(spec, cstest::surfaceCloud(40000, 9)));
    Loader L;
    const std::string status = loadToEnd(L, tmp.file("big.las"), 30000);
    auto capped = L.takeResult();
    ASSERT_TRUE(capped) << status;
    EXPECT_LE(capped->points.size(), 30000u);
    EXPECT_EQ(capped->totalPoints, 40000u);
    EXPECT_FALSE(L.reduced.load());  // the budget, not the memory guard, bound it
}

TEST(Loader, FailuresEndWithTheirMessage) {
    cstest::TempDir tmp;
    cstest::writeBytes(tmp.file("notes.pdf"), "%PDF-1.4");
    cstest::writeBytes(tmp.file("cloud.xyz"), "1 2 3\n4 5 6\n");
    cstest::writeBytes(tmp.file("scan.rcp"), "<RCProject/>");
    const std::string truncated = copyIn(tmp, "las/pdal_1.2-no-points.las", "truncated.las");
    const std::string badE57 = copyIn(tmp, "e57/e57py_invalid.e57", "bad.e57");
    const std::string brokenLaz = copyIn(tmp, "laz/laszip_broken_coder.laz", "broken.laz");
    const std::string damaged = tmp.file("damaged.octree");
    const double mn[3] = {0, 0, 0};
    cstest::writeHandFolder(damaged, {{1, 0, 50, 0, 1.0f}}, true, false, mn);
    fs::resize_file(damaged + "/points.bin", 100);

    const struct {
        std::string path;
        std::string starts;
    } cases[] = {
        {tmp.file("notes.pdf"), kUnsupportedFileMessage},
        // A header that shows the file broken reads as the Open panel's single open says it.
        {truncated, "the file ends before its first point (it is cut short)"},
        {cutInHalf(tmp, "half.las"), "Conversion failed: "},
        {tmp.file("cloud.xyz"),
         "This text file has no decoder settings yet: open it through Open > Browse..."},
        {tmp.file("scan.rcp"), "ReCap import failed: "},
        {badE57, "too small to be an E57 file"},
        {brokenLaz, "LAZ decode failed: "},
        {damaged, "Load failed: "},
        // A file a project names that has gone: said so, with the path looked at.
        {tmp.file("gone.las"), "not found: " + tmp.file("gone.las")},
        {tmp.file("gone.e57"), "not found: " + tmp.file("gone.e57")},
    };
    Loader L;
    for (const auto& c : cases) {
        const std::string status = loadToEnd(L, c.path);
        EXPECT_EQ(status.rfind(c.starts, 0), 0u) << c.path << ": " << status;
        EXPECT_TRUE(L.done.load());
        EXPECT_FALSE(L.busy.load());
        EXPECT_EQ(L.takeResult(), nullptr) << c.path;
    }
    // The failed conversions and builds took away the octree folders they had made.
    for (const char* made : {"truncated.octree", "half.octree", "bad.e57.octree", "broken.octree", "gone.octree"})
        EXPECT_FALSE(fs::exists(tmp.file(made))) << made;
    EXPECT_TRUE(fs::exists(damaged + "/points.bin"));
}

// A failed build into an octree folder that was there before leaves it with what it held.
TEST(Loader, AFailedBuildKeepsAFolderThatWasThere) {
    cstest::TempDir tmp;
    const std::string las = cutInHalf(tmp, "site.las");
    fs::create_directories(tmp.file("site.octree"));
    cstest::writeBytes(tmp.file("site.octree/notes.txt"), "kept");
    Loader L;
    const std::string status = loadToEnd(L, las);
    EXPECT_EQ(status.rfind("Conversion failed: ", 0), 0u) << status;
    EXPECT_EQ(cstest::readBytes(tmp.file("site.octree/notes.txt")), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.file("site.octree")), fs::directory_iterator()), 1);
}

// LASzip's messages keep their reason and lose the request to upgrade or to write to its author.
TEST(Loader, LasZipMessagesAreCutToTheirReason) {
    const struct {
        const char* message;
        const char* reason;
    } cases[] = {
        {"compressor 3 not supported. upgrade to the latest release of LASzip or contact "
         "'martin.isenburg@rapidlasso.com' for assistance",
         "compressor 3 not supported"},
        {"coder 2 not supported; upgrade to the latest release of LASzip or contact "
         "'martin.isenburg@rapidlasso.com' for assistance.",
         "coder 2 not supported"},
        {"this file was compressed with an experimental version of LASzip. contact "
         "'martin.isenburg@rapidlasso.com' for assistance",
         "this file was compressed with an experimental version of LASzip"},
        {"chunk with index 4 of 9 is corrupt", "chunk with index 4 of 9 is corrupt"},
    };
    for (const auto& c : cases) EXPECT_EQ(lazReason(c.message), c.reason) << c.message;
}

TEST(Loader, ARequestWhileBusyIsDropped) {
    Loader L;
    L.path = "first.las";
    L.busy = true;
    L.start("second.las", 20, 1000, kGuardOff, 0);
    EXPECT_EQ(L.path, "first.las");
    EXPECT_FALSE(L.thread.joinable());
    L.busy = false;
}

// The dialog's settings decode exactly the path they were confirmed for; a path that differs
// only in letter case reads its settings file (none here).
TEST(Loader, TextCloudWithConfirmedSettings) {
    cstest::TempDir tmp;
    const std::string xyz = copyIn(tmp, "text/open3d_simple.xyz", "simple.xyz");
    ascii::Sample sample;
    ASSERT_TRUE(ascii::sampleLines(xyz, sample, nullptr));
    Loader L;
    ascii::guessSettings(L.textSettings, sample.lines);
    L.textSettingsPath = tmp.file("SIMPLE.xyz");
    EXPECT_EQ(loadToEnd(L, xyz).rfind("This text file has no decoder settings yet", 0), 0u);
    L.textSettingsPath = xyz;
    const std::string status = loadToEnd(L, xyz);
    auto cloud = L.takeResult();
    ASSERT_TRUE(cloud) << status;
    EXPECT_GT(cloud->points.size(), 0u);
}

TEST(Loader, ConvertedFormatsLoad) {
    cstest::TempDir tmp;
    Loader L;
    for (const auto& [rel, name] : {std::pair<std::string, std::string>{"ply/pdal_simple_text.ply", "a.ply"},
                                    {"e57/pdal_A_B.e57", "b.e57"},
                                    {"pts/pdal_bunny_8.pts", "c.pts"}}) {
        const std::string path = copyIn(tmp, rel, name);
        const std::string status = loadToEnd(L, path);
        auto cloud = L.takeResult();
        ASSERT_TRUE(cloud) << name << ": " << status;
        EXPECT_GT(cloud->points.size(), 0u) << name;
    }
}

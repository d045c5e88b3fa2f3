// Merging clouds: both clouds at their global positions in one LAS, hidden points from their
// saved positions, deleted points left out, names beside it and in its octree, and a target
// folder that cannot be written gives a clear failure and leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "platform/writes_behind.h"
#include "cloudstore/folder_commit.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/merge_clouds.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<tolm::LoadedOctree> lineCloud(const glm::dvec3& origin, int n, uint8_t cls) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->origin = origin;
    for (int i = 0; i < n; ++i) {
        tolm::OctreePoint p;
        p.x = float(i), p.y = 0.5f, p.z = 0.25f;
        p.r = 10, p.g = 20, p.b = 30;
        c->points.push_back(p);
        c->classes.push_back(cls);
    }
    return c;
}

struct MergeDir {
    fs::path dir = fs::temp_directory_path() / ("nirpo_merge_" + std::to_string(::getpid()));
    MergeDir() { fs::create_directories(dir); }
    ~MergeDir() {
        // A merged octree goes to the disk behind the job: removed under that thread, the
        // folder could be left half removed for the next test.
        tolm::awaitFoldersOnDisk();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
};

}  // namespace

TEST(MergeClouds, TwoOriginsOneLasWithNames) {
    MergeDir d;
    auto a = lineCloud({1000, 2000, 10}, 4, 2);
    auto b = lineCloud({1500, 2100, 20}, 3, 6);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // a: point 1 hidden by a display filter (comes back), point 3 deleted (stays out).
    b->points[1].x = b->points[1].y = b->points[1].z = nan;
    auto hiddenA = std::make_shared<tolm::LoadedOctree>(*a);
    hiddenA->points[1].x = hiddenA->points[1].y = hiddenA->points[1].z = nan;
    hiddenA->points[3].x = hiddenA->points[3].y = hiddenA->points[3].z = nan;
    auto input = std::make_shared<tolm::MergeInput>();
    input->output = (d.dir / "merged.las").string();
    tolm::MergeSource sa;
    sa.cloud = hiddenA;
    sa.shownIndices = {1};
    sa.shownPositions = {1.0f, 0.5f, 0.25f};
    sa.colours.assign(3 * 4, 200);
    tolm::MergeSource sb;
    sb.cloud = b;
    input->sources = {sa, sb};
    input->names = {{{1000.0, 2000.5, 10.25}, "BM1"}};
    auto state = std::make_shared<tolm::MergeState>();
    state->busy = true;
    tolm::mergeCloudsJob(input, state);
    ASSERT_EQ(state->result.load(), 1) << state->copyText();
    EXPECT_FALSE(state->busy.load());
    EXPECT_EQ(state->copyText(), "Merged 2 clouds (5 points) into merged.las.");
    tolm::LasReader r;
    ASSERT_TRUE(r.open(input->output));
    std::vector<tolm::LasPoint> pts;
    ASSERT_EQ(r.readBatch(pts, 100), 5u);
    const double want[5][2] = {{1000, 2000.5}, {1001, 2000.5}, {1002, 2000.5}, {1500, 2100.5}, {1502, 2100.5}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(pts[size_t(i)].x, want[i][0], 1e-3) << i;
        EXPECT_NEAR(pts[size_t(i)].y, want[i][1], 1e-3) << i;
    }
    EXPECT_EQ(pts[0].red >> 8, 200);
    EXPECT_EQ(pts[3].classification, 6);
    std::string names;
    ASSERT_TRUE(tolm::readFileAll((d.dir / "merged.names").string(), names));
    EXPECT_EQ(names, "# NIRPO point names for merged.las  (x y z name)\n1000.0000 2000.5000 10.2500 BM1\n");
    std::string inOctree;
    tolm::awaitWritesBehind();  // the folder's copy is written behind the build
    ASSERT_TRUE(tolm::readFileAll((d.dir / "merged.octree" / "names.txt").string(), inOctree));
    EXPECT_EQ(inOctree, names);
}

TEST(MergeClouds, UnwritableFolderFailsCleanly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    MergeDir d;
    fs::permissions(d.dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto input = std::make_shared<tolm::MergeInput>();
    input->output = (d.dir / "merged.las").string();
    tolm::MergeSource s;
    s.cloud = lineCloud({0, 0, 0}, 3, 1);
    input->sources = {s, s};
    auto state = std::make_shared<tolm::MergeState>();
    tolm::mergeCloudsJob(input, state);
    EXPECT_EQ(state->result.load(), 2);
    EXPECT_EQ(state->copyText(), "Merge failed: cannot open the file for writing: Permission denied");
    fs::permissions(d.dir, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(d.dir));
}

TEST(MergeClouds, MissingFolderFailsCleanly) {
    MergeDir d;
    auto input = std::make_shared<tolm::MergeInput>();
    input->output = (d.dir / "no" / "such" / "merged.las").string();
    tolm::MergeSource s;
    s.cloud = lineCloud({0, 0, 0}, 3, 1);
    input->sources = {s, s};
    auto state = std::make_shared<tolm::MergeState>();
    tolm::mergeCloudsJob(input, state);
    EXPECT_EQ(state->result.load(), 2);
    EXPECT_EQ(state->copyText().rfind("Merge failed: ", 0), 0u);
    EXPECT_TRUE(fs::is_empty(d.dir));
}

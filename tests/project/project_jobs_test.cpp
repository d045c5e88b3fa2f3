// The project load worker and the octree rebuild worker, run on the test's own thread: bad
// project files end as failures with a reason, and a rebuild from a damaged LAS fails without
// spoiling the folder that was there.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "cloudstore/las12_writer.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_loader.h"
#include "project/project_jobs.h"
#include "project_test_util.h"

using namespace tolm;

// Each bad text goes through the whole worker, and a failure needs three signs together: done set,
// ok clear and a non-empty error. Checking done apart from ok matters because code that waits on
// the job looks at done to learn that the load has ended at all.
TEST(ProjectLoadJob, BadFilesFailWithAReason) {
    ProjectTempDir t;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not json", "PK\x03\x04 not a project"},
        {"truncated", "{\"version\": 1, \"lines\": [[0,0,0,1,1,1"},
        {"version 2", "{\"version\": 2}"},
    };
    for (const auto& c : cases) {
        const std::string path = t.path(std::string(c.name) + ".nirpo");
        writeTextFile(path, c.text);
        auto job = std::make_shared<ProjLoad>();
        job->path = path;
        VrShared shared;
        // Called directly, the worker has returned before the checks below run, so no waiting or
        // joining is needed.
        projectLoadWorker(job, &shared);
        EXPECT_TRUE(job->done.load()) << c.name;
        EXPECT_FALSE(job->ok.load()) << c.name;
        EXPECT_FALSE(job->error.empty()) << c.name;
    }
    // Nothing is written at this path, so the job has to end through a file that cannot be opened,
    // not through a parse error.
    auto missing = std::make_shared<ProjLoad>();
    missing->path = t.path("nowhere.nirpo");
    VrShared shared;
    projectLoadWorker(missing, &shared);
    EXPECT_FALSE(missing->ok.load());
    EXPECT_TRUE(missing->done.load());
}

namespace {
// Writes an n by n grid of points, one unit apart in x and y. The raw coordinates step by 1000
// while the header maximum is n - 1, so with n = 40 the last raw x is 39000 and the maximum is 39.
void writeGridLas(const std::string& path, int n) {
    Las12Header h;
    // The cast comes before the multiplication, so the product is formed in 64 bits.
    h.pointCount = static_cast<uint64_t>(n) * n;
    h.max[0] = h.max[1] = n - 1;
    // The string is given its full header size first because the encoder writes straight into its
    // buffer; the records are then appended right behind it.
    std::string bytes(kLas12HeaderSize, '\0');
    encodeLas12Header(h, reinterpret_cast<uint8_t*>(bytes.data()));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            Las12Record r;
            r.x = i * 1000, r.y = j * 1000, r.z = (i + j) % 7;
            uint8_t rec[kLas12RecordSize];
            encodeLas12Record(r, rec);
            bytes.append(reinterpret_cast<const char*>(rec), kLas12RecordSize);
        }
    writeTextFile(path, bytes);
}
}  // namespace

TEST(OctreeRebuildJob, RebuildsThenFailsOnATruncatedLasKeepingTheOldFolder) {
    ProjectTempDir t;
    const std::string las = t.path("scan.las"), dir = t.path("scan.octree");
    writeGridLas(las, 40);
    OctreeRebuildJob job;
    // The test calls the worker without the start function, so it raises busy itself. The check
    // further down then proves that the worker clears it.
    job.busy = true;
    octreeRebuildWorker(las, dir, &job);
    EXPECT_EQ(job.result.load(), 1);
    EXPECT_EQ(job.statusCopy(), "Octree rebuilt (1600 points).");
    EXPECT_FALSE(job.busy.load());

    const std::string whole = readTextFile(las);
    // Half of the bytes keeps the header, which still promises 1600 points, but leaves fewer than
    // 800 whole records after it.
    writeTextFile(las, whole.substr(0, whole.size() / 2));
    job.busy = true;
    octreeRebuildWorker(las, dir, &job);
    EXPECT_EQ(job.result.load(), 2);
    EXPECT_EQ(job.statusCopy().rfind("Octree rebuild failed: ", 0), 0u) << job.statusCopy();

    LoadedOctree cloud;
    std::string error;
    // The folder must still load with the 1600 points of the first rebuild. This is an ASSERT
    // because the point count means nothing if the load failed.
    ASSERT_TRUE(loadOctree(dir, 20, std::numeric_limits<uint64_t>::max(), &cloud, &error)) << error;
    EXPECT_EQ(cloud.points.size(), 1600u);
}

TEST(OctreeRebuildJob, EmptyPathsStartNothing) {
    EXPECT_FALSE(startOctreeRebuildJob("", "x.octree"));
    EXPECT_FALSE(startOctreeRebuildJob("x.las", ""));
    // busy is still clear on the shared job, so neither refused call left it claimed.
    EXPECT_FALSE(octreeRebuildJob().busy.load());
}

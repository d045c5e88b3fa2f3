// The window-free parts of the detection job: the Restore match's 2 mm rule, the free file
// name, and a thread body that fails without ending the program or leaving the job running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "analysis/detect/detect_job.h"
#include "support/test_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(DetectJob, RestoreMatchTakesTheNearestStrictlyWithinTwoMillimetres) {
    // Selected points: two near stash entry 0, one a hair over 2 mm from entry 1, one far away,
    // one across the 2^21-cell wrap from entry 2's cell.
    const std::vector<float> selected = {0.0005f, 0, 0, 0.0015f, 0, 0, 10.00201f, 0, 0, 50, 50, 50, -0.0005f, 0, 0};
    const std::vector<float> stash = {0.0f, 0, 0, 10.0f, 0, 0};
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
    for (uint32_t s = 0; s < selected.size() / 3; ++s)
        cells[tolm::restoreCellKey(selected[s * 3], selected[s * 3 + 1], selected[s * 3 + 2])].push_back(s);
    std::vector<tolm::RestoreMatch> m(selected.size() / 3);
    const double offset[3] = {0, 0, 0};
    tolm::matchStashEntries(cells, selected, stash.data(), 2, offset, 3, 1, m);
    EXPECT_EQ(m[0].slot, 3);
    EXPECT_EQ(m[0].entry, 0u);
    EXPECT_EQ(m[0].stack, 1);
    EXPECT_EQ(m[1].slot, 3) << "also matches; the caller restores only the nearer of the two";
    EXPECT_GT(m[1].d2, m[0].d2);
    EXPECT_LT(m[2].slot, 0) << "not closer than 2 mm";
    EXPECT_LT(m[3].slot, 0);
    EXPECT_EQ(m[4].slot, 3) << "negative coordinates hash next to positive ones";
    // The offset moves a stack into the selection's frame.
    std::vector<tolm::RestoreMatch> shifted(selected.size() / 3);
    const double by[3] = {-10.0, 0, 0};
    tolm::matchStashEntries(cells, selected, stash.data() + 3, 1, by, 0, 0, shifted);
    EXPECT_EQ(shifted[0].slot, 0);
    EXPECT_EQ(tolm::restoreCellKey(-0.001, 0, 0), tolm::restoreCellKey(0.002 * ((1 << 21) - 1) + 0.001, 0, 0));
}

TEST(DetectJob, FreeNamesUpTo999AndAFailedRunEndsCleanly) {
    const fs::path dir = fs::temp_directory_path() / ("nirpo_detect_names_" + std::to_string(::getpid()));
    fs::create_directories(dir / "FOLIAGE");
    const tolm::DetectWording& W = tolm::detectKindTexts(tolm::kDetectFoliage);
    std::string path;
    ASSERT_TRUE(tolm::chooseDetectionPath((dir / "scan.las").string(), W, &path));
    EXPECT_EQ(path, (dir / "FOLIAGE" / "foliage.las").string());
    fs::create_directories(dir / "FOLIAGE" / "foliage.octree");  // an octree folder alone takes the name
    ASSERT_TRUE(tolm::chooseDetectionPath((dir / "scan.las").string(), W, &path));
    EXPECT_EQ(path, (dir / "FOLIAGE" / "foliage_2.las").string());
    for (int n = 2; n <= 999; ++n) std::ofstream(dir / "FOLIAGE" / ("foliage_" + std::to_string(n) + ".las"));
    EXPECT_FALSE(tolm::chooseDetectionPath((dir / "scan.las").string(), W, &path));
    test_support::removeTestTree(dir);

    // A writer whose target cannot be written ends with the reason, done set and running clear.
    tolm::MovJob job;
    job.running.store(true);
    tolm::MovWrite w;
    w.path = "/proc/nirpo-no-such-place/x.las";
    w.cloud = std::make_shared<tolm::LoadedOctree>();
    w.cloud->points.resize(3);
    job.writes.push_back(std::move(w));
    tolm::runDetectionWriter(job);
    EXPECT_TRUE(job.done.load());
    EXPECT_FALSE(job.running.load());
    EXPECT_FALSE(job.writes[0].written);
    EXPECT_FALSE(job.writes[0].error.empty());
    EXPECT_FALSE(job.writes[0].cloud);
}

}  // namespace

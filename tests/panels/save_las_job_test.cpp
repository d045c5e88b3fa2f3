// The save-LAS worker: hidden (deleted) points stay out, the true colours handed in are written,
// and a failure is reported with busy cleared last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "panels/save_las_job.h"
#include "support/test_tree.h"

namespace {

std::string slRead(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SaveLasJob, WritesVisiblePointsWithTrueColours) {
    const auto dir = std::filesystem::temp_directory_path() / ("nirpo_savelas_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < 10; ++i) {
        tolm::OctreePoint p;
        p.x = float(i);
        p.r = 1;  // a derived colouring shows; the true colours come in beside
        cloud->points.push_back(p);
    }
    cloud->points[3].x = cloud->points[3].y = cloud->points[3].z = NAN;  // deleted
    auto colours = std::make_shared<std::vector<uint8_t>>(30, uint8_t(200));
    tolm::SaveLasJob job;
    job.busy = true;
    tolm::runSaveLas({(dir / "out.las").string(), cloud, colours, {}}, job);
    EXPECT_FALSE(job.busy.load());
    EXPECT_EQ(job.result.load(), 1) << job.copyText();
    const std::string las = slRead(dir / "out.las");
    ASSERT_GE(las.size(), 227u);
    uint32_t count = 0;
    std::memcpy(&count, las.data() + 107, 4);
    EXPECT_EQ(count, 9u);
    uint16_t red = 0;
    std::memcpy(&red, las.data() + 227 + 20, 2);
    EXPECT_GT(red, 255);  // 200 widened, not the display colour 1

    job.busy = true;
    tolm::runSaveLas({(dir / "no such folder" / "out.las").string(), cloud, nullptr, {}}, job);
    EXPECT_FALSE(job.busy.load());
    EXPECT_EQ(job.result.load(), 2);
    EXPECT_FALSE(job.copyText().empty());
    test_support::removeTestTree(dir);
}

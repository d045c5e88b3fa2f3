// A synthetic cloud written as LAS, built into an octree folder and loaded, then drawn by the
// 3D view on the headless device and read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "cloudstore/las12_writer.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "render/point_style.h"
#include "view_fixture.h"

namespace {

constexpr int kOctW = 120, kOctH = 80;
constexpr int kGrid = 9;  // points on a vertical 9 x 9 grid, 1 m apart

struct OctreeFolder {
    std::filesystem::path dir;
    OctreeFolder() {
        dir = std::filesystem::temp_directory_path() / ("nirpo_view_octree_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~OctreeFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Grid point (i, k) at world (5000 + i, 7000, 100 + k): red grows with i, green with k, and the
// intensity is the height.
bool writeGridLas(const std::string& path, std::string* error) {
    tolm::Las12Writer w;
    if (!w.open(path, error)) return false;
    tolm::Las12Header h;
    for (int a = 0; a < 3; ++a) h.scale[a] = 0.001;
    h.offset[0] = 5000.0;
    h.offset[1] = 7000.0;
    h.offset[2] = 100.0;
    h.min[0] = 5000.0;
    h.min[1] = 7000.0;
    h.min[2] = 100.0;
    h.max[0] = 5000.0 + kGrid - 1;
    h.max[1] = 7000.0;
    h.max[2] = 100.0 + kGrid - 1;
    for (int i = 0; i < kGrid; ++i)
        for (int k = 0; k < kGrid; ++k) {
            tolm::Las12Record r;
            r.x = i * 1000;
            r.y = 0;
            r.z = k * 1000;
            r.intensity = uint16_t(k * 1000);
            r.red = uint16_t((40 + i * 25) * 257);
            r.green = uint16_t((40 + k * 25) * 257);
            r.blue = 7 * 257;
            if (!w.add(r)) return false;
        }
    return w.finish(h, error);
}

glm::vec3 gridLocal(const tolm::LoadedOctree& cloud, int i, int k) {
    return glm::vec3(glm::dvec3(5000.0 + i, 7000.0, 100.0 + k) - cloud.origin);
}

}  // namespace

TEST_F(ViewGpuTest, AnOctreeBuiltFromASyntheticCloudIsDrawnWhereItsPointsAre) {
    OctreeFolder folder;
    const std::string las = (folder.dir / "grid.las").string();
    const std::string octree = (folder.dir / "grid.octree").string();
    std::string error;
    ASSERT_TRUE(writeGridLas(las, &error)) << error;
    tolm::OctreeBuildStats stats;
    ASSERT_TRUE(tolm::buildOctree(las, octree, tolm::OctreeBuildOptions{}, &stats, &error, {})) << error;
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    ASSERT_TRUE(tolm::loadOctree(octree, 20, 1000000, cloud.get(), &error)) << error;
    ASSERT_EQ(cloud->points.size(), size_t(kGrid * kGrid));
    ASSERT_FALSE(cloud->nodes.empty());

    auto view = plainView();
    tolm::VrShared shared;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kOctW, kOctH);
    EXPECT_EQ(view->pointsDrawn, uint64_t(kGrid * kGrid));
    for (auto [i, k] :
         {std::pair{0, 0}, std::pair{8, 0}, std::pair{4, 4}, std::pair{0, 8}, std::pair{8, 8}}) {
        Pixel px = orthoPixel(*cloud, *view, gridLocal(*cloud, i, k), kOctW, kOctH);
        EXPECT_TRUE(near(pixelAt(img, kOctW, px.x, px.y), 40 + i * 25, 40 + k * 25, 7))
            << "grid point " << i << "," << k;
    }

    // Colour by intensity with the custom scale: the heights take the colours of its stops.
    {
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        shared.scales.scales[0].stops = {{0.0f, 0, 0, 1}, {1.0f, 1, 1, 0}};
    }
    view->colourByIntensity = true;
    view->intensityScale = 5;
    img = renderAndRead(*view, shared, *cloud, kOctW, kOctH);
    for (int k : {0, 2, 4, 6, 8}) {
        const float t = float(k) / float(kGrid - 1);  // the loader spreads intensities over 0..255
        Pixel px = orthoPixel(*cloud, *view, gridLocal(*cloud, 3, k), kOctW, kOctH);
        EXPECT_TRUE(near(pixelAt(img, kOctW, px.x, px.y), int(t * 255 + 0.5f), int(t * 255 + 0.5f),
                         int((1 - t) * 255 + 0.5f), 4))
            << "height " << k;
    }

    // A 1 m slab around height 4 leaves one row of the grid.
    view->colourByIntensity = false;
    shared.sectionEnabled = true;
    shared.sectionRelPlane = false;
    shared.sectionAxis = 2;
    shared.sectionPosM = 4.0f;
    shared.sectionThickness = 1.0f;
    img = renderAndRead(*view, shared, *cloud, kOctW, kOctH);
    Pixel kept = orthoPixel(*cloud, *view, gridLocal(*cloud, 2, 4), kOctW, kOctH);
    Pixel cut = orthoPixel(*cloud, *view, gridLocal(*cloud, 2, 6), kOctW, kOctH);
    EXPECT_TRUE(near(pixelAt(img, kOctW, kept.x, kept.y), 90, 140, 7));
    EXPECT_FALSE(near(pixelAt(img, kOctW, cut.x, cut.y), 90, 190, 7));
}

// A cloud the view holds as a reduced overview (the memory guard) in a virtual VR session: the
// frames read the finer nodes of its octree folder near the headset and draw them after the held
// overview, read again after an edit; a cloud held whole draws none.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/visible_las_writer.h"
#include "cloudstore/whole_cloud.h"
#include "support/fine_octree.h"
#include "support/test_tree.h"
#include "vr_session_rig.h"

namespace {

using vr_gpu_test::waitUntil;

// The session shows the wall 3 m across, 2 m ahead; true when it ran and stopped cleanly.
bool showWall(vr_gpu_test::Session& v, const std::function<void()>& whileRunning) {
    if (!v.start()) return false;
    v.navigate(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.4f, -2.0f)),
               3.0f / glm::length(v.cloud->boundsMax - v.cloud->boundsMin));
    whileRunning();
    v.s.requestStop();
    if (!waitUntil([&] { return v.s.ended.load(); })) return false;
    v.s.joinIfEnded();
    return true;
}

TEST(VrDetailGpu, AReducedCloudDrawsItsFoldersFinerNodesNearTheHeadset) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nirpo_vr_detail_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string las = (dir / "wall.las").string();
    std::string err;
    auto wall = vr_gpu_test::wall(400);
    ASSERT_TRUE(tolm::writeVisibleLas(las, *wall, &err)) << err;
    const std::string folder = test_support::buildFineOctree(las);
    ASSERT_FALSE(::testing::Test::HasFailure());

    {
        vr_gpu_test::Session v;
        v.cloud = std::make_shared<tolm::LoadedOctree>();
        ASSERT_TRUE(tolm::loadOctree(folder, 20, wall->points.size() / 16, v.cloud.get(), &err)) << err;
        ASSERT_TRUE(tolm::cloudIsReduced(*v.cloud));
        ASSERT_TRUE(showWall(v, [&] {
            EXPECT_TRUE(waitUntil([&] { return v.s.vrDetailPoints.load() > v.cloud->points.size(); }, 60))
                << "pieces drawn: " << v.s.vrDetailPoints.load() << " beside " << v.cloud->points.size() << " held";
            // An edit of the view's points: the pieces are let go and read again with it.
            v.s.pointChangeRevision.fetch_add(1);
            v.frames(1);
            EXPECT_TRUE(waitUntil([&] { return v.s.vrDetailPoints.load() > v.cloud->points.size(); }, 60));
        })) << v.s.statusText();
    }
    {
        vr_gpu_test::Session v;
        v.cloud = std::make_shared<tolm::LoadedOctree>();
        ASSERT_TRUE(tolm::loadOctree(folder, 99, ~uint64_t(0), v.cloud.get(), &err)) << err;
        ASSERT_TRUE(showWall(v, [&] {
            v.frames(5);
            EXPECT_EQ(v.s.vrDetailPoints.load(), 0u) << "a cloud held whole has no finer pieces";
        })) << v.s.statusText();
    }
    test_support::removeTestTree(dir);
}

}  // namespace

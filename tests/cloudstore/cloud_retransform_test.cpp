#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_retransform.h"

using namespace tolm;

namespace {

LoadedOctree retransformSample(size_t n) {
    LoadedOctree c;
    for (size_t i = 0; i < n; ++i) {
        OctreePoint p;
        p.x = static_cast<float>(i % 100);
        p.y = static_cast<float>((i / 100) % 100);
        p.z = 1.0f;
        c.points.push_back(p);
        c.normals.push_back(PackedNormal{127, 0, 0, 1});
    }
    LoadedNode node;
    node.count = static_cast<uint32_t>(n);
    node.edge = 100.0f;
    c.nodes.push_back(node);
    c.cubeSize = 100.0f;
    c.boundsMin = glm::vec3(0, 0, 1);
    c.boundsMax = glm::vec3(99, 99, 1);
    c.centre = (c.boundsMin + c.boundsMax) * 0.5f;
    return c;
}

}  // namespace

TEST(CloudRetransform, ScaleDoublesCubesAndKeepsNormals) {
    LoadedOctree c = retransformSample(1000);
    const RetransformOutcome o = retransformCloudPositions(c, glm::scale(glm::dmat4(1.0), glm::dvec3(2.0)));
    EXPECT_FALSE(o.normalsRotated);
    EXPECT_FALSE(o.tilted);
    EXPECT_EQ(c.cubeSize, 200.0f);
    EXPECT_EQ(c.nodes[0].edge, 200.0f);
    EXPECT_EQ(c.points[150].x, 100.0f);
    EXPECT_EQ(c.boundsMax, glm::vec3(198, 18, 2));
    EXPECT_EQ(c.normals[0].x, 127);
    EXPECT_EQ(c.centre, glm::vec3(49.5f, 49.5f, 1.0f));  // the centre stays as it was
}

TEST(CloudRetransform, TurnRotatesNormalsAndTiltIsHalfADegree) {
    LoadedOctree c = retransformSample(10);
    const RetransformOutcome o =
        retransformCloudPositions(c, glm::rotate(glm::dmat4(1.0), glm::radians(90.0), glm::dvec3(0, 0, 1)));
    EXPECT_TRUE(o.normalsRotated);
    EXPECT_FALSE(o.tilted);
    EXPECT_EQ(c.normals[3].x, 0);
    EXPECT_EQ(c.normals[3].y, 127);
    EXPECT_EQ(c.normals[3].valid, 1);

    LoadedOctree a = retransformSample(10), b = retransformSample(10);
    EXPECT_FALSE(
        retransformCloudPositions(a, glm::rotate(glm::dmat4(1.0), glm::radians(0.4), glm::dvec3(1, 0, 0)))
            .tilted);
    EXPECT_TRUE(
        retransformCloudPositions(b, glm::rotate(glm::dmat4(1.0), glm::radians(0.6), glm::dvec3(1, 0, 0)))
            .tilted);
}

// Hidden points stay hidden and their saved positions move with the cloud; with every point
// hidden the bounds come from the saved positions alone, and with none saved they stay.
TEST(CloudRetransform, HiddenPointsAndBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LoadedOctree c = retransformSample(4);
    for (OctreePoint& p : c.points) p.x = p.y = p.z = nan;
    c.horizontalHidden = {1};
    c.horizontalSaved = {5, 6, 7};
    retransformCloudPositions(c, glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0)));
    EXPECT_TRUE(std::isnan(c.points[0].x));
    EXPECT_EQ(c.horizontalSaved[0], 15.0f);
    EXPECT_EQ(c.boundsMin, glm::vec3(15, 6, 7));
    EXPECT_EQ(c.boundsMax, glm::vec3(15, 6, 7));

    LoadedOctree d = retransformSample(4);
    for (OctreePoint& p : d.points) p.x = nan;
    retransformCloudPositions(d, glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0)));
    EXPECT_EQ(d.boundsMin, glm::vec3(0, 0, 1));
    EXPECT_EQ(d.boundsMax, glm::vec3(99, 99, 1));
}

TEST(CloudRetransform, PartsPerHardwareThread) {
    EXPECT_EQ(retransformParts(100000, 8), 1u);
    EXPECT_EQ(retransformParts(1000000, 8), 8u);
    EXPECT_EQ(retransformParts(1000000, 0), 1u);
    EXPECT_EQ(retransformParts(0, 8), 1u);
}

// A thread that reads under the cloud's lock never sees the points half-moved.
TEST(CloudRetransform, ReadersUnderTheLockSeeWholeMoves) {
    auto cloud = std::make_shared<LoadedOctree>(retransformSample(300000));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::shared_lock<std::shared_mutex> lock(cloud->positionsLock.mutex);
            const float first = cloud->points.front().z, last = cloud->points.back().z;
            if (first != last) ++mixed;
            ++reads;
        }
    });
    for (int i = 0; i < 20; ++i)
        retransformCloudPositions(*cloud, glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, 1)));
    while (reads.load() == 0) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(cloud->points[12345].z, 21.0f);
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/bake_behind_job.h"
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

namespace {

// A cloud with hidden points, both display filters' saved positions, normals and three nodes.
LoadedOctree bakeSample() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LoadedOctree c = retransformSample(300000);
    for (size_t i = 0; i < c.points.size(); i += 7) c.points[i].x = c.points[i].y = c.points[i].z = nan;
    for (size_t i = 0; i < c.points.size(); ++i) {
        c.points[i].z += 0.001f * float(i % 977);
        c.points[i].r = uint8_t(i);
        c.normals[i] = PackedNormal{int8_t(i % 127), int8_t(-(int(i) % 100)), 64, uint8_t(i % 5 != 0)};
    }
    c.horizontalSaved = {5, 6, 7, -3, 2, 40};
    c.confidenceSaved = {1, 2, 3};
    LoadedNode n2 = c.nodes[0];
    n2.minX = 3;
    n2.edge = 12;
    LoadedNode n3 = n2;
    n3.minZ = -8;
    c.nodes.push_back(n2);
    c.nodes.push_back(n3);
    return c;
}

template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

// The arrays made on a thread and swapped in equal the bake made in place, point for point and
// byte for byte (hidden points, saved positions, normals, nodes, bounds, cube), whatever the
// change and however many parts each is made in.
TEST(CloudRetransform, MovedArraysSwappedInEqualTheBakeInPlace) {
    const glm::dmat4 turn = glm::rotate(glm::dmat4(1.0), glm::radians(33.0), glm::dvec3(0, 0, 1));
    const glm::dmat4 tilt = glm::rotate(glm::dmat4(1.0), glm::radians(2.5), glm::dvec3(1, 0.3, 0));
    const struct {
        const char* name;
        glm::dmat4 D;
        size_t threads;
    } rows[] = {
        {"shift", glm::translate(glm::dmat4(1.0), glm::dvec3(12.5, -3.25, 0.75)), 1},
        {"turn", glm::translate(turn, glm::dvec3(-4, 9, 0.1)), 3},
        {"tilt", tilt * turn, 8},
        {"scale", glm::scale(glm::dmat4(1.0), glm::dvec3(1.5)), 2},
    };
    for (const auto& r : rows) {
        LoadedOctree baked = bakeSample(), swapped = bakeSample();
        const RetransformOutcome inPlace = retransformCloudPositions(baked, r.D);
        const MovedPositions::Source source = movedPositionsSource(swapped);
        MovedPositions moved = movedPositions(swapped, r.D, r.threads);
        ASSERT_TRUE(swapInMovedPositions(swapped, moved, source)) << r.name;
        EXPECT_TRUE(sameBytes(baked.points, swapped.points)) << r.name;
        EXPECT_TRUE(sameBytes(baked.normals, swapped.normals)) << r.name;
        EXPECT_TRUE(sameBytes(baked.horizontalSaved, swapped.horizontalSaved)) << r.name;
        EXPECT_TRUE(sameBytes(baked.confidenceSaved, swapped.confidenceSaved)) << r.name;
        ASSERT_EQ(baked.nodes.size(), swapped.nodes.size());
        for (size_t k = 0; k < baked.nodes.size(); ++k) {
            EXPECT_EQ(baked.nodes[k].minX, swapped.nodes[k].minX) << r.name;
            EXPECT_EQ(baked.nodes[k].minZ, swapped.nodes[k].minZ) << r.name;
            EXPECT_EQ(baked.nodes[k].edge, swapped.nodes[k].edge) << r.name;
        }
        EXPECT_EQ(baked.boundsMin, swapped.boundsMin) << r.name;
        EXPECT_EQ(baked.boundsMax, swapped.boundsMax) << r.name;
        EXPECT_EQ(baked.cubeSize, swapped.cubeSize) << r.name;
        EXPECT_EQ(inPlace.tilted, moved.outcome.tilted) << r.name;
        EXPECT_EQ(inPlace.normalsRotated, moved.outcome.normalsRotated) << r.name;
        // The old arrays are handed back, as they were.
        EXPECT_TRUE(sameBytes(moved.points, bakeSample().points)) << r.name;
    }
}

// A cloud changed after the bake was asked (an edit's refresh, a new origin, a reloaded array)
// or before its arrays were read keeps its own: the swap is refused and nothing is touched.
TEST(CloudRetransform, MovedArraysAreNotSwappedOverAChange) {
    const glm::dmat4 D = glm::translate(glm::dmat4(1.0), glm::dvec3(1, 2, 3));
    const struct {
        const char* name;
        void (*change)(LoadedOctree&);
        bool beforeTheRead;
    } rows[] = {
        {"refresh after", [](LoadedOctree& c) { ++c.refreshes; }, false},
        {"refresh before the read", [](LoadedOctree& c) { ++c.refreshes; }, true},
        {"origin", [](LoadedOctree& c) { c.origin.x += 10.0; }, false},
        {"points replaced", [](LoadedOctree& c) { c.points = std::vector<OctreePoint>(c.points); }, false},
        {"normals dropped", [](LoadedOctree& c) { c.normals.clear(); }, false},
        {"saved added", [](LoadedOctree& c) { c.confidenceSaved.push_back(1), c.confidenceSaved.push_back(2), c.confidenceSaved.push_back(3); }, false},
        {"node added", [](LoadedOctree& c) { c.nodes.push_back(c.nodes[0]); }, false},
    };
    for (const auto& r : rows) {
        LoadedOctree c = bakeSample();
        const MovedPositions::Source source = movedPositionsSource(c);
        if (r.beforeTheRead) r.change(c);
        MovedPositions moved = movedPositions(c, D, 2);
        if (!r.beforeTheRead) r.change(c);
        const std::vector<OctreePoint> held = c.points;
        EXPECT_FALSE(swapInMovedPositions(c, moved, source)) << r.name;
        EXPECT_TRUE(sameBytes(held, c.points)) << r.name;
    }
}

// The bakes' thread holds no more moved copies than kBakesInFlight ahead of the landings: a
// window that lands one a while after it is ready (a slow frame) never finds more made, every
// bake is made, and a job given up while it waits ends.
TEST(CloudRetransform, TheBakesThreadMakesNoMoreCopiesThanInFlightAheadOfTheLandings) {
    const glm::dmat4 D = glm::translate(glm::dmat4(1.0), glm::dvec3(1, 2, 3));
    auto job = std::make_unique<BakeBehindJob>();
    for (int k = 0; k < 6; ++k) {
        auto b = std::make_unique<BakeBehind>();
        b->cloud = std::make_shared<LoadedOctree>(retransformSample(20000));
        b->change = D;
        job->bakes.push_back(std::move(b));
    }
    std::string err;
    ASSERT_TRUE(job->start(2, &err)) << err;
    size_t worst = 0;
    for (size_t next = 0; next < job->bakes.size();) {
        size_t held = 0;
        for (const auto& b : job->bakes) held += b->ready.load() && !b->released.load();
        worst = std::max(worst, held);
        BakeBehind& b = *job->bakes[next];
        if (!b.ready.load()) {
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread's chance to run ahead
        held = 0;
        for (const auto& c : job->bakes) held += c->ready.load() && !c->released.load();
        worst = std::max(worst, held);
        EXPECT_EQ(b.moved.points.size(), 20000u);
        b.moved = MovedPositions{};
        b.landed = true;
        b.released.store(true);
        ++next;
    }
    job->join();
    EXPECT_LE(worst, kBakesInFlight);
    EXPECT_GE(worst, size_t(1));
    EXPECT_TRUE(job->done.load());

    // Given up while it waits for a landing: it ends.
    auto waiting = std::make_unique<BakeBehindJob>();
    for (int k = 0; k < 4; ++k) {
        auto b = std::make_unique<BakeBehind>();
        b->cloud = std::make_shared<LoadedOctree>(retransformSample(1000));
        waiting->bakes.push_back(std::move(b));
    }
    ASSERT_TRUE(waiting->start(1, &err)) << err;
    while (!waiting->bakes[1]->ready.load()) std::this_thread::yield();
    EXPECT_FALSE(waiting->bakes[2]->ready.load()) << "it waits for the first to land";
    waiting->stop();
    EXPECT_FALSE(waiting->running.load());
    EXPECT_FALSE(waiting->bakes[3]->ready.load());
}

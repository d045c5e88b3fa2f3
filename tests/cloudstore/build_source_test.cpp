// The source passes of the octree build, against the plain rules of the reference build.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cloudstore/octree_build_detail.h"
#include "cloudstore/octree_builder.h"
#include "reference_octree.h"
#include "test_util.h"

using namespace tolm;
using cstest::TestLasFile;
using cstest::TestLasPoint;

// The bounds pass of an uncompressed file reads it in stretches, one thread a stretch: the first
// and the last point of every stretch count (they hold the cloud's least and greatest
// coordinates, intensities and colours), in a last block cut short and with more threads than
// stretches.
TEST(OctreeBuilder, BoundsPassCountsThePointsAtEveryStretchsEdges) {
    struct Case {
        const char* name;
        uint64_t points;
        int threads;
    };
    const Case cases[] = {
        {"stretches of three blocks, the last of five points, two threads", 4096 * 21 + 5, 2},
        {"stretches of four blocks, the last of one point, three threads", 4096 * 40 + 1, 3},
        {"more threads than blocks", 4096 * 5 + 7, 8},
        {"one block cut short", 100, 8},
    };
    constexpr uint64_t kBlock = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::Rng rng(c.points);
        std::vector<TestLasPoint> pts(c.points);
        for (TestLasPoint& p : pts) {
            p.X = static_cast<int32_t>(rng.range(10000, 20000));
            p.Y = static_cast<int32_t>(rng.range(10000, 20000));
            p.Z = static_cast<int32_t>(rng.range(10000, 20000));
            p.intensity = static_cast<uint16_t>(rng.range(100, 200));
            p.r = p.g = p.b = static_cast<uint16_t>(rng.range(0, 255));
        }
        // The points at the edges hold the extremes, one kind after another.
        const uint64_t blocks = (c.points + kBlock - 1) / kBlock;
        const uint64_t per = obuild::readStretchBlocks(blocks, c.threads) * kBlock;
        std::vector<uint64_t> edges;
        for (uint64_t first = 0; first < c.points; first += per) {
            edges.push_back(first);
            edges.push_back(std::min(first + per, c.points) - 1);
        }
        for (size_t e = 0; e < edges.size(); ++e) {
            TestLasPoint& p = pts[edges[e]];
            const int32_t step = static_cast<int32_t>(e / 8 + 1) * 100;
            int32_t* const axes[3] = {&p.X, &p.Y, &p.Z};
            if (const size_t kind = e % 8; kind < 6)
                *axes[kind / 2] = kind % 2 ? 20000 + step : 10000 - step;
            else if (kind == 6)
                p.intensity = static_cast<uint16_t>(100 - e / 8 - 1);
            else
                p.g = static_cast<uint16_t>(255 + step);  // 16-bit colour
        }
        cstest::TempDir tmp;
        const std::string las = tmp.file("edges.las");
        cstest::writeBytes(las, cstest::makeLas(TestLasFile(), pts));
        OctreeBuildOptions o;
        o.batchPoints = kBlock;
        o.leafPointLimit = 2000;
        OctreeBuildTuning t;
        t.threads = c.threads;
        t.memoryBudget = 200ull << 20;
        t.syncFiles = false;
        cstest::expectSameAsReference(las, tmp.file("edges.octree"), o, t);
    }
}

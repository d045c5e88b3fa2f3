// The source passes of the octree build, against the plain rules of the reference build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// A source beyond the budget has its root's pass made in the bounds pass, placed from the
// header's bounds: the folder is the reference's whether the header holds the points' own bounds
// (the root then comes from the bounds pass) or not (a header off by a last bit, wider or
// narrower than the points, or not a number: the root is then streamed after the pass).
TEST(OctreeBuilder, RootMadeInTheBoundsPassOnlyFromTheHeadersOwnBounds) {
    enum Off { kNone, kMinBelow, kMaxAbove, kNarrower, kLastBit, kNotANumber };
    struct Case {
        const char* name;
        Off off;
        bool colours16;
        int threads;
        bool inBounds;
        uint8_t format = 2;
        bool normals = false;
    };
    const Case cases[] = {
        {"the points' own bounds", kNone, false, 3, true},
        {"the points' own bounds, 16-bit colours", kNone, true, 8, true},
        {"the points' own bounds, one thread", kNone, false, 1, true},
        {"the points' own bounds, GPS times and normals", kNone, false, 3, true, 3, true},
        {"the points' own bounds, no colours", kNone, false, 8, true, 1},
        {"a least x below the points'", kMinBelow, false, 3, false},
        {"a greatest z above the points'", kMaxAbove, false, 3, false},
        {"narrower than the points in y", kNarrower, true, 8, false},
        {"a greatest x off by its last bit", kLastBit, false, 3, false},
        {"a least y not a number", kNotANumber, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestLasPoint> pts = cstest::coreCloud(60000, 41);
        cstest::Rng rng(7);
        for (TestLasPoint& p : pts) {
            p.classByte &= 31;
            p.intensity = static_cast<uint16_t>(rng.range(300, 900));
            if (c.colours16) p.r = static_cast<uint16_t>(rng.range(0, 65535));
        }
        TestLasFile layout;
        layout.format = c.format;
        std::string bytes = cstest::makeLas(layout, pts);
        auto header = [&](size_t at) {
            double v;
            std::memcpy(&v, bytes.data() + at, 8);
            return v;
        };
        auto put = [&](size_t at, double v) { std::memcpy(bytes.data() + at, &v, 8); };
        constexpr size_t kMax = 179, kMin = 187;  // x, then y and z 16 bytes apart
        switch (c.off) {
            case kNone: break;
            case kMinBelow: put(kMin, header(kMin) - 1.0); break;
            case kMaxAbove: put(kMax + 32, header(kMax + 32) + 0.5); break;
            case kNarrower:
                put(kMin + 16, header(kMin + 16) + 0.01);
                put(kMax + 16, header(kMax + 16) - 0.01);
                break;
            case kLastBit: put(kMax, std::nextafter(header(kMax), 1e300)); break;
            case kNotANumber: put(kMin + 16, std::numeric_limits<double>::quiet_NaN()); break;
        }
        cstest::TempDir tmp;
        const std::string las = tmp.file("core.las");
        cstest::writeBytes(las, bytes);
        if (c.normals) {
            std::vector<uint8_t> rec(4 * pts.size());
            for (uint8_t& b : rec) b = static_cast<uint8_t>(rng.next());
            cstest::writeBytes(las + ".normals", cstest::makeNormals(pts.size(), rec));
        }
        OctreeBuildOptions o;
        o.gridResolution = 16;
        o.leafPointLimit = 300;
        o.batchPoints = 4096;
        OctreeBuildTuning t;
        t.threads = c.threads;
        t.memoryBudget = 1u << 20;  // a fraction of the cloud
        t.syncFiles = false;
        OctreeBuildPhases phases;
        t.phases = &phases;
        cstest::expectSameAsReference(las, tmp.file("core.octree"), o, t);
        EXPECT_EQ(phases.rootInBounds, c.inBounds);
        EXPECT_FALSE(phases.waves.empty());  // the root's children streamed too
    }
}

// The Refine bundle starters' samples of a large cloud: the same points in another order give
// the same sample, about as many points as the stride kept, never a NaN or normal-less point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "registration/workflow/refine_samples.h"

using namespace tolm;

namespace {

// n points on a slanted sheet; every 7th hidden (NaN), every 5th without a normal.
LoadedOctree rsCloud(size_t n, bool normals) {
    LoadedOctree c;
    for (size_t i = 0; i < n; ++i) {
        OctreePoint p;
        p.x = i % 7 == 3 ? std::numeric_limits<float>::quiet_NaN() : float(i % 200) * 0.05f;
        p.y = float(i / 200) * 0.05f;
        p.z = 0.1f * p.x + 0.02f * p.y;
        c.points.push_back(p);
        if (normals) c.normals.push_back({int8_t(i % 11), 0, 120, uint8_t(i % 5 == 1 ? 0 : 1)});
    }
    return c;
}

void rsReverse(LoadedOctree& c) {
    std::reverse(c.points.begin(), c.points.end());
    std::reverse(c.normals.begin(), c.normals.end());
}

// The sample as sorted tuples of x, y, z and the normal's x (0 without normals).
std::vector<std::array<float, 4>> rsTuples(const std::vector<float>& xyz, const std::vector<float>& normals) {
    std::vector<std::array<float, 4>> out;
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        out.push_back({xyz[i], xyz[i + 1], xyz[i + 2], normals.empty() ? 0.0f : normals[i]});
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(RefineSamples, SameSampleInAnyPointOrder) {
    enum Kind { V1, V2, Reference };
    struct Case {
        const char* what;
        Kind kind;
        bool normals;
        size_t n;
        uint64_t budget;  // V2 points per cloud or the reference's cap
        double kept[2];   // share of the non-NaN points kept, low and high
    };
    const std::vector<Case> cases = {
        {"V1, a million points: step 4", V1, false, 1000000, 0, {0.24, 0.26}},
        {"V1, under 500,000 points: all", V1, false, 40000, 0, {1.0, 1.0}},
        {"V2, step 4", V2, false, 40000, 10000, {0.22, 0.28}},
        {"V2 with normals, step 4", V2, true, 40000, 10000, {0.17, 0.23}},
        {"V2, budget above the count: all", V2, false, 40000, 50000, {1.0, 1.0}},
        {"reference, step 3", Reference, false, 40000, 15000, {0.30, 0.37}},
        {"reference under its cap: all", Reference, false, 40000, 40000, {1.0, 1.0}},
    };
    for (const Case& c : cases) {
        const size_t n = c.n;
        LoadedOctree cloud = rsCloud(n, c.normals);
        std::vector<std::array<float, 4>> first;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<float> xyz, normals;
            if (c.kind == V1)
                drawRefineV1Points(cloud, xyz);
            else if (c.kind == V2)
                drawRefineV2Points(cloud, c.budget, xyz, normals);
            else
                drawReferencePoints(cloud, c.budget, xyz);
            EXPECT_EQ(normals.size(), c.normals ? xyz.size() : 0u) << c.what;
            EXPECT_TRUE(std::none_of(xyz.begin(), xyz.end(), [](float v) { return std::isnan(v); }))
                << c.what;
            const std::vector<std::array<float, 4>> t = rsTuples(xyz, normals);
            if (pass == 0) {
                const double share = double(t.size()) / double(n - n / 7);
                EXPECT_GE(share, c.kept[0]) << c.what;
                EXPECT_LE(share, c.kept[1]) << c.what;
                first = t;
                rsReverse(cloud);
            } else {
                EXPECT_EQ(t, first) << c.what << ": another sample in reversed order";
            }
        }
    }
}

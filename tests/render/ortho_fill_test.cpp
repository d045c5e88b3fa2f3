// Whether an orthophoto's points fill it: the plan spacing measured on grids, jittered grids,
// random fields and clouds with stacked wall points, thinned or whole, and the note that names
// the resolution at which the dots touch.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "render/ortho_fill.h"

using namespace tolm;

namespace {

enum class Layout { grid, jittered, rotated, random, walls };

// About n points at spacing s (one per s x s of plan area) in the given layout; xy pairs.
std::vector<float> field(Layout layout, double s, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int side = int(std::lround(std::sqrt(double(n))));
    const double a = 0.5236;  // 30 degrees
    std::vector<float> xy;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            double x = i * s, y = j * s;
            if (layout == Layout::jittered) x += (u(rng) - 0.5) * 0.4 * s, y += (u(rng) - 0.5) * 0.4 * s;
            if (layout == Layout::rotated) {
                const double rx = x * std::cos(a) - y * std::sin(a), ry = x * std::sin(a) + y * std::cos(a);
                x = rx, y = ry;
            }
            if (layout == Layout::random) x = u(rng) * side * s, y = u(rng) * side * s;
            xy.push_back(float(x));
            xy.push_back(float(y));
            // A wall stands on every tenth row: the same plan place again and again up its face.
            if (layout == Layout::walls && j % 10 == 0)
                for (int k = 0; k < 6; ++k) xy.push_back(float(x)), xy.push_back(float(y));
        }
    return xy;
}

}  // namespace

TEST(OrthoFill, PlanSpacingOnLayoutsSpacingsSizesAndSeeds) {
    struct Case {
        Layout layout;
        const char* name;
        bool seeded;    // random at all: a second seed
        double lo, hi;  // accepted estimate / spacing
    };
    // Within a tenth either way on any layout; stacked wall points thinned with the rest seem a
    // little denser than the ground they stand on.
    const Case cases[] = {{Layout::grid, "grid", false, 0.9, 1.1},       {Layout::jittered, "jittered", true, 0.9, 1.1},
                          {Layout::rotated, "rotated", false, 0.9, 1.1}, {Layout::random, "random", true, 0.9, 1.1},
                          {Layout::walls, "walls", false, 0.85, 1.1}};
    for (const Case& c : cases)
        for (double s : {0.03, 0.45, 2.5})
            for (int n : {2000, 50000, 300000})  // the last one thinned
                for (uint32_t seed : {1u, 2u}) {
                    if (seed > 1 && !c.seeded) continue;
                    const double got = orthoPlanSpacing(field(c.layout, s, n, seed));
                    EXPECT_GE(got / s, c.lo) << c.name << " s " << s << " n " << n << " seed " << seed;
                    EXPECT_LE(got / s, c.hi) << c.name << " s " << s << " n " << n << " seed " << seed;
                }
    // Too few places to measure.
    EXPECT_EQ(orthoPlanSpacing(std::vector<float>{}), 0.0);
    EXPECT_EQ(orthoPlanSpacing(std::vector<float>(12, 0.0f)), 0.0);
    EXPECT_EQ(orthoPlanSpacing(field(Layout::grid, 1.0, 16, 1)), 0.0);
}

TEST(OrthoFill, CloudSpacingSkipsHiddenPoints) {
    LoadedOctree cloud;
    const std::vector<float> xy = field(Layout::jittered, 0.45, 40000, 7);
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        OctreePoint p;
        p.x = xy[i], p.y = xy[i + 1], p.z = 1.0f;
        cloud.points.push_back(p);
        // A hidden point between every two: were it counted, the spacing would seem halved.
        OctreePoint h = p;
        h.x = std::nanf("");
        cloud.points.push_back(h);
    }
    EXPECT_NEAR(orthoPlanSpacing(cloud), orthoPlanSpacing(xy), 1e-9);
    EXPECT_NEAR(orthoPlanSpacing(cloud), 0.45, 0.05);
}

// 0.45 m spacing drawn 2 px wide at the default 0.050 m/px: dots 9 px apart, and 0.225 m/px fills.
TEST(OrthoFill, NoteNamesTheGapAndTheResolutionThatFills) {
    struct Case {
        double spacing, mpp;
        float px;
        bool sparse;
        double fill;
        const char* says;
    };
    const Case cases[] = {
        {0.45, 0.05, 2.0f, true, 0.225,
         "Points lie about 0.45 m apart: at 0.050 m/px they draw as 2 px dots 9 px apart, and the image is mostly "
         "background. 0.225 m/px fills it (or a point size of 9 px)."},
        {0.45, 0.225, 2.0f, false, 0.225, ""},
        {0.45, 0.3, 2.0f, false, 0.225, ""},  // dots overlap
        {0.45, 0.14, 2.0f, true, 0.225, "draw as 2 px dots 3 px apart"},
        {0.45, 0.2, 0.5f, true, 0.45, "draw as 1 px dots 2 px apart"},  // a dot is at least a pixel
        {0.1, 0.05, 1.0f, true, 0.1, "0.100 m/px fills it"},
        {0.0, 0.05, 2.0f, false, 0.0, ""},  // spacing unknown: no claim
    };
    for (const Case& c : cases) {
        const OrthoFillNote n = orthoFillNote(c.spacing, c.mpp, c.px);
        EXPECT_EQ(n.sparse, c.sparse) << c.spacing << " " << c.mpp;
        EXPECT_NEAR(n.fillMpp, c.fill, 1e-9) << c.spacing << " " << c.mpp;
        if (!c.sparse) EXPECT_TRUE(n.text.empty()) << n.text;
        else EXPECT_NE(n.text.find(c.says), std::string::npos) << n.text;
    }
    // At the resolution it offers, the note is gone.
    const OrthoFillNote first = orthoFillNote(0.4471, 0.05, 2.0f);
    EXPECT_FALSE(orthoFillNote(0.4471, first.fillMpp, 2.0f).sparse);
}

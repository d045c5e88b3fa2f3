#include <gtest/gtest.h>

#include <random>

#include "edit/hide_stack.h"
#include "edit/object_select.h"
#include "edit_fixtures.h"

using namespace edit_test;

namespace {

// A 10 x 10 m ground with noise, a 2 m box standing on it at (4..6, 4..6) and one stray point
// 5 cm above the ground. Returns the index range of the box.
struct GroundScene {
    std::vector<tolm::OctreePoint> pts;
    size_t boxFirst = 0, boxEnd = 0, stray = 0;
    explicit GroundScene(float tilt = 0.0f) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> n(-0.01f, 0.01f);
        for (int j = 0; j < 100; ++j)
            for (int i = 0; i < 100; ++i) {
                float x = i * 0.1f, y = j * 0.1f;
                if (x >= 4 && x <= 6 && y >= 4 && y <= 6) continue;
                pts.push_back(pt(x, y, tilt * x + n(rng)));
            }
        stray = pts.size();
        pts.push_back(pt(1.05f, 1.05f, tilt * 1.05f + 0.05f));
        boxFirst = pts.size();
        for (int k = 0; k <= 20; ++k)
            for (int m = 0; m <= 20; ++m) {
                float z = k * 0.1f, s = m * 0.1f;
                for (auto [x, y] : {std::pair{4.0f, 4 + s}, {6.0f, 4 + s}, {4 + s, 4.0f}, {4 + s, 6.0f}})
                    pts.push_back(pt(x, y, tilt * x + z));
            }
        for (int j = 0; j <= 20; ++j)
            for (int i = 0; i <= 20; ++i) pts.push_back(pt(4 + i * 0.1f, 4 + j * 0.1f, tilt * (4 + i * 0.1f) + 2.0f));
        boxEnd = pts.size();
    }
};

}  // namespace

TEST(ObjectSelect, BoxOnGroundIsSelectedWithItsFoot) {
    for (float tilt : {0.0f, 0.1f}) {
        GroundScene sc(tilt);
        tolm::ObjectSelectParams p;
        tolm::ObjectSelectResult r;
        ASSERT_TRUE(tolm::findObjectAboveGround(sc.pts, tolm::SectionFilter(), p, r)) << r.error;
        std::vector<uint8_t> in(sc.pts.size(), 0);
        for (uint32_t i : r.object) in[i] = 1;
        size_t boxIn = 0, groundIn = 0;
        for (size_t i = 0; i < sc.pts.size(); ++i) {
            bool box = i >= sc.boxFirst && i < sc.boxEnd;
            if (box) boxIn += in[i];
            else groundIn += in[i];
        }
        // All but the foot ring at z 0; on a slope the ring 0.1 m up lies within the interpolated
        // ground's error and may stay too.
        const size_t boxAbove = sc.boxEnd - sc.boxFirst - 4 * 21 * (tilt == 0.0f ? 1 : 2);
        EXPECT_GE(boxIn, boxAbove) << "tilt " << tilt;
        EXPECT_EQ(in[sc.stray], 0) << "tilt " << tilt;
        EXPECT_LT(groundIn, 10u) << "tilt " << tilt;
        EXPECT_FALSE(r.workPlane);
        EXPECT_GT(r.grown, 0u);
        // Reproducible.
        tolm::ObjectSelectResult again;
        tolm::findObjectAboveGround(sc.pts, tolm::SectionFilter(), p, again);
        EXPECT_EQ(again.object, r.object);
    }
}

TEST(ObjectSelect, WorkPlaneReferenceAndFailures) {
    GroundScene sc;
    tolm::ObjectSelectParams p;
    p.workPlaneOn = true;
    p.planeNormal = {0, 0, -1};  // turned to face the object
    tolm::ObjectSelectResult r;
    ASSERT_TRUE(tolm::findObjectAboveGround(sc.pts, tolm::SectionFilter(), p, r));
    EXPECT_TRUE(r.workPlane);
    EXPECT_NE(tolm::objectSelectStatus(r, r.object.size()).find("the WORK PLANE"), std::string::npos);
    p.planeNormal = {0, 0, 0};  // a zero normal: as if no work plane were locked
    ASSERT_TRUE(tolm::findObjectAboveGround(sc.pts, tolm::SectionFilter(), p, r));
    EXPECT_FALSE(r.workPlane);
    // Too few points.
    std::vector<tolm::OctreePoint> few(sc.pts.begin(), sc.pts.begin() + 499);
    EXPECT_FALSE(tolm::findObjectAboveGround(few, tolm::SectionFilter(), tolm::ObjectSelectParams(), r));
    EXPECT_EQ(r.error, "Object select: too few visible points (499) -- crop less tightly, keeping the object AND "
                       "the ground around it.");
    EXPECT_TRUE(r.object.empty());
    // No ground: points scattered through a volume.
    auto cloud = randomCloud(5000, 0, 10);
    EXPECT_FALSE(tolm::findObjectAboveGround(cloud, tolm::SectionFilter(), tolm::ObjectSelectParams(), r));
    EXPECT_EQ(r.error.rfind("Object select: no ground plane found in the visible points (", 0), 0u);
    EXPECT_FALSE(tolm::findObjectAboveGround({}, tolm::SectionFilter(), tolm::ObjectSelectParams(), r));
    EXPECT_EQ(r.error, "Object select: no cloud.");
}

// A join of two parts read against its half-turned twin: two yard scans of a house in the middle
// of its yard, joined by their one pair. Where house and yard look alike turned half about, the
// twin fits as well and nothing tells the join from it; a shed between the two scanners tells
// them apart by what the scanners saw.
#include <gtest/gtest.h>

#include <cmath>

#include "registration/synthetic_scene.h"
#include "registration/twin_yard.h"
#include "registration/workflow/twin_join.h"

using namespace tolm;

namespace {

double halfTurnOff(const glm::dmat4& m) {
    return std::abs(180.0 - testscene::angleBetweenDeg(m, glm::dmat4(1.0)));
}

}  // namespace

TEST(TwinJoin, AHalfTurnAlikeHouseLeavesTheJoinUntold) {
    struct Case {
        const char* what;
        bool shed;
        bool told;
    };
    for (const Case c : {Case{"house and yard alike turned about", false, false},
                         Case{"a shed between the two scanners", true, true}}) {
        SCOPED_TRACE(c.what);
        const test_scenes::TwinYard y(c.shed);
        const glm::dvec3 centre = bestHalfTurnCentre(y.a, y.b);
        EXPECT_LT(std::hypot(centre.x, centre.y), 0.3);
        // The join as the pair found it: b where it stands (the truth here).
        const TwinJoinReading r = readHalfTurnedTwin(y.a, y.b, y.stationA, y.stationB);
        EXPECT_GT(r.fit, 0.05);
        ASSERT_TRUE(r.twinFound);
        EXPECT_LT(halfTurnOff(r.twinPose), 0.5);
        EXPECT_GT(r.twinFit, 0.5 * r.fit);
        // Read on the twin job's thread, the same reading.
        TwinJoinsJob job;
        job.inputs.push_back({y.a, y.b, y.stationA, y.stationB});
        ASSERT_TRUE(job.start(nullptr));
        job.join();
        ASSERT_EQ(job.readings.size(), 1u) << job.failure;
        EXPECT_NEAR(job.readings[0].fit, r.fit, 1e-6);
        EXPECT_NEAR(job.readings[0].twinFit, r.twinFit, 1e-6);
        EXPECT_EQ(joinToldFromTwin(job.readings[0]), c.told);
        EXPECT_EQ(joinToldFromTwin(r), c.told) << "fit " << r.fit << " / " << r.twinFit << ", free " << r.free[0]
                                               << "/" << r.free[1] << " against " << r.twinFree[0] << "/"
                                               << r.twinFree[1];
        // A join that found the twin (b turned about) is never taken: alike, nothing tells it; with
        // the shed, what the scanners saw refuses it.
        const std::vector<float> turned = testscene::transformed(y.b, r.twinPose);
        const glm::dvec3 at = glm::dvec3(r.twinPose * glm::dvec4(y.stationB, 1.0));
        EXPECT_FALSE(joinToldFromTwin(readHalfTurnedTwin(y.a, turned, y.stationA, at)));
    }
}

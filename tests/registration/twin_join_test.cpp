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

// The joins of one job are read side by side: each comes back at its own place, the same reading
// it makes alone, however many there are.
TEST(TwinJoin, JoinsReadSideBySideReadAsAlone) {
    const test_scenes::TwinYard alike(false), shed(true);
    const std::vector<TwinJoinInput> all{{alike.a, alike.b, alike.stationA, alike.stationB},
                                         {shed.a, shed.b, shed.stationA, shed.stationB},
                                         {shed.b, shed.a, shed.stationB, shed.stationA},
                                         {alike.b, alike.a, alike.stationB, alike.stationA}};
    std::vector<TwinJoinReading> alone;
    for (const TwinJoinInput& in : all) alone.push_back(readHalfTurnedTwin(in.ref, in.src, in.refScanner, in.srcScanner));
    for (size_t count : {size_t(1), all.size()}) {
        SCOPED_TRACE(count);
        TwinJoinsJob job;
        job.inputs.assign(all.begin(), all.begin() + std::ptrdiff_t(count));
        ASSERT_TRUE(job.start(nullptr));
        job.join();
        ASSERT_EQ(job.readings.size(), count) << job.failure;
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(job.readings[k].fit, alone[k].fit) << k;
            EXPECT_EQ(job.readings[k].rmse, alone[k].rmse) << k;
            EXPECT_EQ(job.readings[k].twinFound, alone[k].twinFound) << k;
            EXPECT_EQ(job.readings[k].twinFit, alone[k].twinFit) << k;
            EXPECT_EQ(job.readings[k].free, alone[k].free) << k;
            EXPECT_EQ(joinToldFromTwin(job.readings[k]), joinToldFromTwin(alone[k])) << k;
        }
    }
}

// Refine V3 on a simulated scan job as the job wrote it: each scan with the station file the
// job wrote beside it, nothing written by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_reg_step.h"
#include "app/app_scan_job.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "synth/scan_job.h"

namespace {

// Cloud i's transform that stands it where job.json has it relative to cloud 0 (a job in the
// perturbed world: each file carries its perturbed pose).
glm::dmat4 trueTransform(const App& a, const std::vector<testscene::JobStation>& st, size_t i) {
    const glm::dmat4 want = st[0].worldFromLocalPerturbed * glm::inverse(st[0].worldFromLocalTrue) *
                            st[i].worldFromLocalTrue * glm::inverse(st[i].worldFromLocalPerturbed);
    const glm::dmat4 ref = a.clouds[0].transform * glm::translate(glm::dmat4(1.0), -a.clouds[0].cloud->origin);
    return ref * want * glm::translate(glm::dmat4(1.0), a.clouds[i].cloud->origin);
}

tolm::CloudLink jobLink(const App& a, size_t i, size_t j) {
    tolm::CloudLink l;
    l.idA = a.clouds[i].id;
    l.idB = a.clouds[j].id;
    l.relative = glm::inverse(a.clouds[i].transform) * a.clouds[j].transform;
    l.overlap = 0.5;
    l.rmse = 0.01;
    return l;
}

}  // namespace

// The scans stand a few centimetres and a few tenths of a degree off their true places, about
// their scanners, each linked to the others; Refine V3 over the bundle finds every scanner
// position in the job's own station files and brings every scan that may move back within a
// centimetre and a twentieth of a degree of where job.json has it.
TEST(RefineJobApp, RefineV3OnAScanJobWithItsStationFilesMovesTheScansTowardTheTruth) {
    for (const uint32_t seed : {7u, 23u}) {
        SCOPED_TRACE(seed);
        app_test::AppRig rig("refinejob");
        App& a = *rig.app;
        a.installCallbacks();
        const std::string dir = rig.path("job");
        const tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 0, seed);
        std::string error;
        std::vector<std::string> paths;
        ASSERT_TRUE(tolm::runSynthScanJob(dir, jp, tolm::SynthHooks(), nullptr, &error, &paths, 2)) << error;
        const std::vector<testscene::JobStation> st = testscene::readJobJson(dir + "/job.json");
        ASSERT_EQ(st.size(), paths.size());
        ASSERT_TRUE(app_test::openJobAsAUserDoes(a, paths, false));
        std::vector<double> before(st.size(), 0.0);
        for (size_t i = 1; i < st.size(); ++i) {
            App::CloudSlot& s = a.clouds[i];
            a.setCloudPoseFromMatrix(s, trueTransform(a, st, i));
            a.retransformCloud(int(i), false);
            double at[3];
            ASSERT_TRUE(a.cloudStationWorld(s, at)) << s.path;
            const glm::dvec3 scanner(at[0], at[1], at[2]);
            const double k = double(i);
            const glm::dvec3 shift(0.03 * std::cos(k), 0.03 * std::sin(k), 0.01 * k);
            const glm::dmat4 off = glm::translate(glm::dmat4(1.0), scanner + shift) *
                                   glm::rotate(glm::dmat4(1.0), glm::radians(0.2 * (k - 1.5)), glm::dvec3(0, 0, 1)) *
                                   glm::translate(glm::dmat4(1.0), -scanner);
            a.setCloudPoseFromMatrix(s, off * s.transform);
            a.retransformCloud(int(i), false);
            double deg = 0.0;
            app_test::stationPoseError(a, st, 0, 0, i, &deg, &before[i]);
        }
        for (size_t i = 0; i < st.size(); ++i)
            for (size_t j = i + 1; j < st.size(); ++j) a.bundleLinks.push_back(jobLink(a, i, j));
        a.refine->refineEngine = 2;
        a.startRefineBundle(a.clouds[0].id);
        ASSERT_TRUE(a.refine->bundleRefineJob.running.load()) << a.shared.statusText();
        for (int k = 0; k < 24000 && !a.refine->bundleRefineJob.done.load(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        app_test::regLinkStep(a, *a.refine, tolm::refineBundlePump);
        ASSERT_TRUE(a.refine->refineResults.ok) << a.refine->refineResults.summary;
        for (size_t i = 1; i < st.size(); ++i) {
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseError(a, st, 0, 0, i, &deg, &mm);
            std::printf("seed %u scan %zu: %.1f mm -> %.1f mm (%.3f deg)\n", seed, i, before[i], mm, deg);
            EXPECT_LT(mm, 10.0) << a.clouds[i].name;
            EXPECT_LT(deg, 0.05) << a.clouds[i].name;
        }
    }
}

// Registration roads on real scans of another group's robot scanner (a corridor, three
// stations in their own frames, not levelled), judged against the poses that group's own
// matching found for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"

namespace {

const std::string kCorridor = std::string(NIRPO_TESTDATA_DIR) + "/realscan/3dtk_corridor_";

std::shared_ptr<tolm::LoadedOctree> corridorScan(int i) {
    std::ifstream f(kCorridor + "scan00" + std::to_string(i) + ".xyz");
    auto c = std::make_shared<tolm::LoadedOctree>();
    tolm::OctreePoint p;
    while (f >> p.x >> p.y >> p.z) {
        p.r = p.g = p.b = 200;
        c->points.push_back(p);
    }
    app_test::finishMemoryCloud(*c);
    return c;
}

// The reference's pose of each scan in scan000's frame, read row by row.
std::vector<glm::dmat4> corridorReference() {
    std::ifstream f(kCorridor + "reference.txt");
    std::vector<glm::dmat4> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("scan", 0) != 0) continue;
        glm::dmat4 m(1.0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) f >> m[c][r];
        out.push_back(m);
    }
    return out;
}

struct CorridorRig : app_test::AppRig {
    std::vector<glm::dmat4> reference = corridorReference();
    CorridorRig() : AppRig("real_corridor") {
        app->installCallbacks();
        for (int i = 0; i < 3; ++i) {
            const std::string path = kCorridor + "scan00" + std::to_string(i) + ".xyz";
            app_test::landUnlocked(*app, corridorScan(i), path);
        }
        app->clouds[0].pose.transformLocked = true;
        app_test::roleStep(*app, *app->regRun, tolm::syncRegPicked);
        app->regRun->regFixedCloud = app_test::roleStep(*app, *app->regRun, tolm::defaultFixedCloud);
    }
    // How far scan i sits from the reference relative to scan000: heading (degrees) and plan
    // distance at its scanner (metres).
    void off(size_t i, double* headingDeg, double* plan) const {
        off(i, headingDeg, plan, nullptr);
    }
    // The rotation's whole angle as well, tilt and all (degrees).
    void off(size_t i, double* headingDeg, double* plan, double* rotationDeg) const {
        const glm::dmat4 want = reference[i];
        const glm::dmat4 got = glm::inverse(app->clouds[0].transform) * app->clouds[i].transform;
        const double hw = std::atan2(want[0][1], want[0][0]), hg = std::atan2(got[0][1], got[0][0]);
        *headingDeg = std::abs(std::remainder(hg - hw, 2.0 * M_PI)) * 180.0 / M_PI;
        *plan = std::hypot(got[3][0] - want[3][0], got[3][1] - want[3][1]);
        if (rotationDeg) {
            const glm::dmat4 e = glm::inverse(want) * got;
            const double c = std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0);
            *rotationDeg = std::acos(c) * 180.0 / M_PI;
        }
    }
    // How far scan i's scanner sits above where the reference puts it, metres.
    double heightOff(size_t i) const {
        const glm::dmat4 got = glm::inverse(app->clouds[0].transform) * app->clouds[i].transform;
        return got[3][2] - reference[i][3][2];
    }
    // A levelled road's first pass measures the scans' tilt against each other; the summary
    // names it and says the run took it, with no advice to tick what the run did itself.
    void expectTiltTaken(const std::string& summary) const {
        EXPECT_NE(summary.find("Tilt measured: the scans tilt against each other (3dtk_corridor_scan000 - "
                               "3dtk_corridor_scan001 "),
                  std::string::npos)
            << summary;
        EXPECT_EQ(summary.find("Not level"), std::string::npos) << summary;
    }
    // Every scan within the heading and plan bounds of the reference, its tilt taken (kept level
    // the turn is 0.45-0.79 deg off and the height 26-49 mm); the figures printed for the record.
    void expectPlaced(const std::string& road, const std::string& note) const {
        for (size_t i = 1; i < 3; ++i) {
            double deg = 0.0, plan = 0.0, rot = 0.0;
            off(i, &deg, &plan, &rot);
            const double height = heightOff(i);
            std::printf("%s scan00%zu: heading %.3f deg, plan %.1f mm, height %.1f mm, rotation %.3f deg\n",
                        road.c_str(), i, deg, 1000.0 * plan, 1000.0 * height, rot);
            EXPECT_LT(deg, 0.15) << road << " scan00" << i << ": " << note;
            EXPECT_LT(plan, 0.02) << road << " scan00" << i << ": " << note;
            // The floors and walls of these scans disagree on the tilt by tenths of a degree:
            // the free fit does not reach the reference's 0.3 deg on every scan.
            EXPECT_LT(rot, 0.4) << road << " scan00" << i << ": " << note;
            EXPECT_LT(std::abs(height), 0.02) << road << " scan00" << i << ": " << note;
        }
    }
    // How far pose `got` of scan b sits from the reference relative to scan a, at b's scanner
    // (the origin of its own frame): the whole turn (degrees) and the shift (metres).
    void offBetween(size_t a, size_t b, const glm::dmat4& got, double* deg, double* shift) const {
        const glm::dmat4 want = glm::inverse(reference[a]) * reference[b];
        const glm::dmat4 rel = glm::inverse(app->clouds[a].transform) * got;
        const glm::dmat4 e = glm::inverse(want) * rel;
        const double c = std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0);
        *deg = std::acos(c) * 180.0 / M_PI;
        *shift = glm::length(glm::dvec3(rel[3]) - glm::dvec3(want[3]));
    }
    // Guided through the card's buttons as a careful user runs it: every pose of a pair looked
    // at, the one nearest the reference taken, a pair with none within a degree and 10 cm refused.
    bool guidedWithACarefulUser() {
        return app_test::guidedRunWithAUser(*app, [this](App& a) {
            const App::Guided& g = *a.guided;
            const int ia = a.cloudSlotById(g.idA), ib = a.cloudSlotById(g.idB);
            int best = -1;
            double bestErr = 1e300;
            for (size_t k = 0; ia >= 0 && ib >= 0 && k < g.poses.size(); ++k) {
                double deg = 0.0, shift = 0.0;
                offBetween(size_t(ia), size_t(ib), g.poses[k].delta * g.searchStartB, &deg, &shift);
                if (deg < 1.0 && shift < 0.1 && shift + 0.1 * deg < bestErr) best = int(k), bestErr = shift + 0.1 * deg;
            }
            return best;
        });
    }
    // Each scan fixed or solved: a right pose is not left "not placed".
    void expectSolved(const std::string& summary) const {
        for (const App::CloudSlot& c : app->clouds) {
            const auto it = app->regRun->regSolveStates.find(c.id);
            ASSERT_NE(it, app->regRun->regSolveStates.end()) << c.name << ": " << summary;
            EXPECT_TRUE((it->second & 15) == 1 || (it->second & 15) == 2) << c.name << ": " << summary;
        }
    }
};

}  // namespace

// The scanner reads ranges to about a centimetre: a right pair fits at 21-24 mm, above the gate
// levelled simulated scans were judged by, and the search must still take it. The scans tilt
// against each other: the passes after the search measure it and take it.
TEST(RealCorridorApp, GlobalRegisterPlacesTheThreeScans) {
    CorridorRig rig;
    App& a = *rig.app;
    ASSERT_EQ(rig.reference.size(), 3u);
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(a)) << a.regRun->globalSearchNote;
    a.globalSearchFinish();
    ASSERT_TRUE(app_test::batchRunsToItsEnd(a)) << a.regRun->regSolveSummary;
    EXPECT_EQ(a.regRun->globalSearchNote.find("nothing placed"), std::string::npos) << a.regRun->globalSearchNote;
    rig.expectPlaced("Global register", a.regRun->globalSearchNote + " " + a.regRun->regSolveSummary);
    rig.expectTiltTaken(a.regRun->regSolveSummary);
    // The passes after the search judge the pairs' RMSE against the scanners' noise as the
    // search did: the solve uses them, reads the scans solved (the search's levelled pairs do
    // not contradict the tilted solve) and links them.
    EXPECT_EQ(a.regRun->regSolveSummary.find("no usable edge"), std::string::npos) << a.regRun->regSolveSummary;
    rig.expectSolved(a.regRun->regSolveSummary);
    EXPECT_GE(a.bundleLinks.size(), 2u) << a.regRun->regSolveSummary;
}

// Opened as they are, each in its own frame: the scans start within the capture range. The
// run measures the tilt and takes it; with Refine tilt ticked it takes it as well.
TEST(RealCorridorApp, RegisterAndSolvePlacesTheThreeScans) {
    for (const bool tilt : {false, true}) {
        CorridorRig rig;
        App& a = *rig.app;
        a.regRun->reg.refineTilt = tilt;
        a.regRun->regPicked.assign(a.clouds.size(), 1);
        a.startRegisterAndSolve();
        ASSERT_TRUE(app_test::batchRunsToItsEnd(a, 900.0)) << a.regRun->regSolveSummary;
        rig.expectPlaced(tilt ? "Register and solve, Refine tilt" : "Register and solve", a.regRun->regSolveSummary);
        // The final Refine V3's rows, for the record: how far it would carry each scan against
        // its misfit before and the misfit that move shows on its own matches.
        for (const tolm::RefineRow& r : a.refine->refineResults.rows)
            std::printf("final refine %s: shift %.1f mm, misfit %.1f -> %.1f mm, its move on its matches %.1f mm "
                        "(with its partners' %.1f mm)\n",
                        r.name.c_str(), 1000.0 * tolm::refineShift(r), 1000.0 * r.rmsBefore, 1000.0 * r.rmsAfter,
                        1000.0 * r.moveMisfit, 1000.0 * r.moveMisfitWithPartners);
        rig.expectSolved(a.regRun->regSolveSummary);
        if (!tilt) rig.expectTiltTaken(a.regRun->regSolveSummary);
        EXPECT_EQ(a.regRun->regSolveSummary.find("Not level"), std::string::npos) << a.regRun->regSolveSummary;
    }
}

// Guided with a careful user, Refine tilt off and on: the joint solve measures the scans' tilt
// and takes it, the fixed cloud stays the locked scan000 where it stood, every scan reads fixed
// or solved within the reference's bounds, and the final Refine V3 runs.
TEST(RealCorridorApp, GuidedWithACarefulUserPlacesTheThreeScans) {
    for (const bool tilt : {false, true}) {
        CorridorRig rig;
        App& a = *rig.app;
        a.regRun->reg.refineTilt = tilt;
        const glm::dmat4 fixedAt = a.clouds[0].transform;
        ASSERT_TRUE(rig.guidedWithACarefulUser()) << a.guided->message;
        const std::string note = a.guided->message + " | " + a.regRun->regSolveSummary;
        for (const std::string& l : a.guided->log) std::printf("  %s\n", l.c_str());
        std::printf("%s\n", note.c_str());
        rig.expectPlaced(tilt ? "Guided, Refine tilt" : "Guided", note);
        rig.expectSolved(note);
        EXPECT_EQ(a.regRun->regFixedCloud, a.clouds[0].id) << note;
        EXPECT_TRUE(a.clouds[0].transform == fixedAt) << note;
        EXPECT_EQ(note.find("Not placed until then"), std::string::npos) << note;
        EXPECT_EQ(note.find("no scan can move"), std::string::npos) << note;
        EXPECT_NE(note.find("Final Refine V3: "), std::string::npos) << note;
    }
}

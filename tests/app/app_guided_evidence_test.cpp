// The whole job's evidence of a Guided run is Global register's search: the same scans stood where
// that search stands them, with the same verdicts, so that what it lays is what Global register
// would find; and the run reads it in one order, whenever its search ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/app_guided_rig.h"
#include "app/app_role_step.h"
#include "app_rig.h"
#include "app_scan_job.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "shell/gui/app.h"
#include "synth/scan_job.h"

namespace {

struct GatheredSearch {
    std::vector<uint64_t> ids;
    std::vector<std::array<double, 3>> stations, frameStations, frameScanners;
    std::vector<int32_t> kinds;
    bool indoorJob = false;
};

GatheredSearch gathered(const tolm::GlobalSearchJob& job) {
    return {job.ids, job.stations, job.frameStations, job.frameScanners, job.kinds, job.args.indoorJob};
}

void expectNear(const std::array<double, 3>& a, const std::array<double, 3>& b, const char* what, size_t k) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[size_t(i)], b[size_t(i)], 1e-9) << what << " of cloud " << k;
}

}  // namespace

// Scans kept in their scanners' own coordinates, with their station files and without. Without,
// the search stands each on its floor estimate and looks at what it saw from the file's origin
// where its points show the scanner there; the evidence stood them on the origin itself, so its
// maps and gates were not the search's (a job of alike rooms laid half its rooms a room off where
// Global register laid every one right). With them, the search judges each scene and the job
// indoors, which tightens its free-space gate; the evidence judged nothing.
TEST(GuidedEvidenceApp, TheWholeJobsSearchStandsTheScansWhereGlobalRegistersDoes) {
    for (const bool stationFiles : {false, true}) {
        SCOPED_TRACE(stationFiles ? "station files" : "no station files");
        app_test::AppRig rig("guided_evidence");
        App& a = *rig.app;
        a.installCallbacks();
        const std::string jobDir = rig.path("job");
        tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 1, 11);
        jp.pointsPerScan = 170000;  // more than Find pairs' thinned copy keeps
        jp.stationFiles = stationFiles;
        std::string error;
        ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2))
            << error;
        const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
        std::vector<std::string> paths;
        for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
        ASSERT_TRUE(app_test::openJobAsAUserDoes(a, paths, true));

        a.guidedStart(0, 0);
        ASSERT_TRUE(app_test::guidedStartLands(a));  // what the start reads for the evidence lands first
        a.guidedRun->guidedEvidenceJob.halt();
        const GatheredSearch evidence = gathered(a.guidedRun->guidedEvidenceJob.search);
        app_test::roleStep(a, *a.guidedRun, tolm::guidedStopSearches, false);
        a.guidedFinish(false);

        a.startGlobalSearch();
        const GatheredSearch search = gathered(a.regRun->globalSearchJob);
        app_test::roleStep(a, *a.regRun, tolm::cancelGlobalSearch);

        ASSERT_EQ(evidence.ids, search.ids);
        ASSERT_GE(search.ids.size(), 3u);
        ASSERT_EQ(evidence.stations.size(), search.stations.size());
        ASSERT_EQ(evidence.frameScanners.size(), search.frameScanners.size());
        for (size_t k = 0; k < search.ids.size(); ++k) {
            expectNear(evidence.stations[k], search.stations[k], "station", k);
            expectNear(evidence.frameStations[k], search.frameStations[k], "search-frame station", k);
            expectNear(evidence.frameScanners[k], search.frameScanners[k], "scanner", k);
        }
        EXPECT_EQ(evidence.kinds, search.kinds);
        EXPECT_EQ(evidence.indoorJob, search.indoorJob);
    }
}

namespace {

// A user who takes what the run proposes, acting on each pair as soon as it is on show (Refuse
// where Accept is off or the run proposes refusing). The whole job's evidence is held back until
// the first pair's search has ended and the run has had frames to show it, when holdEvidence.
void acceptAsSoonAsShown(guided_test::GuidedRig& rig, bool holdEvidence) {
    App& a = rig.a();
    rig.evidenceHeld = holdEvidence;
    a.guided->acceptSure = true;
    a.guidedStart(0, 0);
    int framesSinceAsked = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((a.guided->active || a.guided->solveStage != 0) && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        a.guidedPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> lock(rig.answersLock);
            if (!rig.asked.empty() && ++framesSinceAsked > 100) rig.evidenceHeld = false;
        }
        if (!a.guided->active || !a.guided->poseOnShow || app_test::roleStep(a, *a.guidedRun, tolm::guidedAligning) ||
            a.guidedRun->guidedPairJob.done.load() || a.guided->pendingKind >= 0)
            continue;
        if (a.guided->poses.empty() || app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal) ||
            !app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty())
            a.guidedRefuse();
        else
            a.guidedRun->guidedAccept(nullptr);
    }
    rig.evidenceHeld = false;
}

}  // namespace

// Two scans whose pair fits best 3 m off where the whole job lays it, and as well at the job's
// place. A run shows no pair before the job's evidence is in, so the user who takes what it
// proposes ends the same whether the evidence came before the pair's search ended or long
// after: the second scan joined where the job lays it, placed. Shown before the evidence, the
// pair's own best was on show, refused as a doubted twin or joined 3 m off, and the run's end
// hung on which came first.
TEST(GuidedEvidenceApp, TheRunEndsTheSameWheneverTheWholeJobsEvidenceLands) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the evidence after the first search" : "the evidence before it");
        guided_test::GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        rig.answer(s1, s2, {guided_test::goodPose(3.0, 0.009), guided_test::goodPose(0.0, 0.010)});
        for (uint64_t id : {s1, s2}) {
            rig.layout.pose[id] = a.clouds[size_t(a.cloudSlotById(id))].transform;
            rig.layout.part[id] = 0;
        }
        const double startX = rig.where(s2).x;
        acceptAsSoonAsShown(rig, late);
        ASSERT_FALSE(a.guided->active) << a.guided->message;
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(rig.linked(s1, s2)) << rig.status();
        EXPECT_NEAR(rig.where(s2).x - startX, 0.0, 1e-6) << rig.status();
        EXPECT_TRUE(a.guided->doubtedJoins.empty()) << rig.status();
        const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
        EXPECT_NE(std::find(placed.begin(), placed.end(), s2), placed.end()) << rig.status();
    }
}

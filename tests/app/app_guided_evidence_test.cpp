// The whole job's evidence of a Guided run is Global register's search: the same scans stood where
// that search stands them, with the same verdicts, so that what it lays is what Global register
// would find.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

// The sweep's roads: a job written by the scan job and opened as a user opens it, then Register
// and solve, Global register (or both, in turn) pumped as the frame loop pumps them, with where
// their time went, or the Guided user; the stations judged after, and the refines last.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_reg_step.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "app_registration/sweep.h"
#include "registration/adjust/gui/refine.h"
#include "registration/adjust/gui/refine_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "synth/scan_job.h"

namespace sweep {

namespace {

// Where the clouds stood as the road's last final Refine V3 began (none when it ran none).
std::vector<glm::dmat4> gBeforeFinalRefine;

// How long a road may run on one job, seconds: a guard against a run that never ends, not a
// budget; a table run one job a core beside other work may take several times its own time.
constexpr double kRoadLimit = 7200.0;

// Register and solve's passes and its final Refine V3 pumped to their end, as
// app_test::batchRunsToItsEnd pumps them, with where their time went (printed after label, no
// line end): the passes (their pairs) and the final refine.
bool passesRunToTheirEnd(App& a, double limit, const char* label, std::chrono::steady_clock::time_point from) {
    gBeforeFinalRefine.clear();
    const auto until = from + std::chrono::duration<double>(limit);
    auto passesEnd = from;
    bool passing = true;
    int passes = 0;
    std::vector<double> passStarts;  // seconds from `from` at which each pass was first seen
    while (a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (a.regRun->regPass > passes) passStarts.push_back(seconds(from, std::chrono::steady_clock::now()));
        passes = std::max(passes, a.regRun->regPass);
        a.overlayRows.clear();
        a.batchPump();
        app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
        if (passing && !a.regRun->regBatchActive && a.regRun->regPass == 0)
            passing = false, passesEnd = std::chrono::steady_clock::now();
        if (gBeforeFinalRefine.empty() && a.regRun->finalRefineV3Pending && a.refine->bundleRefineJob.running.load())
            for (const App::CloudSlot& c : a.clouds) gBeforeFinalRefine.push_back(c.transform);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (passing) passesEnd = std::chrono::steady_clock::now();
    std::printf("%s%spasses %.1f s (%zu pairs, %d passes", label, *label ? " " : "", seconds(from, passesEnd),
                a.regRun->regPairs.size(), passes);
    for (size_t k = 0; k < passStarts.size(); ++k)
        std::printf("%s %.1f s", k == 0 ? ":" : ",",
                    (k + 1 < passStarts.size() ? passStarts[k + 1] : seconds(from, passesEnd)) - passStarts[k]);
    std::printf(") final refine %.1f s", seconds(passesEnd, std::chrono::steady_clock::now()));
    return true;
}

bool registerAndSolve(App& a) {
    const auto t0 = std::chrono::steady_clock::now();
    a.startRegisterAndSolve();
    const bool ended = passesRunToTheirEnd(a, kRoadLimit, "RSTIME", t0);
    std::printf("\n");
    return ended;
}

// Global register's search and finish, and the passes that follow, with where the time went.
bool globalRegister(App& a, const std::vector<testscene::JobStation>& st) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!app_test::globalSearchRunsToItsEnd(a, kRoadLimit)) return false;
    const auto t1 = std::chrono::steady_clock::now();
    if (pairsLevel() == 3) printSearchPoses(a, a.regRun->globalSearchJob, st);
    a.globalSearchFinish();
    const auto t2 = std::chrono::steady_clock::now();
    const tolm::BlockReport& r = a.regRun->globalSearchJob.report;
    std::printf("GRTIME search %.1f s (maps %.1f starts %.1f prepare %.1f verify %.1f placement %.1f; %d pairs, "
                "%d ICP runs) finish %.1f s ",
                seconds(t0, t1), r.secondsMaps, r.secondsStarts, r.secondsPrepare, r.secondsSearch - r.secondsPlacement,
                r.secondsPlacement, r.pairs, r.icpRuns, seconds(t1, t2));
    const bool ended = passesRunToTheirEnd(a, kRoadLimit, "", t2);
    std::printf(
        "\nGRVERIFY trials %.1f s machine (ICP first levels %.1f, later levels and evaluation %.1f, "
        "slid starts run again %.1f, gates %.1f); %d of the trials ended where an earlier start of "
        "their pair had, %d runs took an earlier run's levels from where both stood after a level; %d starts "
        "left untried, the pair settled; %d runs given up once they slid far; %d slid starts not run again\n",
        r.cpuTrials, r.cpuFirstLevels, r.cpuOnward, r.cpuRetries,
        r.cpuTrials - r.cpuFirstLevels - r.cpuOnward - r.cpuRetries, r.icpRepeats, r.icpShared,
        r.startsSpared, r.slidCut, r.secondSpared);
    return ended;
}

// The road's run on the opened job; false when it did not end.
bool driveRoad(App& a, Road road, const std::vector<testscene::JobStation>& st, const tolm::ScanJobParams& p) {
    switch (road) {
        case Road::RegisterAndSolve: return registerAndSolve(a);
        case Road::GlobalRegister: return globalRegister(a, st);
        case Road::RegisterAndSolveThenGlobal: return registerAndSolve(a) && globalRegister(a, st);
        case Road::GlobalThenRegisterAndSolve: return globalRegister(a, st) && registerAndSolve(a);
        case Road::Guided: break;
    }
    return runGuidedUsers(a, st, p, kRoadLimit);
}

// The job written into folder in the road's frame (its station files only when
// NIRPO_SWEEP_STATIONS asks); the program ends when it cannot be.
tolm::ScanJobParams writeJob(Road road, const tolm::ScanJobParams& params, const std::string& folder) {
    tolm::ScanJobParams p = params;
    p.outputFrame = roadFrame(road);
    p.writeReference = false;
    p.writeObj = false;
    // The job writes each scan's station file beside it only when asked.
    const char* stations = std::getenv("NIRPO_SWEEP_STATIONS");
    p.stationFiles = stations && *stations == '1';
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::string error;
    if (!tolm::runSynthScanJob(folder, p, tolm::SynthHooks(), nullptr, &error, nullptr)) {
        std::fprintf(stderr, "scan job: %s\n", error.c_str());
        std::exit(1);
    }
    return p;
}

// The user's Register options of the environment: Refine tilt, the final Refine V3.
void takeRegisterOptions(App& a) {
    if (const char* tilt = std::getenv("NIRPO_SWEEP_TILT"); tilt && *tilt == '1') a.regRun->reg.refineTilt = true;
    if (const char* nf = std::getenv("NIRPO_SWEEP_NOFINAL"); nf && *nf == '1') a.regRun->reg.finishRefineV3 = false;
}

// NIRPO_SWEEP_REFINE: the refine engines to try after a road, "v2" and/or "v3".
std::vector<std::pair<std::string, int>> refineEngines() {
    const char* e = std::getenv("NIRPO_SWEEP_REFINE");
    const std::string want = e ? e : "";
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [name, engine] : {std::pair<const char*, int>{"v2", 1}, {"v3", 2}})
        if (want.find(name) != std::string::npos) out.push_back({name, engine});
    return out;
}

// Each scanner's position beside its scan, as an E57 scan carries it (the road ran without).
void writeStationFiles(const std::vector<testscene::JobStation>& st, int frame, const std::vector<std::string>& paths) {
    for (size_t k = 0; k < st.size(); ++k) {
        const glm::dvec3 at = frame == 0   ? glm::dvec3(st[k].worldFromLocalPerturbed[3])
                              : frame == 2 ? glm::dvec3(st[k].worldFromLocalTrue[3])
                                           : glm::dvec3(0.0);
        std::ofstream(paths[k] + ".station.txt") << std::to_string(at.x) << " " << std::to_string(at.y) << " "
                                                 << std::to_string(at.z) << "\n";
    }
}

// One engine's refine of the reference's bundle from the road's end (roadEnd), run to its end.
void refineFromRoadsEnd(App& a, const std::vector<glm::dmat4>& roadEnd, int engine, size_t ref, RefineRun& r) {
    for (size_t k = 0; k < a.clouds.size(); ++k)
        if (a.clouds[k].transform != roadEnd[k]) {
            a.setCloudPoseFromMatrix(a.clouds[k], roadEnd[k]);
            a.retransformCloud(int(k), false);
        }
    a.refine->refineEngine = engine;
    a.refine->refineResults = tolm::RefineResults{};
    a.startRefineBundle(a.clouds[ref].id);
    while (a.refine->bundleRefineJob.running.load() && !a.refine->bundleRefineJob.done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app_test::regLinkStep(a, *a.refine, tolm::refineBundlePump);
    r.ok = a.refine->refineResults.present && a.refine->refineResults.ok;
    r.summary = a.refine->refineResults.present ? a.refine->refineResults.summary : a.shared.statusText();
}

// The road's placed stations before and after the refine, against job.json.
void countRefine(App& a, const std::vector<testscene::JobStation>& st, int frame, size_t ref,
                 const std::vector<Station>& judged, RefineRun& r) {
    for (size_t i = 0; i < st.size(); ++i) {
        const Station& before = judged[i];
        if (before.reference || !before.placed) continue;
        Station after = before;
        app_test::stationPoseError(a, st, frame, ref, i, &after.deg, &after.mm);
        ++r.placed;
        int k = 0;
        for (const Station* s : {&before, static_cast<const Station*>(&after)}) {
            r.right[k] += s->right();
            r.wrong[k] += s->wrong();
            r.middle[k] += !s->right() && !s->wrong();
            r.worstMm[k] = std::max(r.worstMm[k], s->mm);
            r.mms[k].push_back(s->mm);
            ++k;
        }
        r.worse += before.right() && !after.right();
    }
}

}  // namespace

// Each refine engine asked for, from where the road left the clouds, on the reference's bundle:
// the road's placed stations against job.json before and after. The scanners' positions are
// written beside the scans first.
std::vector<RefineRun> refineRows(App& a, const std::vector<testscene::JobStation>& st, int frame,
                                  const std::vector<std::string>& paths, size_t ref,
                                  const std::vector<Station>& judged) {
    std::vector<RefineRun> out;
    const auto engines = refineEngines();
    if (engines.empty()) return out;
    writeStationFiles(st, frame, paths);
    // Register and solve leaves no bundle links: the ones its used pairs make, as Global
    // register's finish makes them.
    if (a.bundleLinks.empty()) a.makeBundleLinks();
    std::vector<glm::dmat4> roadEnd;
    for (const App::CloudSlot& c : a.clouds) roadEnd.push_back(c.transform);
    for (const auto& [name, engine] : engines) {
        RefineRun r;
        r.engine = name;
        refineFromRoadsEnd(a, roadEnd, engine, ref, r);
        countRefine(a, st, frame, ref, judged, r);
        out.push_back(r);
    }
    return out;
}

JobRun runJob(Road road, const tolm::ScanJobParams& params, const std::string& folder) {
    JobRun run;
    const tolm::ScanJobParams p = writeJob(road, params, folder);
    const std::vector<testscene::JobStation> st = testscene::readJobJson(folder + "/job.json");
    app_test::AppRig rig("sweep");
    App& a = *rig.app;
    a.installCallbacks();
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(folder + "/" + s.file);
    if (!app_test::openJobAsAUserDoes(a, paths, p.outputFrame == 1)) {
        std::fprintf(stderr, "cannot read the scan job in %s\n", folder.c_str());
        std::exit(1);
    }
    std::error_code ec;
    if (const char* ups = std::getenv("NIRPO_SWEEP_UPS"); ups && *ups == '1') {
        printScanUps(a, st, p.outputFrame);
        std::filesystem::remove_all(folder, ec);
        return run;
    }
    takeRegisterOptions(a);
    const auto start = std::chrono::steady_clock::now();
    run.ended = driveRoad(a, road, st, p);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t ref = 0;
    judgeStations(a, road, st, p.outputFrame, run, ref);
    printJobLines(a, st, p.outputFrame, run);
    if (const size_t at = a.regRun->regSolveSummary.find("  Final Refine V3"); pairsLevel() >= 1 && at != std::string::npos)
        std::printf("FRNOTE%s\n", a.regRun->regSolveSummary.substr(at).c_str());
    if (pairsLevel() >= 1 && gBeforeFinalRefine.size() == a.clouds.size())
        for (size_t i = 0; i < st.size() && i < run.stations.size(); ++i) {
            if (!run.stations[i].placed || run.stations[i].reference) continue;
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseErrorWith(a, st, p.outputFrame, ref, i, gBeforeFinalRefine[i], &deg, &mm);
            std::printf("PREFR deg %.4f mm %.2f | %s | after deg %.4f mm %.2f\n", deg, mm, a.clouds[i].name.c_str(),
                        run.stations[i].deg, run.stations[i].mm);
        }
    // Last: the refines move the clouds.
    if (run.ended) run.refines = refineRows(a, st, p.outputFrame, paths, ref, run.stations);
    std::filesystem::remove_all(folder, ec);
    return run;
}

}  // namespace sweep

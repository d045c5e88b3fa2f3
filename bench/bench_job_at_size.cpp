// A scan job at a real job's size in the App without a window, opened as a user opens it
// (picked files, the background open job, the load queue) under the default memory guard
// ("2D only") on a renderer in system memory with the 2 GB heap lavapipe reports: how long the
// open takes, how much of each scan the view holds and whether every point stays reachable
// (the whole cloud a job reads), Register and solve and Global register on it (each station
// against job.json, at its scanner: right within 0.02 deg and 10 mm), a project save (the
// frame's part, its way to the disk behind the frame, and the resident memory before and after)
// and a saved scan against its source record for record count. Register and solve is pumped
// as the frame loop pumps it, with the longest step (what the window waits for) printed.
//
// A plain program (one job, whole-App steps): one line per step.
//   NIRPO_JOB_DIR   the folder nirpo-synth scanjob wrote (frame 0, the perturbed world);
//                   every scan_*.las in it is opened, in name order
//   NIRPO_JOB_GPU   1: count the renderer as a GPU with its own memory, of the heap below
//   NIRPO_JOB_HEAP_MB  the device heap in MiB (default 2048, what lavapipe reports): with the
//                   GPU count, a smaller heap than the job needs shows the memory shared by size
//   NIRPO_JOB_SKIP_GR  set: Global register is not run
//   NIRPO_JOB_SOLVE_ONLY  set: the run ends after Register and solve
//   NIRPO_JOB_GR_ONLY  set: only Global register (its open reuses the octrees built)
//   NIRPO_JOB_CLEAN_ONLY  set: after the open only Noise removal and Subsample of the first scan,
//                   as their cards' buttons run them (each deleted, the scan saved, put back)
//   NIRPO_JOB_ROADS_ONLY  set: the open, Register and solve, the saves and Global register (no
//                   detection or features: the two roads at size in less memory and time)
//   NIRPO_JOB_BAKE_AT_ONCE  set: a solve's poses are baked into the held points on the frame
//                   (as before they were made on a thread), for the waits before and after
//   NIRPO_JOB_FRAME_MS  Register and solve's steps this far apart (default 5): a slow frame (a
//                   software renderer at a second a frame) lands the bakes behind slower than
//                   the thread makes them; the moved copies held at once and the resident peak
//                   are printed
//   NIRPO_JOB_BAKES_UNBOUNDED  set: the bakes' thread makes its copies without waiting for the
//                   landings (as before they were bounded), for the memory before and after
//   NIRPO_JOB_PAIRS  1: after each road a STATION line per scan (its error and whether the solve
//                   calls it placed) and a PAIR line per registered pair against the truth at the
//                   source's scanner; 2: also each pair's log
//   NIRPO_JOB_READS_ONLY  set: after the open only the merge of every scan and a surface of the
//                   first are started (their start's wait and the folder reads on their threads)
//   NIRPO_JOB_GUIDED  set: also Guided registration from the files' poses in a fresh App, as a user
//                   who takes what it proposes presses the card's buttons: the longest step the
//                   window waited for in each stage of the run (GUIDED_WAIT lines)
// Run it under taskset; the folder gets each scan's octree folder beside it (delete them after).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/detect/gui/detection.h"
#include "app/app_rig.h"
#include "app/app_scan_job.h"
#include "cloudstore/bake_behind_job.h"
#include "cloudstore/detail_layer.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/open_job.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/whole_cloud.h"
#include "edit/gui/point_edits.h"
#include "edit/hide_stack.h"
#include "panels/gui/merge_card.h"
#include "panels/gui/merge_card_state.h"
#include "panels/save_las_job.h"
#include "project/gui/project_steps.h"
#include "registration/scan_job_files.h"
#include "app/app_role_step.h"
#include "analysis/detect/gui/detection_state.h"
#include "analysis/features/gui/geo_features_state.h"
#include "cloudstore/gui/cloud_open.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"
#include "shell/gui/app.h"
#include "surfaces/surface_jobs.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double residentGiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1048576.0;
    return 0.0;
}

// The open as the Open panel's Load button does it, pumped as the frame loop pumps it.
bool openAsAUserDoes(App& a, const std::vector<std::string>& paths) {
    a.setPickedFiles(paths);
    a.openPaths();
    const double until = now() + 3600.0;
    double nextSay = now() + 30.0;
    bool jobLanded = false;
    while (now() < until) {
        if (!jobLanded && tolm::takeOpenJobOutcome(tolm::openJobState(), &a.cloudOpen->lastOpenJob)) {
            app_test::roleStep(a, *a.cloudOpen, tolm::landOpenJobOutcome);
            jobLanded = true;
        }
        // The questions of a folder of scans: opened as the files place them, no shift.
        if (a.cloudOpen->folderQuestionOpen)
            app_test::roleStep(a, *a.cloudOpen, tolm::answerFolderQuestion, tolm::FolderAnswer::asTheyAre);
        if (a.cloudOpen->shiftAskBatch) app_test::roleStep(a, *a.cloudOpen, tolm::answerBatchShift, false);
        app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
        app_test::roleStep(a, *a.cloudList, tolm::startNextQueuedCloud);
        app_test::roleStep(a, *a.cloudList, tolm::folderLayoutMessage);
        if (a.cloudOpen->shiftAskShow) {
            a.cloudOpen->shiftAskCloud = -1;
            a.cloudOpen->shiftAskShow = false;
        }
        if (jobLanded && a.openQueue.empty() && !a.loader.busy.load() && a.cloudList->loadsHandled == a.loader.starts &&
            !a.cloudOpen->openBatch.active && a.clouds.size() >= paths.size())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (now() > nextSay) {  // an open that waits on something says what
            nextSay = now() + 30.0;
            std::fprintf(stderr, "open waits: %s\n", a.shared.statusText().c_str());
        }
    }
    return false;
}

// Every station against job.json relative to the first; counts right and the worst.
// With NIRPO_JOB_PAIRS: each station against the truth and whether the solve calls it placed,
// and each registered pair's pose against the truth at the source's scanner.
void pairLines(const App& a, const std::vector<testscene::JobStation>& st) {
    for (size_t i = 1; i < st.size() && i < a.clouds.size(); ++i) {
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(a, st, 0, 0, i, &deg, &mm);
        std::printf("STATION %-26s deg %.4f mm %.1f placed %d\n", st[i].file.c_str(), deg, mm,
                    int(app_test::solveCallsPlaced(a, a.clouds[i].id)));
    }
    if (!a.regRun) return;
    for (const auto& row : a.regRun->regPairs) {
        const int ia = a.cloudSlotById(row.idA), ib = a.cloudSlotById(row.idB);
        if (ia < 0 || ib < 0) continue;
        const size_t i = size_t(ia), k = size_t(ib);
        if (row.state != tolm::kPairPose) {
            std::printf("PAIR %-22s %-22s no pose: %s\n", st[i].file.c_str(), st[k].file.c_str(),
                        row.result.error.c_str());
            continue;
        }
        const glm::dmat4 want = st[i].worldFromLocalPerturbed * glm::inverse(st[i].worldFromLocalTrue) *
                                st[k].worldFromLocalTrue * glm::inverse(st[k].worldFromLocalPerturbed);
        const glm::dmat4 got = glm::translate(glm::dmat4(1.0), a.clouds[i].cloud->origin) * row.measured *
                               glm::translate(glm::dmat4(1.0), -a.clouds[k].cloud->origin);
        double deg = 0.0, mm = 0.0;
        app_test::poseErrorAt(want, got, glm::dvec3(st[k].worldFromLocalPerturbed[3]), &deg, &mm);
        const tolm::RegResult& r = row.result;
        std::printf("PAIR %-22s %-22s deg %.4f mm %.1f used %d | fit %.3f rmse %.1f struct %.3f/%d conf %d/%d "
                    "overlap %.3f within %d\n",
                    st[i].file.c_str(), st[k].file.c_str(), deg, mm, int(row.used), r.fitness, r.rmse * 1000.0,
                    r.structure, int(r.structureMatched), int(r.confident), int(r.confidentOnSurface), row.overlap,
                    int(row.withinBlock));
        if (std::atoi(std::getenv("NIRPO_JOB_PAIRS")) >= 2) std::printf("  %s\n", r.text.c_str());
    }
}

void judge(const App& a, const std::vector<testscene::JobStation>& st, const char* road, double seconds) {
    int right = 0;
    double worstDeg = 0.0, worstMm = 0.0;
    for (size_t i = 1; i < st.size() && i < a.clouds.size(); ++i) {
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(a, st, 0, 0, i, &deg, &mm);
        right += deg <= 0.02 && mm <= 10.0;
        worstDeg = std::max(worstDeg, deg);
        worstMm = std::max(worstMm, mm);
    }
    std::printf("road=%s stations=%zu right=%d of %zu worst_deg=%.4f worst_mm=%.1f seconds=%.1f\n", road, st.size(),
                right, st.size() - 1, worstDeg, worstMm, seconds);
    if (std::getenv("NIRPO_JOB_PAIRS")) pairLines(a, st);
}

void prepare(App& a, bool gpu) {
    const char* heap = std::getenv("NIRPO_JOB_HEAP_MB");
    a.loader.vramBytes = (heap ? uint64_t(std::atoll(heap)) : 2048ull) << 20;
    a.loader.deviceSharesRam = !gpu;
    a.cloudOpen->memoryGuard = 1;     // "2D only", the default
}

// The job opened under the guard, timed; the first cloud locked, the rest free.
bool openJob(App& a, const std::vector<std::string>& paths, bool gpu, const char* what) {
    a.installCallbacks();
    prepare(a, gpu);
    const double t0 = now();
    if (!openAsAUserDoes(a, paths)) return false;
    std::printf("%s seconds=%.1f clouds=%zu\n", what, now() - t0, a.clouds.size());
    for (size_t i = 0; i < a.clouds.size(); ++i) a.clouds[i].pose.transformLocked = i == 0;
    return true;
}

// How much of each scan the view holds, and what a job reads of it.
void reachable(App& a) {
    uint64_t held = 0, total = 0, whole = 0;
    for (const App::CloudSlot& s : a.clouds) {
        held += s.cloud->points.size();
        total += s.cloud->totalPoints;
        const double t0 = now();
        const auto w = tolm::wholeCloudOf(s.cloud);
        const double t1 = now();
        whole += w ? w->points.size() : 0;
        // The detail layer's open: what the frame waited for when it opened in place, and the
        // seed it takes now (the rest is read on a thread of its own).
        tolm::DetailLayer layer;
        tolm::DetailSeed seed;
        const bool opened = tolm::openDetailLayer(*s.cloud, layer);
        const double t2 = now();
        tolm::seedDetailLayer(*s.cloud, seed);
        const double t3 = now();
        std::printf("cloud %s view=%zu of %llu whole_for_jobs=%zu (%.2f s) detail_open=%d in_frame_s=%.3f seed_s=%.4f\n",
                    fs::path(s.path).filename().c_str(), s.cloud->points.size(), (unsigned long long)s.cloud->totalPoints,
                    w ? w->points.size() : 0, t1 - t0, int(opened), t2 - t1, t3 - t2);
    }
    std::printf("points view=%llu total=%llu reachable=%llu\n", (unsigned long long)held, (unsigned long long)total,
                (unsigned long long)whole);
}

// Pumps step as the frame loop does while busy holds: the longest step (what the window waited
// for), or -1 an hour after t0.
template <class Busy, class Step>
double pumpWhile(Busy busy, Step step, double t0) {
    double longest = 0.0;
    while (busy()) {
        if (now() - t0 > 3600.0) return -1.0;
        const double s0 = now();
        step();
        longest = std::max(longest, now() - s0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return longest;
}

// Merge every scan as the Merge card's button does, pumped as the frame loop pumps it: the
// start's wait, the longest step, and the merged file's records against every point of the scans.
// What the starts of the merge and of a surface did on the window's thread before the reads
// moved onto their threads, call for call: each reduced view's filters lifted, its folder read
// whole, the filters put back (and for the surface, its selection carried over to the whole).
void startsAsTheyWere(App& a) {
    double merge = 0.0, surface = 0.0;
    for (size_t k = 0; k < a.clouds.size(); ++k) {
        const std::shared_ptr<tolm::LoadedOctree>& c = a.clouds[k].cloud;
        if (!tolm::cloudIsReduced(*c)) continue;
        const double t0 = now();
        std::vector<tolm::LoadedOctree*> lifted;
        tolm::liftPointFilters(lifted, c.get());
        std::vector<uint8_t> wholeColours;
        const std::vector<uint8_t> colours = c->colourBackup;
        const auto whole = tolm::wholeCloudOf(c, nullptr, colours.empty() ? nullptr : &colours, &wholeColours);
        for (tolm::LoadedOctree* l : lifted) tolm::rehidePointFilters(*l);
        const double t1 = now();
        merge += t1 - t0;
        if (k == 0 && whole) {
            std::vector<uint8_t> flags(c->points.size(), 0);
            const float cut = 0.5f * (c->boundsMin.x + c->boundsMax.x);
            for (size_t i = 0; i < flags.size(); ++i) flags[i] = c->points[i].x < cut ? 1 : 0;
            const std::vector<uint8_t> carried = tolm::wholeFlagsOf(*c, *whole, flags);
            surface = now() - t0;
        }
    }
    std::printf("starts_before merge_start_s=%.3f surface_start_s=%.3f\n", merge, surface);
}

void mergeEveryScan(App& a, const app_test::AppRig& rig) {
    a.mergeCard->mergeTicks.assign(a.clouds.size(), 1);
    const std::string out = rig.path("merged.las");
    uint64_t total = 0;
    for (const App::CloudSlot& s : a.clouds) total += s.cloud->totalPoints;
    const double t0 = now();
    app_test::roleStep(a, *a.mergeCard, tolm::startMerge, out);
    const double startWait = now() - t0;
    // The pump's own step: the card finishes nothing while the merge runs (the result is read
    // below, not opened).
    const double longest = pumpWhile([&] { return tolm::mergeRunning(); }, [] {}, t0);
    tolm::LasReader merged;
    const bool read = merged.open(out);
    std::printf("merge clouds=%zu start_wait_s=%.3f longest_step_s=%.3f seconds=%.1f records=%llu every_point=%llu\n",
                a.clouds.size(), startWait, longest, now() - t0, read ? (unsigned long long)merged.pointCount : 0ull,
                (unsigned long long)total);
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove_all(fs::path(rig.path("merged.octree")), ec);
}

// Transform to 3D surface on the first scan, the west half of its held points selected, as the
// Resample card's button starts it: the start's wait and the read of every point of its folder on
// the run's thread (the surface itself is not waited for).
void surfaceOfTheFirst(App& a) {
    a.setActiveCloud(0);
    const std::shared_ptr<tolm::LoadedOctree> c = a.clouds[0].cloud;
    float cut = 0.5f * (c->boundsMin.x + c->boundsMax.x);
    std::vector<uint8_t> flags(c->points.size(), 0);
    for (size_t k = 0; k < flags.size(); ++k) flags[k] = c->points[k].x < cut ? 1 : 0;
    a.shared.pointFlags.replace(flags);
    const double t0 = now();
    const bool started = a.view.startSurfaceJob(a.shared, c, false);
    const double startWait = now() - t0;
    const std::shared_ptr<tolm::SurfaceRun> run = a.view.surfaceJobs.main.active.run;
    const double longest = pumpWhile([&] { return started && run && !run->inputRead.load() && !run->finished.load(); },
                                     [&] { a.pumpSurfaceJobs(); }, t0);
    std::printf("surface started=%d start_wait_s=%.3f longest_step_s=%.3f read_s=%.1f points=%llu of %llu selected=%llu "
                "(view held %zu)\n",
                int(started), startWait, longest, now() - t0, run ? (unsigned long long)run->inputPoints.load() : 0ull,
                (unsigned long long)c->totalPoints, run ? (unsigned long long)run->inputSelected.load() : 0ull,
                c->points.size());
    a.view.stopSurfaceJob();
}

// Noise removal (Detect noise, then Delete noise) or Subsample (Spatial, 5 cm) of the first scan as
// the cards' buttons run them, pumped as the frame loop pumps them: the start's wait, the longest
// step, what was found held and in the folder only, the scan saved as Save Point Cloud saves it
// against its source's count less what was taken; then Shift+Del puts it back.
void cleanTheFirst(App& a, const app_test::AppRig& rig, bool noise) {
    a.setActiveCloud(0);
    a.pumpViewJobs();
    app_test::roleStep(a, *a.pointEdits, tolm::servePointRequests);
    const std::shared_ptr<tolm::LoadedOctree> c = a.clouds[0].cloud;
    double t0 = now();
    if (noise) {
        a.view.noiseLive = false;
        a.view.noiseMessage.clear();
        a.view.startNoise(a.shared, c, true);
    } else {
        a.view.subsampleParams.minDistance = 0.05f;
        a.view.startSubsample(a.shared, c);
    }
    const double startWait = now() - t0;
    size_t held = 0, unheld = 0;
    const double longest = pumpWhile(
        [&] {
            return noise ? a.view.noiseJob.running.load() || a.view.noiseJob.done.load() || a.view.noiseMessage.empty()
                         : a.view.subsampleJob.running.load() || a.view.subsampleJob.done.load();
        },
        [&] {
            a.pumpViewJobs();
            const tolm::FolderTake* f = a.view.selectionFolderFor(a.shared, *c);
            held = size_t(a.shared.selectedPointCount.load());
            unheld = f ? f->size() : 0;
            app_test::roleStep(a, *a.pointEdits, tolm::servePointRequests);
        },
        t0);
    const double seconds = now() - t0;
    if (noise) a.shared.pointDeleteRequests.fetch_add(1);
    app_test::roleStep(a, *a.pointEdits, tolm::servePointRequests);
    const std::string said = noise ? a.view.noiseMessage : a.view.subsampleMessage;
    const size_t batches = a.view.edits.del.batches.size();
    const uint64_t records = batches ? a.view.edits.del.folderCount(batches - 1) : 0;
    tolm::SaveLasInput in;
    in.path = rig.path("cleaned.las");
    in.cloud = c;
    in.how.sourceToSaved = {tolm::savedFromSource(a.clouds[0].renderMatrix(), c->origin, glm::dvec3(0.0), false)};
    tolm::SaveLasJob job;
    const double s0 = now();
    tolm::runSaveLas(in, job);
    tolm::LasReader back;
    const bool read = job.result.load() == 1 && back.open(in.path);
    std::printf("%s start_wait_s=%.3f longest_step_s=%.3f seconds=%.1f held=%zu folder_only=%zu batches=%zu "
                "batch_records=%llu saved=%llu of %llu (%.1f s): %s\n",
                noise ? "noise" : "subsample", startWait, longest, seconds, held, unheld, batches,
                (unsigned long long)records, read ? (unsigned long long)back.pointCount : 0ull,
                (unsigned long long)c->totalPoints, now() - s0, said.c_str());
    std::error_code ec;
    fs::remove(in.path, ec);
    a.view.undoDelete(a.shared, *c);
}

// Detect moving objects over every scan and Geometric features' density confidence of the first,
// as their buttons start them; false when one did not end.
bool detectAndMeasure(App& a) {
    // Detect moving objects over every scan, pumped as the frame loop pumps it: the start's
    // wait and the longest step.
    std::vector<uint64_t> ids;
    for (const App::CloudSlot& c : a.clouds) ids.push_back(c.id);
    double t0 = now();
    a.movStart(ids, 0);
    const double startWait = now() - t0;
    const double longestDetect = pumpWhile(
        [&] { return tolm::detectionRunning(*a.detection) || a.detection->job.stage.load() != 0; }, [&] { a.movPump(); }, t0);
    if (longestDetect < 0) return false;
    std::printf("detect_moving start_wait_s=%.3f longest_step_s=%.3f seconds=%.1f examined=%llu: %s\n", startWait,
                longestDetect, now() - t0, (unsigned long long)a.detection->job.summary.pointsExamined,
                a.shared.statusText().c_str());

    // Geometric features' density confidence of one scan, as its button starts it: the
    // start's wait and the job on every point of the folder.
    t0 = now();
    a.startGeoMeasure(0, 0);
    const double geoStart = now() - t0;
    const double longestGeo = pumpWhile(
        [&] { return a.geoFeatures->job.busy.load() || a.geoFeatures->job.done.load(); }, [&] { a.finishGeoJob(); },
        t0);
    if (longestGeo < 0) return false;
    std::printf("density_confidence start_wait_s=%.3f longest_step_s=%.3f seconds=%.1f: %s\n", geoStart,
                longestGeo, now() - t0, a.geoFeatures->job.measureMessage[0].text.c_str());
    return true;
}

// The longest step the window waited for in each stage of a Guided run, and how many steps.
struct GuidedWaits {
    static constexpr int kStages = 5;
    const char* names[kStages] = {"start", "proposal", "accept", "finish", "joint_solve"};
    double longest[kStages] = {0.0, 0.0, 0.0, 0.0, 0.0};
    int steps[kStages] = {0, 0, 0, 0, 0};
    // A step over a tenth of a second is printed with where the run stood before and after it.
    void add(int stage, double s0, const App& a, const char* what) {
        const double took = now() - s0;
        longest[stage] = std::max(longest[stage], took);
        ++steps[stage];
        if (took > 0.1)
            std::printf("GUIDED_SLOW %s %s %.3f s -> active %d solve_stage %d pass %d reading %d\n", names[stage], what,
                        took, int(a.guided->active), a.guided->solveStage, a.regRun->regPass, int(a.regRun->regFindReading));
    }
};

// One frame's registration steps, as the frame loop runs them.
void guidedFrame(App& a) {
    a.overlayRows.clear();
    a.batchPump();
    app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
    a.guidedPump();
}

// A frame's stage: the one that ends the run (or its wait for the whole job's evidence) is the
// finish; the joint solve's; else the run's own (start until it is active and its reads have
// landed, the proposals after).
int guidedFrameStage(const App& a, bool wasActive, bool wasAwaiting, bool started) {
    if ((wasActive && !a.guided->active) || wasAwaiting || a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence)
        return 3;
    if (!a.guided->active && a.guided->solveStage != 0 && a.guided->solveStage != tolm::kGuidedSolveAwaitsEvidence)
        return 4;
    if (a.guided->solveStage == 0 && !started) return 0;
    return a.guided->active ? 1 : 4;
}

// Guided registration pumped as the frame loop pumps it, the card's buttons pressed as a user who
// takes what it proposes presses them (Refuse where it proposes refusing or Accept is off); false
// when it did not end within an hour.
bool guidedAtSize(App& a, GuidedWaits& w) {
    const double t0 = now();
    a.guided->acceptSure = true;
    double s0 = now();
    app_test::roleStep(a, *a.guidedRun, tolm::guidedStartOrAsk, uint64_t(0), uint64_t(0));
    if (a.regRun->regLockedWarn == tolm::kLockedAskGuided)
        app_test::roleStep(a, *a.regRun, tolm::answerLockedQuestion, App::LockedAnswer::keepLocks);
    w.add(0, s0, a, "press");
    auto startedNow = [&] { return a.guided->active && !a.guidedRun->guidedStartJob; };
    bool started = startedNow();
    while (a.guided->active || a.guided->solveStage != 0 || a.regRun->regFindReading || a.guidedRun->guidedStartJob) {
        if (now() - t0 > 3600.0) return false;
        const bool wasActive = a.guided->active;
        const bool wasAwaiting = a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence;
        s0 = now();
        guidedFrame(a);
        w.add(guidedFrameStage(a, wasActive, wasAwaiting, started), s0, a, "frame");
        started = started || startedNow();
        const bool searching = a.guidedRun->guidedStartJob || a.guidedRun->guidedPairJob.running.load() || a.guidedRun->guidedPairJob.done.load() ||
                               a.guidedRun->guidedAheadJob.running.load() || a.guided->pendingKind >= 0;
        if (a.guided->active && !searching) {
            // The user's answer to the pose on show.
            s0 = now();
            const bool pose = a.guided->poseOnShow && !a.guided->poses.empty() &&
                              !app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal);
            if (pose && app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty())
                a.guidedRun->guidedAccept(nullptr);
            else
                a.guidedRefuse();
            w.add(a.guided->active ? 2 : 3, s0, a, "press");
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* dirEnv = std::getenv("NIRPO_JOB_DIR");
    if (!dirEnv) {
        std::fprintf(stderr, "set NIRPO_JOB_DIR to a nirpo-synth scanjob folder\n");
        return 2;
    }
    const std::string dir = dirEnv;
    const bool gpu = std::getenv("NIRPO_JOB_GPU") && std::atoi(std::getenv("NIRPO_JOB_GPU")) == 1;
    std::vector<testscene::JobStation> st = testscene::readJobJson(dir + "/job.json");
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(dir + "/" + s.file);
    ImGuiContext* imgui = nirpo_test::createHeadlessImGui();

    if (!std::getenv("NIRPO_JOB_GR_ONLY")) {
        app_test::AppRig rig("job_at_size");
        App& a = *rig.app;
        if (!openJob(a, paths, gpu, "open")) return 1;
        reachable(a);
        if (std::getenv("NIRPO_JOB_CLEAN_ONLY")) {
            cleanTheFirst(a, rig, true);
            cleanTheFirst(a, rig, false);
            nirpo_test::destroyHeadlessImGui(imgui);
            return 0;
        }
        if (std::getenv("NIRPO_JOB_READS_ONLY")) {
            startsAsTheyWere(a);
            mergeEveryScan(a, rig);
            surfaceOfTheFirst(a);
            nirpo_test::destroyHeadlessImGui(imgui);
            return 0;
        }
        app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
        a.regRun->regPicked.assign(a.clouds.size(), 1);
        a.regRun->regFixedCloud = a.clouds[0].id;
        // The solves' poses baked on the frame, as before they went behind it (the bench's before).
        if (std::getenv("NIRPO_JOB_BAKE_AT_ONCE")) a.cloudList->bakeBehindMinPoints = size_t(-1);
        if (std::getenv("NIRPO_JOB_BAKES_UNBOUNDED")) a.cloudList->bakesInFlight = 0;
        const int frameMs = std::getenv("NIRPO_JOB_FRAME_MS") ? std::atoi(std::getenv("NIRPO_JOB_FRAME_MS")) : 5;
        size_t copiesPeak = 0;
        double rssPeak = residentGiB();
        const double rssAtStart = rssPeak;
        double t0 = now();
        a.startRegisterAndSolve();
        const double solveStartWait = now() - t0;
        // Pumped as the frame loop pumps it, timing the longest step: what the window waits for.
        double longest = 0.0;
        int longestPass = 0, steps = 0;
        bool longestV3 = false;  // the longest step was in or started the final Refine V3
        std::vector<double> slow;  // steps over 0.2 s
        while (a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending) {
            if (now() - t0 > 3600.0) return 1;
            const double s0 = now();
            const int pass = a.regRun->regPass;
            const bool v3 = a.regRun->finalRefineV3Pending;
            a.overlayRows.clear();
            a.batchPump();
            app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
            const double took = now() - s0;
            ++steps;
            if (took > 0.2) slow.push_back(took);
            // v3: the step was in the final Refine V3, or started it.
            if (took > longest) longest = took, longestPass = pass, longestV3 = v3 || a.regRun->finalRefineV3Pending;
            // The moved copies made and not yet landed, and the memory, sampled between steps.
            for (int k = 0; k < std::max(1, frameMs / 5); ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(frameMs, 5)));
                if (const std::shared_ptr<tolm::BakeBehindJob> job = a.cloudList->bakeJob) {
                    size_t held = 0;
                    for (const auto& b : job->bakes) held += b->ready.load() && !b->released.load();
                    copiesPeak = std::max(copiesPeak, held);
                }
                rssPeak = std::max(rssPeak, residentGiB());
            }
        }
        judge(a, st, "register-and-solve", now() - t0);
        std::printf("register-and-solve start_wait_s=%.3f longest_gui_step_s=%.3f at_pass=%d final_v3=%d steps=%d "
                    "steps_over_0.2s=%zu:",
                    solveStartWait, longest, longestPass, int(longestV3), steps, slow.size());
        for (double d : slow) std::printf(" %.2f", d);
        std::printf("\n");
        std::printf("bakes_behind frame_ms=%d in_flight=%zu copies_held_peak=%zu rss_start_GiB=%.2f rss_peak_GiB=%.2f\n",
                    frameMs, a.cloudList->bakesInFlight, copiesPeak, rssAtStart, rssPeak);
        if (std::getenv("NIRPO_JOB_SOLVE_ONLY")) {
            nirpo_test::destroyHeadlessImGui(imgui);
            return 0;
        }

        // The project save, as File > Save does it (the frame's part, then its way to the disk
        // behind the frame until it lands), and the memory it leaves.
        ImGui::NewFrame();
        ImGui::EndFrame();
        const double rssBefore = residentGiB();
        a.projectPath = rig.path("job.nirpo");
        t0 = now();
        app_test::roleStep(a, *a.projectState, tolm::startProjectSave, a.projectPath, tolm::ProjectSaveThen::quick);
        const double saveFrame = now() - t0;
        double saveLongestStep = 0.0;
        while (tolm::projectSaveUnderWay(*a.projectState) && now() - t0 < 600.0) {
            const double s0 = now();
            app_test::roleStep(a, *a.projectState, tolm::projectSavePump);
            saveLongestStep = std::max(saveLongestStep, now() - s0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double saveSeconds = now() - t0;
        const bool saved = a.projectPath == rig.path("job.nirpo") && fs::exists(a.projectPath) &&
                           a.fileMessage == "Project saved.";
        std::printf("save_project ok=%d frame_s=%.3f longest_step_s=%.3f on_disk_s=%.3f bytes=%llu rss_before_GiB=%.2f "
                    "rss_after_GiB=%.2f %s\n",
                    saved, saveFrame, saveLongestStep, saveSeconds,
                    saved ? (unsigned long long)fs::file_size(rig.path("job.nirpo")) : 0ull, rssBefore, residentGiB(),
                    a.shared.statusText().c_str());

        // A registered scan saved as Save Point Cloud saves it: every record of its source.
        App::CloudSlot& s = a.clouds[1];
        tolm::SaveLasInput in;
        in.path = rig.path("saved.las");
        in.cloud = s.cloud;
        in.how.sourceToSaved = {tolm::savedFromSource(s.renderMatrix(), s.cloud->origin, glm::dvec3(0.0), false)};
        tolm::SaveLasJob job;
        t0 = now();
        tolm::runSaveLas(in, job);
        tolm::LasReader back, source;
        const bool read = back.open(in.path) && source.open(s.path);
        std::printf("save_scan ok=%d seconds=%.1f records=%llu source_records=%llu view=%zu\n", job.result.load() == 1,
                    now() - t0, read ? (unsigned long long)back.pointCount : 0ull,
                    read ? (unsigned long long)source.pointCount : 0ull, s.cloud->points.size());

        if (!std::getenv("NIRPO_JOB_ROADS_ONLY") && !detectAndMeasure(a)) return 1;
    }
    if (!std::getenv("NIRPO_JOB_SKIP_GR")) {
        // Global register from the files' own poses, in a fresh App (a reopen: the octrees are built).
        app_test::AppRig rig("job_at_size_gr");
        App& a = *rig.app;
        if (!openJob(a, paths, gpu, "reopen")) return 1;
        if (std::getenv("NIRPO_JOB_BAKE_AT_ONCE")) a.cloudList->bakeBehindMinPoints = size_t(-1);
        a.regRun->regFixedCloud = a.clouds[0].id;
        // Pumped as the frame loop pumps it: the start's wait, the longest step of the search (its
        // reads of the scans included), the finish's wait and the longest step of the passes.
        app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
        a.regRun->regPicked.assign(a.clouds.size(), 1);
        double t0 = now();
        a.startGlobalSearch();
        const double startWait = now() - t0;
        const double searchLongest = pumpWhile(
            [&] {
                return a.regRun->regFindReading ||
                       (a.regRun->regGlobalStage == 1 && !a.regRun->globalSearchJob.done.load());
            },
            [&] {
                a.overlayRows.clear();
                a.batchPump();
            },
            t0);
        if (searchLongest < 0.0 || a.regRun->regGlobalStage != 1) return 1;
        double s0 = now();
        a.globalSearchFinish();
        const double finishWait = now() - s0;
        const double passesLongest = pumpWhile(
            [&] { return a.regRun->regBatchActive || a.regRun->regPass != 0 || a.regRun->finalRefineV3Pending; },
            [&] {
                a.overlayRows.clear();
                a.batchPump();
                app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
            },
            t0);
        if (passesLongest < 0.0) return 1;
        std::printf("global-register start_wait_s=%.3f search_longest_step_s=%.3f finish_wait_s=%.3f "
                    "passes_longest_step_s=%.3f\n",
                    startWait, searchLongest, finishWait, passesLongest);
        judge(a, st, "global-register", now() - t0);
        std::printf("note %s\n", a.regRun->globalSearchNote.c_str());
    }
    if (std::getenv("NIRPO_JOB_GUIDED")) {
        // Guided from the files' own poses, in a fresh App (a reopen: the octrees are built).
        app_test::AppRig rig("job_at_size_guided");
        App& a = *rig.app;
        if (!openJob(a, paths, gpu, "reopen")) return 1;
        app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
        a.regRun->regPicked.assign(a.clouds.size(), 1);
        a.regRun->regFixedCloud = a.clouds[0].id;
        GuidedWaits w;
        const double t0 = now();
        if (!guidedAtSize(a, w)) return 1;
        for (int k = 0; k < GuidedWaits::kStages; ++k)
            std::printf("GUIDED_WAIT %s longest_step_s=%.3f steps=%d\n", w.names[k], w.longest[k], w.steps[k]);
        judge(a, st, "guided", now() - t0);
        std::printf("note %s\n", a.guided->message.c_str());
    }
    nirpo_test::destroyHeadlessImGui(imgui);
    return 0;
}

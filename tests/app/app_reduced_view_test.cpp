// A job whose views hold reduced overviews (a memory guard or a point budget that holds a
// fraction of each scan) is registered and saved on every point of the clouds' folders: Register
// and solve and Global register place every station as job.json has it, and a saved scan (and a
// merge) holds every record of its sources, the view's deletions left out; a surface reads every
// point of its folder, the view's selection carried over; Geometric features (normals, both
// confidences, groups, planes, complex surfaces) give every record of the folder what they give
// the folder loaded whole. The views stay the overviews.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app_fine_octree.h"
#include "app/app_rig.h"
#include "analysis/detect/gui/detection_state.h"
#include "analysis/features/gui/geo_features.h"
#include "analysis/features/gui/geo_features_state.h"
#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/station_file.h"
#include "cloudstore/whole_cloud.h"
#include "panels/gui/merge_card.h"
#include "panels/save_las_job.h"
#include "registration/scan_job_files.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/scan_sample.h"
#include "surfaces/surface_jobs.h"
#include "synth/scan_job.h"

namespace {

constexpr int kScanPoints = 40000;

struct ReducedRig : app_test::AppRig {
    ReducedRig() : AppRig("reduced_view") { app->installCallbacks(); }
    App& a() { return *app; }
};

// The scan's fine octree folder, and the view loaded within a sixteenth of its points.
std::shared_ptr<tolm::LoadedOctree> reducedViewOf(const std::string& las) {
    const std::string dir = app_test::buildFineOctree(las);
    std::string err;
    auto c = std::make_shared<tolm::LoadedOctree>();
    EXPECT_TRUE(tolm::loadOctree(dir, 20, kScanPoints / 16, c.get(), &err)) << err;
    return c;
}

struct Job {
    std::string dir;
    std::vector<testscene::JobStation> st;
    std::vector<std::string> paths;
};

Job writeJob(ReducedRig& rig) {
    Job j;
    j.dir = rig.path("job");
    tolm::ScanJobParams jp = app_test::rowOfRoomsJob(2, 0, 11);
    jp.pointsPerScan = kScanPoints;
    std::string error;
    EXPECT_TRUE(tolm::runSynthScanJob(j.dir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    j.st = testscene::readJobJson(j.dir + "/job.json");
    for (const testscene::JobStation& s : j.st) j.paths.push_back(j.dir + "/" + s.file);
    return j;
}

// Lands every station as a reduced view, the first locked and the rest free.
void landReduced(App& a, const Job& j) {
    for (size_t i = 0; i < j.paths.size(); ++i) {
        auto c = reducedViewOf(j.paths[i]);
        ASSERT_LT(c->points.size(), c->totalPoints / 8) << j.paths[i];
        a.cloudLands(c, j.paths[i]);
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
        a.clouds.back().pose.transformLocked = i > 0 ? false : true;
    }
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    a.regRun->regFixedCloud = a.clouds[0].id;
}

// Lands every station as its whole scan, in another App over the same folders.
void landWhole(App& a, const Job& j) {
    for (size_t i = 0; i < j.paths.size(); ++i) {
        std::string err;
        auto c = std::make_shared<tolm::LoadedOctree>();
        ASSERT_TRUE(tolm::loadOctree(app_test::buildFineOctree(j.paths[i]), 20, ~uint64_t(0), c.get(), &err)) << err;
        ASSERT_FALSE(tolm::cloudIsReduced(*c));
        a.cloudLands(c, j.paths[i]);
        a.cloudOpen->shiftAskCloud = -1;
        a.cloudOpen->shiftAskShow = false;
        a.clouds.back().pose.transformLocked = i == 0;
    }
    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    a.regRun->regFixedCloud = a.clouds[0].id;
}

// Writes the job and lands it twice: reduced views in one App, whole scans in the other.
void landReducedAndWhole(ReducedRig& rig, App& reduced, App& whole, Job* j) {
    *j = writeJob(rig);
    landReduced(reduced, *j);
    if (testing::Test::HasFatalFailure()) return;
    landWhole(whole, *j);
}

// Every station against job.json relative to the first: the worst turn (degrees) and shift at
// its scanner (millimetres).
void worstOff(const App& a, const Job& j, double* deg, double* mm) {
    *deg = *mm = 0.0;
    for (size_t i = 1; i < j.st.size(); ++i) {
        double d = 0.0, m = 0.0;
        app_test::stationPoseError(a, j.st, 0, 0, i, &d, &m);
        *deg = std::max(*deg, d);
        *mm = std::max(*mm, m);
    }
}

// A Geometric features step started by start, run to its landing.
template <class F>
void geoRuns(App& a, F start) {
    start();
    const tolm::GeoJob& job = a.geoFeatures->job;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while ((job.busy.load() || job.done.load()) && std::chrono::steady_clock::now() < until) {
        a.finishGeoJob();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(job.busy.load());
}

// Where a store of the reduced view differs from the whole load's at the same records (the held
// points), and how many it compared.
size_t heldDiffer(const tolm::LoadedOctree& view, const tolm::LoadedOctree& full, const std::vector<uint8_t>& v,
                  const std::vector<uint8_t>& f, size_t* compared) {
    size_t differ = 0;
    *compared = 0;
    for (const tolm::HeldRun& r : tolm::heldRunsOf(view, full))
        for (uint32_t j = 0; j < r.count; ++j) {
            const size_t a = size_t(r.viewFirst) + j, b = size_t(r.wholeFirst) + j;
            if (a >= v.size() || b >= f.size()) return differ + 1;
            differ += v[a] != f[b];
            ++*compared;
        }
    return differ;
}

// Geometric features on a reduced view read every point of its folder: each step's result on
// every record is the one the same step gives the folder loaded whole (the normals, both
// confidences, the groups, the planes, the complex surfaces), and the view's points carry theirs.
void geometricFeaturesReadTheFolder(App& a, const std::string& path) {
    const int r = 0;
    const std::shared_ptr<tolm::LoadedOctree> view = a.clouds[size_t(r)].cloud;
    ASSERT_TRUE(tolm::cloudIsReduced(*view));
    auto full = std::make_shared<tolm::LoadedOctree>();
    std::string err;
    ASSERT_TRUE(tolm::loadOctree(view->octreeDir, 64, ~uint64_t(0), full.get(), &err)) << err;
    ASSERT_EQ(full->points.size(), size_t(view->totalPoints));
    // Landed under a name of its own (the same name would reload the view), its station beside it.
    const std::string other = path + ".whole.las";
    std::filesystem::copy_file(path + tolm::kStationFileSuffix, other + tolm::kStationFileSuffix);
    a.cloudLands(full, other);
    a.cloudOpen->shiftAskCloud = -1;
    a.cloudOpen->shiftAskShow = false;
    const int f = int(a.clouds.size()) - 1;
    ASSERT_EQ(a.clouds[size_t(f)].cloud, full);
    tolm::GeoJob& job = a.geoFeatures->job;
    const uint64_t id = a.clouds[size_t(r)].id;
    for (int s : {r, f}) {
        ASSERT_TRUE(a.computeCloudNormals(s));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (!a.geoFeatures->normals.targets.empty() && std::chrono::steady_clock::now() < until) {
            app_test::roleStep(a, *a.geoFeatures, tolm::normalsPump);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(a.geoFeatures->normals.targets.empty());
    }
    const std::shared_ptr<tolm::LoadedOctree> read = tolm::wholeCloudOf(view);
    ASSERT_TRUE(read && read != view);
    ASSERT_EQ(read->normals.size(), full->normals.size());
    size_t sameNormals = 0;
    for (size_t k = 0; k < full->normals.size(); ++k) {
        const tolm::PackedNormal &u = read->normals[k], &w = full->normals[k];
        sameNormals += u.valid == w.valid && u.x == w.x && u.y == w.y && u.z == w.z;
    }
    EXPECT_EQ(sameNormals, full->normals.size());
    size_t compared = 0;
    for (int m : {0, 1}) {
        geoRuns(a, [&] { a.startGeoMeasure(r, m); });
        EXPECT_NE(job.measureMessage[m].text.find("of every point of its folder"), std::string::npos)
            << job.measureMessage[m].text;
        geoRuns(a, [&] { a.startGeoMeasure(f, m); });
        const std::vector<uint8_t>& v = m == 0 ? view->densityConfidence : view->normalConfidence;
        const std::vector<uint8_t>& w = m == 0 ? full->densityConfidence : full->normalConfidence;
        const std::vector<uint8_t>& kept = m == 0 ? job.wholeStores[id].density : job.wholeStores[id].normalConf;
        EXPECT_EQ(kept, w) << "measure " << m;  // record for record over the folder
        EXPECT_EQ(heldDiffer(*view, *full, v, w, &compared), 0u) << "measure " << m;
        EXPECT_EQ(compared, view->points.size());
    }
    EXPECT_EQ(view->confidence.size(), view->points.size());
    for (int s : {r, f}) geoRuns(a, [&] { app_test::roleStep(a, *a.geoFeatures, tolm::startPlaneGrouping, s); });
    ASSERT_EQ(job.wholeStores[id].groups.size(), full->planeGroup.size());
    EXPECT_EQ(job.groupResults[id].pointsUsed, job.groupResults[a.clouds[size_t(f)].id].pointsUsed);
    EXPECT_EQ(job.groupResults[id].groups.size(), job.groupResults[a.clouds[size_t(f)].id].groups.size());
    EXPECT_GT(job.groupResults[id].groups.size(), 0u);
    EXPECT_EQ(job.wholeStores[id].groups, full->planeGroup);
    EXPECT_EQ(heldDiffer(*view, *full, view->planeGroup, full->planeGroup, &compared), 0u);
    geoRuns(a, [&] { app_test::roleStep(a, *a.geoFeatures, tolm::startPlaneDetection, r); });
    const size_t viewPlanes = job.shownPlanes.planes.size();
    const uint64_t viewPlanePoints = job.shownPlanes.pointsUsed;
    geoRuns(a, [&] { app_test::roleStep(a, *a.geoFeatures, tolm::startPlaneDetection, f); });
    EXPECT_EQ(viewPlanes, job.shownPlanes.planes.size());
    EXPECT_GT(viewPlanes, 0u);
    EXPECT_EQ(viewPlanePoints, size_t(std::count_if(view->points.begin(), view->points.end(),
                                                    [](const tolm::OctreePoint& p) { return !std::isnan(p.x); })));
    for (int s : {r, f}) geoRuns(a, [&] { app_test::roleStep(a, *a.geoFeatures, tolm::startComplexSurfaces, s); });
    EXPECT_EQ(job.complexResults[id].candidates, job.complexResults[a.clouds[size_t(f)].id].candidates);
    EXPECT_EQ(job.complexResults[id].surfaces.size(), job.complexResults[a.clouds[size_t(f)].id].surfaces.size());
    EXPECT_EQ(heldDiffer(*view, *full, view->complexSurface, full->complexSurface, &compared), 0u);
    EXPECT_TRUE(tolm::cloudIsReduced(*view));
    a.unloadCloud(f);
}

// The reads of reduced scans' folders by registration's samples, watched at a gate: one on the
// window's thread (the test's) is counted; one beside it waits while the gate is held (ten minutes
// at most), so a test sees what the window does meanwhile.
struct FolderReadGate {
    const std::thread::id window = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    std::atomic<int> onWindow{0}, waiting{0}, beside{0};
    FolderReadGate() {
        tolm::scanFolderReadHook() = [this] {
            if (std::this_thread::get_id() == window) return void(++onWindow);
            ++beside;
            std::unique_lock<std::mutex> lock(m);
            ++waiting;
            cv.wait_for(lock, std::chrono::minutes(10), [this] { return !held; });
            --waiting;
        };
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            held = false;
        }
        cv.notify_all();
    }
    ~FolderReadGate() {
        release();
        tolm::scanFolderReadHook() = nullptr;
    }
};

// The registration steps of a frame, as the frame loop runs them.
void registrationFrame(App& a) {
    a.overlayRows.clear();
    a.batchPump();
    app_test::roleStep(a, *a.regRun, tolm::globalSearchProgressRow);
    a.guidedPump();
}

// With reads held at the gate: frames go on (two hundred of them while a read waits), their
// progress row saying the scans are read; then the gate lets the reads go.
void framesGoOnWhileReadsAreHeld(App& a, FolderReadGate& gate, const char* run) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (gate.waiting.load() == 0 && std::chrono::steady_clock::now() < until) {
        registrationFrame(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(gate.waiting.load(), 0) << run << ": no read of a folder waited beside the window";
    int frames = 0;
    bool rowShown = false;
    for (; frames < 200 && gate.waiting.load() > 0; ++frames) {
        registrationFrame(a);
        for (const auto& row : a.overlayRows) rowShown = rowShown || row.detail.find("reading the scans") != std::string::npos;
    }
    EXPECT_EQ(frames, 200) << run;
    EXPECT_TRUE(rowShown) << run;
    gate.release();
}

// Each station's pose in two Apps over the same job, relative to the first as their files have it:
// the worst turn (degrees) and shift at its scanner (millimetres) between them.
void worstBetween(const App& a, const App& b, const Job& j, double* deg, double* mm) {
    *deg = *mm = 0.0;
    auto relative = [](const App& app, size_t i) {
        return glm::inverse(app_test::placedFromFile(app, 0, app.clouds[0].transform)) *
               app_test::placedFromFile(app, i, app.clouds[i].transform);
    };
    for (size_t i = 1; i < j.st.size(); ++i) {
        double d = 0.0, m = 0.0;
        app_test::poseErrorAt(relative(b, i), relative(a, i), glm::dvec3(j.st[i].worldFromLocalPerturbed[3]), &d, &m);
        *deg = std::max(*deg, d);
        *mm = std::max(*mm, m);
    }
}

// A careful Guided user's pick: the pose on the list nearest the truth, none when all are off.
int poseNearestTheTruth(App& app, const Job& j) {
    const int ia = app.cloudSlotById(app.guided->idA), ib = app.cloudSlotById(app.guided->idB);
    int best = -1;
    double bestErr = 1e300;
    for (size_t k = 0; ia >= 0 && ib >= 0 && k < app.guided->poses.size(); ++k) {
        double pd = 0.0, pm = 0.0;
        app_test::stationPoseErrorWith(app, j.st, 0, size_t(ia), size_t(ib),
                                       app.guided->poses[k].delta * app.guided->searchStartB, &pd, &pm);
        if (pd < 0.1 && pm < 50.0 && pm + 100.0 * pd < bestErr) best = int(k), bestErr = pm + 100.0 * pd;
    }
    return best;
}

}  // namespace

TEST(ReducedViewApp, RegistrationAndSaveReadEveryPointOfTheFolders) {
    ReducedRig rig;
    App& a = rig.a();
    const Job j = writeJob(rig);
    if (HasFatalFailure()) return;
    ASSERT_GE(j.st.size(), 3u);
    landReduced(a, j);
    if (HasFatalFailure()) return;

    a.startRegisterAndSolve();
    // Find pairs reads the scans' folders on a thread: the window does not wait for them.
    EXPECT_TRUE(a.regRun->regFindReading);
    ASSERT_TRUE(app_test::batchRunsToItsEnd(a, 900.0));
    double deg = 0.0, mm = 0.0;
    worstOff(a, j, &deg, &mm);
    EXPECT_LT(deg, 0.05) << a.regRun->regSolveSummary;
    EXPECT_LT(mm, 20.0) << a.regRun->regSolveSummary;
    for (const App::CloudSlot& s : a.clouds) EXPECT_TRUE(tolm::cloudIsReduced(*s.cloud));  // still overviews

    // A moved scan saved with a held point deleted: every other record of its source.
    App::CloudSlot& s = a.clouds[1];
    ASSERT_NE(s.transform, glm::dmat4(1.0));
    s.cloud->points[3].x = std::numeric_limits<float>::quiet_NaN();
    tolm::SaveLasInput in;
    in.path = rig.path("saved.las");
    in.cloud = s.cloud;
    in.how.sourceToSaved = {tolm::savedFromSource(s.renderMatrix(), s.cloud->origin, glm::dvec3(0.0), false)};
    tolm::SaveLasJob job;
    tolm::runSaveLas(in, job);
    ASSERT_EQ(job.result.load(), 1) << job.copyText();
    tolm::LasReader saved;
    ASSERT_TRUE(saved.open(in.path));
    EXPECT_EQ(saved.pointCount, uint64_t(s.cloud->totalPoints - 1));

    // Two scans merged: every point of both folders (the deleted one left out).
    a.mergeCard->mergeTicks.assign(a.clouds.size(), 0);
    a.mergeCard->mergeTicks[0] = a.mergeCard->mergeTicks[1] = 1;
    const std::string merged = rig.path("merged.las");
    app_test::roleStep(a, *a.mergeCard, tolm::startMerge, merged);
    ASSERT_TRUE(tolm::mergeRunning());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (tolm::mergeRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(tolm::mergeRunning());
    tolm::LasReader both;
    ASSERT_TRUE(both.open(merged));
    EXPECT_EQ(both.pointCount, uint64_t(a.clouds[0].cloud->totalPoints + s.cloud->totalPoints - 1));

    // A surface built from half a reduced scan (the held points west of their median selected)
    // reads every point of its folder, and the selection reaches the points the view does not
    // hold: as many selected as lie west of that line in the whole cloud, give or take its edge.
    {
        const std::shared_ptr<tolm::LoadedOctree>& c = a.clouds[0].cloud;
        std::vector<float> xs;
        for (const tolm::OctreePoint& p : c->points)
            if (!std::isnan(p.x)) xs.push_back(p.x);
        ASSERT_FALSE(xs.empty());
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        const float cut = xs[xs.size() / 2];
        std::vector<uint8_t> flags(c->points.size(), 0);
        for (size_t k = 0; k < flags.size(); ++k) flags[k] = c->points[k].x < cut ? 1 : 0;
        a.shared.pointFlags.replace(flags);
        const std::shared_ptr<tolm::LoadedOctree> whole = tolm::wholeCloudOf(c);
        ASSERT_TRUE(whole);
        const size_t west = size_t(std::count_if(whole->points.begin(), whole->points.end(),
                                                 [&](const tolm::OctreePoint& p) { return p.x < cut; }));
        ASSERT_TRUE(a.view.startSurfaceJob(a.shared, c, false));
        const std::shared_ptr<tolm::SurfaceRun> run = a.view.surfaceJobs.main.active.run;
        ASSERT_TRUE(run);
        const auto read = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!run->inputRead.load() && !run->finished.load() && std::chrono::steady_clock::now() < read)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(run->inputRead.load());  // read on the run's thread
        EXPECT_EQ(run->inputPoints.load(), uint64_t(c->totalPoints));
        EXPECT_NEAR(double(run->inputSelected.load()), double(west), 0.03 * double(c->totalPoints));
        const size_t held = size_t(std::count(flags.begin(), flags.end(), uint8_t(1)));
        EXPECT_GT(run->inputSelected.load(), 2 * held);  // far more than the view held
        a.view.stopSurfaceJob();
        EXPECT_TRUE(tolm::cloudIsReduced(*c));
    }

    geometricFeaturesReadTheFolder(a, j.paths[0]);
    if (HasFatalFailure()) return;

    // Detect moving objects judges every point of the scans' folders; what it finds comes back to
    // the points the views hold.
    {
        std::vector<uint64_t> ids;
        uint64_t total = 0;
        for (const App::CloudSlot& c : a.clouds) ids.push_back(c.id), total += c.cloud->totalPoints;
        a.movStart(ids, 0);
        ASSERT_TRUE(a.detection->job.running.load()) << a.shared.statusText();
        for (int i = 0; i < 60000 && (a.detection->job.stage.load() != 0 || a.detection->job.running.load()); ++i) {
            a.movPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(a.detection->job.stage.load(), 0);
        EXPECT_EQ(uint64_t(a.detection->job.summary.pointsExamined), total) << a.shared.statusText();
        for (const App::CloudSlot& c : a.clouds) EXPECT_TRUE(tolm::cloudIsReduced(*c.cloud));
    }

    // Global register from the files' own poses, in a second App over the same folders.
    ReducedRig second;
    App& b = second.a();
    landReduced(b, j);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(b)) << b.regRun->globalSearchNote;
    b.globalSearchFinish();
    ASSERT_TRUE(app_test::batchRunsToItsEnd(b, 900.0));
    worstOff(b, j, &deg, &mm);
    EXPECT_LT(deg, 0.05) << b.regRun->globalSearchNote;
    EXPECT_LT(mm, 20.0) << b.regRun->globalSearchNote;
    EXPECT_EQ(b.regRun->globalSearchNote.find("NOT CONNECTED"), std::string::npos) << b.regRun->globalSearchNote;
}

// Find pairs reads each scan's folder, not what its view holds: reduced overviews give the table
// whole views give, pair for pair, with the same share of each pair; Register and solve reads
// them on a thread, and cancelled while it reads, it has moved nothing.
TEST(ReducedViewApp, FindPairsGivesTheTableWholeViewsGive) {
    ReducedRig rig, other;
    App& a = rig.a();
    App& b = other.a();
    Job j;
    landReducedAndWhole(rig, a, b, &j);
    if (HasFatalFailure()) return;
    app_test::roleStep(a, *a.regRun, tolm::findPairs, false, true);
    app_test::roleStep(b, *b.regRun, tolm::findPairs, false, true);
    const std::vector<tolm::RegPair>& ra = a.regRun->regPairs;
    const std::vector<tolm::RegPair>& rb = b.regRun->regPairs;
    ASSERT_GE(ra.size(), 2u);
    ASSERT_EQ(ra.size(), rb.size());
    for (size_t i = 0; i < ra.size(); ++i) {
        const auto slot = [](const App& app, uint64_t id) {
            for (size_t k = 0; k < app.clouds.size(); ++k)
                if (app.clouds[k].id == id) return int(k);
            return -1;
        };
        EXPECT_EQ(slot(a, ra[i].idA), slot(b, rb[i].idA)) << i;
        EXPECT_EQ(slot(a, ra[i].idB), slot(b, rb[i].idB)) << i;
        EXPECT_NEAR(ra[i].overlap, rb[i].overlap, 1e-3) << i;
    }

    app_test::roleStep(a, *a.regRun, tolm::clearRegPairs);
    std::vector<glm::dmat4> before;
    for (const App::CloudSlot& s : a.clouds) before.push_back(s.transform);
    a.startRegisterAndSolve();
    EXPECT_TRUE(a.regRun->regFindReading);
    EXPECT_TRUE(app_test::roleStep(a, *a.regRun, tolm::registrationRunning));
    app_test::roleStep(a, *a.regRun, tolm::cancelBatchRun);
    EXPECT_FALSE(app_test::roleStep(a, *a.regRun, tolm::registrationRunning));
    EXPECT_FALSE(a.regRun->regFindReading);
    EXPECT_NE(a.shared.statusText().find("nothing was moved"), std::string::npos) << a.shared.statusText();
    for (size_t i = 0; i < a.clouds.size(); ++i) EXPECT_EQ(a.clouds[i].transform, before[i]) << i;
}

// Global register and Guided registration on views that hold reduced overviews place every
// station as they do on whole views, and read the scans' folders beside the window: the frames go
// on while a read is held, and Global register makes no read of a folder on the window's thread
// (Find pairs' samples before the search and after it, the scans' own levels, the search's own
// samples, Close loops', the twin joins' readings), nor Guided's start (its stations, levels and
// the whole job's evidence); Guided's searches read theirs beside it.
TEST(ReducedViewApp, GlobalRegisterAndGuidedReadTheFoldersBesideTheWindow) {
    FolderReadGate gate;  // outlives the Apps: their threads call it
    ReducedRig rig, other;
    App& a = rig.a();
    App& b = other.a();
    Job j;
    landReducedAndWhole(rig, a, b, &j);
    if (HasFatalFailure()) return;

    app_test::roleStep(a, *a.regRun, tolm::syncRegPicked);
    a.regRun->regPicked.assign(a.clouds.size(), 1);
    a.startGlobalSearch();
    framesGoOnWhileReadsAreHeld(a, gate, "Global register");
    if (HasFatalFailure()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(900);
    while ((a.regRun->regFindReading || !a.regRun->globalSearchJob.done.load()) && std::chrono::steady_clock::now() < until)
        registrationFrame(a);
    ASSERT_TRUE(a.regRun->globalSearchJob.done.load()) << a.regRun->globalSearchNote;
    a.globalSearchFinish();
    ASSERT_TRUE(app_test::batchRunsToItsEnd(a, 900.0));
    ASSERT_TRUE(app_test::globalSearchRunsToItsEnd(b)) << b.regRun->globalSearchNote;
    b.globalSearchFinish();
    ASSERT_TRUE(app_test::batchRunsToItsEnd(b, 900.0));
    EXPECT_EQ(gate.onWindow.load(), 0);
    EXPECT_GT(gate.beside.load(), 0);
    double deg = 0.0, mm = 0.0;
    worstOff(a, j, &deg, &mm);
    EXPECT_LT(deg, 0.05) << a.regRun->globalSearchNote;
    EXPECT_LT(mm, 20.0) << a.regRun->globalSearchNote;
    for (size_t i = 0; i < a.clouds.size(); ++i)
        EXPECT_EQ(app_test::solveCallsPlaced(a, a.clouds[i].id), app_test::solveCallsPlaced(b, b.clouds[i].id)) << i;
    worstBetween(a, b, j, &deg, &mm);
    EXPECT_LT(deg, 0.01);
    EXPECT_LT(mm, 2.0);
    for (const App::CloudSlot& s : a.clouds) EXPECT_TRUE(tolm::cloudIsReduced(*s.cloud));

    // Guided from the files' poses again, a careful user taking the pose nearest the truth.
    ReducedRig third, fourth;
    App& c = third.a();
    App& d = fourth.a();
    landReduced(c, j);
    landWhole(d, j);
    if (HasFatalFailure()) return;
    auto careful = [&j](App& app) { return poseNearestTheTruth(app, j); };
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.held = true;
    }
    const int windowBefore = gate.onWindow.load();
    app_test::roleStep(c, *c.guidedRun, tolm::guidedStartOrAsk, uint64_t(0), uint64_t(0));
    framesGoOnWhileReadsAreHeld(c, gate, "Guided registration");
    if (HasFatalFailure()) return;
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (c.regRun->regFindReading && std::chrono::steady_clock::now() < started) registrationFrame(c);
    ASSERT_TRUE(c.guided->active) << c.guided->message << " | " << c.shared.statusText();
    EXPECT_EQ(gate.onWindow.load(), windowBefore);  // the start's stations, levels and evidence
    const int besideBefore = gate.beside.load();
    ASSERT_TRUE(app_test::guidedRunWithAUser(c, careful)) << c.guided->message;
    EXPECT_GT(gate.beside.load(), besideBefore);  // its searches' samples
    ASSERT_TRUE(app_test::guidedRunWithAUser(d, careful)) << d.guided->message;
    const std::vector<uint64_t> placedC = app_test::guidedPlacedPart(c), placedD = app_test::guidedPlacedPart(d);
    EXPECT_EQ(placedC.size(), placedD.size()) << c.guided->message << " | " << d.guided->message;
    EXPECT_GE(placedC.size(), j.st.size() - 1) << c.guided->message;
    worstOff(c, j, &deg, &mm);
    EXPECT_LT(deg, 0.05) << c.guided->message;
    EXPECT_LT(mm, 20.0) << c.guided->message;
    worstBetween(c, d, j, &deg, &mm);
    EXPECT_LT(deg, 0.01);
    EXPECT_LT(mm, 2.0);
}

// A whole Guided run on views that hold reduced overviews, from its start to its joint solve's end
// (the start's levels, the searches, the close's weighing of the joins on the run's scans, the
// joint solve's Find pairs and its end's level check), reads no scan's folder on the window's
// thread, and joins and places what the same run places on whole views: the samples it reads
// beside the window are the whole ones.
TEST(ReducedViewApp, AGuidedRunReadsNoFolderOnTheWindowsThread) {
    FolderReadGate gate;  // outlives the Apps: their threads call it
    gate.release();       // reads are counted, not held
    ReducedRig rig, other;
    App& c = rig.a();
    App& d = other.a();
    Job j;
    landReducedAndWhole(rig, c, d, &j);
    if (HasFatalFailure()) return;
    auto careful = [&j](App& app) { return poseNearestTheTruth(app, j); };
    ASSERT_TRUE(app_test::guidedRunWithAUser(c, careful)) << c.guided->message;
    EXPECT_EQ(gate.onWindow.load(), 0);
    EXPECT_GT(gate.beside.load(), 0);
    ASSERT_TRUE(app_test::guidedRunWithAUser(d, careful)) << d.guided->message;
    EXPECT_EQ(app_test::guidedPlacedPart(c).size(), app_test::guidedPlacedPart(d).size())
        << c.guided->message << " | " << d.guided->message;
    for (size_t i = 0; i < c.clouds.size(); ++i)
        EXPECT_EQ(app_test::solveCallsPlaced(c, c.clouds[i].id), app_test::solveCallsPlaced(d, d.clouds[i].id)) << i;
    double deg = 0.0, mm = 0.0;
    worstBetween(c, d, j, &deg, &mm);
    EXPECT_LT(deg, 0.01);
    EXPECT_LT(mm, 2.0);
    for (const App::CloudSlot& s : c.clouds) EXPECT_TRUE(tolm::cloudIsReduced(*s.cloud));
}

// The detection job in the App without a window: two simulated room scans with station files,
// a person in the first only. Refusals, the new cloud beside the first scan, the deletes in the
// scans, a second name, a scan moved while the writer runs, and Restore to their scans.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "analysis/detect/gui/detection_state.h"
#include "app_record_files.h"
#include "app_saved_records.h"
#include "app_rig.h"
#include "app/app_fine_octree.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "panels/gui/save_area.h"
#include "project/gui/project_steps.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/source_record_save.h"
#include "cloudstore/whole_cloud.h"
#include "panels/save_las_job.h"
#include "project/gui/project_state.h"
#include "project/project_actions.h"
#include "project/project_jobs.h"
#include "edit/hide_stack.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/tri_bvh.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

const glm::dvec3 kOriginA(1000.0, 2000.0, 50.0), kOriginB(1004.0, 2001.0, 50.0);

// A scanned room (site frame) moved by origin, as a loaded cloud relative to that origin.
std::shared_ptr<tolm::LoadedOctree> roomScan(bool person, const glm::dvec3& station, const glm::dvec3& origin,
                                             uint64_t seed) {
    std::vector<tolm::ScanTriangle> t;
    tolm::meshBox(t, {-4, -3, -0.2}, {4, 3, 0}, tolm::kMatFloor);
    tolm::meshBox(t, {-4, -3, 3}, {4, 3, 3.2}, tolm::kMatCeiling);
    tolm::meshBox(t, {-4.2, -3, 0}, {-4, 3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {4, -3, 0}, {4.2, 3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-4, -3.2, 0}, {4, -3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-4, 3, 0}, {4, 3.2, 3}, tolm::kMatWallInterior);
    if (person) tolm::meshCylinder(t, {0.0, 1.5, 0.0}, 0.25, 1.75, 16, tolm::kMatFabric, true);
    tolm::TriBvh tree;
    tolm::buildTriBvh(tree, t);
    tolm::ScanJobParams p;
    p.outlierFrac = 0.0;
    tolm::ScanStation st;
    st.x = station.x;
    st.y = station.y;
    st.z = station.z;
    std::vector<tolm::ScanPoint> pts;
    tolm::ScanCounters counters;
    tolm::scanStation(tree, p, st, 600, 300, 1.0, seed, pts, counters, 2);
    auto c = std::make_shared<tolm::LoadedOctree>();
    c->origin = origin;
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const tolm::ScanPoint& q : pts) {
        tolm::OctreePoint o;
        // Site frame placed at world (1000, 2000, 50).
        o.x = float(q.x + 1000.0 - origin.x);
        o.y = float(q.y + 2000.0 - origin.y);
        o.z = float(q.z + 50.0 - origin.z);
        o.r = q.r;
        o.g = q.g;
        o.b = q.b;
        c->points.push_back(o);
        lo = glm::min(lo, glm::vec3(o.x, o.y, o.z));
        hi = glm::max(hi, glm::vec3(o.x, o.y, o.z));
    }
    c->boundsMin = lo;
    c->boundsMax = hi;
    c->centre = (lo + hi) * 0.5f;
    c->totalPoints = c->points.size();
    return c;
}

struct DetectRig : app_test::AppRig {
    // fromFiles: the scans written as LAS files of every field and opened as the program opens them;
    // reduced: each view then holds a coarse overview of its folder (a sixth of its points).
    explicit DetectRig(bool fromFiles = false, bool reduced = false) : AppRig("detect"), reduced(reduced) {
        const glm::dvec3 sa(-2.0, -1.0, 1.5), sb(2.0, -1.0, 1.5);
        land(scan(roomScan(true, sa, kOriginA, 11), "scans/a.las", fromFiles), "scans/a.las", sa);
        land(scan(roomScan(false, sb, kOriginB, 12), "scans/b.las", fromFiles), "scans/b.las", sb);
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    std::shared_ptr<tolm::LoadedOctree> scan(std::shared_ptr<tolm::LoadedOctree> c, const std::string& name, bool file) {
        if (!file) return c;
        fs::create_directories(fs::path(path(name)).parent_path());
        std::vector<app_test::SitePoint> pts;
        for (const tolm::OctreePoint& p : c->points)
            pts.push_back({p.x + c->origin.x, p.y + c->origin.y, p.z + c->origin.z, p.r, p.g, p.b});
        const double offset[3] = {1000, 2000, 50};
        app_test::writeSiteLas(path(name), pts, 3, 0.001, offset, 17);
        if (!reduced) return app_test::openBuilt(path(name));
        const std::string dir = app_test::buildFineOctree(path(name));
        std::string err;
        auto view = std::make_shared<tolm::LoadedOctree>();
        EXPECT_TRUE(tolm::loadOctree(dir, 20, c->points.size() / 6, view.get(), &err)) << err;
        return view;
    }
    bool reduced = false;
    void land(std::shared_ptr<tolm::LoadedOctree> c, const std::string& name, const glm::dvec3* station) {
        fs::create_directories(fs::path(path(name)).parent_path());
        if (station) {
            std::ofstream(path(name) + ".station.txt")
                << station->x + 1000.0 << " " << station->y + 2000.0 << " " << station->z + 50.0 << "\n";
        }
        app->cloudLands(std::move(c), path(name));
    }
    void land(std::shared_ptr<tolm::LoadedOctree> c, const std::string& name, const glm::dvec3& station) {
        land(std::move(c), name, &station);
    }
    App& a() { return *app; }
    std::vector<uint64_t> ids() { return {app->clouds[0].id, app->clouds[1].id}; }
    std::string status() { return app->shared.statusText(); }
    // Pumps until the job is idle again; between the stages `between` runs once.
    void finish(const std::function<void()>& between = {}) {
        bool writerSeen = false;
        for (int i = 0; i < 6000 && (app->detection->job.stage.load() != 0 || app->detection->job.running.load()); ++i) {
            app->movPump();
            if (!writerSeen && app->detection->job.stage.load() == 2) {
                writerSeen = true;
                if (between) between();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(app->detection->job.stage.load(), 0);
    }
    size_t hiddenIn(int slot) {
        size_t n = 0;
        for (const tolm::OctreePoint& p : app->clouds[size_t(slot)].cloud->points) n += tolm::pointHidden(p);
        return n;
    }
};

TEST(AppDetect, RefusalsReapplyLiftedFilters) {
    DetectRig rig;
    App& a = rig.a();
    // Scan b hides its low-confidence points; a bundle without b's station is refused.
    tolm::LoadedOctree& b = *a.clouds[1].cloud;
    b.confidence.assign(b.points.size(), 200);
    for (size_t i = 0; i < b.confidence.size(); i += 7) b.confidence[i] = 10;
    b.confidenceThreshold = 0.5f;
    const uint64_t filtered = a.reapplyPointFilters(1);
    ASSERT_GT(filtered, 0u);
    fs::remove(rig.path("scans/b.las") + ".station.txt");
    a.movStart(rig.ids(), 0);
    EXPECT_FALSE(a.detection->job.running.load());
    EXPECT_EQ(rig.status(), "Detect moving objects: the bundle needs at least two clouds with a scanner position (an E57 "
                            "scan's own, or a station file beside the scan -- its file name + \".station.txt\", as "
                            "scan.las.station.txt -- holding one line \"x y z\": the scanner position in the scan's own "
                            "coordinates).");
    EXPECT_EQ(rig.hiddenIn(1), filtered);
    EXPECT_TRUE(a.detection->job.lifted.empty());
    a.movStart(rig.ids(), 1);
    EXPECT_EQ(rig.status().rfind("Detect foliage: none of the clouds has normals", 0), 0u);
    EXPECT_EQ(rig.hiddenIn(1), filtered);
    EXPECT_TRUE(a.cloudJobsIdle());

    EXPECT_EQ(std::string(tolm::detectKindTexts(7).title), "Detect moving objects");
    EXPECT_FALSE(a.isDetectionCloud(0));
    EXPECT_FALSE(a.isDetectionCloud(5));
    struct Case {
        const char* path;
        bool yes;
    };
    for (const Case& c : {Case{"/x/Foliage/f.las", true}, Case{"/x/MOVING_OBJECTS/sub/m.las", true},
                          Case{"/x/y/MOVING_OBJECTS.las", false}, Case{"f.las", false}})
        EXPECT_EQ(tolm::isDetectionPath(c.path), c.yes) << c.path;
}

TEST(AppDetect, RunLandsTheNewCloudThenRestoreAndASecondName) {
    DetectRig rig;
    App& a = rig.a();
    const size_t pointsA = a.clouds[0].cloud->points.size();
    a.setActiveCloud(1);  // the scan that gives points keeps its delete on the stash
    a.movStart(rig.ids(), 0);
    EXPECT_TRUE(a.detection->job.running.load());
    EXPECT_FALSE(a.cloudJobsIdle());
    rig.finish();
    const std::string las = rig.path("scans/MOVING_OBJECTS/moving_objects.las");
    ASSERT_TRUE(fs::exists(las)) << rig.status();
    EXPECT_TRUE(fs::exists(rig.path("scans/MOVING_OBJECTS/moving_objects.octree/metadata.json")));
    EXPECT_EQ(rig.status().rfind("Detect moving objects: 1 object, ", 0), 0u) << rig.status();
    EXPECT_NE(rig.status().find("from 1 scan moved into one new cloud, moving_objects.las, on the MOVING_OBJECTS layer"),
              std::string::npos);
    EXPECT_EQ(a.cloudList->pendingLayers[las], "MOVING_OBJECTS");
    ASSERT_FALSE(a.openQueue.empty());
    EXPECT_EQ(a.openQueue.back(), las);
    bool layer = false;
    for (const tolm::Layer& l : a.shared.layers.copy()) layer |= std::string(l.name) == "MOVING_OBJECTS";
    EXPECT_TRUE(layer);
    EXPECT_TRUE(a.isDetectionCloud(0) == false);
    const size_t taken = rig.hiddenIn(0);
    ASSERT_GT(taken, 500u);
    EXPECT_EQ(rig.hiddenIn(1), 0u);
    const tolm::HideStack& del = a.view.editStash[a.clouds[0].id].del;
    ASSERT_EQ(del.batches.size(), 1u);
    EXPECT_EQ(del.batches[0], taken);

    // Restore: the new cloud holds the taken points (plus one stray); select all of them.
    auto made = std::make_shared<tolm::LoadedOctree>();
    made->origin = a.clouds[0].cloud->origin;
    for (size_t k = 0; k < del.idx.size(); ++k) {
        tolm::OctreePoint p;
        p.x = del.pos[k * 3] + 0.001f;
        p.y = del.pos[k * 3 + 1];
        p.z = del.pos[k * 3 + 2];
        made->points.push_back(p);
    }
    tolm::OctreePoint stray;
    stray.x = stray.y = stray.z = 50.0f;
    made->points.push_back(stray);
    made->boundsMax = glm::vec3(50.0f);
    made->totalPoints = made->points.size();
    rig.land(made, "scans/MOVING_OBJECTS/moving_objects.las", nullptr);
    ASSERT_TRUE(a.isDetectionCloud(2));
    a.setActiveCloud(2);
    a.shared.pointFlags.replace(std::vector<uint8_t>(made->points.size(), 1));
    a.shared.selectedPointCount.store(int32_t(made->points.size()));
    a.movRestoreToScans();
    EXPECT_EQ(rig.hiddenIn(0), 0u) << rig.status();
    EXPECT_EQ(rig.status(), "Restore to their scans: " + std::to_string(taken) +
                                " points back in 1 scan -- taken out of the moving cloud as one delete. 1 selected point "
                                "matched no point taken out of an open scan (saved, reloaded or moved since) and stays "
                                "selected. Save the scans and the moving cloud to keep it (File > Save project asks).");
    EXPECT_EQ(a.shared.selectedPointCount.load(), 1);
    EXPECT_EQ(a.view.edits.del.batches.size(), 1u);
    EXPECT_EQ(rig.hiddenIn(2), taken);
    a.movRestoreToScans();
    EXPECT_NE(rig.status().find("none of the 1 selected points matches"), std::string::npos);

    // A second run beside the same scan takes the next free name.
    a.setActiveCloud(0);
    a.movStart(rig.ids(), 0);
    rig.finish();
    EXPECT_TRUE(fs::exists(rig.path("scans/MOVING_OBJECTS/moving_objects_2.las"))) << rig.status();
    EXPECT_EQ(a.clouds[0].cloud->points.size(), pointsA);
    EXPECT_GT(rig.hiddenIn(0), 500u);
    // Shift+Del on the scan puts them back.
    a.view.undoDelete(a.shared, *a.clouds[0].cloud);
    EXPECT_EQ(rig.hiddenIn(0), 0u);
}

TEST(AppDetect, MovingAScanWhileTheWriterRunsChangesNoScan) {
    DetectRig rig;
    App& a = rig.a();
    a.movStart(rig.ids(), 0);
    rig.finish([&] { a.clouds[0].transform[3][0] += 0.5; });
    EXPECT_EQ(rig.status(), "Detect moving objects: a cloud of the bundle was moved, reloaded or closed while the new "
                            "cloud was written -- nothing was changed (moving_objects.las stays in the MOVING_OBJECTS folder).");
    EXPECT_EQ(rig.hiddenIn(0), 0u);
    EXPECT_TRUE(a.openQueue.empty());
    EXPECT_TRUE(fs::exists(rig.path("scans/MOVING_OBJECTS/moving_objects.las")));

    // A cancelled detection says so and changes nothing.
    a.movStart(rig.ids(), 0);
    a.detection->job.cancel.store(true);
    rig.finish();
    EXPECT_EQ(rig.status(), "Detect moving objects: cancelled.");
    EXPECT_EQ(rig.hiddenIn(0), 0u);
}

// The scans opened from files: the new cloud's file holds each taken point's own record of
// its scan, byte for byte, in the scan's format, scale and offset.
TEST(AppDetect, NewCloudKeepsItsPointsSourceRecords) {
    DetectRig rig(true);
    App& a = rig.a();
    a.movStart(rig.ids(), 0);
    rig.finish();
    const std::string las = rig.path("scans/MOVING_OBJECTS/moving_objects.las");
    ASSERT_TRUE(fs::exists(las)) << rig.status();
    const size_t taken = rig.hiddenIn(0);
    ASSERT_GT(taken, 500u);
    tolm::LasFileFrame sf, mf;
    const std::vector<uint8_t> scanA = app_test::fileRecords(rig.path("scans/a.las"), &sf);
    const std::vector<uint8_t> made = app_test::fileRecords(las, &mf);
    ASSERT_EQ(mf.pointCount, taken);
    EXPECT_EQ(mf.format, sf.format);
    EXPECT_EQ(mf.versionMinor, sf.versionMinor);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(mf.scale[k], sf.scale[k]);
        EXPECT_EQ(mf.offset[k], sf.offset[k]);
    }
    std::set<std::string> records;
    for (size_t r = 0; r < sf.pointCount; ++r)
        records.insert(std::string(reinterpret_cast<const char*>(scanA.data() + r * sf.recordLength), sf.recordLength));
    for (size_t r = 0; r < mf.pointCount; ++r)
        ASSERT_TRUE(records.count(std::string(reinterpret_cast<const char*>(made.data() + r * mf.recordLength),
                                              mf.recordLength)))
            << "record " << r << " is not one of the scan's";
}

// A file's records, each as its bytes, counted.
using app_test::recordSet;
using app_test::without;

// The slot's cloud saved as the Save area saves it (on this thread): the records of the file.
std::multiset<std::string> savedRecords(DetectRig& rig, int slot, const std::string& name) {
    return app_test::savedSlotRecords(rig.a(), slot, rig.path(name));
}

// Scans held as reduced overviews: a detection judges every point of their folders and takes
// every point it finds out of the saved scan, those the view holds and those it does not, as
// one delete that undo, redo, Restore to their scans and the project's save of the scans keep
// whole. Each saved file is checked record for record against its scan's source.
TEST(AppDetect, AReducedScanGivesUpEveryFoundPointOfItsFolder) {
    DetectRig rig(true, true);
    App& a = rig.a();
    ASSERT_TRUE(tolm::cloudIsReduced(*a.clouds[0].cloud));
    ASSERT_TRUE(tolm::cloudIsReduced(*a.clouds[1].cloud));
    const std::multiset<std::string> scanA = recordSet(rig.path("scans/a.las"));
    a.setActiveCloud(1);
    a.movStart(rig.ids(), 0);
    rig.finish();
    const std::string las = rig.path("scans/MOVING_OBJECTS/moving_objects.las");
    ASSERT_TRUE(fs::exists(las)) << rig.status();
    const std::multiset<std::string> found = recordSet(las);
    const size_t held = rig.hiddenIn(0);
    // Most of the person lies in the nodes the overview does not hold.
    ASSERT_GT(found.size(), 2 * held + 200) << rig.status();
    EXPECT_EQ(without(found, scanA).size(), 0u) << "every record of the new cloud is one of the scan's";
    EXPECT_NE(rig.status().find(std::to_string(found.size()) + " points from 1 scan moved"), std::string::npos)
        << rig.status();
    EXPECT_EQ(rig.hiddenIn(1), 0u);
    const std::multiset<std::string> rest = without(scanA, found);
    ASSERT_EQ(rest.size(), scanA.size() - found.size());
    EXPECT_TRUE(savedRecords(rig, 0, "a1.las") == rest);
    EXPECT_EQ(tolm::wholeCloudOf(a.clouds[0].cloud)->points.size(), scanA.size());

    // Shift+Del puts back every found point, held or not; redo takes them all again.
    a.setActiveCloud(0);
    ASSERT_EQ(a.view.edits.del.batches.size(), 1u);
    a.view.undoDelete(a.shared, *a.clouds[0].cloud);
    EXPECT_EQ(rig.hiddenIn(0), 0u);
    EXPECT_TRUE(savedRecords(rig, 0, "a2.las") == scanA);
    a.view.redoDelete(a.shared, *a.clouds[0].cloud);
    EXPECT_EQ(rig.hiddenIn(0), held);
    EXPECT_TRUE(savedRecords(rig, 0, "a3.las") == rest);

    // Restore to their scans from the new cloud as it opens: every point goes back.
    auto made = std::make_shared<tolm::LoadedOctree>();
    std::string err;
    ASSERT_TRUE(tolm::loadOctree(tolm::octreeDirFor(las), 99, 1u << 30, made.get(), &err)) << err;
    ASSERT_EQ(made->points.size(), found.size());
    rig.land(made, "scans/MOVING_OBJECTS/moving_objects.las", nullptr);
    a.setActiveCloud(2);
    a.shared.pointFlags.replace(std::vector<uint8_t>(made->points.size(), 1));
    a.shared.selectedPointCount.store(int32_t(made->points.size()));
    a.movRestoreToScans();
    EXPECT_EQ(rig.status().rfind("Restore to their scans: " + std::to_string(found.size()) + " points back in 1 scan", 0),
              0u)
        << rig.status();
    EXPECT_EQ(rig.hiddenIn(0), 0u);
    EXPECT_TRUE(savedRecords(rig, 0, "a4.las") == scanA);
    a.unloadCloud(2);

    // Taken again, and saved by the project's save of its edited scans (each saved into its
    // folder, built again and reopened): the reopened scan holds its source less the found points.
    a.setActiveCloud(1);
    a.movStart(rig.ids(), 0);
    rig.finish();
    const std::multiset<std::string> again = recordSet(rig.path("scans/MOVING_OBJECTS/moving_objects_2.las"));
    ASSERT_EQ(again.size(), found.size()) << rig.status();
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();  // the project written again needs it
    a.projectPath = rig.path("site.nirpo");
    a.projectState->dirtyClouds.clear();
    for (size_t i = 0; i < a.clouds.size(); ++i)
        if (a.cloudUnsavedEdits(int(i), nullptr)) a.projectState->dirtyClouds.push_back({a.clouds[i].id, 1});
    ASSERT_EQ(a.projectState->dirtyClouds.size(), 1u);
    tolm::startCloudBatch(a.projectState->cloudBatch, a.projectState->dirtyClouds);
    ASSERT_TRUE(a.projectState->cloudBatch.running);
    tolm::OctreeRebuildJob& rebuild = tolm::octreeRebuildJob();
    for (int step = 0; step < 6000 && (a.projectState->cloudBatch.running || a.projectState->cloudBatch.saving != 0); ++step) {
        app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
        app_test::roleStep(a, *a.projectState, tolm::cloudBatchStep, false);
        if (!rebuild.busy.load() && rebuild.result.load() != 0) app_test::roleStep(a, *a.projectState, tolm::landOctreeRebuild, rebuild.result.load());
        app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    nirpo_test::destroyHeadlessImGui(ctx);
    EXPECT_EQ(a.projectState->cloudBatch.successes, 1) << a.projectState->cloudBatch.lastFailure;
    const std::string saved = rig.path("scans/a.octree/a.las");
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_TRUE(recordSet(saved) == without(scanA, again));
    const int slot = a.cloudSlotByPath(saved);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(a.clouds[size_t(slot)].cloud->totalPoints, scanA.size() - again.size());
    EXPECT_FALSE(a.clouds[size_t(slot)].cloud->folderTaken);
}

}  // namespace

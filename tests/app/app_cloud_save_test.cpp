// Saving a cloud as LAS makes the file what the project references: the pose and shift are
// baked into the file, so they reset while stations, pivots, names and crops keep their world
// places; the ticked-cloud batch writes each cloud into its octree folder, rebuilds and
// reloads it, counts a failed rebuild, and writes the project again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "app/app_record_files.h"
#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/cloud_pose.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_source.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "formats/sidecars.h"
#include "panels/gui/save_area.h"
#include "panels/save_las_job.h"
#include "project/gui/project_steps.h"
#include "project/project_jobs.h"
#include "shell/gui/app.h"
#include "support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

std::string cloudSaveFileText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void expectNear3(const glm::dvec3& a, const glm::dvec3& b, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-6) << what << " axis " << k;
}

// Two small clouds landed side by side in the rig's App.
App& twoCloudsOpen(app_test::AppRig& rig, const char* first, const char* second) {
    App& a = *rig.app;
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), rig.path(first));
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), rig.path(second));
    return a;
}

// Every record of a LAS or LAZ file, unscaled.
std::vector<tolm::LasRawPoint> cloudSaveRecords(const std::string& path, tolm::LasReader& r) {
    std::vector<tolm::LasRawPoint> all;
    if (!r.open(path)) return all;
    all.resize(static_cast<size_t>(r.pointCount));
    all.resize(static_cast<size_t>(r.readRawBatch(all.data(), all.size())));
    return all;
}

// The running save waited for (20 s at most) and taken in.
void waitForSave(App& a) {
    tolm::SaveLasJob& job = tolm::saveLasJob();
    for (int i = 0; i < 4000 && job.busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(job.busy.load());
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
}

// What a point holds besides its place, in an order both files can be sorted by.
std::vector<std::tuple<double, uint16_t, uint8_t>> cloudSaveFields(const std::vector<tolm::LasRawPoint>& pts) {
    std::vector<std::tuple<double, uint16_t, uint8_t>> f;
    for (const tolm::LasRawPoint& p : pts) f.emplace_back(p.gpsTime, p.intensity, p.classification);
    std::sort(f.begin(), f.end());
    return f;
}

}  // namespace

// Another program's UTM LAZ (LAS 1.1 point format 1, a quarter-millimetre scale, intensities
// 51-2438, GPS time, GeoTIFF records) opened beside a local cloud, its coordinates kept, and
// saved: the file holds every record of the source byte for byte, in its version, format,
// scale, offset and header records, though the floats of the local frame hold its points to
// half a metre. The message belongs to the saved cloud.
TEST(AppCloudSave, UtmCloudBesideALocalOneSavesWhatItsSourceHeld) {
    app_test::AppRig rig("cloudsave_utm");
    App& a = *rig.app;
    const std::string source = std::string(NIRPO_TESTDATA_DIR) + "/laz/pdal_lone-star-split-1.laz";
    std::string err;
    auto utm = app_test::openBuilt(source, rig.path("lone.octree"));
    a.cloudLands(app_test::memoryCloud({0, 0, 0}), rig.path("local.las"));
    app_test::landUnlocked(a, utm, rig.path("lone.laz"));  // the shift question answered "keep"
    ASSERT_EQ(a.clouds.size(), 2u);
    EXPECT_EQ(utm->origin, glm::dvec3(0.0));  // in the local cloud's frame
    a.setActiveCloud(1);
    a.selectedCloud = 1;

    const std::string saved = rig.path("saved.las");
    a.doSaveCloudLasTo(saved);
    waitForSave(a);
    ASSERT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    EXPECT_EQ(a.shared.statusText(), "Saved saved.las (122893 points).");
    EXPECT_TRUE(app_test::roleStep(a, *a.saveArea, tolm::saveMessageShown));
    a.selectedCloud = 0;
    EXPECT_FALSE(app_test::roleStep(a, *a.saveArea, tolm::saveMessageShown));

    tolm::LasReader in, out;
    const std::vector<tolm::LasRawPoint> from = cloudSaveRecords(source, in);
    const std::vector<tolm::LasRawPoint> to = cloudSaveRecords(saved, out);
    ASSERT_EQ(from.size(), 122893u);
    ASSERT_EQ(to.size(), from.size());
    EXPECT_EQ(out.versionMinor, 1);
    EXPECT_EQ(out.pointFormat, 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.scale[k], in.scale[k]) << k;
        EXPECT_EQ(out.offset[k], in.offset[k]) << k;
    }
    EXPECT_TRUE(cloudSaveFields(from) == cloudSaveFields(to));
    tolm::LasRecordSource a1, b1;
    ASSERT_TRUE(a1.open(source, &err) && b1.open(saved, &err)) << err;
    EXPECT_EQ(a1.frame().vlrs, b1.frame().vlrs);
    std::vector<uint8_t> ra(122893 * 28), rb(122893 * 28);
    ASSERT_TRUE(a1.read(122893, ra.data(), &err) && b1.read(122893, rb.data(), &err)) << err;
    EXPECT_TRUE(ra == rb);
}

TEST(AppCloudSave, SavedCloudResetsItsPoseAndKeepsEverythingPlacedOnIt) {
    app_test::AppRig rig("cloudsave");
    App& a = *rig.app;
    a.cloudLands(app_test::memoryCloud({1000, 2000, 30}), rig.path("scan.las"));
    ASSERT_EQ(a.clouds.size(), 1u);
    a.setActiveCloud(0);
    ASSERT_EQ(a.activeCloud, 0);
    App::CloudSlot& s = a.clouds[0];
    s.shift[0] = 5, s.shift[1] = 6, s.shift[2] = 7;
    s.pose.rz = 90;
    s.pose.tx = 1.5;
    s.pose.transformLocked = false;
    s.transform = tolm::poseToMatrix(s.pose, s.pivotPoint());
    s.pivots.push_back({"P1", {1, 2, 3}});
    s.namedPoints.push_back({"N1", {4, 5, 6}});
    s.defaultPivot[0] = 2, s.defaultPivot[1] = 0, s.defaultPivot[2] = 0;
    ASSERT_TRUE(tolm::writeStationSidecar(rig.path("scan.las"), {glm::dvec3(10, 20, 30)}));
    tolm::Crop crop;
    const glm::dmat4 clip = glm::translate(glm::dmat4(1.0), glm::dvec3(0.1, -0.2, 0.3)) *
                            glm::rotate(glm::dmat4(1.0), 0.4, glm::dvec3(0, 0, 1));
    for (int k = 0; k < 16; ++k) crop.clipFromFile[k] = glm::value_ptr(clip)[k];
    a.view.edits.cropRecords.push_back(crop);
    a.view.edits.cleanDeletes = -1;  // points the file does not hold

    const glm::dvec3 origin = s.cloud->origin;
    const glm::dmat4 oldRender = s.renderMatrix();
    const glm::dmat4 oldTransform = s.transform;
    const glm::dvec3 pivotWorld(oldTransform * glm::dvec4(1, 2, 3, 1));
    const glm::dvec3 nameWorld(oldTransform * glm::dvec4(4, 5, 6, 1));

    // A failed save changes nothing but the message.
    tolm::SaveLasJob& job = tolm::saveLasJob();
    {
        std::lock_guard<std::mutex> g(job.mutex);
        job.text = "disk full";
    }
    job.result = 2;
    a.saveArea->lastSavedPath = rig.path("saved.las");
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
    EXPECT_EQ(a.saveArea->message, "Save failed: disk full");
    EXPECT_EQ(s.path, rig.path("scan.las"));
    EXPECT_DOUBLE_EQ(s.pose.rz, 90.0);
    EXPECT_TRUE(a.projectState->cloudSavedPath.empty());

    // A saved file without an octree folder: no stale octree to update.
    job.result = 1;
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
    EXPECT_EQ(job.result.load(), 0);
    EXPECT_EQ(s.path, rig.path("saved.las"));
    EXPECT_EQ(s.name, "saved");
    EXPECT_EQ(a.cloudPath, rig.path("saved.las"));
    EXPECT_EQ(a.projectState->cloudSavedPath, rig.path("saved.las"));
    EXPECT_TRUE(a.projectState->cloudSavedStaleOctree.empty());
    EXPECT_EQ(a.projectState->cloudSavedPoints, 10u);
    EXPECT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    EXPECT_FALSE(a.view.edits.pointsEdited());
    EXPECT_TRUE(a.projectState->savedCloudFiles.count(rig.path("saved.las")));
    EXPECT_EQ(s.octreeDir, rig.path("saved.octree"));
    EXPECT_DOUBLE_EQ(s.pose.rz, 0.0);
    EXPECT_DOUBLE_EQ(s.pose.tx, 0.0);
    EXPECT_DOUBLE_EQ(s.pose.scale, 1.0);
    EXPECT_FALSE(s.pose.transformLocked);  // the lock keeps its value
    EXPECT_TRUE(tolm::matricesNear(s.transform, glm::dmat4(1.0), 0.0));
    // The file holds the real coordinates: the shift stays, so the cloud shows where it was.
    EXPECT_EQ(s.shift[0] + s.shift[1] + s.shift[2], 18.0);
    const glm::dvec3 real = origin - glm::dvec3(5, 6, 7);
    expectNear3(glm::dvec3(s.pivots[0].p[0], s.pivots[0].p[1], s.pivots[0].p[2]), pivotWorld, "pivot");
    expectNear3(glm::dvec3(s.namedPoints[0].p[0], s.namedPoints[0].p[1], s.namedPoints[0].p[2]), nameWorld, "name");
    // Stations in file coordinates: where the point is now, plus the origin, less the shift.
    std::vector<glm::dvec3> stations;
    ASSERT_TRUE(tolm::readStationSidecar(rig.path("saved.las"), stations));
    ASSERT_EQ(stations.size(), 1u);
    expectNear3(stations[0], glm::dvec3(oldRender * glm::dvec4(10, 20, 30, 1)) + real, "station");
    // The names file holds the names at their world places plus the origin, less the shift.
    char line[160];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f N1\n", nameWorld.x + real.x, nameWorld.y + real.y,
                  nameWorld.z + real.z);
    EXPECT_NE(cloudSaveFileText(rig.path("saved.names")).find(line), std::string::npos);
    // The crop hides the same point: old clip of an old file point = new clip of its new place.
    const glm::dvec4 oldFile(3, -4, 5, 1);
    const glm::dvec4 newFile = glm::translate(glm::dmat4(1.0), real) * oldRender * oldFile;
    const glm::dvec4 before = clip * oldFile;
    const glm::dvec4 after = glm::make_mat4(a.view.edits.cropRecords[0].clipFromFile) * newFile;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(before[k], after[k], 1e-6) << "crop " << k;

    // Saved again beside an existing octree folder: "Cloud saved" names it as stale.
    a.projectState->cloudSavedPath.clear();
    fs::create_directories(rig.path("again.octree"));
    a.saveArea->lastSavedPath = rig.path("again.las");
    job.result = 1;
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
    EXPECT_EQ(a.projectState->cloudSavedStaleOctree, rig.path("again.octree"));
    expectNear3(glm::dvec3(s.pivots[0].p[0], s.pivots[0].p[1], s.pivots[0].p[2]), pivotWorld, "pivot again");
}

// Three ticked clouds: each is written into its octree folder, rebuilt and reloaded in turn;
// the second rebuild fails and is counted, no "Octree updated" opens, and the project is
// written again to reference the saved files.
TEST(AppCloudSave, TickedBatchSavesRebuildsAndCountsAFailedRebuild) {
    app_test::AppRig rig("cloudbatch");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    const char* names[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        a.cloudLands(app_test::memoryCloud({0, 0, 0}, 20 + i), rig.path(std::string(names[i]) + ".las"));
        fs::create_directories(rig.path(std::string(names[i]) + ".octree"));
    }
    ASSERT_EQ(a.clouds.size(), 3u);
    for (App::CloudSlot& s : a.clouds) {
        s.pose.transformLocked = false;
        s.pose.tz = 2.0;
        s.transform = tolm::poseToMatrix(s.pose, s.pivotPoint());
    }
    a.projectPath = rig.path("site.nirpo");
    a.projectState->dirtyClouds.clear();
    for (const App::CloudSlot& s : a.clouds) a.projectState->dirtyClouds.push_back({s.id, 1});
    tolm::startCloudBatch(a.projectState->cloudBatch, a.projectState->dirtyClouds);
    ASSERT_TRUE(a.projectState->cloudBatch.running);

    bool failedOne = false;
    tolm::OctreeRebuildJob& rebuild = tolm::octreeRebuildJob();
    for (int step = 0; step < 6000 && (a.projectState->cloudBatch.running || a.projectState->cloudBatch.saving != 0); ++step) {
        app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
        app_test::roleStep(a, *a.projectState, tolm::cloudBatchStep, false);
        if (!rebuild.busy.load() && rebuild.result.load() != 0) {
            int code = rebuild.result.load();
            if (a.projectState->rebuildSourcePath.find("b.octree") != std::string::npos) {
                code = 2;  // the second cloud's rebuild fails
                failedOne = true;
                std::lock_guard<std::mutex> g(rebuild.mutex);
                rebuild.status = "Octree rebuild failed: disk full";
            }
            rebuild.result = code;
            EXPECT_FALSE(app_test::roleStep(a, *a.projectState, tolm::landOctreeRebuild, code));  // inside a batch: counted, no dialog
        }
        app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app_test::projectSaveLands(a);  // the project's re-save, written behind the frame
    EXPECT_TRUE(failedOne);
    EXPECT_FALSE(a.projectState->cloudBatch.running);
    EXPECT_EQ(a.projectState->cloudBatch.successes, 2);
    EXPECT_EQ(a.projectState->cloudBatch.failures, 1);
    EXPECT_EQ(a.projectState->cloudBatch.lastFailure, "Octree rebuild failed: disk full");
    EXPECT_TRUE(a.projectState->cloudBatch.reportRequested);
    for (const char* n : names) {
        const std::string las = rig.path(std::string(n) + ".octree/" + n + ".las");
        EXPECT_TRUE(fs::exists(las)) << las;
        EXPECT_GE(a.cloudSlotByPath(las), 0) << las;
    }
    for (const App::CloudSlot& s : a.clouds) EXPECT_DOUBLE_EQ(s.pose.tz, 0.0) << s.path;
    EXPECT_EQ(a.fileMessage, "Project re-saved: it now references the saved clouds.");
    const std::string project = cloudSaveFileText(rig.path("site.nirpo"));
    EXPECT_NE(project.find("a.octree/a.las"), std::string::npos);
    nirpo_test::destroyHeadlessImGui(ctx);
}

// The landing re-frames the cloud the save wrote, even when another cloud became active while
// it ran; the active one keeps its pose.
TEST(AppCloudSave, LandingFollowsTheSavedCloudNotTheActiveOne) {
    app_test::AppRig rig("cloudsaveactive");
    App& a = twoCloudsOpen(rig, "one.las", "two.las");
    ASSERT_EQ(a.clouds.size(), 2u);
    for (App::CloudSlot& s : a.clouds) {
        s.pose.transformLocked = false;
        s.pose.tx = 3.0;
        s.transform = tolm::poseToMatrix(s.pose, s.pivotPoint());
    }
    a.setActiveCloud(1);
    a.saveArea->shownCloud = a.clouds[0].cloud;  // the save of "one" was started before the switch
    a.saveArea->lastSavedPath = rig.path("one_saved.las");
    tolm::saveLasJob().result = 1;
    app_test::roleStep(a, *a.saveArea, tolm::saveLasPump);
    EXPECT_EQ(a.clouds[0].path, rig.path("one_saved.las"));
    EXPECT_DOUBLE_EQ(a.clouds[0].pose.tx, 0.0);
    EXPECT_EQ(a.clouds[1].path, rig.path("two.las"));
    EXPECT_DOUBLE_EQ(a.clouds[1].pose.tx, 3.0);
    EXPECT_FALSE(a.saveArea->shownCloud);
}

// Deletes undone, on the active cloud and on one that is not, leave no cloud to write back: the
// save's "Point clouds modified" list and the exit question follow the undo.
TEST(AppCloudSave, UndoneDeletesLeaveNoCloudModified) {
    app_test::AppRig rig("cloudundo");
    App& a = twoCloudsOpen(rig, "a.las", "b.las");
    ASSERT_EQ(a.clouds.size(), 2u);
    a.setActiveCloud(0);
    a.view.deleteIndices(a.shared, *a.clouds[0].cloud, a.clouds[0].id, true, {1, 2});
    a.view.deleteIndices(a.shared, *a.clouds[1].cloud, a.clouds[1].id, false, {3});
    EXPECT_TRUE(a.cloudUnsavedEdits(0, nullptr));
    EXPECT_TRUE(a.cloudUnsavedEdits(1, nullptr));
    a.view.undoDelete(a.shared, *a.clouds[0].cloud);
    a.setActiveCloud(1);
    a.view.undoDelete(a.shared, *a.clouds[1].cloud);
    a.setActiveCloud(0);
    EXPECT_FALSE(a.cloudUnsavedEdits(0, nullptr));
    EXPECT_FALSE(a.cloudUnsavedEdits(1, nullptr));
    EXPECT_FALSE(app_test::servicesStep(a, tolm::anyCloudUnsavedEdits));
    EXPECT_FALSE(a.hasUnsavedEdits());
}

// A cloud of 0.1 mm spread over 400 km, turned 45 degrees: its points no longer fit the scale.
// The save says how many and offers the next coarser scale under its message; clicked, the
// offer saves the cloud at that scale (x and y; z keeps its own).
TEST(AppCloudSave, AFailedSaveOffersACoarserScaleThatSavesWhenClicked) {
    app_test::AppRig rig("cloudsave_scale");
    App& a = *rig.app;
    std::vector<app_test::SitePoint> pts;
    for (int i = 0; i < 400; ++i)
        pts.push_back({(i % 20) * 21000.0 - 199500.0, (i / 20) * 21000.0 - 199500.0, (i % 7) * 1.0, 10, 20, 30});
    const double offset[3] = {0, 0, 0};
    const std::string source = rig.path("wide.las");
    app_test::writeSiteLas(source, pts, 3, 0.0001, offset, 8);
    a.cloudLands(app_test::openBuilt(source), source);
    a.setActiveCloud(0);
    a.selectedCloud = 0;
    App::CloudSlot& s = a.clouds[0];
    s.pose.rz = 45;
    s.pose.transformLocked = false;
    s.transform = tolm::poseToMatrix(s.pose, s.pivotPoint());
    tolm::SaveLasJob& job = tolm::saveLasJob();
    const std::string saved = rig.path("turned.las");
    a.doSaveCloudLasTo(saved);
    waitForSave(a);
    EXPECT_NE(a.saveArea->message.find("moved points lie beyond what a LAS file holds at the scale 0.0001: nothing was "
                                      "written; saved at scale 0.0002 they are kept"),
              std::string::npos)
        << a.saveArea->message;
    EXPECT_FALSE(fs::exists(saved));
    ASSERT_EQ(a.saveArea->offerPath, saved);

    // The offer's button, drawn and clicked.
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    EXPECT_TRUE(nirpo_test::clickLastItem([&] { app_test::roleStep(a, *a.saveArea, tolm::drawSaveOffer); }));
    nirpo_test::destroyHeadlessImGui(ctx);
    EXPECT_TRUE(job.busy.load() || job.result.load() != 0) << "the offer did not save";
    waitForSave(a);
    ASSERT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    tolm::LasFileFrame f;
    const std::vector<uint8_t> records = app_test::fileRecords(saved, &f);
    EXPECT_EQ(f.pointCount, 400u);
    EXPECT_EQ(f.scale[0], 0.0002);
    EXPECT_EQ(f.scale[1], 0.0002);
    EXPECT_EQ(f.scale[2], 0.0001);
}

// A centimetre cloud turned: under the save button a box offers a millimetre's scale; ticked,
// the save writes the turned cloud at 0.001. An unmoved cloud is not offered it.
TEST(AppCloudSave, AMovedCentimetreCloudSavesAtAMillimetreWhenAsked) {
    app_test::AppRig rig("cloudsave_finer");
    App& a = *rig.app;
    std::vector<app_test::SitePoint> pts;
    for (int i = 0; i < 300; ++i) pts.push_back({(i % 17) * 0.37, (i / 17) * 0.53, (i % 5) * 0.11, 1, 2, 3});
    const double offset[3] = {0, 0, 0};
    const std::string source = rig.path("cm.las");
    app_test::writeSiteLas(source, pts, 3, 0.01, offset, 9);
    a.cloudLands(app_test::openBuilt(source), source);
    a.setActiveCloud(0);
    a.selectedCloud = 0;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    a.saveArea->writeFiner = false;
    EXPECT_TRUE(nirpo_test::clickLastItem([&] { app_test::roleStep(a, *a.saveArea, tolm::drawSaveCoordinates); }));
    EXPECT_FALSE(a.saveArea->writeFiner) << "offered to an unmoved cloud";
    App::CloudSlot& s = a.clouds[0];
    s.pose.rz = 30;
    s.pose.transformLocked = false;
    s.transform = tolm::poseToMatrix(s.pose, s.pivotPoint());
    EXPECT_TRUE(nirpo_test::clickLastItem([&] { app_test::roleStep(a, *a.saveArea, tolm::drawSaveCoordinates); }));
    nirpo_test::destroyHeadlessImGui(ctx);
    ASSERT_TRUE(a.saveArea->writeFiner);
    const std::string saved = rig.path("turned.las");
    a.doSaveCloudLasTo(saved);
    waitForSave(a);
    ASSERT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    tolm::LasFileFrame f;
    app_test::fileRecords(saved, &f);
    EXPECT_EQ(f.pointCount, 300u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.scale[k], 0.001);
}

// Another program's LAS 1.1 point format 1 (no colour) with colours painted on some points:
// the save writes nothing, counts them and offers the nearest format with colour under its
// message; clicked, the file is LAS 1.1 point format 3 with the painted colours.
TEST(AppCloudSave, PaintedColoursOnAFormatWithoutColourAreOfferedOneWithColour) {
    app_test::AppRig rig("cloudsave_colour");
    App& a = *rig.app;
    const std::string source = std::string(NIRPO_TESTDATA_DIR) + "/laz/pdal_lone-star-split-1.laz";
    auto c = app_test::openBuilt(source, rig.path("lone.octree"));
    for (size_t i = 0; i < 1000; ++i) c->points[i].r = uint8_t(c->points[i].r ^ 0xFF), c->points[i].g = 1;
    a.cloudLands(c, rig.path("lone.laz"));
    a.setActiveCloud(0);
    a.selectedCloud = 0;
    const std::string saved = rig.path("painted.laz");
    a.doSaveCloudLasTo(saved);
    waitForSave(a);
    EXPECT_NE(a.saveArea->message.find("1,000 points have colours painted on them, which LAS 1.1 point format 1 cannot "
                                      "hold: nothing was written; saved as LAS 1.1 point format 3 they are kept"),
              std::string::npos)
        << a.saveArea->message;
    EXPECT_FALSE(fs::exists(saved));
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    EXPECT_TRUE(nirpo_test::clickLastItem([&] { app_test::roleStep(a, *a.saveArea, tolm::drawSaveOffer); }));
    nirpo_test::destroyHeadlessImGui(ctx);
    waitForSave(a);
    ASSERT_EQ(a.saveArea->message.rfind("Cloud saved; the project now references it.", 0), 0u) << a.saveArea->message;
    tolm::LasFileFrame f;
    app_test::fileRecords(saved, &f);
    EXPECT_EQ(f.pointCount, 122893u);
    EXPECT_EQ(f.format, 3);
    EXPECT_EQ(f.versionMinor, 1);
}

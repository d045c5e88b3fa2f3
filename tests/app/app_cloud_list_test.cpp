#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "render/gui/view_window_state.h"
#include "analysis/features/gui/geo_features.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/folder_commit.h"
#include "cloudstore/las12_writer.h"
#include "panels/gui/colour_scale_manager.h"
#include "cloudstore/loaded_octree.h"
#include "app/app_rig.h"
#include "render/ortho_layout.h"
#include "shell/gradient_edit.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "panels/gui/panel_cards.h"
#include "platform/atomic_file.h"
#include "platform/writes_behind.h"
#include "shell/gui/app.h"

namespace fs = std::filesystem;

namespace {

using app_test::memoryCloud;

struct AppRig : app_test::AppRig {
    AppRig() : app_test::AppRig("applist") {}
};

// 500 points in a 5 x 1 x 0.2 m box.
bool writeSiteLas(const std::string& las) {
    tolm::Las12Writer w;
    if (!w.open(las)) return false;
    tolm::Las12Header h;
    for (int i = 0; i < 500; ++i) {
        tolm::Las12Record r;
        r.x = i * 10;
        r.y = (i * 37) % 1000;
        r.z = (i * 13) % 200;
        w.add(r);
    }
    h.max[0] = 4.99;
    h.max[1] = 0.999;
    h.max[2] = 0.199;
    return w.finish(h);
}

// The loader's end, as the frame takes it (waited for 2 minutes at most).
void landFinishedLoad(App& a) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((a.loader.busy.load() || !a.loader.done.load()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app_test::roleStep(a, *a.cloudList, tolm::takeFinishedLoad);
}

// The disk held still for the test's span: no folder gets there, no file written behind.
struct DiskHeld {
    DiskHeld() {
        tolm::holdFoldersOffDisk(true);
        tolm::holdWritesBehind(true);
    }
    ~DiskHeld() { letGo(); }
    void letGo() {
        tolm::holdWritesBehind(false);
        tolm::holdFoldersOffDisk(false);
    }
};

}  // namespace

// The first cloud fixes the frame origin; later clouds are rebased onto it and one far away
// warns and is offered a global shift.
TEST(AppCloudList, LandingBringsCloudsIntoOneFrameOrigin) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({500000, 6000000, 100}), rig.path("a.las"));
    ASSERT_EQ(a.clouds.size(), 1u);
    EXPECT_EQ(a.activeCloud, 0);
    EXPECT_EQ(a.clouds[0].id, 1u);
    EXPECT_EQ(a.cloud, a.clouds[0].cloud);
    EXPECT_EQ(a.clouds[0].name, "a");
    EXPECT_EQ(a.clouds[0].layer, 0);  // no layers: layer 0
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, -1);
    EXPECT_EQ(a.cloudList->originWarning, "");

    a.cloudLands(memoryCloud({560000, 6000000, 100}), rig.path("b.las"));
    ASSERT_EQ(a.clouds.size(), 2u);
    const tolm::LoadedOctree& b = *a.clouds[1].cloud;
    EXPECT_EQ(b.origin, glm::dvec3(500000, 6000000, 100));
    EXPECT_EQ(b.points[3].x, 60003.0f);
    EXPECT_NE(a.cloudList->originWarning.find("60.0 km"), std::string::npos) << a.cloudList->originWarning;
    EXPECT_NE(a.cloudList->originWarning.find("about 7 mm"), std::string::npos) << a.cloudList->originWarning;
    EXPECT_EQ(a.activeCloud, 1);
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, 1);  // 60 km from the others: the Global shift question
    EXPECT_TRUE(a.cloudOpen->shiftAskShow);
    EXPECT_DOUBLE_EQ(a.cloudOpen->shiftAskValue[0], -60000.0);

    a.cloudLands(memoryCloud({550000, 6000000, 100}), rig.path("c.las"));
    EXPECT_EQ(a.cloudList->originWarning, "");  // 50 km exactly
}

TEST(AppCloudList, APlacementShiftAndTheSamePathTwice) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({1000, 2000, 0}), rig.path("a.las"));
    const glm::dvec3 shift(-20000.0, 0.0, 0.0);
    a.openCloudsInSequence({rig.path("far.las")}, &shift);
    EXPECT_EQ(a.openQueue.size(), 1u);
    a.openQueue.clear();
    a.cloudOpen->shiftAskCloud = -1;
    a.cloudLands(memoryCloud({21000, 2000, 0}), rig.path("far.las"));
    ASSERT_EQ(a.clouds.size(), 2u);
    EXPECT_EQ(a.clouds[1].shift[0], -20000.0);
    EXPECT_EQ(a.clouds[1].cloud->points[0].x, 0.0f);  // placed right on the first cloud
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, -1);                   // a placed cloud is not asked again
    EXPECT_TRUE(a.cloudOpen->pendingPlacement.empty());

    a.clouds[1].pose.tx = 5.0;
    const uint64_t id = a.clouds[1].id;
    a.cloudLands(memoryCloud({21000, 2000, 0}, 20), rig.path("far.las"));
    ASSERT_EQ(a.clouds.size(), 2u);
    EXPECT_EQ(a.clouds[1].id, id);
    EXPECT_EQ(a.clouds[1].pose.tx, 5.0);
    EXPECT_EQ(a.clouds[1].cloud->points.size(), 20u);
    EXPECT_EQ(a.clouds[1].cloud->origin, glm::dvec3(1000, 2000, 0));  // the shift was kept
}

TEST(AppCloudList, ClosingKeepsIndicesPointingAtTheSameClouds) {
    AppRig rig;
    App& a = *rig.app;
    for (const char* n : {"a.las", "b.las", "c.las"}) a.cloudLands(memoryCloud({0, 0, 0}), rig.path(n));
    const uint64_t idA = a.clouds[0].id, idB = a.clouds[1].id, idC = a.clouds[2].id;
    a.bundleLinks.push_back({idA, idB});
    a.bundleLinks.push_back({idB, idC});
    a.selectedCloud = 2;
    a.cloudOpen->shiftAskCloud = 2;
    a.selectedCloudIds = {idA, idC};
    ASSERT_EQ(a.activeCloud, 2);
    a.setActiveCloud(2);  // the active index: nothing happens
    EXPECT_EQ(a.activeCloud, 2);

    a.unloadCloud(0);
    EXPECT_EQ(a.activeCloud, 1);
    EXPECT_EQ(a.selectedCloud, 1);
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, 1);
    ASSERT_EQ(a.bundleLinks.size(), 1u);
    EXPECT_EQ(a.bundleLinks[0].idA, idB);
    EXPECT_EQ(a.selectedCloudIds.count(idA), 0u);

    a.unloadCloud(1);  // the active cloud, last of two: the one before it becomes active
    EXPECT_EQ(a.activeCloud, 0);
    EXPECT_EQ(a.clouds[0].id, idB);
    EXPECT_EQ(a.selectedCloud, -1);
    EXPECT_EQ(a.cloudOpen->shiftAskCloud, -1);

    a.unloadCloud(0);
    EXPECT_EQ(a.activeCloud, -1);
    ASSERT_TRUE(a.cloud);
    EXPECT_TRUE(a.cloud->points.empty());
    EXPECT_EQ(a.cloud->boundsMax, glm::vec3(10.0f));
    EXPECT_EQ(a.cloudPath, "");
}

TEST(AppCloudList, PoseChangesMoveThePointsOnceWhenCommitted) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({0, 0, 0}), rig.path("a.las"));
    App::CloudSlot& s = a.clouds[0];
    s.pose.tx = 10.0;
    a.retransformCloud(0, true);
    EXPECT_EQ(s.cloud->points[0].x, 0.0f);  // deferred: shown through a preview
    EXPECT_EQ(a.cloudList->previewTransforms.count(s.cloud.get()), 1u);
    app_test::roleStep(a, *a.cloudList, tolm::upkeepCloudTools);  // no gesture runs: the preview is committed
    EXPECT_TRUE(a.cloudList->previewTransforms.empty());
    EXPECT_EQ(s.cloud->points[0].x, 10.0f);
    a.retransformCloud(0, false);  // the same pose again moves nothing
    EXPECT_EQ(s.cloud->points[0].x, 10.0f);
    EXPECT_DOUBLE_EQ(s.transform[3][0], 10.0);
}

// A reloaded cloud keeps the placement it was given (the load itself brings the points back
// in their file position).
TEST(AppCloudList, ReloadKeepsThePose) {
    AppRig rig;
    App& a = *rig.app;
    const std::string las = rig.path("site.las");
    ASSERT_TRUE(writeSiteLas(las));
    auto waitForLoad = [&] { landFinishedLoad(a); };
    a.loader.start(las, 20, 5000000000ull, 2, 0);
    waitForLoad();
    ASSERT_EQ(a.clouds.size(), 1u) << a.loader.statusText();
    App::CloudSlot* s = &a.clouds[0];
    s->pose.tz = 3.0;
    s->pose.rz = 90.0;
    a.retransformCloud(0, false);
    const glm::vec3 placed(s->cloud->points[7].x, s->cloud->points[7].y, s->cloud->points[7].z);

    a.loader.busy = true;
    a.reloadCloud(0);  // while the loader runs: nothing
    EXPECT_EQ(a.reloadPath, "");
    a.loader.busy = false;
    a.reloadCloud(0);
    EXPECT_EQ(a.reloadPath, las);
    waitForLoad();
    ASSERT_EQ(a.clouds.size(), 1u);
    s = &a.clouds[0];
    EXPECT_EQ(a.reloadPath, "");
    EXPECT_NEAR(s->pose.tz, 3.0, 1e-9);
    EXPECT_NEAR(s->pose.rz, 90.0, 1e-9);
    EXPECT_NEAR(s->cloud->points[7].x, placed.x, 1e-4);
    EXPECT_NEAR(s->cloud->points[7].y, placed.y, 1e-4);
    EXPECT_NEAR(s->cloud->points[7].z, placed.z, 1e-4);
}

// A cloud built as it opens lands while its folder is still on its way to the disk, and the
// window's write of the recent files waits for nothing: with the disk held still (neither the
// folder nor the list gets there) the landing ends; once let go the list is written whole and
// the folder's marker goes.
TEST(AppCloudList, ACloudLandsWhileItsFolderGoesToTheDisk) {
    AppRig rig;
    App& a = *rig.app;
    const std::string las = rig.path("site.las");
    ASSERT_TRUE(writeSiteLas(las));
    a.recentFiles = {"/scans/a.las", "/scans/b.las"};
    DiskHeld disk;
    a.loader.start(las, 20, 5000000000ull, 2, 0);
    landFinishedLoad(a);
    ASSERT_EQ(a.clouds.size(), 1u) << a.loader.statusText();
    const std::string dir = a.clouds[0].octreeDir;
    EXPECT_TRUE(tolm::folderGoingToDisk(dir));
    EXPECT_TRUE(fs::exists(fs::path(dir) / tolm::kOctreeNotOnDiskFile));
    EXPECT_FALSE(fs::exists(a.recentFilesPath));  // handed over, not written on the frame
    EXPECT_GE(tolm::writesBehindPending(), 1u);
    EXPECT_EQ(a.recentFiles.front(), las);

    disk.letGo();
    tolm::awaitWritesBehind();
    std::string text;
    ASSERT_TRUE(tolm::readFileAll(a.recentFilesPath, text));
    EXPECT_EQ(text, las + "\n/scans/a.las\n/scans/b.las\n");
    EXPECT_FALSE(fs::exists(a.recentFilesPath + ".tmp"));
    tolm::awaitFolderOnDisk(dir);
    EXPECT_FALSE(fs::exists(fs::path(dir) / tolm::kOctreeNotOnDiskFile));
    EXPECT_FALSE(tolm::folderCutOffBeforeDisk(dir));
}

// The view draws every shown cloud beside the active one, each with its own style; a hidden
// cloud and the active one are not in that list.
TEST(AppCloudList, TheViewDrawsTheOtherShownClouds) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({500000, 6000000, 100}), rig.path("a.las"));
    a.cloudLands(memoryCloud({500010, 6000000, 100}), rig.path("b.las"));
    a.cloudLands(memoryCloud({500020, 6000000, 100}), rig.path("c.las"));
    ASSERT_EQ(a.clouds.size(), 3u);
    a.clouds[0].style.pointSize = 6.0f;
    a.clouds[1].style.visible = false;
    a.syncCloudDrawList();
    ASSERT_EQ(a.view.otherClouds.size(), 1u);
    EXPECT_EQ(a.view.otherClouds[0].cloud, a.clouds[0].cloud.get());
    EXPECT_FLOAT_EQ(a.view.otherClouds[0].pointSize, 6.0f);
}

// The orthophoto's "Point cloud" area is the site the user sees: every shown cloud, not the
// selected one only; a hidden cloud is left out, and with none shown the current one stands.
TEST(AppCloudList, TheOrthophotoAreaSpansTheShownClouds) {
    AppRig rig;
    App& a = *rig.app;
    for (int k = 0; k < 3; ++k) {
        auto c = memoryCloud({500000.0 + 10.0 * k, 6000000, 100});
        tolm::OctreePoint q;
        q.x = 2.0f, q.y = -3.0f + float(k), q.z = 2.0f;
        c->points.push_back(q);
        app_test::finishMemoryCloud(*c);
        a.cloudLands(std::move(c), rig.path(std::string(1, char('a' + k)) + ".las"));
    }
    ASSERT_EQ(a.clouds.size(), 3u);
    ASSERT_EQ(a.activeCloud, 2);
    a.clouds[1].style.visible = false;
    tolm::OrthoExtent x = app_test::servicesStep(a, tolm::orthoShownExtent);
    EXPECT_DOUBLE_EQ(x.west, 500000.0);
    EXPECT_DOUBLE_EQ(x.east, 500029.0);
    EXPECT_DOUBLE_EQ(x.south, 5999997.0);
    EXPECT_DOUBLE_EQ(x.north, 6000001.0);
    a.clouds[0].style.visible = false;
    a.viewWindows->viewCloudStyle.visible = false;
    x = app_test::servicesStep(a, tolm::orthoShownExtent);
    EXPECT_DOUBLE_EQ(x.west, 500020.0);
    EXPECT_DOUBLE_EQ(x.south, 5999999.0);
}

// A flat patch of n x n points 5 cm apart, as a loaded cloud at origin.
std::shared_ptr<tolm::LoadedOctree> patchCloud(const glm::dvec3& origin, int n) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tolm::OctreePoint q;
            q.x = 0.05f * float(i), q.y = 0.05f * float(j), q.z = 0.001f * float((i * 7 + j * 3) % 5);
            c->points.push_back(q);
        }
    app_test::finishMemoryCloud(*c);
    c->origin = origin;
    return c;
}

// Three patch clouds side by side, the first and the last ticked.
bool threePatchesTwoTicked(AppRig& rig) {
    App& a = *rig.app;
    for (int k = 0; k < 3; ++k)
        a.cloudLands(patchCloud({500000.0 + 10.0 * k, 6000000, 100}, 60), rig.path(std::string(1, char('a' + k)) + ".las"));
    if (a.clouds.size() != 3u) return false;
    a.selectedCloudIds = {a.clouds[0].id, a.clouds[2].id};
    return true;
}

// Runs the frame loop's pump until the normals job has landed everything; the most progress
// rows it showed in one frame.
size_t pumpNormals(App& a) {
    size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!a.geoFeatures->normals.targets.empty() && std::chrono::steady_clock::now() < until) {
        a.overlayRows.clear();
        app_test::roleStep(a, *a.geoFeatures, tolm::normalsPump);
        size_t rows = 0;
        for (const tolm::ProgressRow& r : a.overlayRows) rows += std::string(r.label) == "Compute normals";
        most = std::max(most, rows);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return most;
}

// Compute normals runs on every selected cloud when the button's cloud is one of them, as one
// job with one progress row; a cloud outside the selection runs alone; a cloud reloaded while
// its normals were fitted keeps none of them.
TEST(AppCloudList, ComputeNormalsRunsOnEverySelectedCloud) {
    AppRig rig;
    App& a = *rig.app;
    ASSERT_TRUE(threePatchesTwoTicked(rig));
    tolm::AppServices sv = a.services();
    EXPECT_EQ(tolm::normalsTargets(sv, 0), (std::vector<uint64_t>{a.clouds[0].id, a.clouds[2].id}));
    EXPECT_EQ(tolm::normalsTargets(sv, 1), (std::vector<uint64_t>{a.clouds[1].id}));
    EXPECT_EQ(app_test::servicesStep(a, tolm::normalsButtonLabel, 2, "##x"), "Compute normals (2 clouds)##x");
    EXPECT_EQ(app_test::servicesStep(a, tolm::normalsButtonLabel, 1, "##x"), "Compute normals##x");

    ASSERT_TRUE(a.computeCloudNormals(2));
    EXPECT_FALSE(a.computeCloudNormals(1));  // one job at a time
    EXPECT_LE(pumpNormals(a), 1u);
    EXPECT_TRUE(a.clouds[0].cloud->hasNormals());
    EXPECT_FALSE(a.clouds[1].cloud->hasNormals());
    EXPECT_TRUE(a.clouds[2].cloud->hasNormals());
    size_t valid = 0;
    for (const tolm::PackedNormal& n : a.clouds[2].cloud->normals) valid += n.valid && n.z > 120;
    EXPECT_GT(valid, 3000u);  // a flat patch: normals straight up
    EXPECT_EQ(a.geoFeatures->normalsMessage, "Normals computed for 2 clouds");

    ASSERT_TRUE(a.computeCloudNormals(1));
    a.clouds[1].cloud->loadSerial += 1000;  // reloaded meanwhile
    pumpNormals(a);
    EXPECT_FALSE(a.clouds[1].cloud->hasNormals());
    EXPECT_EQ(a.geoFeatures->normalsMessage, "Could not compute normals for this cloud.");
}

// Runs the frame loop's finish of the Geometric features job until its step has run on every
// cloud it was started on; the places its progress bar showed, in order.
std::vector<std::string> pumpGeoStep(App& a) {
    std::vector<std::string> places;
    auto look = [&] {
        const std::string place = tolm::geoBatchPlace(*a.geoFeatures);
        if (!place.empty() && (places.empty() || places.back() != place)) places.push_back(place);
    };
    look();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const tolm::GeoJob& job = a.geoFeatures->job;
    while ((job.busy.load() || job.done.load() || a.geoFeatures->batch.current != 0) &&
           std::chrono::steady_clock::now() < until) {
        app_test::roleStep(a, *a.geoFeatures, tolm::finishGeoJob);
        look();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return places;
}

// A Geometric features step runs on every selected cloud when the panel's cloud is one of them,
// one after another under the one progress bar; a cloud outside the selection runs alone; a
// cloud that refuses the step is named at its end and the others still run.
TEST(AppCloudList, GeometricFeaturesRunOnEverySelectedCloud) {
    AppRig rig;
    App& a = *rig.app;
    ASSERT_TRUE(threePatchesTwoTicked(rig));
    const std::string density = "Compute density confidence";
    EXPECT_EQ(app_test::servicesStep(a, tolm::geoStepLabel, 0, density, "##x"), density + " (2 clouds)##x");
    EXPECT_EQ(app_test::servicesStep(a, tolm::geoStepLabel, 1, density, "##x"), density + "##x");

    app_test::roleStep(a, *a.geoFeatures, tolm::startGeoStep, 0, int(tolm::kGeoDensity));
    EXPECT_EQ(pumpGeoStep(a), (std::vector<std::string>{"cloud 1 of 2", "cloud 2 of 2"}));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(app_test::servicesStep(a, tolm::hasMeasure, k, int(tolm::kGeoDensity)), k != 1) << k;

    // Normal confidence needs normals: only cloud 2 has them.
    a.selectedCloudIds.clear();
    ASSERT_TRUE(a.computeCloudNormals(2));
    pumpNormals(a);
    ASSERT_TRUE(a.clouds[2].cloud->hasNormals());
    a.selectedCloudIds = {a.clouds[0].id, a.clouds[2].id};
    app_test::roleStep(a, *a.geoFeatures, tolm::startGeoStep, 2, int(tolm::kGeoNormalConf));
    pumpGeoStep(a);
    EXPECT_FALSE(app_test::servicesStep(a, tolm::hasMeasure, 0, int(tolm::kGeoNormalConf)));
    EXPECT_TRUE(app_test::servicesStep(a, tolm::hasMeasure, 2, int(tolm::kGeoNormalConf)));
    const tolm::GeoNote& note = a.geoFeatures->job.measureMessage[tolm::kGeoNormalConf];
    EXPECT_EQ(note.cloudId, a.clouds[2].id);
    EXPECT_EQ(note.text, "Ran on 1 of 2 clouds; not on: " + a.clouds[0].name + " has no normals -- compute them first.");

    a.selectedCloudIds = {a.clouds[0].id, a.clouds[2].id};
    app_test::roleStep(a, *a.geoFeatures, tolm::startGeoStep, 1, int(tolm::kGeoDensity));
    EXPECT_TRUE(pumpGeoStep(a).empty());  // one cloud: no place shown
    EXPECT_TRUE(app_test::servicesStep(a, tolm::hasMeasure, 1, int(tolm::kGeoDensity)));
}

// The View 3D panel's point settings belong to the selected cloud: the view draws with them,
// and each cloud gets its own back when it is selected again.
TEST(AppCloudList, PointSettingsFollowTheSelectedCloud) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({500000, 6000000, 100}), rig.path("a.las"));
    a.cloudLands(memoryCloud({500010, 6000000, 100}), rig.path("b.las"));
    ASSERT_EQ(a.activeCloud, 1);
    a.viewWindows->viewCloudStyle.pointSize = 5.0f;
    a.viewWindows->viewCloudStyle.opacity = 0.3f;
    a.viewWindows->viewCloudStyle.mixingMode = 4;
    a.viewWindows->viewCloudStyle.intensityColouring = true;
    a.viewWindows->viewCloudStyle.intensityScale = 2;
    a.syncCloudDrawList();
    EXPECT_FLOAT_EQ(a.view.settings.pointSize, 5.0f);
    EXPECT_FLOAT_EQ(a.view.settings.pointOpacity, 0.3f);
    EXPECT_EQ(a.view.settings.mixingMode, 4);
    EXPECT_TRUE(a.view.colourByIntensity);
    EXPECT_EQ(a.view.intensityScale, 2);

    a.setActiveCloud(0);
    a.syncCloudDrawList();
    EXPECT_FLOAT_EQ(a.view.settings.pointSize, a.clouds[0].style.pointSize);
    EXPECT_FALSE(a.view.colourByIntensity);
    EXPECT_FLOAT_EQ(a.clouds[1].style.pointSize, 5.0f);  // b keeps its own
    ASSERT_EQ(a.view.otherClouds.size(), 1u);
    EXPECT_FLOAT_EQ(a.view.otherClouds[0].opacity, 0.3f);

    a.setActiveCloud(1);
    a.syncCloudDrawList();
    EXPECT_FLOAT_EQ(a.view.settings.pointSize, 5.0f);
    EXPECT_TRUE(a.view.colourByIntensity);

    // Deleting a custom colour scale moves every colouring past the end onto the last scale.
    {
        std::lock_guard<std::mutex> lock(a.shared.scales.mutex);
        a.shared.scales.scales.resize(3);
    }
    a.viewWindows->viewCloudStyle.intensityScale = 7;  // the third custom scale
    a.clouds[0].style.intensityScale = 6;
    tolm::openScaleManager(*a.scaleManager, 0, 2);
    a.scaleManager->pendingDelete = 0;
    tolm::AppServices sv = a.services();
    std::vector<int32_t*> users = tolm::scaleUsers(sv);
    for (App::CloudSlot& s : a.clouds) users.push_back(&s.style.intensityScale);
    {
        std::lock_guard<std::mutex> lock(a.shared.scales.mutex);
        ASSERT_TRUE(tolm::deleteColourScale(a.shared.scales.scales, 0, users));
    }
    EXPECT_EQ(a.viewWindows->viewCloudStyle.intensityScale, 6);
    EXPECT_EQ(a.clouds[0].style.intensityScale, 6);
}

// Nine clouds open: the "pts" pill counts all of them and says how many, never the selected
// cloud's count alone; one cloud open reads as before.
TEST(AppCloudList, ThePointsPillCountsEveryOpenCloud) {
    AppRig rig;
    App& a = *rig.app;
    a.cloudLands(memoryCloud({0, 0, 0}, 10), rig.path("c0.las"));
    tolm::StatusInputs in;
    a.fillPointsPill(in);
    EXPECT_EQ(tolm::statusPills(in)[1].text, "10 pts");
    for (int k = 1; k < 9; ++k)
        a.cloudLands(memoryCloud({0, 0, 0}, 10 + k), rig.path("c" + std::to_string(k) + ".las"));
    a.setActiveCloud(3);
    a.fillPointsPill(in);
    EXPECT_EQ(in.points, 126u);  // 10 + 11 + ... + 18
    EXPECT_EQ(in.clouds, 9);
    EXPECT_EQ(tolm::statusPills(in)[1].text, "126 pts in 9 clouds");
}

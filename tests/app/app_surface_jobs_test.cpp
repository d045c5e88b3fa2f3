// The App's side of the surface jobs: the frame step publishes a Transform, and a save takes the
// live preview's temporary surface out of the list before anything is written (this save is
// made to fail so that no window is needed), keeping the real ones. A Transform cancelled while
// it resamples or while it meshes lands nothing: the surfaces, the undo history and the message
// stay as they were, and the job can be started again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app_rig.h"
#include "support/headless_imgui.h"

namespace {

// A gently sloped sheet of n x n points, step m apart, every point selected.
std::shared_ptr<tolm::LoadedOctree> appSurfSheet(App& a, int n, float step) {
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    cloud->origin = {1000.0, 2000.0, 10.0};
    cloud->points.reserve(size_t(n) * size_t(n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            tolm::OctreePoint p;
            p.x = float(i) * step, p.y = float(j) * step;
            p.z = 0.05f * p.x + 0.02f * std::sin(float(i * 7 + j * 13));
            cloud->points.push_back(p);
        }
    a.cloud = cloud;
    a.shared.pointFlags.replace(std::vector<uint8_t>(cloud->points.size(), 1));
    return cloud;
}

// Frame steps until the main job has ended and every retired run's thread is gone.
void appSurfPumpUntilIdle(App& a) {
    for (int k = 0; k < 60000; ++k) {
        a.pumpSurfaceJobs();
        if (!tolm::surfaceJobRunning(a.view.surfaceJobs) && a.view.surfaceJobs.main.retired.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST(AppSurfaceJobs, CancelledTransformLandsNothing) {
    app_test::AppRig rig("surfacecancel");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    // One surface made and published first: the one a cancel must leave alone.
    appSurfSheet(a, 60, 0.1f);
    a.view.settings.resSpacing = 0.5f;
    ASSERT_TRUE(a.view.startSurfaceJob(a.shared, a.cloud, false));
    appSurfPumpUntilIdle(a);
    ASSERT_EQ(a.shared.surfaces.copy().size(), 1u);
    const tolm::Surface3D first = a.shared.surfaces.copy()[0];
    const std::string message = a.view.surfaceJobs.main.message;
    ASSERT_EQ(message.rfind("3D surface created: ", 0), 0u) << message;

    // Half a million points, one a cell: the resample and the meshing each run long enough to
    // be caught in. The stage is told by the progress (the resample reports below 0.7).
    appSurfSheet(a, 700, 0.05f);
    a.view.settings.resSpacing = 0.05f;
    struct Stage {
        const char* name;
        float from, to;
    };
    for (const Stage& st : {Stage{"resampling", 0.0f, 0.7f}, Stage{"meshing", 0.7f, 0.99f}}) {
        SCOPED_TRACE(st.name);
        const uint64_t surfacesRevision = a.shared.surfaces.revision.load();
        const size_t undoSteps = a.view.drawingUndo.undoStack.size();
        ASSERT_TRUE(a.view.startSurfaceJob(a.shared, a.cloud, false));
        // Only the progress is watched here: a frame step would publish a finished run.
        bool caught = false;
        for (int k = 0; k < 60000 && !caught; ++k) {
            const float p = tolm::surfaceJobProgress(a.view.surfaceJobs);
            const auto& run = a.view.surfaceJobs.main.active.run;
            if (!run || run->done.load()) break;
            caught = p > st.from && p < st.to;
            if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(caught) << "the job ended before the stage was reached";
        a.view.stopSurfaceJob();  // what "Cancel##tosurfcancel" calls
        EXPECT_FALSE(tolm::surfaceJobRunning(a.view.surfaceJobs));
        appSurfPumpUntilIdle(a);
        ASSERT_TRUE(a.view.surfaceJobs.main.retired.empty()) << "the cancelled run's thread did not end";
        // Nothing landed: the list, its revision, the undo history and the message are unchanged.
        const std::vector<tolm::Surface3D> now = a.shared.surfaces.copy();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].vertices, first.vertices);
        EXPECT_EQ(now[0].triangles, first.triangles);
        EXPECT_EQ(a.shared.surfaces.revision.load(), surfacesRevision);
        EXPECT_EQ(a.view.drawingUndo.undoStack.size(), undoSteps);
        EXPECT_EQ(a.view.surfaceJobs.main.message, message);
    }
    // The cancelled runs leave the job free: a new Transform starts and publishes.
    appSurfSheet(a, 60, 0.1f);
    a.view.settings.resSpacing = 0.5f;
    ASSERT_TRUE(a.view.startSurfaceJob(a.shared, a.cloud, false));
    appSurfPumpUntilIdle(a);
    EXPECT_EQ(a.shared.surfaces.copy().size(), 2u);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 2u);
    nirpo_test::destroyHeadlessImGui(ctx);
}

TEST(AppSurfaceJobs, FrameStepPublishesAndSaveDropsThePreview) {
    app_test::AppRig rig("surfacejobs");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui();
    auto cloud = std::make_shared<tolm::LoadedOctree>();
    cloud->origin = {1000.0, 2000.0, 10.0};
    for (int j = 0; j < 60; ++j)
        for (int i = 0; i < 60; ++i) {
            tolm::OctreePoint p;
            p.x = float(i) * 0.1f, p.y = float(j) * 0.1f, p.z = 0.05f * p.x;
            cloud->points.push_back(p);
        }
    a.cloud = cloud;
    a.shared.pointFlags.replace(std::vector<uint8_t>(cloud->points.size(), 1));
    a.view.settings.resSpacing = 0.5f;
    ASSERT_TRUE(a.view.startSurfaceJob(a.shared, a.cloud, false));
    for (int k = 0; k < 60000 && tolm::surfaceJobRunning(a.view.surfaceJobs); ++k) {
        a.pumpSurfaceJobs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(a.shared.surfaces.copy().size(), 1u);
    EXPECT_EQ(a.view.drawingUndo.undoStack.size(), 1u);

    // A preview surface beside it (as the meshing stage leaves one), then a save.
    a.shared.surfaces.edit([](std::vector<tolm::Surface3D>& l) {
        tolm::Surface3D preview = l[0];
        preview.previewTag = 7;
        l.insert(l.begin(), preview);
    });
    a.view.surfaceJobs.main.previewTag = 7;
    a.view.drawingSelection.selectedSurfaces = {1};
    const std::string file = rig.path("site.nirpo");
    std::filesystem::create_directories(file + ".tmp");  // the writer's temporary file cannot be made
    std::string error;
    EXPECT_FALSE(a.writeProject(file, &error));
    EXPECT_EQ(a.shared.surfaces.copy().size(), 1u);
    EXPECT_EQ(a.shared.surfaces.copy()[0].previewTag, 0u);
    EXPECT_TRUE(a.view.drawingSelection.selectedSurfaces.empty());  // the indices moved
    nirpo_test::destroyHeadlessImGui(ctx);
}

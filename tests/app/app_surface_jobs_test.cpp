// The App's side of the surface jobs: the frame step publishes a Transform, and a save takes the
// live preview's temporary surface out of the list before anything is written (this save is
// made to fail so that no window is needed), keeping the real ones.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_rig.h"
#include "support/headless_imgui.h"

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

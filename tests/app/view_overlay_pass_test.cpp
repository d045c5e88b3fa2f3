// The first steps of the view's overlay pass drawn into a Dear ImGui draw list without a
// window or GPU: what the work plane, its grid, the VR avatar and the cull cube add, and what
// stays empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "app_role_step.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app.h"
#include "shell/gui/view_steps.h"
#include "shell/gui/view_window_frame.h"
#include "shell/vr_shared.h"
#include "support/headless_imgui.h"
#include "support/test_tree.h"

namespace {

struct OverlayRig {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nirpo_overlay_pass_" + std::to_string(::getpid()));
    std::unique_ptr<App> app;
    ImGuiContext* ctx = nullptr;
    OverlayRig() {
        std::filesystem::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        app = std::make_unique<App>();
        app->cloud = tolm::makeEmptyOctree();
        ctx = nirpo_test::createHeadlessImGui();
        // A camera 20 m from the origin looking down -z, 800 x 600.
        SpectatorView& v = app->view;
        v.model = glm::mat4(1.0f);
        v.viewProj = glm::perspective(0.8f, 800.0f / 600.0f, 0.1f, 1000.0f) *
                     glm::lookAt(glm::vec3(0, 0, 20), glm::vec3(0), glm::vec3(0, 1, 0));
        v.live.width = 800;
        v.live.height = 600;
        v.live.camera.distance = 20.0f;
    }
    ~OverlayRig() {
        nirpo_test::destroyHeadlessImGui(ctx);
        app.reset();
        ::unsetenv("NIRPO_SETTINGS_DIR");
        test_support::removeTestTree(dir);
    }
    // Vertices the pass's first steps add in one frame.
    int passVertices() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("overlay");
        tolm::ViewWindowFrame f;
        f.dl = ImGui::GetWindowDrawList();
        f.imageMin = ImVec2(0, 0);
        f.imageSize = ImVec2(800, 600);
        const int before = f.dl->VtxBuffer.Size;
        app_test::roleStep(*app, *app->viewWindows, tolm::drawViewToolOverlays, f);
        const int added = f.dl->VtxBuffer.Size - before;
        ImGui::End();
        ImGui::EndFrame();
        return added;
    }
    void plane(glm::vec3 n) {
        app->shared.workPlaneOn = true;
        std::lock_guard<tolm::RankedMutex> g(app->shared.workPlane.mutex);
        for (int i = 0; i < 3; ++i) {
            app->shared.workPlane.n[i] = n[i];
            app->shared.workPlane.p[i] = 0.0f;
        }
    }
};

}  // namespace

TEST(ViewOverlayPass, WorkPlaneGridAvatarAndCullCube) {
    OverlayRig rig;
    App& a = *rig.app;
    EXPECT_EQ(rig.passVertices(), 0);  // nothing active, nothing drawn

    rig.plane({0, 0, 0});  // a zero normal draws nothing
    EXPECT_EQ(rig.passVertices(), 0);

    rig.plane({0, 0, 1});
    a.shared.showPlaneGrid2D = false;
    const int gizmo = rig.passVertices();
    EXPECT_GT(gizmo, 0);
    // The grid: size 4 at spacing 1 gives 5 offsets in two families, at spacing 0.5 nine.
    a.shared.showPlaneGrid2D = true;
    a.shared.planeGridSize = 4.0f;
    a.shared.planeGridSpacing = 1.0f;
    const int grid10 = rig.passVertices() - gizmo;
    a.shared.planeGridSpacing = 0.5f;
    const int grid18 = rig.passVertices() - gizmo;
    ASSERT_GT(grid10, 0);
    EXPECT_EQ(grid18 * 10, grid10 * 18);
    a.shared.workPlaneOn = false;

    // The avatar needs the session and a headset pose; a controller without a pose stays out.
    a.view.vr.sessionRunning = true;
    a.view.vr.headValid = true;
    a.view.vr.head = glm::translate(glm::mat4(1.0f), glm::vec3(2, 1, 0));
    for (int i = 0; i < 4; ++i) a.view.vr.fov[i] = (i % 2 ? 0.6f : -0.6f);
    const int head = rig.passVertices();
    EXPECT_GT(head, 0);
    a.view.vr.handValid[0] = true;
    a.view.vr.hands[0] = glm::translate(glm::mat4(1.0f), glm::vec3(-2, 0, 0));
    EXPECT_GT(rig.passVertices(), head);
    a.view.settings.showVrAvatar = false;
    EXPECT_EQ(rig.passVertices(), 0);

    // The cull-cube preview only with its setting and a valid cube.
    a.view.followCube.valid = true;
    for (int i = 0; i < 8; ++i) a.view.followCube.corners[i] = glm::vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    EXPECT_EQ(rig.passVertices(), 0);
    a.view.settings.previewCullCube = true;
    EXPECT_GT(rig.passVertices(), 12 * 4);
}

// The Quantities card keeps to its panel's width: a volume's long lines (its plan line, and the
// note of the check at twice the spacing that says the result is not to be trusted) wrap
// instead of running past the edge.
#include <gtest/gtest.h>

#include <mutex>

#include "app_rig.h"
#include "imgui_internal.h"
#include "support/headless_imgui.h"
#include "surfaces/gui/surfaces_panel.h"

TEST(AppQuantitiesCard, AnUntrustedVolumesNoteWrapsInsideTheCard) {
    app_test::AppRig rig("qtycard");
    App& a = *rig.app;
    ImGuiContext* ctx = nirpo_test::createHeadlessImGui(1920, 1080);
    {
        std::lock_guard<tolm::RankedMutex> g(a.shared.surfaces.mutex);
        tolm::Surface3D s;
        s.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        s.triangles = {0, 1, 2};
        a.shared.surfaces.items.push_back(s);
    }
    tolm::SurfacesPanelState& p = *a.surfacesPanel;
    tolm::AppServices sv = a.services();
    p.volumeComputed = true;
    p.lastVolume = tolm::VolumeResult{};
    p.lastVolume.areaSampled = 12345.6;
    p.lastVolume.spacing = 0.25;
    p.lastVolume.samples = 1234567;
    p.lastVolume.regionWidth = 150.0;
    p.lastVolume.regionDepth = 120.0;
    p.lastVolume.note =
        "NOT TO BE TRUSTED: at twice the spacing cut and fill move by 40 % -- the surface is patchy or has detail "
        "finer than the spacing; check its coverage or use a finer spacing";
    const float width = 420.0f;
    float widest = 0.0f;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 800));
        ImGui::Begin("Quantities card");
        tolm::drawSurfacesQuantities(p, sv);
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        widest = w->DC.CursorMaxPos.x - w->Pos.x;
        ImGui::End();
        ImGui::EndFrame();
    }
    p = tolm::SurfacesPanelState{};
    nirpo_test::destroyHeadlessImGui(ctx);
    EXPECT_LE(widest, width) << "the card's lines reach " << widest << " px in a " << width << " px panel";
}

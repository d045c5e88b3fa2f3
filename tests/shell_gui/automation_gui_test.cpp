/*
 * Draws small ImGui windows without a display and asks the automation layer what it saw, through
 * the same JSON commands a client would send. Each frame ends with automationFrame, and the
 * queries that follow are answered from the frames drawn so far. The tests call automationDispatch
 * directly, so no client connection is involved.
 */
#include <gtest/gtest.h>

#include "support/headless_imgui.h"

#include <filesystem>

#include "dock/gui/dock.h"
#include "imgui_internal.h"
#include "shell/automation.h"
#include "shell/gui/automation_gui.h"

using namespace tolm;

class AutomationGui : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test programs that run side by side on separate
        // sockets. The variable is set before automationStart and removed only after
        // automationStop.
        sock = (std::filesystem::temp_directory_path() / ("nirpo_ag_" + std::to_string(::getpid()))).string();
        ::setenv("NIRPO_AUTOMATION_SOCKET", sock.c_str(), 1);
        ctx = nirpo_test::createHeadlessImGui();
        automationStart(nullptr);
    }
    void TearDown() override {
        automationStop();
        nirpo_test::destroyHeadlessImGui(ctx);
        ::unsetenv("NIRPO_AUTOMATION_SOCKET");
    }
    void frame(bool withLabel = true) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 20));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Layers");
        ImGui::Button(withLabel ? "Add layer" : "##nolabel");
        ImGui::Checkbox("Visible", &checked);
        ImGui::End();
        ImGui::Render();
        // Comes after Render, when the frame's windows and items are complete.
        automationFrame();
    }
    std::string sock;
    ImGuiContext* ctx = nullptr;
    bool checked = true;
};

TEST_F(AutomationGui, ItemsOfTheRenderedFrameAreFoundByLabel) {
    frame();
    frame();
    std::string r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\"}");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(r.rfind("{\"ok\":true,\"found\":true,\"matches\":1,", 0), 0u) << r;
    EXPECT_NE(r.find("\"window\":\"Layers\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"clipped\":false"), std::string::npos) << r;
    EXPECT_NE(r.find("\"win_visible\":true"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Visible\"}");
    EXPECT_NE(r.find("\"checkable\":true,\"checked\":true"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"windows\"}");
    EXPECT_NE(r.find("{\"name\":\"Layers\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"rect\":[10,20,300,200]"), std::string::npos) << r;
    EXPECT_NE(r.find("\"view\":null"), std::string::npos) << r;

    automationSetCentralRect(100, 100, 500, 400);
    frame();
    r = automationDispatch("{\"cmd\":\"windows\"}");
    // The rectangle goes in as two corners and comes back as position and size: 500 - 100 = 400
    // wide, 400 - 100 = 300 high.
    EXPECT_NE(r.find("\"view\":[100,100,400,300]"), std::string::npos) << r;
    frame();  // a frame that does not publish the view reports none
    r = automationDispatch("{\"cmd\":\"windows\"}");
    EXPECT_NE(r.find("\"view\":null"), std::string::npos) << r;
}

TEST_F(AutomationGui, OtherContextsAndZeroIdsLeaveNoRecord) {
    frame();
    ImGuiContext* other = ImGui::CreateContext();
    ImGui::SetCurrentContext(other);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(100, 100);
    // Tells ImGui that a renderer handles textures, so NewFrame does not insist on a font atlas
    // built beforehand.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.IniFilename = nullptr;
    // With the hooks switched on in the second context too, a missing record cannot be put down to
    // hooks that never ran.
    other->TestEngineHookItems = true;
    ImGui::NewFrame();
    ImGui::Begin("Elsewhere");
    ImGui::Button("Foreign");
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext(other);
    // Destroying the current context leaves none current, and the fixture's frame() draws into
    // whichever context is current.
    ImGui::SetCurrentContext(ctx);
    frame();
    EXPECT_EQ(automationDispatch("{\"cmd\":\"find\",\"label\":\"Foreign\"}"), "{\"ok\":true,\"found\":false,\"matches\":0}");
}

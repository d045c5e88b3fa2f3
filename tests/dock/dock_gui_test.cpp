#include <gtest/gtest.h>

#include "support/headless_imgui.h"

#include <functional>
#include <string>
#include <tuple>

#include "dock/gui/dock.h"
#include "imgui_internal.h"

using namespace tolm;

namespace {
const char* kPanels[] = {"Open", "View 3D", "Layers"};

}  // namespace

// Dear ImGui without a window or a GPU: frames are built and thrown away.
class DockGui : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = nirpo_test::createHeadlessImGui();
    }
    void TearDown() override {
        nirpo_test::destroyHeadlessImGui(ctx);
    }

    // One frame of the application: the dock space, then the panels and the view.
    void frame(const std::function<void()>& extra = {}) {
        ImGui::NewFrame();
        dockId = dock::DockSpaceOverViewport();
        if (buildDefault) {
            buildDefault = false;
            dock::DockBuilderRemoveNode(dockId);
            dock::DockBuilderAddNode(dockId);
            dock::DockBuilderSetNodeSize(dockId, ImGui::GetMainViewport()->WorkSize);
            ImGuiID right = 0, left = 0;
            dock::DockBuilderSplitNode(dockId, ImGuiDir_Right, 0.55f, &right, &left);
            for (const char* p : kPanels) dock::DockBuilderDockWindow(p, left);
            dock::DockBuilderDockWindow("Spectator 3D", right);
            dock::DockBuilderFinish(dockId);
        }
        drawn.clear();
        for (const char* p : kPanels) panel(p);
        panel("Spectator 3D");
        panel("Floating");
        if (extra) extra();
        ImGui::Render();
    }
    void panel(const char* name) {
        if (dock::Begin(name)) {
            drawn += std::string(name) + ";";
            ImGui::Text("%s", name);
        }
        dock::End();
    }
    void mouse(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(x, y);
        io.AddMouseButtonEvent(0, down);
    }
    ImGuiWindow* win(const char* name) { return ImGui::FindWindowByName(name); }

    ImGuiContext* ctx = nullptr;
    ImGuiID dockId = 0;
    bool buildDefault = true;
    std::string drawn;
};

TEST_F(DockGui, DefaultLayoutPutsPanelsLeftAndTheViewRight) {
    frame();
    frame();
    EXPECT_TRUE(dock::IsWindowDocked("Open"));
    EXPECT_TRUE(dock::IsWindowDocked("Spectator 3D"));
    EXPECT_FALSE(dock::IsWindowDocked("Floating"));
    // One tab of the left stack is in front; the others are not begun.
    EXPECT_TRUE(dock::IsWindowTabVisible("Open"));
    EXPECT_FALSE(dock::IsWindowTabVisible("Layers"));
    EXPECT_EQ(drawn, "Open;Spectator 3D;Floating;");

    ImGuiWindow* view = win("Spectator 3D");
    ASSERT_TRUE(view);
    EXPECT_NEAR(view->Pos.x, (1280 - 3) * 0.45f + 3, 2.0f);
    EXPECT_NEAR(view->Size.x + view->Pos.x, 1280, 1.0f);
    ImGuiWindow* open = win("Open");
    EXPECT_FLOAT_EQ(open->Pos.x, 0);
    EXPECT_NEAR(open->Size.x, (1280 - 3) * 0.45f, 1.0f);

    ImVec2 pos, size;
    ASSERT_TRUE(dock::GetNodeRect(dock::GetCentralNode(dockId), &pos, &size));
    EXPECT_FLOAT_EQ(pos.x, 0);
    EXPECT_EQ(dock::GetRootNode(dock::GetWindowDockId("Open")), dockId);
}

TEST_F(DockGui, FocusTabBringsAnotherPanelToTheFront) {
    frame();
    frame();
    dock::FocusTab("Layers");
    frame();
    EXPECT_TRUE(dock::IsWindowTabVisible("Layers"));
    EXPECT_NE(drawn.find("Layers;"), std::string::npos);
    EXPECT_EQ(drawn.find("Open;"), std::string::npos);
    frame();
    EXPECT_TRUE(dock::IsWindowTabVisible("Layers"));
}

TEST_F(DockGui, ClosedPanelsLoseTheirTabAndTheFrontMovesOn) {
    frame();
    frame();
    // "Open" is no longer submitted: after a frame another tab of its node comes to the front.
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        dock::DockSpaceOverViewport();
        drawn.clear();
        panel("View 3D");
        panel("Layers");
        panel("Spectator 3D");
        ImGui::Render();
    }
    EXPECT_TRUE(drawn.find("View 3D;") != std::string::npos || drawn.find("Layers;") != std::string::npos);
}

TEST_F(DockGui, DraggingTheSplitterChangesTheRatio) {
    frame();
    frame();
    ImGuiWindow* open = win("Open");
    float x = open->Pos.x + open->Size.x + 1.5f;
    mouse(x, 400, false);
    frame();
    mouse(x, 400, true);
    frame();
    mouse(300, 400, true);
    frame();
    frame();
    mouse(300, 400, false);
    frame();
    frame();
    EXPECT_NEAR(win("Open")->Size.x, 300, 3.0f);
    EXPECT_NEAR(win("Spectator 3D")->Pos.x, 303, 3.0f);
}

TEST_F(DockGui, DroppingAFloatingWindowOnATargetDocksIt) {
    frame();
    frame();
    ImGuiWindow* f = win("Floating");
    ASSERT_TRUE(f);
    // Grab the title bar and carry it to the right drop target of the view's node.
    ImVec2 grab(f->Pos.x + 20, f->Pos.y + f->TitleBarHeight * 0.5f);
    mouse(grab.x, grab.y, false);
    frame();
    mouse(grab.x, grab.y, true);
    frame();
    ImGuiWindow* view = win("Spectator 3D");
    ImVec2 c(view->Pos.x + view->Size.x * 0.5f, view->Pos.y + view->Size.y * 0.5f);
    ImVec2 target(c.x + 38, c.y);
    for (int i = 1; i <= 4; ++i) {
        mouse(grab.x + (target.x - grab.x) * i / 4, grab.y + (target.y - grab.y) * i / 4, true);
        frame();
    }
    mouse(target.x, target.y, false);
    frame();
    frame();
    ASSERT_TRUE(dock::IsWindowDocked("Floating"));
    EXPECT_NE(dock::GetWindowDockId("Floating"), dock::GetWindowDockId("Spectator 3D"));
    // Beside the view, on its right, sharing its height.
    EXPECT_GT(win("Floating")->Pos.x, win("Spectator 3D")->Pos.x);
    EXPECT_FLOAT_EQ(win("Floating")->Pos.y, win("Spectator 3D")->Pos.y);
}

TEST_F(DockGui, DraggingATabAwayUndocksIt) {
    frame();
    frame();
    ImGuiWindow* view = win("Spectator 3D");
    // The tab sits at the top-left of the docked window.
    ImVec2 tab(view->Pos.x + 30, view->Pos.y + ImGui::GetFrameHeight() * 0.5f + 1);
    mouse(tab.x, tab.y, false);
    frame();
    mouse(tab.x, tab.y, true);
    frame();
    for (int i = 1; i <= 5; ++i) {
        mouse(tab.x - 40 * i, tab.y + 60 * i, true);
        frame();
    }
    mouse(tab.x - 200, tab.y + 300, false);
    frame();
    frame();
    EXPECT_FALSE(dock::IsWindowDocked("Spectator 3D"));
    // Its node went away: the panels fill the dock space.
    EXPECT_NEAR(win("Open")->Size.x, 1280, 1.0f);
    EXPECT_NEAR(win("Spectator 3D")->Pos.y, tab.y + 300 - 12, 4.0f);
}

TEST_F(DockGui, IniTextCarriesTheArrangement) {
    frame();
    frame();
    dock::FocusTab("View 3D");
    frame();
    std::string ini = ImGui::SaveIniSettingsToMemory();
    EXPECT_NE(ini.find("[NirpoDock][Data]"), std::string::npos);

    // Another arrangement, then the saved text brings the first back.
    dock::UndockWindow("Spectator 3D");
    frame();
    EXPECT_FALSE(dock::IsWindowDocked("Spectator 3D"));
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    frame();
    frame();
    EXPECT_TRUE(dock::IsWindowDocked("Spectator 3D"));
    EXPECT_TRUE(dock::IsWindowTabVisible("View 3D"));
    EXPECT_NEAR(win("Spectator 3D")->Pos.x, (1280 - 3) * 0.45f + 3, 2.0f);
}

TEST_F(DockGui, DraggingABackTabAwayUndocksIt) {
    frame();
    frame();
    frame();  // tabs are laid out at the tab bar's next frame
    // "Layers" is behind "Open": its tab sits right of the first two.
    ImGuiWindow* open = win("Open");
    ImGuiTabBar* bar = nullptr;
    for (int i = 0; i < GImGui->TabBars.GetMapSize(); ++i)
        if (ImGuiTabBar* b = GImGui->TabBars.TryGetMapData(i); b && b->Tabs.Size == 3) bar = b;
    ASSERT_TRUE(bar);
    ImGuiTabItem* tab = nullptr;
    for (ImGuiTabItem& t : bar->Tabs)
        if (std::string(ImGui::TabBarGetTabName(bar, &t)) == "Layers") tab = &t;
    ASSERT_TRUE(tab);
    ImVec2 p(bar->BarRect.Min.x + tab->Offset - bar->ScrollingAnim + tab->Width * 0.5f, bar->BarRect.GetCenter().y);
    (void)open;
    mouse(p.x, p.y, false);
    frame();
    mouse(p.x, p.y, true);
    frame();
    for (int i = 1; i <= 5; ++i) {
        mouse(p.x + 40 * i, p.y + 60 * i, true);
        frame();
    }
    mouse(p.x + 200, p.y + 300, false);
    frame();
    frame();
    EXPECT_FALSE(dock::IsWindowDocked("Layers"));
}

// A node with more tabs than its bar holds: its scroll arrows only scroll, one tab a press, and
// bring no other panel to the front (a click aimed at a tab cut by the bar's end lands on them).
TEST_F(DockGui, TabStripArrowsScrollWithoutChangingTheFrontPanel) {
    const char* more[] = {"Point cloud edit", "View VR",   "Registration", "Surfaces",
                          "Drawing",          "Scan grid", "Orthophoto",   "Alignment"};
    auto extra = [&] {
        for (const char* p : more) panel(p);
    };
    frame(extra);
    for (const char* p : more) dock::DockBuilderDockWindow(p, dock::GetWindowDockId("Open"));
    for (int i = 0; i < 3; ++i) frame(extra);
    ImGuiTabBar* bar = nullptr;
    for (int i = 0; i < GImGui->TabBars.GetMapSize(); ++i)
        if (ImGuiTabBar* b = GImGui->TabBars.TryGetMapData(i); b && b->Tabs.Size == 11) bar = b;
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->ScrollButtonEnabled);
    ASSERT_TRUE(dock::IsWindowTabVisible("Open"));
    // The arrows sit at the bar's right end, right of where its tabs are cut.
    const float arrowW = ImGui::GetFontSize() - 2.0f, y = bar->BarRect.GetCenter().y;
    auto press = [&](const char* arrow, float x) {
        mouse(x, y, false);
        frame(extra);
        EXPECT_EQ(GImGui->HoveredId, ImHashStr(arrow, 0, bar->ID)) << arrow;
        mouse(x, y, true);
        frame(extra);
        mouse(x, y, false);
        for (int i = 0; i < 30; ++i) frame(extra);  // the strip glides to its target
    };
    const float right = bar->BarRect.Max.x + 1.0f + arrowW * 1.5f, left = right - arrowW;
    float scrolled = bar->ScrollingAnim;
    for (const auto& [arrow, x, on] : {std::tuple{"##>", right, true}, {"##>", right, true}, {"##<", left, false}}) {
        press(arrow, x);
        EXPECT_TRUE(dock::IsWindowTabVisible("Open")) << arrow;
        EXPECT_NE(drawn.find("Open;"), std::string::npos) << arrow << ": " << drawn;
        EXPECT_TRUE(on ? bar->ScrollingAnim > scrolled + 1.0f : bar->ScrollingAnim < scrolled - 1.0f)
            << arrow << " " << scrolled << " -> " << bar->ScrollingAnim;
        scrolled = bar->ScrollingAnim;
    }
}

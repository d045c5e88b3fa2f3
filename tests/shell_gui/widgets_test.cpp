/*
 * Runs the shell's panel, property row, card and style helpers in a headless ImGui context and
 * reads the results back from ImGui's and the dock's own state. The fixture's frame() gives each
 * test body a dock space to draw over, and click() replays the stored body while it feeds mouse
 * events. Many effects show only one frame later, so tests often draw again before they check.
 * Open flags live in the tests, while card states live in a table outside the fixture.
 */
#include <gtest/gtest.h>

#include "support/headless_imgui.h"

#include <functional>

#include "dock/gui/dock.h"
#include "imgui_internal.h"
#include "shell/gui/widgets.h"
#include "shell/panel_states.h"

using namespace tolm;

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = nirpo_test::createHeadlessImGui();
    }
    void TearDown() override {
        nirpo_test::destroyHeadlessImGui(ctx);
    }
    // Draws one whole frame. The panel stack is reset and the dock space submitted before the
    // body, so panels begun in the body find the dock space already there.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        resetPanelStack();
        dock::DockSpaceOverViewport();
        body();
        ImGui::Render();
    }
    // Spreads a click over three frames: hover, press, release. A button reacts when the mouse is
    // released over the item that was pressed, so the same widgets must be drawn each time; set
    // body before calling this.
    void click(ImVec2 p) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(p.x, p.y);
        frame(body);
        io.AddMouseButtonEvent(0, true);
        frame(body);
        io.AddMouseButtonEvent(0, false);
        frame(body);
    }
    ImGuiContext* ctx = nullptr;
    std::function<void()> body = [] {};
};

TEST_F(Widgets, ClosedPanelDrawsNothingAndEndsCleanly) {
    bool open = false;
    // Starts true, so the false expected below can only come from beginPanel.
    bool drawn = true;
    frame([&] {
        drawn = beginPanel("Layers", &open);
        // Called even though beginPanel returned false; the two are paired whatever the result.
        endPanel();
    });
    EXPECT_FALSE(drawn);
    EXPECT_EQ(ImGui::FindWindowByName("Layers"), nullptr);
}

TEST_F(Widgets, FloatingPanelMaximisesAndRestores) {
    bool open = true;
    ImRect buttonRect;
    body = [&] {
        // Applied only on first use. Set on each frame, the position and size would undo the
        // maximising that the test looks for.
        ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_FirstUseEver);
        if (beginPanel("Section", &open)) {
            // The last item of the panel's header is its maximise button.
            buttonRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            ImGui::Text("x");
        }
        endPanel();
    };
    frame(body);
    frame(body);
    ImGuiWindow* w = ImGui::FindWindowByName("Section");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->HasCloseButton);
    EXPECT_NEAR(buttonRect.Max.x, w->Pos.x + w->Size.x - ImGui::GetStyle().WindowPadding.x, 1.0f);  // flush right
    click(buttonRect.GetCenter());
    frame(body);  // a new size shows at the window's next frame
    EXPECT_FLOAT_EQ(w->Pos.x, 0);
    EXPECT_FLOAT_EQ(w->Size.x, 1280);
    // The rectangle was read again while the panel was maximised, so this click lands on the
    // button's new place.
    click(buttonRect.GetCenter());
    frame(body);
    EXPECT_FLOAT_EQ(w->Pos.x, 100);
    EXPECT_FLOAT_EQ(w->Size.x, 300);
}

TEST_F(Widgets, TogglePanelBringsAHiddenTabForwardInsteadOfClosing) {
    bool a = true, b = true;
    body = [&] {
        if (beginPanel("A", &a)) ImGui::Text("a");
        endPanel();
        if (beginPanel("B", &b)) ImGui::Text("b");
        endPanel();
    };
    // Builds the layout inside a frame, before the panels are begun: the old node is removed, and
    // A and B go into one new node as tabs. The frame has already submitted the dock space; the
    // call here is for its id.
    frame([&] {
        ImGuiID id = dock::DockSpaceOverViewport();
        dock::DockBuilderRemoveNode(id);
        dock::DockBuilderAddNode(id);
        dock::DockBuilderDockWindow("A", id);
        dock::DockBuilderDockWindow("B", id);
        body();
    });
    frame(body);
    frame(body);
    ASSERT_TRUE(dock::IsWindowTabVisible("A"));
    ASSERT_FALSE(dock::IsWindowTabVisible("B"));
    // B's flag is already true, but its tab is hidden behind A. The toggle must therefore leave
    // the flag alone and change the front tab, where a plain flip would close the panel.
    togglePanel(&b, "B");
    frame(body);
    EXPECT_TRUE(b);
    EXPECT_TRUE(dock::IsWindowTabVisible("B"));
    // A docked panel shows no close button.
    EXPECT_FALSE(ImGui::FindWindowByName("B")->HasCloseButton);
}

// The frame's keys come before its dock space: a key still finds the panel docked, brings a
// tab that was never in front forward, and after hiding it shows it in front again.
TEST_F(Widgets, PanelKeyBeforeTheDockSpaceBringsANeverShownTabForward) {
    bool a = true, b = true;
    body = [&] {
        if (beginPanel("A", &a)) ImGui::Text("a");
        endPanel();
        if (beginPanel("B", &b)) ImGui::Text("b");
        endPanel();
    };
    frame([&] {
        ImGuiID id = dock::DockSpaceOverViewport();
        dock::DockBuilderRemoveNode(id);
        dock::DockBuilderAddNode(id);
        dock::DockBuilderDockWindow("A", id);
        dock::DockBuilderDockWindow("B", id);
        body();
    });
    frame(body);
    // B's flag is true and beginPanel has run for it, yet there is no ImGui window while the tab
    // has never been in front. The toggle cannot rely on finding one.
    ASSERT_EQ(ImGui::FindWindowByName("B"), nullptr);
    // Differs from frame() in one point: the toggle runs before the dock space of the same frame
    // is submitted.
    auto keyFrame = [&] {
        ImGui::NewFrame();
        resetPanelStack();
        togglePanel(&b, "B");
        dock::DockSpaceOverViewport();
        body();
        ImGui::Render();
    };
    keyFrame();
    frame(body);
    EXPECT_TRUE(b);
    EXPECT_TRUE(dock::IsWindowTabVisible("B"));
    // Hidden (a panel never begun is closed by its key), then shown again in front.
    b = false;
    // With B closed, A becomes the visible tab. The key must then both reopen B and put it in
    // front, not just add it behind A.
    frame(body);
    frame(body);
    EXPECT_TRUE(dock::IsWindowTabVisible("A"));
    keyFrame();
    frame(body);
    EXPECT_TRUE(b);
    EXPECT_TRUE(dock::IsWindowTabVisible("B"));
}

TEST_F(Widgets, PropertyRowsAndChoiceButtons) {
    float size = 1.0f;
    int choice = 0;
    const char* items[] = {"a", "b", "c", "d", "e", "f", "g"};
    frame([&] {
        // With the window at the origin, screen coordinates equal window coordinates, so item
        // positions can be compared with kPropColumn directly.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        ImGui::Begin("Rows");
        propDragFloat("Size##cloud", &size, 0.1f, 0.0f, 10.0f);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x, kPropColumn);
        EXPECT_LE(ImGui::GetItemRectSize().x, kPropMaxWidth);
        // The id is made from the full label, including the part after ## that is not displayed,
        // so rows with the same visible text can stay apart.
        EXPECT_EQ(ImGui::GetItemID(), ImGui::GetID("##p_Size##cloud"));
        // Rows of 3, 3 and 1: the seventh button begins the third row at the property column.
        float y0 = ImGui::GetCursorScreenPos().y;
        propChoiceButtons("Mode", &choice, items, 7, 3);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x, kPropColumn);
        float row = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
        // The last item is the button with index 6, and 6 / 3 = 2 full rows lie above it.
        EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().y, y0 + 2 * row);
        ImGui::End();
    });
}

TEST_F(Widgets, CardStatesAreSavedAndRestored) {
    const float blue[3] = {0.3f, 0.5f, 0.9f};
    bool openNow = false;
    auto card = [&] {
        ImGui::Begin("Panel");
        openNow = beginCard("Points", blue, true);
        // Unlike endPanel, endCard is called only when the card is open.
        if (openNow) {
            ImGui::Text("inside");
            helpMarker("help");
            endCard();
        }
        ImGui::End();
    };
    // The table outlives a single test, so it is emptied here and again at the end to keep other
    // tests' cards out of the formatted text.
    sectionStates().clear();
    frame(card);
    EXPECT_TRUE(openNow);
    EXPECT_EQ(formatPanelStates(), std::to_string(sectionKey("Points")) + ":1");
    // The saved state beats the default of open that the card passes in on each frame.
    parsePanelStates(std::to_string(sectionKey("Points")) + ":0");
    frame(card);
    EXPECT_FALSE(openNow);
    frame(card);
    EXPECT_FALSE(openNow);  // forced once, then it keeps its state
    EXPECT_EQ(formatPanelStates(), std::to_string(sectionKey("Points")) + ":0");
    sectionStates().clear();
}

TEST_F(Widgets, PaletteAndOverridesAndDensity) {
    applyCompactStyle(false);
    // Sets the style and the expected value in one go, so the later check compares against a
    // rounding chosen here.
    float rounding = ImGui::GetStyle().FrameRounding = 4.0f;
    applyPalette(1);
    // The 9 comes from the roomy style applied first; the compact one below makes it 8.
    EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 9.0f);  // palette leaves spacing alone
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.09f);
    applyPalette(0);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.065f);
    EXPECT_EQ(ImGui::GetStyle().TabBarBorderSize, 2.0f);
    applyCompactStyle(true);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 8.0f);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, rounding);  // density leaves roundings alone
    // Still the colour of palette 0, so a change of density keeps the palette.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.065f);
}

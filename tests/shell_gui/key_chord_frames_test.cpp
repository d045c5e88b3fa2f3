// Keys with a modifier fed as the GLFW back end feeds them (each key event preceded by the
// modifiers' state at that moment), split over frames as slow frames split them: the frame that
// sees the key pressed must see the modifiers that were held at its press.
#include <gtest/gtest.h>

#include "support/headless_imgui.h"

#include <string>
#include <vector>

#include "imgui_internal.h"
#include "shell/gui/key_chord_frames.h"

using namespace tolm;

namespace {

struct KeyEvent {
    ImGuiKey key;
    bool down;
};

struct ChordCase {
    const char* name;
    ImGuiKey watched;
    std::vector<std::vector<KeyEvent>> frames;  // what each frame's event poll brought
    ImGuiKeyChord wantMods;                     // held at the press of the watched key
};

constexpr ImGuiKey kShift = ImGuiKey_LeftShift, kCtrl = ImGuiKey_LeftCtrl;

class KeyChordFrames : public ::testing::Test {
protected:
    void SetUp() override { ctx = nirpo_test::createHeadlessImGui(); }
    void TearDown() override { nirpo_test::destroyHeadlessImGui(ctx); }

    // The back end's key callback: the modifiers as the window reports them now, then the key.
    void glfwKey(KeyEvent e) {
        if (e.key == kShift) shift = e.down;
        if (e.key == kCtrl) ctrl = e.down;
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, ctrl);
        io.AddKeyEvent(ImGuiMod_Shift, shift);
        io.AddKeyEvent(e.key, e.down);
    }

    // One frame; the modifiers of each frame that saw `watched` pressed are appended to presses.
    void frame(ImGuiKey watched, std::vector<ImGuiKeyChord>& presses) {
        newFrameKeepingChords();
        if (ImGui::IsKeyPressed(watched, false)) presses.push_back(ImGui::GetIO().KeyMods);
        ImGui::EndFrame();
    }

    ImGuiContext* ctx = nullptr;
    bool shift = false, ctrl = false;
};

TEST_F(KeyChordFrames, AKeyIsReadWithTheModifiersHeldAtItsPress) {
    const ChordCase cases[] = {
        // xdotool's "key shift+x", Shift seen a frame before the rest: Shift goes up before X.
        {"shift in an earlier frame, up before the key",
         ImGuiKey_X,
         {{{kShift, true}}, {{ImGuiKey_X, true}, {kShift, false}, {ImGuiKey_X, false}}},
         ImGuiMod_Shift},
        {"whole burst in one frame, shift up first",
         ImGuiKey_X,
         {{{kShift, true}, {ImGuiKey_X, true}, {kShift, false}, {ImGuiKey_X, false}}},
         ImGuiMod_Shift},
        {"shift in an earlier frame, up after the key",
         ImGuiKey_X,
         {{{kShift, true}}, {{ImGuiKey_X, true}, {ImGuiKey_X, false}, {kShift, false}}},
         ImGuiMod_Shift},
        {"ctrl+z, ctrl up before z",
         ImGuiKey_Z,
         {{{kCtrl, true}}, {{ImGuiKey_Z, true}, {kCtrl, false}, {ImGuiKey_Z, false}}},
         ImGuiMod_Ctrl},
        {"shift+f with ctrl going down after f",
         ImGuiKey_F,
         {{{kShift, true}},
          {{ImGuiKey_F, true}, {kCtrl, true}, {kShift, false}, {ImGuiKey_F, false}, {kCtrl, false}}},
         ImGuiMod_Shift},
        {"shift pressed just after a plain key",
         ImGuiKey_X,
         {{{ImGuiKey_X, true}, {kShift, true}, {ImGuiKey_X, false}, {kShift, false}}},
         0},
        {"another key's press before shift+x",
         ImGuiKey_X,
         {{{kShift, true}},
          {{ImGuiKey_A, true},
           {kShift, false},
           {ImGuiKey_A, false},
           {kShift, true},
           {ImGuiKey_X, true},
           {kShift, false},
           {ImGuiKey_X, false}}},
         ImGuiMod_Shift},
        {"plain key", ImGuiKey_X, {{{ImGuiKey_X, true}, {ImGuiKey_X, false}}}, 0},
    };
    for (const ChordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImGuiKey watched = c.watched;
        std::vector<ImGuiKeyChord> presses;
        for (const std::vector<KeyEvent>& events : c.frames) {
            for (const KeyEvent& e : events) glfwKey(e);
            frame(watched, presses);
        }
        for (int i = 0; i < 6; ++i) frame(watched, presses);  // held-back events drain
        ASSERT_EQ(presses.size(), 1u) << ImGui::GetKeyName(watched);
        EXPECT_EQ(presses[0], c.wantMods) << ImGui::GetKeyName(watched);
        // Nothing is lost or stuck once the queue has drained.
        EXPECT_EQ(ImGui::GetIO().KeyMods, 0);
        EXPECT_FALSE(ImGui::IsKeyDown(watched));
        EXPECT_EQ(ctx->InputEventsQueue.Size, 0);
    }
}

}  // namespace

/*
 * Splits Dear ImGui's input queue before NewFrame and puts the tail back afterwards.
 * chordSafeEventCount finds the cut, and newFrameKeepingChords calls NewFrame exactly once on each
 * path.
 */
#include "shell/gui/key_chord_frames.h"

namespace tolm {

namespace {

bool isModifier(ImGuiKey k) {
    return k == ImGuiMod_Ctrl || k == ImGuiMod_Shift || k == ImGuiMod_Alt || k == ImGuiMod_Super ||
           (k >= ImGuiKey_ReservedForModCtrl && k <= ImGuiKey_ReservedForModSuper) || ImGui::IsLRModKey(k);
}

}  // namespace

int chordSafeEventCount(const ImVector<ImGuiInputEvent>& queue) {
    bool keyPressed = false;
    for (int i = 0; i < queue.Size; ++i) {
        const ImGuiInputEvent& e = queue[i];
        if (e.Type != ImGuiInputEventType_Key) continue;
        if (isModifier(e.Key.Key)) {
            // For X down, Shift up this returns 1: the frame takes X and the Shift release waits.
            // A press always precedes the cut, so the frame is given at least one event.
            if (keyPressed) return i;
        } else if (e.Key.Down) {
            keyPressed = true;
        }
    }
    return queue.Size;
}

void newFrameKeepingChords() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !g->IO.ConfigInputTrickleEventQueue) {
        ImGui::NewFrame();
        return;
    }
    const int take = chordSafeEventCount(g->InputEventsQueue);
    if (take == g->InputEventsQueue.Size) {
        ImGui::NewFrame();
        return;
    }
    ImVector<ImGuiInputEvent>& queue = g->InputEventsQueue;
    ImVector<ImGuiInputEvent> held;
    held.reserve(queue.Size - take);
    for (int i = take; i < queue.Size; ++i) held.push_back(queue[i]);
    // NewFrame must see only its share, so the tail is copied out before this cuts it off.
    queue.resize(take);
    ImGui::NewFrame();
    // What the frame left of its share stays ahead of what was held back.
    for (const ImGuiInputEvent& e : held) queue.push_back(e);
}

}  // namespace tolm

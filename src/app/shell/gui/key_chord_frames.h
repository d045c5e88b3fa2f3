// Keys pressed with a modifier keep it when a frame is slow. Dear ImGui hands queued input out
// over several frames so that no key changes twice in one, but it lets a modifier change in the
// frame that takes a key's press: Shift pressed in one frame, then X down and Shift up queued
// behind a slow frame, reach the next frame together, and the program reads X with Shift
// already up. Typing Shift+X quickly while a scan loads did what X does.
#pragma once

#include "imgui.h"
#include "imgui_internal.h"

namespace tolm {

// How many of the queued events one frame may take: all of them, or those before the first
// modifier change that follows a key press (a Shift, Ctrl, Alt or Super going down or up after
// another key went down). The rest wait for the next frame, in their order.
int chordSafeEventCount(const ImVector<ImGuiInputEvent>& queue);

// ImGui::NewFrame with the events past chordSafeEventCount held back for the next frame, so a
// key pressed in this frame is read with the modifiers held at its press. Nothing is held back
// when the context does not trickle its input (io.ConfigInputTrickleEventQueue off).
void newFrameKeepingChords();

}  // namespace tolm

// The GUI side of UI automation: recording every item Dear ImGui adds or describes, and
// publishing one snapshot of the GUI per rendered frame for the automation server.
#pragma once

#include <cstdint>
#include <string>

#include "imgui.h"

struct GLFWwindow;

namespace tolm {

// Records the current Dear ImGui context and the main window (null: positions are not offset),
// installs the item hooks and starts the automation server. The program runs on without the
// server when it cannot start (another instance serves it; the reason is printed).
void automationStart(GLFWwindow* window);
void automationStop();
// After ImGui::Render, once a frame.
void automationFrame();
// The status line as the user reads it this frame (tests wait on what it says).
void automationSetStatusText(const std::string& text);
// The main 3D view's orbit camera this frame: target (view space), distance, yaw, pitch.
void automationSetCamera(const float target[3], float distance, float yaw, float pitch);
// The 3D view's image rectangle this frame (Dear ImGui coordinates).
void automationSetCentralRect(float minX, float minY, float maxX, float maxY);
// Text the program draws rather than lays out (the names over the 3D view) has no item of its
// own: it is listed as an item of the current window, labelled "<text>##<layer>" over its drawn
// box, so a test finds it by its text and position like a widget. The index tells apart equal
// texts of one layer. Nothing is recorded while no client is connected.
void automationReportDrawnText(const char* layer, uint32_t index, const char* text, ImVec2 min, ImVec2 max);
// A spot the view draws that a click or a drag acts on (a gizmo handle, a cloud's marker, a
// link), reported as an item of the current window under a stable label: the view's overlays
// are no widgets, and a test finds them as it finds a button. (x, y) in Dear ImGui
// coordinates; the item is a square of 2 halfSize around it. The first report of a label in a
// frame wins.
void automationViewMark(const std::string& label, float x, float y, float halfSize = 5.0f);

}  // namespace tolm

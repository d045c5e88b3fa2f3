// Mouse clicks counted by when the presses arrived (shell/click_timing.h): a double click made on
// a slow frame is still a double click, for the 3D view and every widget alike.
#pragma once

struct GLFWwindow;

namespace tolm {

// Stamps the window's mouse presses. Installed before Dear ImGui's back end, which calls it
// ahead of its own handler.
void clickTimingInstall(GLFWwindow* window);
// Right after ImGui::NewFrame: the click counts of the presses handled in this frame.
void clickTimingApply();

}  // namespace tolm

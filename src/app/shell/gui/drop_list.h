// Files dropped on the main window: GLFW's callback appends, the frame loop takes them.
#pragma once

#include <string>
#include <vector>

struct GLFWwindow;

namespace tolm {

// The GLFW drop callback: every non-empty path is kept, under the drop mutex.
void onDrop(GLFWwindow* window, int count, const char** paths);

// Moves the whole list out, leaving it empty.
std::vector<std::string> takeDroppedPaths();

}  // namespace tolm

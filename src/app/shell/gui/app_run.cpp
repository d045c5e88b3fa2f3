#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>

#include "shell/gui/app.h"

int App::run() {
    if (startUp() != 0) return 1;
    // A window asked to close before its first frame goes straight to the shutdown.
    while (!glfwWindowShouldClose(window)) runFrame();
    shutDown();
    return 0;
}

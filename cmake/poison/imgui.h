#error "Logic libraries include neither Dear ImGui, nor Vulkan, nor GLFW: move this file into the role's gui/ folder."

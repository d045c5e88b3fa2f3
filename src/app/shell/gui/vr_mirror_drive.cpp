// Driving the headset-less VR session with the mouse and keys from the desktop: while the drive
// is on, the cursor turns the virtual head and W A S D Q E move it; Escape, a right click or the
// window losing the focus end it. The VR mirror panel turns it on; the VR thread reads the values.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

#include "panels/gui/vr_mirror_state.h"
#include "shell/gui/app.h"

void App::vrMirrorDriveCursorMode() {
    tolm::MirrorDrive& mirrorDrive = vrMirror->drive;
    if (!shared.mouseDriveOn.load()) {
        mirrorDrive.on = false;
        return;
    }
    // No separate platform windows: the VR mirror panel lives in the main window.
    GLFWwindow* host = window;
    double x = 0, y = 0;
    glfwGetCursorPos(host, &x, &y);
    if (!mirrorDrive.on) {
        // The drive just started: measure from here, so the head does not jump.
        mirrorDrive.on = true;
        mirrorDrive.cursor[0] = x;
        mirrorDrive.cursor[1] = y;
    }
    const bool keep = !ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !ImGui::IsKeyPressed(ImGuiKey_Escape, false) &&
                      glfwGetWindowAttrib(host, GLFW_FOCUSED);
    if (!keep) {
        mirrorDrive.on = false;
        glfwSetInputMode(host, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        shared.mouseDriveOn.store(false);
        shared.mouseDriveForward.store(0.0f);
        shared.mouseDriveRight.store(0.0f);
        shared.mouseDriveUp.store(0.0f);
        shared.mouseDriveSpeed.store(1.0f);
        return;
    }
    const float dx = static_cast<float>(x - mirrorDrive.cursor[0]), dy = static_cast<float>(y - mirrorDrive.cursor[1]);
    mirrorDrive.cursor[0] = x;
    mirrorDrive.cursor[1] = y;
    shared.mouseDriveHeadYaw.store(shared.mouseDriveHeadYaw.load() + dx * 0.0022f);
    shared.mouseDriveHeadPitch.store(std::clamp(shared.mouseDriveHeadPitch.load() + dy * 0.0022f, -1.48f, 1.48f));
    auto held = [](ImGuiKey k) { return ImGui::IsKeyDown(k) ? 1.0f : 0.0f; };
    shared.mouseDriveForward.store(held(ImGuiKey_W) - held(ImGuiKey_S));
    shared.mouseDriveRight.store(held(ImGuiKey_D) - held(ImGuiKey_A));
    shared.mouseDriveUp.store(held(ImGuiKey_E) - held(ImGuiKey_Q));
    shared.mouseDriveSpeed.store(ImGui::GetIO().KeyShift ? 0.3f : 1.0f);
}

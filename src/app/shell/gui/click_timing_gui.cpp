/*
 * Replaces Dear ImGui's click counts with counts based on press times. The GLFW callback stamps
 * each press into one shared ClickTiming, and clickTimingApply reads it back for the buttons the
 * new frame reports as clicked.
 */
#include "shell/gui/click_timing_gui.h"

#include <GLFW/glfw3.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "shell/click_timing.h"

namespace tolm {

namespace {

ClickTiming& timing() {
    static ClickTiming t;
    return t;
}

void onMouseButton(GLFWwindow*, int button, int action, int) {
    if (action == GLFW_PRESS) notePress(timing(), button, glfwGetTime());
}

}  // namespace

void clickTimingInstall(GLFWwindow* window) {
    glfwSetMouseButtonCallback(window, onMouseButton);
}

void clickTimingApply() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return;
    ImGuiIO& io = g->IO;
    for (int b = 0; b < kTimedButtons; ++b) {
        if (!io.MouseClicked[b]) continue;
        // Presses of this button that later frames will hand out.
        size_t queued = 0;
        // NewFrame has already removed what this frame handles, while the stamps also cover
        // presses still queued; their number lets those be told apart.
        for (const ImGuiInputEvent& e : g->InputEventsQueue)
            if (e.Type == ImGuiInputEventType_MouseButton && e.MouseButton.Button == b && e.MouseButton.Down) ++queued;
        const int count = handledPressCount(timing(), b, queued, io.MouseClickedPos[b].x, io.MouseClickedPos[b].y,
                                            io.MouseDoubleClickTime, io.MouseDoubleClickMaxDist);
        if (count <= 0) continue;
        io.MouseClickedCount[b] = static_cast<ImU16>(count);
        io.MouseClickedLastCount[b] = static_cast<ImU16>(count);
        // Exactly two: a count of 3 is no double click.
        io.MouseDoubleClicked[b] = count == 2;
    }
}

}  // namespace tolm

// The Spectator 3D windows: the main window and up to three extra windows that show the one
// desktop view, each with its own render targets and camera. Every window draws the view's
// image and, while the mouse is over it, runs the view's input and then its overlay pass.
#include <vulkan/vulkan.h>
// after Vulkan, so GLFW declares its surface functions
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/loader.h"
#include "drawing/work_plane_axes.h"
#include "exchange/file_dialogs.h"
#include "exchange/gui/file_dialog_window.h"
#include "panels/gui/panel_layout_state.h"
#include "shell/view_picking.h"
#include "shell/crash_notes.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "drawing/gui/view_drawing_tools.h"
#include "shell/gui/view_steps.h"
#include "shell/gui/automation_gui.h"
#include "shell/gui/view_window_frame.h"
#include "shell/gui/widgets.h"

namespace tolm {

namespace {

// Extra windows closed since the last frame give their images back, unless a tool opened
// them again in between.
void releaseClosedViews(SpectatorView& view) {
    for (int k = 1; k < 4; ++k) {
        if (!view.closeRequests[k]) continue;
        if (view.windowShown[k])
            view.closeRequests[k] = false;
        else
            view.closeExtraWindow(k);
    }
}

// The status strip along the bottom of the view, inside the window.
void drawViewStatusOverlay(ViewWindowState& st, AppServices& sv, const ViewWindowFrame& f) {
    if (sv.statusOverlayShown) st.drawStatusOverlay(f.imageMin.x, f.imageMin.y, f.imageSize.x, f.imageSize.y);
}

// The Open panel comes forward with the point-cloud file dialog over it; the file picked there
// opens at once.
void openCloudFromEmptyView(ViewWindowState& st, AppServices& sv) {
    openOrFocusWindow(&sv.openPanelShown, "Open");
    startPanelFlash("Open");
    pickCloudFile(st);
}

void takePickedCloudFile(ViewWindowState& st, AppServices& sv) {
    if (!drawFileDialog(st.cloudFileDialog) || st.cloudFileDialog.result.empty()) return;
    sv.rememberOpenFolder();
    sv.pendingOpenPath = st.cloudFileDialog.result.front();
    if (canOpenPendingPath(sv)) sv.startOpenCloud();
}

void drawViewEmptyState(ViewWindowState& st, AppServices& sv, const ViewWindowFrame&) {
    const std::string& openFailure = sv.openFailure;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::Dummy(ImVec2(0.0f, std::max(avail.y * 0.42f - 30.0f, 0.0f)));
    bool busy = sv.loader.busy.load();
    float width = ImGui::GetWindowWidth();
    if (!busy && !openFailure.empty()) {
        // The last open failed: say which file and why, where the user looks for the cloud.
        const float wrap = std::min(width - 40.0f, 40.0f * ImGui::GetFontSize());
        const float textWidth = std::min(ImGui::CalcTextSize(openFailure.c_str()).x, wrap);
        ImGui::SetCursorPosX(std::max((width - textWidth) * 0.5f, 0.0f));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
        ImGui::TextColored(ImVec4(1.0f, 0.55f, 0.45f, 1.0f), "%s", openFailure.c_str());
        ImGui::PopTextWrapPos();
        reportText("##openfailure", openFailure.c_str());
    } else {
        const char* text = busy ? "Loading cloud..." : "No point cloud loaded yet.";
        ImGui::SetCursorPosX(std::max((width - ImGui::CalcTextSize(text).x) * 0.5f, 0.0f));
        ImGui::TextUnformatted(text);
    }
    if (busy || sv.vrRunning) return;
    ImGui::SetCursorPosX(std::max((width - 190.0f) * 0.5f, 0.0f));
    if (ImGui::Button("Open a cloud...", ImVec2(190.0f, 0.0f))) openCloudFromEmptyView(st, sv);
}

void drawSpectatorBody(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    ImVec2 avail = ImGui::GetContentRegionAvail();
    f.imageMin = ImGui::GetCursorScreenPos();
    f.imageSize = avail;  // the status overlay's place until an image takes it
    if (!hasCurrentCloud(sv) && !st.showsDrawingOnly()) {
        drawViewEmptyState(st, sv, f);
        drawViewStatusOverlay(st, sv, f);
        return;
    }
    if (!view.ensurePipelines()) {
        ImGui::TextDisabled("3D pipeline unavailable (shader/pipeline init failed).");
        drawViewStatusOverlay(st, sv, f);
        return;
    }
    int w = std::max(int(avail.x), 16), h = std::max(int(avail.y), 16);
    // The App's reference keeps the cloud alive while the frame reads it.
    std::shared_ptr<LoadedOctree> keep = sv.cloud;
    viewFrameEditedCloud(sv);
    bool drawn = view.renderFrame(sv.shared, keep.get(), w, h);
    VkDescriptorSet tex = view.guiTexture();
    if (!tex) {
        // No image to show (the targets could not be made): say why instead of a stale picture.
        ImGui::TextDisabled("3D view unavailable: %s", view.lastError.c_str());
        drawViewStatusOverlay(st, sv, f);
        return;
    }
    if (!drawn) crashNote("3D view frame not drawn: %s", view.lastError.c_str());
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<uintptr_t>(tex))),
                 ImVec2(float(w), float(h)), ImVec2(0, 0), ImVec2(1, 1));
    f.hasImage = true;
    f.imageSize = ImVec2(float(w), float(h));
    f.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_NoNavOverride);
    automationSetCentralRect(f.imageMin.x, f.imageMin.y, f.imageMin.x + float(w), f.imageMin.y + float(h));
    drawViewStatusOverlay(st, sv, f);
    viewWindowInput(st, sv, f);
    drawViewOverlay(st, sv, f);
}

void drawSpectatorWindow(ViewWindowState& st, AppServices& sv, int slot) {
    SpectatorView& view = sv.view;
    view.switchToWindow(slot);
    char title[32];
    if (slot == 0)
        std::snprintf(title, sizeof title, "Spectator 3D");
    else
        std::snprintf(title, sizeof title, "Spectator 3D [%d]", slot + 1);
    ImGui::SetNextWindowSize(ImVec2(760, 620), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    bool stayOpen = true;
    bool* open = slot == 0 ? &sv.spectatorPanelShown : &stayOpen;
    bool visible = beginPanel(title, open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (visible) {
        // Without platform windows every panel lives in the application window.
        if (view.live.mainWindow) st.mainViewHostWindow = sv.window;
        ViewWindowFrame f;
        f.slot = slot;
        f.mainView = view.live.mainWindow;
        f.dl = ImGui::GetWindowDrawList();
        drawSpectatorBody(st, sv, f);
    }
    endPanel();
    if (slot > 0 && !stayOpen) {
        view.switchToWindow(0);
        view.windowShown[slot] = false;
        view.closeRequests[slot] = true;
    }
}

}  // namespace

void drawSpectatorWindows(ViewWindowState& st, AppServices& sv) {
    SpectatorView& view = sv.view;
    takePickedCloudFile(st, sv);
    releaseClosedViews(view);
    for (int i = 0; i < 4; ++i) {
        if (!view.windowShown[i]) continue;
        if (i == 0 && !sv.spectatorPanelShown) continue;
        drawSpectatorWindow(st, sv, i);
    }
    // Between frames the main window's set is live: the panels see its camera.
    view.switchToWindow(0);
}

void pickCloudFile(ViewWindowState& st) {
    beginFileDialog(st.cloudFileDialog, openDialogSpec(OpenDialog::cloudFile));
}

// The App always holds a cloud: without an open one it is the empty placeholder, which no
// slot holds. That is the state in which the view offers to open a cloud.
bool hasCurrentCloud(const AppServices& sv) {
    return sv.cloud && sv.activeCloud >= 0 && sv.activeCloud < int(sv.clouds.size()) &&
           sv.clouds[size_t(sv.activeCloud)].cloud == sv.cloud;
}

bool canOpenPendingPath(const AppServices& sv) {
    return !sv.pendingOpenPath.empty() && !sv.loader.busy.load() && !sv.vrRunning;
}

// The current cloud's view frame as the next rendered frame will have it (the view's own
// matrix is the last frame's, which may belong to a cloud that has gone since).
glm::mat4 currentViewModel(const AppServices& sv) {
    return sv.cloud ? viewModelMatrix(sv.cloud->boundsMin, sv.cloud->boundsMax) : sv.view.model;
}

bool workPlaneActive(const AppServices& sv) {
    return sv.shared.workPlaneOn.load();
}

bool viewGizmoOnPlane(const AppServices& sv) {
    return sv.view.settings.viewsRelativeToPlane && workPlaneActive(sv);
}

glm::vec3 viewGizmoAxis(const AppServices& sv, int k) {
    VrShared& shared = sv.shared;
    if (viewGizmoOnPlane(sv)) {
        glm::dvec3 n;
        float roll;
        {
            std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
            n = glm::dvec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
            roll = shared.workPlane.roll;
        }
        glm::dvec3 axis = workPlaneAxisOf(n, roll, k);
        return gizmoAxis(sv.view.model, &axis, k);
    }
    return gizmoAxis(sv.view.model, nullptr, k);
}

}  // namespace tolm

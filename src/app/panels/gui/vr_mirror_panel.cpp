// The "VR mirror" panel: the running session's left eye as the VR thread publishes it (nothing
// once the session has stopped), with a status bar over it, and the "Virtual VR drive"
// controls that stand in for a headset and two controllers while the session runs in virtual VR.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imgui.h"
#include "panels/gui/vr_copies_state.h"
#include "panels/gui/vr_mirror_panel.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

void tolm::updateMirrorTexture(MirrorTexture& mirrorTexture, AppServices& sv) {
    VrShared& shared = sv.shared;
    tolm::VrShared::MirrorBlock& m = shared.mirror;
    uint32_t w = 0, h = 0;
    {
        // Size, counter and pixels are read together, under the mutex the VR thread writes them.
        std::lock_guard<std::mutex> g(m.mutex);
        if (m.frame == mirrorTexture.lastCounter || m.width == 0 || m.height == 0) return;
        w = m.width;
        h = m.height;
        const size_t bytes = size_t(w) * h * 4;
        if (m.rgba.size() < bytes) return;
        mirrorTexture.pixels.assign(m.rgba.begin(), m.rgba.begin() + std::ptrdiff_t(bytes));
        mirrorTexture.lastCounter = m.frame;
    }
    // A failed upload leaves no image: the panel then shows its waiting texts.
    tolm::updateUiImage(mirrorTexture.image, mirrorTexture.pixels.data(), int(w), int(h));
}

void tolm::drawVirtualDrive(AppServices& sv) {
    VrShared& shared = sv.shared;
    tolm::VrShared::VirtualDriveBlock& d = shared.virtualDrive;
    ImGui::SeparatorText("Virtual VR drive");
    auto dragAtomic = [](const char* label, std::atomic<float>& v, float speed, float lo, float hi, const char* fmt) {
        float x = v.load();
        if (tolm::propDragFloat(label, &x, speed, lo, hi, fmt)) v.store(std::clamp(x, lo, hi));
    };
    dragAtomic("Head yaw", d.headYaw, 0.25f, -720.0f, 720.0f, "%.0f deg");
    dragAtomic("Head pitch", d.headPitch, 0.25f, -89.0f, 89.0f, "%.0f deg");
    dragAtomic("Right-hand aim yaw", d.aimYaw, 0.25f, -90.0f, 90.0f, "%.0f deg");
    dragAtomic("Right-hand aim pitch", d.aimPitch, 0.25f, -90.0f, 90.0f, "%.0f deg");
    auto stick = [](const char* label, const char* zero, std::atomic<float>* v) {
        float xy[2] = {v[0].load(), v[1].load()};
        tolm::propLabel(label);
        ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - 40.0f));
        char id[64];
        std::snprintf(id, sizeof id, "##%s", label);
        if (ImGui::SliderFloat2(id, xy, -1.0f, 1.0f, "%.2f")) {
            v[0].store(xy[0]);
            v[1].store(xy[1]);
        }
        ImGui::SameLine();
        if (ImGui::SmallButton(zero)) {
            v[0].store(0.0f);
            v[1].store(0.0f);
        }
    };
    stick("Fly (left stick)", "0##flyzero", d.leftStick);
    stick("Turn (right stick)", "0##trnzero", d.rightStick);
    struct Held {
        const char* label;
        std::atomic<uint8_t>* flag;
    };
    const Held buttons[] = {{"Menu", &d.menuButton}, {"X##vvxl", &d.buttonX},          {"Y##vvyl", &d.buttonY},
                            {"A##vvar", &d.buttonA}, {"B##vvbr", &d.buttonB},          {"StickClick R", &d.rightStickClick}};
    // The controllers' menu buttons do nothing unless bound (the menu panel is on the right
    // grip): while neither is, Menu opens and closes the VR menu as its name says.
    const bool menuUnbound = shared.buttonTapAction[3].load() == 0 && shared.buttonHoldAction[3].load() == 0 &&
                             shared.buttonTapAction[9].load() == 0 && shared.buttonHoldAction[9].load() == 0;
    for (size_t i = 0; i < std::size(buttons); ++i) {
        if (i) ImGui::SameLine();
        const bool clicked = ImGui::Button(buttons[i].label);
        buttons[i].flag->store(ImGui::IsItemActive() ? 1 : 0);
        if (i == 0 && clicked && menuUnbound) shared.menuToggleRequests.fetch_add(1);
    }
    dragAtomic("Trigger L", d.leftTrigger, 0.01f, 0.0f, 1.0f, "%.2f");
    dragAtomic("Trigger R", d.rightTrigger, 0.01f, 0.0f, 1.0f, "%.2f");
    dragAtomic("Grip L", d.leftGrip, 0.01f, 0.0f, 1.0f, "%.2f");
    dragAtomic("Grip R", d.rightGrip, 0.01f, 0.0f, 1.0f, "%.2f");
}

void tolm::drawVrMirror(VrMirrorState& m, AppServices& sv, bool& open) {
    VrShared& shared = sv.shared;
    VrDisplayCopies& vrCopies = sv.vrCopies;
    const bool& vrRunning = sv.vrRunning;
    MirrorTexture& mirrorTexture = m.texture;
    ImGui::SetNextWindowSize(ImVec2(760, 620), ImGuiCond_FirstUseEver);
    if (!tolm::beginPanel("VR mirror", &open)) return;
    tolm::helpMarker("Live view of your left eye while the VR session runs.");
    ImGui::SameLine();
    vrCopies.mirrorRate = shared.mirrorHz.load();
    ImGui::SetNextItemWidth(150.0f);
    if (ImGui::SliderInt("Rate", &vrCopies.mirrorRate, 5, 90, "%d Hz")) shared.mirrorHz.store(vrCopies.mirrorRate);
    if (ImGui::IsItemHovered())
        tolm::tooltip("How often the headset view is copied to this mirror.\nLower = less bus/CPU cost in VR; higher = "
                      "smoother preview.");
    updateMirrorTexture(mirrorTexture, sv);
    // The drive controls stay below the picture: keep room for them while a virtual session runs.
    const bool driving = vrRunning && shared.virtualVr.load();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    if (driving) avail.y = std::max(avail.y - 12.0f * ImGui::GetFrameHeightWithSpacing(), 64.0f);
    const tolm::UiTexture& tex = mirrorTexture.image.texture;
    // Only a running session's picture shows: after Stop VR the panel waits for the next start.
    if (!vrRunning || !mirrorTexture.image.valid || mirrorTexture.lastCounter == 0 || tex.width <= 0 ||
        tex.height <= 0) {
        shared.mirrorWidthRequest.store(int32_t(std::clamp(avail.x, 64.0f, 4096.0f)));
        ImGui::Dummy(ImVec2(0, std::max(0.4f * avail.y - 20.0f, 0.0f)));
        for (const char* text : {"The VR view appears here once you press Start VR", "and put on the headset."}) {
            ImGui::SetCursorPosX(std::max((ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) * 0.5f, 0.0f));
            ImGui::TextDisabled("%s", text);
            tolm::reportText(text, text);
        }
    } else {
        float w = avail.x, h = float(tex.height) * avail.x / float(tex.width);
        if (avail.y > 0.0f && h > avail.y) {
            h = avail.y;
            w = float(tex.width) * avail.y / float(tex.height);
        }
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - w) * 0.5f);
        const ImVec2 p0 = ImGui::GetCursorScreenPos();
        ImGui::Image(ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<uintptr_t>(tex.textureId))), ImVec2(w, h));
        tolm::reportText("##vrmirrorimage", "VR mirror image");
        shared.mirrorWidthRequest.store(int32_t(std::clamp(w, 64.0f, 4096.0f)));
        // Status bars over the picture.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        static const char* const kTools[] = {"Line", "Rect", "Cir3", "CirR", "Arc", "Dim", "Poly", "Spln", "Move"};
        const int tool = std::clamp(shared.drawTool.load(), 0, 8);
        std::string layer;
        {
            std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
            const auto& items = shared.layers.items;
            if (!items.empty())
                layer = items[size_t(std::clamp(shared.activeLayer.load(), 0, int(items.size()) - 1))].name;
        }
        char sel[32] = "";
        if (int n = shared.selectedLineCount.load(); n > 0) std::snprintf(sel, sizeof sel, "  |  sel:%d", n);
        const int snap = shared.snapMode.load();
        char snapText[8] = "off";
        if (snap != 0)
            std::snprintf(snapText, sizeof snapText, "%s%s%s%s%s", (snap & 1) ? "V" : "", (snap & 2) ? "L" : "",
                          (snap & 4) ? "M" : "", (snap & 8) ? "C" : "", (snap & 16) ? "P" : "");
        char line[128];
        std::snprintf(line, sizeof line, "%s  |  snap:%s  |  layer:%s%s", kTools[tool], snapText, layer.c_str(), sel);
        dl->AddRectFilled(p0, ImVec2(p0.x + w, p0.y + 20.0f), IM_COL32(0, 0, 0, 150));
        dl->AddText(ImVec2(p0.x + 6.0f, p0.y + 3.0f), IM_COL32(230, 235, 255, 255), line);
        tolm::reportText("##vrmirrorstatus", line);  // drawn text has no item: the tests read it here
        const float bottom = p0.y + h;
        dl->AddRectFilled(ImVec2(p0.x, bottom - 20.0f), ImVec2(p0.x + w, bottom), IM_COL32(0, 0, 0, 150));
        dl->AddText(ImVec2(p0.x + 6.0f, bottom - 17.0f), IM_COL32(200, 210, 230, 220),
                    "Left-click to navigate (WASD + mouse)");
    }
    if (driving) drawVirtualDrive(sv);
}

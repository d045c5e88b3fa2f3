// Dear ImGui without a window or a GPU, with the dock layer: frames are built and thrown away,
// input is fed through the IO queue.
#pragma once

#include <functional>

#include "dock/gui/dock.h"
#include "imgui.h"

namespace nirpo_test {

inline ImGuiContext* createHeadlessImGui(float width = 1280, float height = 800) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    tolm::dock::Init();
    return ctx;
}

inline void destroyHeadlessImGui(ImGuiContext* ctx) {
    tolm::dock::Shutdown();
    ImGui::DestroyContext(ctx);
}

// Draws draw in a window of its own and clicks the last item it drew (a button), as a hand
// does: the mouse moved over it, pressed, released, a frame each. False when draw drew nothing.
inline bool clickLastItem(const std::function<void()>& draw) {
    ImVec2 lo(0, 0), hi(0, 0);
    auto frame = [&](bool record) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 300));
        ImGui::Begin("click");
        draw();
        if (record) lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::EndFrame();
    };
    frame(true);
    if (!(hi.x > lo.x)) return false;
    ImGui::GetIO().AddMousePosEvent(0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y));
    frame(false);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame(false);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame(false);
    return true;
}

}  // namespace nirpo_test

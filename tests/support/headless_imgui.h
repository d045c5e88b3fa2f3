// Dear ImGui without a window or a GPU, with the dock layer: frames are built and thrown away,
// input is fed through the IO queue.
#pragma once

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

}  // namespace nirpo_test

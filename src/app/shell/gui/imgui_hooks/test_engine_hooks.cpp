// Compiled into the Dear ImGui library itself, so every program that links Dear ImGui has the
// hook entry points it calls.
#include "test_engine_hooks.h"

#include <atomic>

namespace {
std::atomic<tolm::ItemAddHook> gAdd{nullptr};
std::atomic<tolm::ItemInfoHook> gInfo{nullptr};
}  // namespace

namespace tolm {
void setTestEngineHooks(ItemAddHook add, ItemInfoHook info) {
    gAdd.store(add);
    gInfo.store(info);
}
}  // namespace tolm

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item_data) {
    if (auto f = gAdd.load()) f(ctx, id, bb, item_data);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (auto f = gInfo.load()) f(ctx, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

// Dear ImGui's debug tools ask for an item's label; the automation keeps labels itself.
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

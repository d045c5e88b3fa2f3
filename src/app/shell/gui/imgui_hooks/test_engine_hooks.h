// Dear ImGui is built with its test-engine hooks; these entry points forward each item event
// to the targets the automation installs (nothing happens while none is installed).
#pragma once

#include "imgui.h"
#include "imgui_internal.h"

namespace tolm {

using ItemAddHook = void (*)(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data);
using ItemInfoHook = void (*)(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags);

// Installs both targets, or removes them with null pointers.
void setTestEngineHooks(ItemAddHook add, ItemInfoHook info);

}  // namespace tolm

// The dock layer over Dear ImGui's main line: a dock space over the main window's work area,
// split nodes with splitters, tab stacks, docking and undocking by dragging, a builder for
// the default layout, and its state in the ini text (so layouts carry it).
//
// Panels call dock::Begin / dock::End instead of ImGui::Begin / ImGui::End. A docked window
// whose tab is not in front is not begun at all (Begin returns false); dock::End must still be
// called once for every dock::Begin.
#pragma once

#include <string>

#include "dock/dock_tree.h"
#include "imgui.h"

namespace tolm::dock {

// Registers the ini handler; call once after the Dear ImGui context exists.
void Init();
// Forgets the tree (tests; a new context).
void Shutdown();

// The dock space over a viewport's work area (the main viewport when null). id 0 uses the
// default id. Returns the dock space's id. Call once a frame, before the docked windows.
ImGuiID DockSpaceOverViewport(ImGuiID id = 0, const ImGuiViewport* viewport = nullptr);

bool Begin(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0);
void End();

// Builder, shaped like Dear ImGui's docking builder.
void DockBuilderRemoveNode(ImGuiID id);
ImGuiID DockBuilderAddNode(ImGuiID id);
void DockBuilderSetNodeSize(ImGuiID id, ImVec2 size);
ImGuiID DockBuilderSplitNode(ImGuiID id, ImGuiDir dir, float ratioAtDir, ImGuiID* outAtDir, ImGuiID* outOpposite);
void DockBuilderDockWindow(const char* name, ImGuiID nodeId);
void DockBuilderFinish(ImGuiID id);

// Queries.
bool IsWindowDocked(const char* name);
// True when the window is not docked, or docked with its tab in front.
bool IsWindowTabVisible(const char* name);
ImGuiID GetWindowDockId(const char* name);
// The rectangle of a node as laid out this frame; false when there is no such node.
bool GetNodeRect(ImGuiID id, ImVec2* pos, ImVec2* size);
ImGuiID GetRootNode(ImGuiID id);
ImGuiID GetCentralNode(ImGuiID rootId);
// The window's tab was hovered / right-clicked this frame (panel context menus).
bool IsTabHovered(const char* name);
bool IsTabRightClicked(const char* name);

// Brings a docked window's tab to the front (its contents show from the next frame).
void FocusTab(const char* name);
// Takes a window out of its node; it floats at its last docked place.
void UndockWindow(const char* name);
// Renames a window in the dock state (window renames in an ini text).
bool RenameWindow(const char* from, const char* to);

// The tree itself (tests, automation).
Tree& GetTree();

}  // namespace tolm::dock

#include "dock/gui/dock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "imgui_internal.h"

namespace tolm::dock {

namespace {

constexpr float kSeparator = 3.0f;   // pixels between split children
constexpr float kMinNode = 48.0f;    // a splitter never makes a side smaller than this
constexpr float kTarget = 30.0f;     // drop target square
constexpr float kTargetStep = 38.0f;

struct WindowInfo {
    int lastFrame = -100;
    bool pendingFloat = false;  // place and size once after it leaves a node
    ImVec2 floatPos, floatSize;
};

struct DockState {
    Tree tree;
    Tree staging;
    bool stagingActive = false;
    bool handlerRegistered = false;
    std::unordered_map<std::string, WindowInfo> windows;
    std::unordered_map<NodeId, int> rootFrame;
    std::unordered_map<NodeId, bool> forceSelect;
    std::unordered_map<NodeId, std::string> pendingFront;
    // The frame FocusTab last chose a node's front tab in.
    std::unordered_map<NodeId, int> focusFrame;
    // The tab pressed and not yet released, where the press was, the tab's left edge and its
    // node's size then.
    std::string pressTab;
    ImVec2 pressPos;
    float pressTabMinX = 0.0f;
    ImVec2 pressNodeSize;
    std::vector<bool> began;
    std::vector<std::string> dockedThisFrame, dockedLastFrame;
    int dockedFrame = -1;
    ImFont* tabFont = nullptr;
    float tabFontSize = 0.0f;
    ImVec2 tabFramePadding{4, 3};
    std::string hoveredTab;
    int tabEventFrame = -1;
    // Right clicks on tabs, kept for one more frame: the tab of a panel may be drawn after the
    // panel's own Begin in the frame.
    std::unordered_map<std::string, int> rightClicks;
    // A window being dragged out of a tab: it follows the mouse until the button is released.
    std::string tabDrag;
    ImVec2 grabOffset;
    // The drop the dragged window would make if released now (found last frame).
    std::string dropWindow;
    NodeId dropNode = 0;
    Dir dropDir = Dir::None;
};

DockState& S() {
    static DockState s;
    return s;
}

ImGuiID defaultDockSpaceId() { return ImHashStr("NirpoDockSpace"); }

int frame() { return ImGui::GetFrameCount(); }

void noteTabEvents() {
    DockState& s = S();
    if (s.tabEventFrame != frame()) {
        s.tabEventFrame = frame();
        s.hoveredTab.clear();
    }
}

Dir fromImGuiDir(ImGuiDir d) {
    switch (d) {
        case ImGuiDir_Left: return Dir::Left;
        case ImGuiDir_Right: return Dir::Right;
        case ImGuiDir_Up: return Dir::Up;
        case ImGuiDir_Down: return Dir::Down;
        default: return Dir::None;
    }
}

ImRect nodeRect(const Node& n) { return ImRect(n.rect.x, n.rect.y, n.rect.x + n.rect.w, n.rect.y + n.rect.h); }

bool rootLaidOut(NodeId leaf) {
    DockState& s = S();
    NodeId root = s.tree.rootOf(leaf);
    auto it = s.rootFrame.find(root);
    return it != s.rootFrame.end() && it->second == frame();
}

// Laid out this frame or the last: queries made before this frame's dock space (the frame's
// keys) still see the arrangement on the screen.
bool rootLaidOutLately(NodeId leaf) {
    DockState& s = S();
    auto it = s.rootFrame.find(s.tree.rootOf(leaf));
    return it != s.rootFrame.end() && it->second >= frame() - 1;
}

bool recentlySubmitted(const std::string& name) {
    auto it = S().windows.find(name);
    return it != S().windows.end() && it->second.lastFrame >= frame() - 1;
}

// Tabs shown for a leaf: its windows begun this frame or the last.
std::vector<std::string> visibleTabs(const Node& n, const std::string& self) {
    std::vector<std::string> out;
    for (const std::string& w : n.windows)
        if (w == self || recentlySubmitted(w)) out.push_back(w);
    return out;
}

// ---- ini handler ----------------------------------------------------------------------------

void iniReadInit(ImGuiContext*, ImGuiSettingsHandler*) {
    S().staging = Tree{};
    S().stagingActive = true;
}

void* iniReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
    return std::strcmp(name, "Data") == 0 ? reinterpret_cast<void*>(1) : nullptr;
}

void iniReadLine(ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line) {
    if (S().stagingActive) S().staging.parseLine(line);
}

void iniApplyAll(ImGuiContext*, ImGuiSettingsHandler*) {
    DockState& s = S();
    if (!s.stagingActive) return;
    s.staging.repair();
    s.tree = std::move(s.staging);
    s.staging = Tree{};
    s.stagingActive = false;
    for (auto& [id, n] : s.tree.nodes) s.forceSelect[id] = true;
}

void iniClearAll(ImGuiContext*, ImGuiSettingsHandler*) {
    S().tree = Tree{};
}

void iniWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buf) {
    std::string text = S().tree.serialize();
    buf->appendf("[%s][Data]\n", handler->TypeName);
    buf->append(text.c_str());
    buf->append("\n");
}

// ---- dragging to dock -----------------------------------------------------------------------

// The floating window being dragged now, by its title bar or out of a tab; empty when none.
std::string draggedWindow() {
    DockState& s = S();
    if (!s.tabDrag.empty()) return s.tabDrag;
    ImGuiContext& g = *GImGui;
    if (!g.MovingWindow) return {};
    ImGuiWindow* w = g.MovingWindow->RootWindow;
    if (!w || !w->Name) return {};
    std::string name = w->Name;
    if (!S().windows.count(name) || S().tree.isDocked(name)) return {};
    return name;
}

struct Target {
    Dir dir;
    ImRect box;
};

std::vector<Target> targetsFor(const Node& n) {
    ImVec2 c((n.rect.x + n.rect.w * 0.5f), (n.rect.y + n.rect.h * 0.5f));
    auto box = [&](float dx, float dy) {
        ImVec2 m(c.x + dx - kTarget * 0.5f, c.y + dy - kTarget * 0.5f);
        return ImRect(m, ImVec2(m.x + kTarget, m.y + kTarget));
    };
    return {{Dir::None, box(0, 0)},
            {Dir::Left, box(-kTargetStep, 0)},
            {Dir::Right, box(kTargetStep, 0)},
            {Dir::Up, box(0, -kTargetStep)},
            {Dir::Down, box(0, kTargetStep)}};
}

ImRect previewRect(const Node& n, Dir d) {
    ImRect r = nodeRect(n);
    switch (d) {
        case Dir::Left: r.Max.x = r.Min.x + r.GetWidth() * 0.5f; break;
        case Dir::Right: r.Min.x = r.Max.x - r.GetWidth() * 0.5f; break;
        case Dir::Up: r.Max.y = r.Min.y + r.GetHeight() * 0.5f; break;
        case Dir::Down: r.Min.y = r.Max.y - r.GetHeight() * 0.5f; break;
        default: break;
    }
    return r;
}

// Applies the drop found last frame when the mouse button has just been released.
void applyPendingDrop() {
    DockState& s = S();
    if (s.dropWindow.empty()) return;
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
    std::string name = s.dropWindow;
    NodeId node = s.dropNode;
    Dir dir = s.dropDir;
    s.dropWindow.clear();
    if (!s.tree.find(node)) return;
    if (dir == Dir::None)
        s.tree.dockWindow(name, node);
    else
        s.tree.dockWindowBeside(name, node, dir, 0.5f);
    if (NodeId n = s.tree.nodeOf(name)) s.forceSelect[n] = true;
}

void updateDropTargets(NodeId root) {
    DockState& s = S();
    std::string name = draggedWindow();
    if (name.empty() || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) s.tabDrag.clear();
        return;
    }
    ImVec2 m = ImGui::GetMousePos();
    NodeId leaf = s.tree.leafAt(root, m.x, m.y);
    const Node* n = s.tree.find(leaf);
    if (!n) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImU32 fill = IM_COL32(60, 140, 220, 180), hot = IM_COL32(90, 190, 255, 255),
                preview = IM_COL32(60, 140, 220, 70);
    bool found = false;
    for (const Target& t : targetsFor(*n)) {
        bool over = t.box.Contains(m);
        dl->AddRectFilled(t.box.Min, t.box.Max, over ? hot : fill, 3.0f);
        dl->AddRect(t.box.Min, t.box.Max, IM_COL32(255, 255, 255, 200), 3.0f);
        if (over) {
            ImRect p = previewRect(*n, t.dir);
            dl->AddRectFilled(p.Min, p.Max, preview);
            s.dropWindow = name;
            s.dropNode = leaf;
            s.dropDir = t.dir;
            found = true;
        }
    }
    if (!found && s.dropNode == leaf) s.dropWindow.clear();
}

// A pressed tab dragged far enough across the bar leaves its node and floats under the mouse
// until it is dropped.
void tearOffPressedTab() {
    DockState& s = S();
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        s.pressTab.clear();
        return;
    }
    if (s.pressTab.empty() || !s.tabDrag.empty() || !s.tree.isDocked(s.pressTab)) return;
    ImVec2 m = ImGui::GetMousePos();
    if (std::fabs(m.y - s.pressPos.y) <= ImGui::GetFrameHeight() * 1.5f) return;
    std::string w = s.pressTab;
    s.pressTab.clear();
    s.tabDrag = w;
    s.grabOffset = ImVec2(s.pressPos.x - s.pressTabMinX + 8.0f, 12.0f);
    WindowInfo& wi = s.windows[w];
    wi.pendingFloat = true;
    wi.floatSize = ImVec2(std::clamp(s.pressNodeSize.x, 260.0f, 640.0f), std::clamp(s.pressNodeSize.y, 200.0f, 720.0f));
    wi.floatPos = ImVec2(m.x - s.grabOffset.x, m.y - s.grabOffset.y);
    s.tree.undockWindow(w);
}

// ---- splitters and the host window ----------------------------------------------------------

void drawSplitters(NodeId root) {
    DockState& s = S();
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        Node* n = s.tree.find(id);
        if (!n || n->isLeaf()) continue;
        stack.push_back(n->child[0]);
        stack.push_back(n->child[1]);
        const Node* a = s.tree.find(n->child[0]);
        if (!a) continue;
        ImVec2 pos, size;
        if (n->axis == 0) {
            pos = ImVec2(a->rect.x + a->rect.w, n->rect.y);
            size = ImVec2(kSeparator, n->rect.h);
        } else {
            pos = ImVec2(n->rect.x, a->rect.y + a->rect.h);
            size = ImVec2(n->rect.w, kSeparator);
        }
        if (size.x <= 0 || size.y <= 0) continue;
        ImGui::SetCursorScreenPos(pos);
        ImGui::PushID(static_cast<int>(id));
        ImGui::InvisibleButton("##split", size);
        bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
        ImGui::PopID();
        if (hovered || active)
            ImGui::SetMouseCursor(n->axis == 0 ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        ImU32 col = ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive
                                              : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator);
        ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), col);
        if (active) {
            float total = (n->axis == 0 ? n->rect.w : n->rect.h) - kSeparator;
            float start = n->axis == 0 ? n->rect.x : n->rect.y;
            float mouse = n->axis == 0 ? ImGui::GetMousePos().x : ImGui::GetMousePos().y;
            if (total > 2 * kMinNode) {
                float first = std::clamp(mouse - start - kSeparator * 0.5f, kMinNode, total - kMinNode);
                n->ratio = first / total;
            }
        }
    }
}

void drawEmptyLeaves(NodeId root) {
    DockState& s = S();
    for (NodeId l : s.tree.leaves(root)) {
        const Node* n = s.tree.find(l);
        bool any = false;
        for (const std::string& w : n->windows) any = any || recentlySubmitted(w);
        if (!any) {
            ImRect r = nodeRect(*n);
            ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));
        }
    }
}

// ---- tabs of a docked window ----------------------------------------------------------------

// Dear ImGui's scroll arrows also pick the next tab. Here they only scroll: the arrows sit where
// a tab cut by the bar's end seems to be, and a click meant for it must not bring another panel
// forward. True when an arrow stepped the pick this frame: the front tab is picked again and the
// strip moves by one tab from where it showed (at: before this frame's layout, which already
// began to glide towards the stepped pick), so each press scrolls on.
bool keepFrontUnderArrows(ImGuiTabBar* tb, const std::string& front, float at) {
    ImGuiContext& g = *GImGui;
    if (!tb || g.ActiveId == 0) return false;
    const bool left = g.ActiveId == ImHashStr("##<", 0, tb->ID);
    if (!left && g.ActiveId != ImHashStr("##>", 0, tb->ID)) return false;
    ImGuiTabItem* kept = nullptr;
    for (ImGuiTabItem& t : tb->Tabs)
        if (front == ImGui::TabBarGetTabName(tb, &t)) kept = &t;
    // A press with the front tab at that end leaves the pick as it is: Dear ImGui then scrolls
    // to the front tab, where the strip is not to go either.
    if (!kept || (kept->ID == tb->SelectedTabId && !g.ActiveIdIsJustActivated)) return false;
    tb->SelectedTabId = kept->ID;
    const float shown = tb->ScrollingRectMaxX - tb->ScrollingRectMinX;
    tb->ScrollingAnim = at;
    float target = at;
    for (const ImGuiTabItem& t : tb->Tabs) {
        if (left && t.Offset < at - 1.0f) target = t.Offset;  // the last tab cut on the left
        if (!left && t.Offset + t.Width > at + shown + 1.0f) {
            target = t.Offset + t.Width - shown;  // the first tab cut on the right
            break;
        }
    }
    tb->ScrollingTarget = std::clamp(target, 0.0f, std::max(0.0f, tb->WidthAllTabs - shown));
    return true;
}

void drawTabBar(Node& n, const std::string& self) {
    DockState& s = S();
    noteTabEvents();
    if (!ImGui::BeginMenuBar()) return;
    if (s.tabFont) ImGui::PushFont(s.tabFont, s.tabFontSize);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, s.tabFramePadding);
    // One tab bar per node, whichever window is in front draws it.
    ImGui::PushOverrideID(static_cast<ImGuiID>(n.id) ^ 0x7A3D0000u);
    bool force = s.forceSelect[n.id];
    s.forceSelect[n.id] = false;
    std::vector<std::string> tabs = visibleTabs(n, self);
    // Tabs keep their full names: when they do not fit, the bar scrolls with arrow buttons and
    // the list button names every tab (shrunk tabs read "Vie..." or one letter).
    const ImGuiTabBarFlags barFlags = ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_FittingPolicyScroll |
                                      ImGuiTabBarFlags_TabListPopupButton;
    const ImGuiTabBar* before = GImGui->TabBars.GetByKey(ImGui::GetID("##docktabs"));
    const float scrolledAt = before ? before->ScrollingAnim : 0.0f;
    if (ImGui::BeginTabBar("##docktabs", barFlags)) {
        for (const std::string& w : tabs) {
            ImGuiTabItemFlags f = (force && w == n.selected) ? ImGuiTabItemFlags_SetSelected : 0;
            bool sel = ImGui::BeginTabItem(w.c_str(), nullptr, f);
            if (ImGui::IsItemHovered()) s.hoveredTab = w;
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) ImGui::SetTooltip("%s", w.c_str());
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) s.rightClicks[w] = frame();
            // A press on a tab is remembered here and followed by the dock space each frame:
            // the tab may change windows while it is held (it comes to the front), which Dear
            // ImGui's own notion of the held item does not survive.
            if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                s.pressTab = w;
                s.pressPos = ImGui::GetIO().MouseClickedPos[0];
                s.pressTabMinX = ImGui::GetItemRectMin().x;
                s.pressNodeSize = ImVec2(n.rect.w, n.rect.h);
            }
            if (sel) {
                // The new front tab shows from the next frame: this frame already drew a window
                // of the node (drawing the tab bar twice in one frame would upset it).
                if (w != n.selected && !force) s.pendingFront[n.id] = w;
                ImGui::EndTabItem();
            }
        }
        if (keepFrontUnderArrows(GImGui->CurrentTabBar, n.selected, scrolledAt)) s.pendingFront.erase(n.id);
        // The list button carries a name for the automation hooks (Dear ImGui's has none).
        if (ImGuiTabBar* tb = GImGui->CurrentTabBar) {
            ImGuiContext& g = *GImGui;
            IMGUI_TEST_ENGINE_ITEM_INFO(ImHashStr("##v", 0, tb->ID), "##docktablist", 0);
        }
        // Keep the order the user dragged the tabs into.
        if (ImGuiTabBar* tb = GImGui->CurrentTabBar) {
            std::vector<std::string> order;
            for (ImGuiTabItem& t : tb->Tabs) order.emplace_back(ImGui::TabBarGetTabName(tb, &t));
            std::stable_sort(n.windows.begin(), n.windows.end(), [&](const std::string& a, const std::string& b) {
                auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
                return ia < ib;
            });
        }
        ImGui::EndTabBar();
    }
    ImGui::PopID();
    ImGui::PopStyleVar();
    if (s.tabFont) ImGui::PopFont();
    ImGui::EndMenuBar();
}

}  // namespace

// ---- public API -----------------------------------------------------------------------------

void Init() {
    DockState& s = S();
    if (s.handlerRegistered && ImGui::FindSettingsHandler("NirpoDock")) return;
    ImGuiSettingsHandler h;
    h.TypeName = "NirpoDock";
    h.TypeHash = ImHashStr("NirpoDock");
    h.ClearAllFn = iniClearAll;
    h.ReadInitFn = iniReadInit;
    h.ReadOpenFn = iniReadOpen;
    h.ReadLineFn = iniReadLine;
    h.ApplyAllFn = iniApplyAll;
    h.WriteAllFn = iniWriteAll;
    ImGui::AddSettingsHandler(&h);
    s.handlerRegistered = true;
}

void Shutdown() { S() = DockState{}; }

Tree& GetTree() { return S().tree; }

ImGuiID DockSpaceOverViewport(ImGuiID id, const ImGuiViewport* viewport) {
    DockState& s = S();
    if (!viewport) viewport = ImGui::GetMainViewport();
    if (id == 0) id = defaultDockSpaceId();
    if (!s.tree.find(id)) s.tree.addDockSpace(id);

    // The tabs take the font and padding in force here, as a docking branch would.
    s.tabFont = ImGui::GetFont();
    s.tabFontSize = ImGui::GetFontSize();
    s.tabFramePadding = ImGui::GetStyle().FramePadding;

    applyPendingDrop();
    for (auto& [nid, front] : s.pendingFront)
        if (Node* pn = s.tree.find(nid); pn && s.tree.nodeOf(front) == nid) pn->selected = front;
    s.pendingFront.clear();
    tearOffPressedTab();

    Rect r{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
    s.tree.layout(id, r, kSeparator);
    s.rootFrame[id] = frame();

    if (s.dockedFrame != frame()) {
        s.dockedLastFrame.swap(s.dockedThisFrame);
        s.dockedThisFrame.clear();
        s.dockedFrame = frame();
    }

    char hostName[48];
    std::snprintf(hostName, sizeof hostName, "##NirpoDockHost%08X", id);
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGuiWindowFlags hf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                          ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                          ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground;
    ImGui::Begin(hostName, nullptr, hf);
    ImGui::PopStyleVar(3);
    ImGuiWindow* host = ImGui::GetCurrentWindow();
    drawEmptyLeaves(id);
    drawSplitters(id);
    ImGui::End();

    // Keep the host behind the docked windows and the docked windows behind floating ones.
    for (auto it = s.dockedLastFrame.rbegin(); it != s.dockedLastFrame.rend(); ++it)
        if (ImGuiWindow* w = ImGui::FindWindowByName(it->c_str())) ImGui::BringWindowToDisplayBack(w);
    ImGui::BringWindowToDisplayBack(host);

    updateDropTargets(id);
    return id;
}

bool Begin(const char* name, bool* p_open, ImGuiWindowFlags flags) {
    DockState& s = S();
    std::string key = name;
    WindowInfo& wi = s.windows[key];
    // A second Begin of the same window in one frame appends to it, as Dear ImGui's own does:
    // no placing and no second tab bar.
    const bool again = wi.lastFrame == frame();
    wi.lastFrame = frame();
    if (again) {
        NodeId leaf = s.tree.nodeOf(key);
        const Node* n = s.tree.find(leaf);
        if (n && rootLaidOut(leaf) && n->selected != key) {
            s.began.push_back(false);
            return false;
        }
        bool open = ImGui::Begin(name, n ? nullptr : p_open, flags);
        s.began.push_back(true);
        return open;
    }

    NodeId leaf = s.tree.nodeOf(key);
    Node* n = s.tree.find(leaf);
    if (n && rootLaidOut(leaf)) {
        std::vector<std::string> tabs = visibleTabs(*n, key);
        // A tab just brought forward may be begun later in this frame (a panel shown again):
        // it keeps the front for that frame rather than losing it to one begun before it.
        auto focused = s.focusFrame.find(leaf);
        const bool justFocused = focused != s.focusFrame.end() && focused->second >= frame() - 1;
        if (!justFocused && std::find(tabs.begin(), tabs.end(), n->selected) == tabs.end()) {
            n->selected = key;
            s.forceSelect[leaf] = true;
        }
        if (n->selected != key) {
            s.began.push_back(false);
            return false;
        }
        ImGui::SetNextWindowPos(ImVec2(n->rect.x, n->rect.y));
        ImGui::SetNextWindowSize(ImVec2(n->rect.w, n->rect.h));
        // A tab brought to the front must not take the focus as a new window would: that would
        // drop the press on its tab (no tearing it off in the same gesture). The tab row is the
        // window's menu bar, which stays put while the contents scroll; it takes the tabs' font
        // and padding so that its height is theirs.
        flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_MenuBar;
        flags &= ~ImGuiWindowFlags_AlwaysAutoResize;
        if (s.tabFont) ImGui::PushFont(s.tabFont, s.tabFontSize);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, s.tabFramePadding);
        ImGui::PushStyleColor(ImGuiCol_MenuBarBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
        bool open = ImGui::Begin(name, nullptr, flags);
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        if (s.tabFont) ImGui::PopFont();
        s.began.push_back(true);
        s.dockedThisFrame.push_back(key);
        drawTabBar(*n, key);
        return open;
    }

    if (wi.pendingFloat) {
        ImGui::SetNextWindowPos(wi.floatPos);
        ImGui::SetNextWindowSize(wi.floatSize);
        ImGui::SetNextWindowFocus();
        wi.pendingFloat = false;
    }
    if (s.tabDrag == key && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        ImVec2 m = ImGui::GetMousePos();
        ImGui::SetNextWindowPos(ImVec2(m.x - s.grabOffset.x, m.y - s.grabOffset.y));
    }
    bool open = ImGui::Begin(name, p_open, flags);
    s.began.push_back(true);
    return open;
}

void End() {
    DockState& s = S();
    IM_ASSERT(!s.began.empty() && "dock::End without dock::Begin");
    if (s.began.empty()) return;
    bool began = s.began.back();
    s.began.pop_back();
    if (began) ImGui::End();
}

void DockBuilderRemoveNode(ImGuiID id) { S().tree.removeNode(id); }

ImGuiID DockBuilderAddNode(ImGuiID id) {
    if (id == 0) id = defaultDockSpaceId();
    S().tree.addDockSpace(id);
    return id;
}

void DockBuilderSetNodeSize(ImGuiID id, ImVec2 size) {
    if (Node* n = S().tree.find(id)) {
        n->rect.w = size.x;
        n->rect.h = size.y;
    }
}

ImGuiID DockBuilderSplitNode(ImGuiID id, ImGuiDir dir, float ratioAtDir, ImGuiID* outAtDir, ImGuiID* outOpposite) {
    NodeId a = 0, b = 0;
    S().tree.split(id, fromImGuiDir(dir), ratioAtDir, &a, &b);
    if (outAtDir) *outAtDir = a;
    if (outOpposite) *outOpposite = b;
    return a;
}

void DockBuilderDockWindow(const char* name, ImGuiID nodeId) {
    DockState& s = S();
    Node* n = s.tree.find(nodeId);
    if (!n || !n->isLeaf()) return;
    // The first window docked into a node stays in front, as with Dear ImGui's builder.
    std::string front = n->selected;
    s.tree.dockWindow(name, nodeId);
    if (!front.empty()) s.tree.find(nodeId)->selected = front;
    s.forceSelect[nodeId] = true;
}

void DockBuilderFinish(ImGuiID id) {
    (void)id;
    S().tree.repair();
}

bool IsWindowDocked(const char* name) {
    NodeId l = S().tree.nodeOf(name);
    return l && rootLaidOutLately(l);
}

bool IsWindowTabVisible(const char* name) {
    NodeId l = S().tree.nodeOf(name);
    if (!l || !rootLaidOutLately(l)) return true;
    const Node* n = S().tree.find(l);
    return n && n->selected == name;
}

ImGuiID GetWindowDockId(const char* name) { return S().tree.nodeOf(name); }

bool GetNodeRect(ImGuiID id, ImVec2* pos, ImVec2* size) {
    const Node* n = S().tree.find(id);
    if (!n) return false;
    if (pos) *pos = ImVec2(n->rect.x, n->rect.y);
    if (size) *size = ImVec2(n->rect.w, n->rect.h);
    return true;
}

ImGuiID GetRootNode(ImGuiID id) { return S().tree.rootOf(id); }

ImGuiID GetCentralNode(ImGuiID rootId) { return S().tree.centralOf(S().tree.rootOf(rootId)); }

bool IsTabHovered(const char* name) {
    noteTabEvents();
    return S().hoveredTab == name;
}

bool IsTabRightClicked(const char* name) {
    auto& rc = S().rightClicks;
    auto it = rc.find(name);
    if (it == rc.end()) return false;
    bool recent = it->second >= frame() - 1;
    rc.erase(it);
    return recent;
}

void FocusTab(const char* name) {
    DockState& s = S();
    NodeId l = s.tree.nodeOf(name);
    if (Node* n = s.tree.find(l)) {
        n->selected = name;
        s.forceSelect[l] = true;
        s.focusFrame[l] = frame();
    }
}

void UndockWindow(const char* name) {
    DockState& s = S();
    NodeId l = s.tree.nodeOf(name);
    const Node* n = s.tree.find(l);
    if (!n) return;
    WindowInfo& wi = s.windows[name];
    wi.pendingFloat = true;
    wi.floatPos = ImVec2(n->rect.x + 24.0f, n->rect.y + 24.0f);
    wi.floatSize = ImVec2(std::max(260.0f, n->rect.w * 0.8f), std::max(200.0f, n->rect.h * 0.8f));
    s.tree.undockWindow(name);
}

bool RenameWindow(const char* from, const char* to) { return S().tree.renameWindow(from, to); }

}  // namespace tolm::dock

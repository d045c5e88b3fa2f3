/*
 * Records what the interface shows in each frame and publishes it as a snapshot for the automation
 * server. While widgets are laid out, two Dear ImGui test hooks collect items and labels;
 * automationFrame then adds windows, popups, mouse, camera and status, publishes the result and
 * empties the item index. Everything is gathered in one shared FrameSide without a lock, so the
 * calls belong on the thread that runs Dear ImGui. automationStart needs a current context and
 * comes first; automationStop has to run while that context still exists.
 */
#include "shell/gui/automation_gui.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "dock/gui/dock.h"
#include "imgui_internal.h"
#include "shell/automation.h"
#include "shell/automation_server.h"
#include "shell/crash_notes.h"
#include "shell/gui/imgui_hooks/test_engine_hooks.h"

namespace tolm {

namespace {
struct FrameSide {
    ImGuiContext* ctx = nullptr;
    GLFWwindow* window = nullptr;
    AutomationSnapshot frame;
    // Maps an item's id to its position in frame.items, for the current frame only.
    std::unordered_map<uint32_t, size_t> itemIndex;
    float view[4] = {0, 0, 0, 0};
    bool viewSet = false;
    // Running totals that are not reset between frames, so a reader gets the movement or clicks
    // between two snapshots by subtraction.
    double wheelTotal = 0.0;
    double presses[3] = {0, 0, 0};
    float camera[6] = {0, 0, 0, 0, 0, 0};
    bool cameraSet = false;
    std::string statusText;  // kept here: the snapshot object is swapped out every frame
    std::unique_ptr<AutomationServer> server;
};

FrameSide& F() {
    static FrameSide f;
    return f;
}

uint8_t overlapsClip(const ImRect& bb, ImGuiWindow* w) {
    if (!w) return 0;
    const ImRect& c = w->ClipRect;
    // The comparisons are strict, so touching edges do not overlap: an item starting at y = 100
    // under a clip that ends at 100 gives 0.
    return (c.Max.y > bb.Min.y && bb.Max.y > c.Min.y && c.Max.x > bb.Min.x && bb.Max.x > c.Min.x) ? 1 : 0;
}

// First half of an item's record: place, window and state. Other contexts and items without an id
// are ignored. If an id appears twice in a frame both records stay, and the index points to the
// later one.
void onItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) {
    FrameSide& f = F();
    if (ctx != f.ctx || id == 0) return;
    ImGuiWindow* w = ctx->CurrentWindow;
    AutomationItem it;
    it.id = id;
    it.rect[0] = bb.Min.x;
    it.rect[1] = bb.Min.y;
    it.rect[2] = bb.Max.x;
    it.rect[3] = bb.Max.y;
    it.windowId = w ? w->ID : 0;
    it.status = data ? static_cast<uint32_t>(data->StatusFlags) : 0;
    it.disabled = data && (data->ItemFlags & ImGuiItemFlags_Disabled) ? 1 : 0;
    it.inClip = overlapsClip(bb, w);
    f.itemIndex[id] = f.frame.items.size();
    f.frame.items.push_back(it);
}

// Second half of the record: label and final status, joined to the first half by id.
void onItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    FrameSide& f = F();
    if (ctx != f.ctx || id == 0) return;
    auto found = f.itemIndex.find(id);
    // Info can arrive for an item that was not added in this frame; it gets a record of its own,
    // without a rectangle.
    if (found == f.itemIndex.end()) {
        AutomationItem it;
        it.id = id;
        it.windowId = ctx->CurrentWindow ? ctx->CurrentWindow->ID : 0;
        found = f.itemIndex.emplace(id, f.frame.items.size()).first;
        f.frame.items.push_back(it);
    }
    AutomationItem& it = f.frame.items[found->second];
    it.status = static_cast<uint32_t>(flags);
    it.hasInfo = 1;
    // All labels share one string and the item keeps offset and length, as nothing separates them.
    // In an empty string "Open" gets 0 and 4, then "Save" gets 4 and 4.
    if (label && *label) {
        it.labelOffset = static_cast<int32_t>(f.frame.labels.size());
        it.labelLength = static_cast<int32_t>(std::strlen(label));
        f.frame.labels += label;
    }
}

// Stores the four numbers as given. Some callers pass two corners and others a position and a
// size, so the meaning depends on the field being filled.
void copyRect(float out[4], float a, float b, float c, float d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}
}  // namespace

void automationStart(GLFWwindow* window) {
    FrameSide& f = F();
    f.ctx = ImGui::GetCurrentContext();
    f.window = window;
    f.frame.items.reserve(2048);
    f.frame.labels.reserve(32768);
    setTestEngineHooks(onItemAdd, onItemInfo);
    if (f.ctx) f.ctx->TestEngineHookItems = true;
    f.server = std::make_unique<AutomationServer>();
    std::string err;
    // Automation is optional: a server that cannot start is reported and dropped, and the program
    // carries on.
    if (!f.server->start(&err)) {
        std::fprintf(stderr, "automation: %s -- running without it\n", err.c_str());
        crashNote("automation not started: %s", err.c_str());
        f.server.reset();
    }
}

// Stops the server before the hooks and the context are let go. With ctx null, the item hooks and
// automationFrame do nothing.
void automationStop() {
    FrameSide& f = F();
    if (f.server) f.server->stop();
    f.server.reset();
    setTestEngineHooks(nullptr, nullptr);
    if (f.ctx) f.ctx->TestEngineHookItems = false;
    f.ctx = nullptr;
    f.window = nullptr;
}

void automationSetCentralRect(float minX, float minY, float maxX, float maxY) {
    FrameSide& f = F();
    copyRect(f.view, minX, minY, maxX, maxY);
    // Holds for one snapshot, as automationFrame clears it; the caller has to report the rectangle
    // again in each frame.
    f.viewSet = true;
}

void automationSetStatusText(const std::string& text) { F().statusText = text; }

void automationSetCamera(const float target[3], float distance, float yaw, float pitch) {
    FrameSide& f = F();
    // Layout: target x, y, z and distance in 0 to 3, then yaw and pitch. Unlike the view
    // rectangle, the camera stays set until the next call.
    copyRect(f.camera, target[0], target[1], target[2], distance);
    f.camera[4] = yaw;
    f.camera[5] = pitch;
    f.cameraSet = true;
}

// An item for something the program draws rather than lays out, through the same hooks the
// widgets use.
static void reportDrawnItem(FrameSide& f, ImGuiID id, const std::string& label, const ImRect& bb) {
    // The item is booked to the window being drawn at that moment, whose clip rectangle also
    // decides inClip, so call this while that window is current.
    onItemAdd(f.ctx, id, bb, nullptr);
    onItemInfo(f.ctx, id, label.c_str(), 0);
}

void automationReportDrawnText(const char* layer, uint32_t index, const char* text, ImVec2 min, ImVec2 max) {
    FrameSide& f = F();
    if (!f.ctx || !text || !automationActive()) return;
    // The layer's hash seeds the hash of the index, so text number 3 of two layers gets two
    // different ids.
    ImGuiID id = ImHashData(&index, sizeof index, ImHashStr(layer));
    // Id 0 means no item to the hooks, which would skip it.
    if (id == 0) id = 1;
    reportDrawnItem(f, id, std::string(text) + "##" + layer, ImRect(min, max));
}

void automationViewMark(const std::string& label, float x, float y, float halfSize) {
    FrameSide& f = F();
    if (!f.ctx || label.empty() || !std::isfinite(x) || !std::isfinite(y)) return;
    const ImGuiID id = ImHashStr(label.c_str(), label.size());
    // The label alone makes the id, so the first mark with a given label in a frame is kept and
    // later ones are dropped.
    if (id == 0 || f.itemIndex.count(id)) return;
    reportDrawnItem(f, id, label, ImRect(x - halfSize, y - halfSize, x + halfSize, y + halfSize));
}

// Meant to run once per frame, after the widgets: a second call in the same frame would add the
// same wheel and press events to the totals again.
void automationFrame() {
    FrameSide& f = F();
    if (!f.ctx) return;
    ImGuiContext& g = *f.ctx;
    AutomationSnapshot& s = f.frame;
    s.frame = g.FrameCount;
    s.time = g.Time;
    s.fps = g.IO.Framerate;
    s.viewports = false;  // panels never leave the main window in this build
    s.offset[0] = s.offset[1] = 0.0f;
    if (f.window) {
        int x = 0, y = 0;
        glfwGetWindowPos(f.window, &x, &y);
        s.offset[0] = static_cast<float>(x);
        s.offset[1] = static_cast<float>(y);
    }
    s.mouse[0] = g.IO.MousePos.x;
    s.mouse[1] = g.IO.MousePos.y;
    s.mouseButtons = 0;
    // One bit per button: buttons 0 and 2 held together give 1 + 4 = 5.
    for (int b = 0; b < 3; ++b)
        if (g.IO.MouseDown[b]) s.mouseButtons |= 1u << b;
    // From the events Dear ImGui took in this frame: the program may use up io.MouseWheel.
    for (const ImGuiInputEvent& e : g.InputEventsTrail) {
        if (e.Type == ImGuiInputEventType_MouseWheel) f.wheelTotal += e.MouseWheel.WheelY;
        // Counts each press as it arrives, so a click is still seen when the button is up again by
        // the next snapshot.
        if (e.Type == ImGuiInputEventType_MouseButton && e.MouseButton.Down && e.MouseButton.Button >= 0 &&
            e.MouseButton.Button < 3)
            f.presses[e.MouseButton.Button] += 1.0;
    }
    s.wheel = f.wheelTotal;
    std::copy(f.presses, f.presses + 3, s.presses);
    std::copy(f.camera, f.camera + 6, s.camera);
    s.cameraPresent = f.cameraSet;
    s.statusText = f.statusText;
    s.wantTextInput = g.IO.WantTextInput;
    s.navWindow = g.NavWindow ? g.NavWindow->Name : "";
    s.hoveredWindow = g.HoveredWindow ? g.HoveredWindow->Name : "";

    s.windows.clear();
    s.windowIndex.clear();
    s.windows.reserve(static_cast<size_t>(g.Windows.Size));
    for (ImGuiWindow* w : g.Windows) {
        // Dear ImGui keeps windows that are no longer drawn. Those used in this frame or the last
        // are listed; one used only in the last is listed as not visible.
        if (!w->Active && !w->WasActive) continue;
        AutomationWindow r;
        r.id = w->ID;
        r.name = w->Name;
        r.root = w->RootWindow ? w->RootWindow->Name : w->Name;
        // Position and size here, whereas clip below holds two corners.
        copyRect(r.rect, w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
        copyRect(r.scroll, w->Scroll.x, w->Scroll.y, w->ScrollMax.x, w->ScrollMax.y);
        copyRect(r.clip, w->InnerClipRect.Min.x, w->InnerClipRect.Min.y, w->InnerClipRect.Max.x,
                 w->InnerClipRect.Max.y);
        r.visible = w->Active && !w->Hidden;
        r.docked = dock::IsWindowDocked(w->Name);
        r.tabVisible = dock::IsWindowTabVisible(w->Name);
        r.collapsed = w->Collapsed;
        r.focused = g.NavWindow == w;
        r.child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
        r.popup = (w->Flags & ImGuiWindowFlags_Popup) != 0;
        r.modal = (w->Flags & ImGuiWindowFlags_Modal) != 0;
        r.parentId = w->ParentWindow ? w->ParentWindow->ID : 0;
        s.windowIndex[r.id] = s.windows.size();
        s.windows.push_back(std::move(r));
    }

    s.modalPresent = false;
    // Searched from the top of the stack, so the uppermost modal wins even with an ordinary popup
    // open above it. Without one, modalName may be old and modalPresent is what counts.
    for (int i = g.OpenPopupStack.Size - 1; i >= 0; --i) {
        ImGuiWindow* w = g.OpenPopupStack[i].Window;
        // A popup that was opened but not yet drawn has no window.
        if (w && (w->Flags & ImGuiWindowFlags_Modal)) {
            s.modalName = w->Name;
            copyRect(s.modalRect, w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
            s.modalPresent = true;
            break;
        }
    }

    std::copy(f.view, f.view + 4, s.viewRect);
    s.viewPresent = f.viewSet;
    f.viewSet = false;

    s.centralPresent = false;
    // An id of 0 means no dock space has been reported, and centralPresent stays false.
    if (uint32_t dockId = automationState().dockId.load()) {
        ImVec2 pos, size;
        if (dock::GetNodeRect(dock::GetCentralNode(dockId), &pos, &size)) {
            copyRect(s.centralRect, pos.x, pos.y, size.x, size.y);
            s.centralPresent = true;
        }
    }

    automationPublish(s);
    // The positions refer to the item list just published, so they must not survive into the next
    // frame.
    f.itemIndex.clear();
    // Set again each time, so that item reporting stays on for the next frame.
    g.TestEngineHookItems = true;
}

}  // namespace tolm

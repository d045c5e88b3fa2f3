// The UI automation model: the snapshot of one GUI frame (items and windows as Dear ImGui
// reported them), the values the App publishes between frames, and the replies to the
// automation commands. No Dear ImGui here: the GUI side fills the frame snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolm {

struct AutomationItem {
    uint32_t id = 0;
    float rect[4] = {0, 0, 0, 0};  // min x, min y, max x, max y
    uint32_t windowId = 0;
    uint32_t status = 0;
    uint8_t disabled = 0;
    uint8_t hasInfo = 0;
    uint8_t inClip = 0;
    int32_t labelOffset = -1;
    int32_t labelLength = 0;
};

struct AutomationWindow {
    uint32_t id = 0;
    std::string name;
    std::string root;
    float rect[4] = {0, 0, 0, 0};    // x, y, w, h
    float scroll[4] = {0, 0, 0, 0};  // x, y, max x, max y
    float clip[4] = {0, 0, 0, 0};    // min x, min y, max x, max y
    uint8_t visible = 0, tabVisible = 1, docked = 0, collapsed = 0, focused = 0, child = 0, popup = 0, modal = 0;
    uint32_t parentId = 0;
};

// A status message with its serial number and the first published frame that lists it.
struct AutomationStatusNote {
    uint64_t serial = 0;
    int32_t frame = 0;
    std::string text;
};

struct AutomationSnapshot {
    int32_t frame = 0;
    double time = 0.0;
    float fps = 0.0f;
    bool viewports = false;
    float offset[2] = {0, 0};
    float mouse[2] = {0, 0};
    // Buttons held this frame (bit 0 left, 1 right, 2 middle) and the wheel turned so far: a
    // test sees that its click or scroll reached the program before it looks at the effect.
    uint32_t mouseButtons = 0;
    double wheel = 0.0;
    // Presses taken so far (left, right, middle): a double click's second press is no longer
    // held when a test looks, so it counts them.
    double presses[3] = {0, 0, 0};
    std::string statusText;
    // The last status messages, oldest first: a test finds a message that a later one replaced
    // before it looked.
    std::vector<AutomationStatusNote> statusRecent;
    bool wantTextInput = false;
    std::string navWindow, hoveredWindow;
    std::string modalName;
    float modalRect[4] = {0, 0, 0, 0};
    bool modalPresent = false;
    float centralRect[4] = {0, 0, 0, 0};
    bool centralPresent = false;
    float viewRect[4] = {0, 0, 0, 0};
    bool viewPresent = false;
    // The main 3D view's orbit camera: target (view space), distance, yaw and pitch.
    float camera[6] = {0, 0, 0, 0, 0, 0};
    bool cameraPresent = false;
    std::vector<AutomationItem> items;
    std::string labels;
    std::vector<AutomationWindow> windows;
    std::unordered_map<uint32_t, size_t> windowIndex;

    void clear();
    std::string label(const AutomationItem& it) const;
};

// Item status bits of Dear ImGui's test-engine hooks.
constexpr uint32_t kStatusOpenable = 1u << 20, kStatusOpened = 1u << 21, kStatusCheckable = 1u << 22,
                   kStatusChecked = 1u << 23, kStatusInputable = 1u << 24;

// The published side, shared by the GUI thread and the server thread.
struct AutomationState {
    std::mutex snapshotMutex;
    AutomationSnapshot published;  // guarded by snapshotMutex
    // Last label seen per item id, guarded by snapshotMutex; bounded (oldest ids are dropped
    // once it holds kLabelMemoryCap entries).
    std::unordered_map<uint32_t, std::string> labelMemory;
    std::vector<uint32_t> labelMemoryOrder;
    std::atomic<bool> busy{false};
    std::atomic<int32_t> cloudState{0};
    std::atomic<uint64_t> pointCount{0};
    std::atomic<int32_t> openClouds{0};
    std::atomic<uint32_t> dockId{0};
    std::atomic<bool> clientConnected{false};
    std::atomic<bool> stopRequested{false};
    // The last status messages, guarded by statusMutex; a frame of -1 until a frame is published.
    std::mutex statusMutex;
    uint64_t statusSerial = 0;
    std::deque<AutomationStatusNote> statusRecent;
};
constexpr size_t kStatusNotes = 32;
constexpr size_t kLabelMemoryCap = 65536;

AutomationState& automationState();

// Publishes a frame: remembers its labels and swaps it with the published snapshot (the
// frame side gets the previous buffers back, cleared).
void automationPublish(AutomationSnapshot& frame);

// A new status message (any thread; the status line's setter calls it whenever the text changes).
void automationNoteStatus(const std::string& text);
// The newest message, when its text is `from`, becomes `to` (listed once, as it was); else `to`
// is noted as a new message.
void automationReviseStatus(const std::string& from, const std::string& to);
void automationSetBusy(bool busy);
void automationSetCloudState(int32_t state, uint64_t points, int32_t openClouds);
void automationSetDockId(uint32_t id);
bool automationActive();

// The reply to one request.
std::string automationDispatch(const std::string& request);

}  // namespace tolm

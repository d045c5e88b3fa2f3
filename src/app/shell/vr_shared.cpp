/*
 * Gives the shared state its start values, ends the VR session thread and changes the status,
 * layer, mirror and point-flag blocks under their mutexes. Ending a session takes two signals:
 * stopRequested asks the thread to finish, and ended tells the desktop that it can be joined
 * without a long wait. Status changes go through setStatus or extendStatus, which inform the
 * automation while they still hold the status mutex, so its list keeps the order of the messages.
 */
#include "shell/vr_shared.h"
#include "shell/gradient_edit.h"
#include "shell/automation.h"

#include <algorithm>

namespace tolm {

// An action's number is its position here, and the two tables below use those numbers; inserting a
// name in the middle would shift the meaning of the later ones.
const char* const kControllerActionNames[21] = {
    "-  none  -",     "Place point",       "Undo",         "Clear all",       "Open menu",
    "Next tool",      "Next colour",       "Reset view",   "Cycle snap",      "(unused)",
    "Toggle Cont. Drawing", "Cancel drawing", "Redo",       "Toggle ortho",    "Toggle work plane",
    "Select line",    "Close polygon",     "Cycle layer",  "Select connected", "Clear selection",
    "Recenter",
};

// Right controller (index 6..11): Trigger, Grip, Thumbstick, Menu, A, B.
const int32_t kDefaultButtonTap[12] = {0, 0, 0, 0, 0, 0, 1, 4, 15, 0, 11, 10};
// Index 7 is the right Grip (1 * 6 + 1): a tap runs action 4, "Open menu", and a hold runs action
// 20, "Recenter".
const int32_t kDefaultButtonHold[12] = {0, 0, 0, 0, 0, 0, 0, 20, 18, 0, 0, 0};

namespace {
std::vector<ColourScale> defaultScales() {
    ColourScale s;
    s.name = "Custom";
    s.stops = {{0.0f, 0.05f, 0.05f, 0.35f},
               {0.35f, 0.10f, 0.75f, 0.90f},
               {0.70f, 0.95f, 0.85f, 0.15f},
               {1.0f, 0.85f, 0.10f, 0.10f}};
    return {s};
}

Layer defaultLayer() {
    Layer l;
    setFixedText(l.name, "0");
    return l;  // colour 255, 234, 0, 255, visible, unlocked, expanded
}
}  // namespace

VrShared::VrShared() {
    scales.scales = defaultScales();
    scales.sky = defaultSkyStops();
    layers.items.push_back(defaultLayer());
    resetControllerButtons();
}

// The join must come first: the thread may still be using the members, and destroying a joinable
// std::thread ends the program. The cloud is released once no session thread can be reading it.
VrShared::~VrShared() {
    stopSession();
    sessionCloud.reset();
}

// Only raises the flag and returns; the thread may run on for a while, and joinIfEnded collects it
// later.
void VrShared::requestStop() {
    stopRequested.exchange(true);
}

void VrShared::joinIfEnded() {
    if (vrThread.joinable() && ended.load()) vrThread.join();
}

// Blocks until the thread has returned. The session thread must not call it on itself, and the
// caller must not hold a mutex that thread may need to finish, or neither would get on.
void VrShared::stopSession() {
    stopRequested.exchange(true);
    if (vrThread.joinable()) vrThread.join();
}

void VrShared::dropMirrorFrame() {
    std::lock_guard<std::mutex> g(mirror.mutex);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(mirror.rgba);
    mirror.width = mirror.height = 0;
}

// The automation is called with the status mutex held, so it must not call back into the status
// functions: std::mutex is not recursive.
void VrShared::setStatus(const std::string& text) {
    std::lock_guard<std::mutex> g(status.mutex);
    // Noted in order under the lock: a message replaced before the next frame is still listed
    // for the automation. A line set again unchanged is no new message.
    if (text != status.text) automationNoteStatus(text);
    status.text = text;
}

// Comparing and writing under one lock keeps another thread's message from slipping in between. If
// the line still shows "Done", that entry is revised; if it has changed to "Saved" meanwhile, text
// is noted as a new message.
void VrShared::extendStatus(const std::string& shown, const std::string& text) {
    std::lock_guard<std::mutex> g(status.mutex);
    if (status.text == shown)
        automationReviseStatus(shown, text);
    else if (text != status.text)
        automationNoteStatus(text);
    status.text = text;
}

std::string VrShared::statusText() const {
    std::lock_guard<std::mutex> g(status.mutex);
    return status.text;
}

void VrShared::setSessionStatus(const std::string& text) {
    {
        // The inner scope releases the mutex before setStatus locks it again; holding it across
        // the call would deadlock.
        std::lock_guard<std::mutex> g(status.mutex);
        status.session = text;
    }
    setStatus(text);
}

std::string VrShared::sessionStatusText() const {
    std::lock_guard<std::mutex> g(status.mutex);
    return status.session;
}

std::vector<LayerView> VrShared::copyLayers() const {
    std::lock_guard<RankedMutex> g(layers.mutex);
    std::vector<LayerView> out;
    out.reserve(layers.items.size());
    for (const Layer& l : layers.items) {
        LayerView v;
        v.name = fixedText(l.name);
        v.r = l.rgba[0];
        v.g = l.rgba[1];
        v.b = l.rgba[2];
        v.visible = l.visible != 0;
        out.push_back(std::move(v));
    }
    return out;
}

void VrShared::clearPointFlags() {
    {
        std::lock_guard<RankedMutex> g(pointFlags.mutex);
        std::fill(pointFlags.items.begin(), pointFlags.items.end(), uint8_t{0});
        selectedPointCount.store(0);  // under the mutex, so count and flags never disagree
    }
    // Raised after the flags are cleared, so a reader that sees the new number also finds the new
    // flags. Raised earlier, a reader could copy the old flags, remember the new number and not
    // look again.
    pointFlags.revision.fetch_add(1);
}

// Each setting is stored on its own, so another thread reading meanwhile can see a mix of old and
// start values.
void VrShared::resetSettings() {
    visitSettings([](const char*, auto& value, auto start) { value.store(start); });
}

void VrShared::resetControllerButtons() {
    for (int i = 0; i < 12; ++i) {
        buttonTapAction[i].store(kDefaultButtonTap[i]);
        buttonHoldAction[i].store(kDefaultButtonHold[i]);
    }
}

}  // namespace tolm

// The frame keys' own state (app_keys.cpp): the ten-key sequence as it goes, and the splash it
// shows with the frame that showed it. The hooks are what the keys ask of the rest of the App:
// the panel flags, the layouts, the project's save and delete requests, the section slab and the
// cloud tools; the App installs them once. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "shell/frame_key_logic.h"

namespace tolm {

struct FrameKeysState {
    KeySequence sequence;
    bool splashActive = false;
    uint64_t splashShownFrame = 0;

    // The flag of the panel a keypad key toggles.
    std::function<bool*(PanelKey)> panelFlag;
    // Ctrl+S asks the project to save (as: Ctrl+Shift+S); the delete question about the selected
    // surfaces or faces.
    std::function<void(bool)> requestSave;
    std::function<void()> requestSurfaceDelete;
    std::function<void()> requestFaceDelete;
    // Ctrl+Up / Down move the section slab one step (+1 up, -1 down).
    std::function<void(int)> slabStep;
    // The saved layouts: how many, and one applied.
    std::function<int()> layoutCount;
    std::function<void(int)> applyLayout;
    // The frame loop's count of frames.
    std::function<uint64_t()> frameNumber;
    // A cloud tool holds the mouse (a gesture or a gizmo handle); the cloud gizmo put away.
    std::function<bool()> cloudToolHeld;
    std::function<void()> disarmCloudGizmo;
};

// The frame's keys, once a frame (none while a text field has the keyboard); Delete alone (the
// tests press it between frames).
struct AppServices;
void frameKeys(FrameKeysState& st, AppServices& sv);
void deleteKey(FrameKeysState& st, AppServices& sv, bool shift);

}  // namespace tolm

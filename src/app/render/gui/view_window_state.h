// The Spectator 3D windows' own state beside the view's (SpectatorView): the GLFW window that
// hosts the main window, where the first-person look last read the cursor, the empty view's
// cloud file dialog, a drawing to be framed again and what the context menu was opened on. The hooks at the end are what the windows'
// steps ask of the other roles' tools at their places in the window frame's order (the control
// points, the cloud tools, the status strip, a drawing shown alone); the App
// installs them once. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "exchange/gui/file_dialog_window.h"
#include "render/cloud_style.h"

struct GLFWwindow;

namespace tolm {

struct ViewWindowFrame;

// What lay under the right click that opened the view's context menu. The clouds are kept by
// id and found again each frame, so a cloud closed meanwhile never hands its items to another.
struct ViewContextAnchor {
    float click[2] = {0, 0};
    uint64_t pivotCloud = 0;
    uint64_t connection[2] = {0, 0};
    bool cloudPointHit = false;
    float cloudPoint[3] = {0, 0, 0};
    int32_t surface = -1, surfacePoint = -1;
};

struct ViewWindowState {
    GLFWwindow* mainViewHostWindow = nullptr;
    double firstPersonCursor[2] = {0.0, 0.0};
    // The point-cloud file dialog of the empty view's "Open a cloud...".
    FileDialogWindow cloudFileDialog;
    // A drawing open with no cloud (the placeholder stands on it): a project or an import asks
    // for it to be framed again.
    bool frameDrawingPending = false;
    ViewContextAnchor contextAnchor;
    // The active cloud's style as the view draws it (the cloud list's row takes it back when
    // another cloud becomes active).
    CloudStyle viewCloudStyle;
    // Drags and wheel turns pause the main view's auto orbit until then (Dear ImGui time).
    double turntableHeldUntil = 0.0;

    // The modal steps before the tools' gestures, each true when it took the frame's input: the
    // control points' armed pick, a click on their markers, the cloud tools; with none engaged,
    // the cloud tools' default state.
    std::function<bool(ViewWindowFrame&)> controlPointPickStep;
    std::function<bool(ViewWindowFrame&)> controlPointMarkerClick;
    std::function<bool(ViewWindowFrame&)> cloudToolModalStep;
    std::function<void(ViewWindowFrame&)> cloudToolDefaultState;
    // The overlay pass's cloud tools' marks and the control points' crosses.
    std::function<void(ViewWindowFrame&)> drawCloudToolOverlays;
    std::function<void(ViewWindowFrame&)> drawControlPointMarkers;
    // The status strip over the image (x, y, w, h on the screen).
    std::function<void(float, float, float, float)> drawStatusOverlay;
    // The view shows a drawing with no cloud (the placeholder made for it); the current cloud
    // is that placeholder.
    std::function<bool()> showsDrawingOnly;
    std::function<bool()> drawingOnlyIsCurrent;
    // The cloud drag: the active cloud moved with the clouds that follow it (live: the preview),
    // and its move put on the undo stack.
    std::function<void(int, bool)> moveDraggedCloud;
    std::function<void(int, const glm::dmat4&, const char*)> pushCloudMoveUndo;
    // The hover pick the auto plane shares with set pivot: the active cloud's point under the
    // mouse, picked again only when the mouse moved.
    std::function<bool(const ViewWindowFrame&, glm::dvec3*)> hoverPick;
};

}  // namespace tolm

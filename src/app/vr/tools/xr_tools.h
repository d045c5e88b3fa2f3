// The tool steps of a VR frame and the frame's logic in order, from the input the runtime
// reported to the geometry the scene pass draws.
#pragma once

#include <functional>

#include "vr/input/xr_logic_state.h"

namespace tolm {

struct XrOverlayState;

// The "normal up" rule of planes made in VR.
glm::vec3 turnNormalUp(glm::vec3 n);

// What the session starts from: the cloud, its frame and scales, the desktop's work plane, the
// request counters as they stand.
void xrStartLogic(XrSessionLogic& st, VrShared& shared, const LoadedOctree& cloud, const glm::mat4& cloudModel,
                  float diagonal, float initialSize);

void xrStartRequests(XrSessionLogic& st, VrShared& shared);
void xrServeEarlyRequests(XrSessionLogic& st, VrShared& shared);
void xrServeInboxes(XrSessionLogic& st, VrShared& shared);
void xrSelectionFromDesktop(XrSessionLogic& st, VrShared& shared);
void xrSelectionToDesktop(XrSessionLogic& st, VrShared& shared);

// One frame's logic after the actions and views were read: false when the frame renders
// nothing (no valid view). upload runs where the GPU copy of the cloud is brought up to date.
// overlay, when given, runs the radial menus, the panels' pointers and fills the panels' lists.
bool xrLogicFrame(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in,
                  const std::function<void()>& upload = {}, XrOverlayState* overlay = nullptr);

}  // namespace tolm

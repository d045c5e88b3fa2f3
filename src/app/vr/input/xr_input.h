// The input and navigation steps of a VR frame, each a free function on the session's logic
// state, called by the frame loop in the order the frame needs them.
#pragma once

#include <utility>
#include <vector>

#include "vr/input/xr_logic_state.h"

namespace tolm {

// Actions: sticks through the dead zone, pressed buttons; counts the frame.
void xrReadActions(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in);
// Tracking dropouts and the head pose; false when nothing may render this frame.
bool xrTrackViews(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in);
// Smoothing of one hand's pose over its last samples (history emptied when smoothing is off).
void xrSmoothHand(XrHandHistory& history, bool smooth, int samples, glm::vec3& position, glm::quat& orientation);
// World matrix, hand matrices, the tracking published for the desktop, cursors.
void xrHandPoses(XrSessionLogic& st, VrShared& shared, const XrFrameInput& in);

// Navigation, in frame order.
void xrNavFrameStart(XrSessionLogic& st, VrShared& shared);
void xrLocomotion(XrSessionLogic& st, VrShared& shared);
void xrRecenterAndScale(XrSessionLogic& st, VrShared& shared);
void xrStickClicks(XrSessionLogic& st, VrShared& shared);
void xrNavigationRequests(XrSessionLogic& st, VrShared& shared);
void xrPublishNavigation(XrSessionLogic& st, VrShared& shared);
// Writes the frame's scale and point size back when the frame changed them, unless the
// desktop changed the shared value since the frame read it.
void xrWriteBackScale(XrSessionLogic& st, VrShared& shared);
// A navigation matrix and scale from outside (project, bookmark) are usable.
bool xrNavigationUsable(const glm::mat4& m, float scale);

// The action set's actions (name, OpenXR action type number) and the suggested bindings of a
// profile (action name, binding path), in order.
struct XrActionSpec {
    const char* name;
    int type;
};
extern const XrActionSpec kXrActions[9];
std::vector<std::pair<const char*, const char*>> xrSuggestedBindings(bool hpProfile);

}  // namespace tolm

// The session's one action set through the runtime: its creation with the suggested bindings,
// the hand spaces, reading the actions and locating the hands each frame, and the pulses.
#include <cstdio>
#include <cstring>

#include "vr/input/xr_input.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

namespace {
// Connects the session state to the OpenXR action system. Setup creates the action set, resolves
// the hand paths, creates the actions, suggests bindings, attaches the set and makes a pose space
// for each hand, in that order because later steps use the handles of earlier ones. Per frame, the
// sync fills the sticks and buttons of st.input, and the located hand poses go into the same
// struct for the navigation logic to read. Pulses run the other way: they queue up in
// pendingPulses and are sent and cleared together.
XrAction* xraField(XrSessionState& st, int i) {
    // The order must match kXrActions: index i joins a name and type there to a handle here, so
    // reordering one list alone would create and bind the wrong actions.
    XrAction* fields[9] = {&st.stickAction,      &st.handPoseAction, &st.triggerAction,
                           &st.gripAction,       &st.stickClickAction, &st.menuAction,
                           &st.faceAAction,      &st.faceBAction,    &st.hapticAction};
    return fields[i];
}

XrResult xraCreateAction(XrSessionState& st, XrActionType type, const char* name, XrAction* out) {
    XrActionCreateInfo ci{};
    ci.type = XR_TYPE_ACTION_CREATE_INFO;
    std::snprintf(ci.actionName, sizeof ci.actionName, "%s", name);
    std::snprintf(ci.localizedActionName, sizeof ci.localizedActionName, "%s", name);
    ci.actionType = type;
    // Declaring both hand paths lets one action be queried, located or vibrated per hand;
    // handPaths must be resolved before this runs.
    ci.countSubactionPaths = 2;
    ci.subactionPaths = st.handPaths;
    return vxr::xrCreateAction(st.actionSet, &ci, out);
}

void xraSuggest(XrSessionState& st, const char* profile, bool hp) {
    std::vector<XrActionSuggestedBinding> list;
    for (const auto& b : xrSuggestedBindings(hp)) {
        XrActionSuggestedBinding s{};
        for (int i = 0; i < 9; ++i)
            if (!std::strcmp(kXrActions[i].name, b.first)) s.action = *xraField(st, i);
        vxr::xrStringToPath(st.instance, b.second, &s.binding);
        list.push_back(s);
    }
    XrInteractionProfileSuggestedBinding sb{};
    sb.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
    vxr::xrStringToPath(st.instance, profile, &sb.interactionProfile);
    sb.countSuggestedBindings = uint32_t(list.size());
    sb.suggestedBindings = list.data();
    const XrResult r = vxr::xrSuggestInteractionProfileBindings(st.instance, &sb);
    // A refused profile is only reported, so setup goes on with whatever the other profile
    // provides.
    if (XR_FAILED(r))
        std::printf("suggest bindings %s -> FAILED %d\n", profile, int(r));
    else
        std::printf("suggest bindings %s -> ok\n", profile);
}

// Folds activity and value into one answer: an unbound or inactive action reads as not pressed,
// and so does the zeroed state if the call leaves it untouched.
bool xraPressed(XrSessionState& st, XrAction action, bool isFloat, int hand) {
    XrActionStateGetInfo gi{};
    gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
    gi.action = action;
    gi.subactionPath = st.handPaths[hand];
    if (isFloat) {
        XrActionStateFloat f{};
        f.type = XR_TYPE_ACTION_STATE_FLOAT;
        vxr::xrGetActionStateFloat(st.session, &gi, &f);
        // A trigger at 0.5 counts as up and one at 0.7 as down. A grip bound to a click path
        // arrives as 0 or 1 and passes the same test.
        return f.isActive && f.currentState > 0.6f;
    }
    XrActionStateBoolean b{};
    b.type = XR_TYPE_ACTION_STATE_BOOLEAN;
    vxr::xrGetActionStateBoolean(st.session, &gi, &b);
    return b.isActive && b.currentState;
}
}  // namespace

bool xrSetupActions(XrSessionState& st, std::string& error) {
    XrActionSetCreateInfo si{};
    si.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    std::snprintf(si.actionSetName, sizeof si.actionSetName, "%s", "nav");
    std::snprintf(si.localizedActionSetName, sizeof si.localizedActionSetName, "%s", "Navigation");
    si.priority = 0;
    XrResult r = vxr::xrCreateActionSet(st.instance, &si, &st.actionSet);
    if (XR_FAILED(r)) {
        st.actionSet = XR_NULL_HANDLE;
        error = xrResultText("xrCreateActionSet", r);
        return false;
    }
    // Resolved before the loop below, since every action is created with these two paths.
    vxr::xrStringToPath(st.instance, "/user/hand/left", &st.handPaths[0]);
    vxr::xrStringToPath(st.instance, "/user/hand/right", &st.handPaths[1]);
    for (int i = 0; i < 9; ++i) {
        if (XR_FAILED(xraCreateAction(st, XrActionType(kXrActions[i].type), kXrActions[i].name, xraField(st, i)))) {
            error = "xrCreateAction failed";
            return false;
        }
    }
    // Suggestions have to come before the attach call; OpenXR refuses them once action sets are
    // attached to the session.
    xraSuggest(st, "/interaction_profiles/microsoft/motion_controller", false);
    if (st.hasHpControllerExt) xraSuggest(st, "/interaction_profiles/hp/mixed_reality_controller", true);
    XrSessionActionSetsAttachInfo ai{};
    ai.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
    ai.countActionSets = 1;
    ai.actionSets = &st.actionSet;
    r = vxr::xrAttachSessionActionSets(st.session, &ai);
    if (XR_FAILED(r)) {
        error = xrResultText("xrAttachSessionActionSets", r);
        return false;
    }
    for (int h = 0; h < 2; ++h) {
        XrActionSpaceCreateInfo ci{};
        ci.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
        ci.action = st.handPoseAction;
        ci.subactionPath = st.handPaths[h];
        // Identity rotation: the zeroed quaternion would not be a valid pose.
        ci.poseInActionSpace.orientation.w = 1.0f;
        // A hand without a space does not fail the setup; the null handle makes xrLocateHands skip
        // it.
        if (XR_FAILED(vxr::xrCreateActionSpace(st.session, &ci, &st.handSpaces[h]))) st.handSpaces[h] = XR_NULL_HANDLE;
    }
    return true;
}

void xrReadInput(XrSessionState& st) {
    XrActiveActionSet active{st.actionSet, XR_NULL_PATH};
    XrActionsSyncInfo si{};
    si.type = XR_TYPE_ACTIONS_SYNC_INFO;
    si.countActiveActionSets = 1;
    si.activeActionSets = &active;
    // The state getters report the values of the latest sync, so this must precede every read
    // below.
    vxr::xrSyncActions(st.session, &si);
    XrFrameInput& in = st.input;
    for (int h = 0; h < 2; ++h) {
        XrActionStateGetInfo gi{};
        gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
        gi.action = st.stickAction;
        gi.subactionPath = st.handPaths[h];
        XrActionStateVector2f v{};
        v.type = XR_TYPE_ACTION_STATE_VECTOR2F;
        vxr::xrGetActionStateVector2f(st.session, &gi, &v);
        in.stickActive[h] = v.isActive;
        in.stickRaw[h] = glm::vec2(v.currentState.x, v.currentState.y);
        const XrAction buttons[6] = {st.triggerAction, st.gripAction, st.stickClickAction,
                                     st.menuAction,    st.faceAAction, st.faceBAction};
        for (int b = 0; b < 6; ++b) {
            // The first two entries of buttons, trigger and grip, are the float actions; the order
            // of the array follows XrButton.
            const bool isFloat = b < 2;
            const bool down = xraPressed(st, buttons[b], isFloat, h);
            // Activity is already part of down, so the slot is marked active throughout. The value
            // is 1 or 0, which clears or misses both thresholds in xrReadActions.
            in.buttonActive[h * 6 + b] = true;
            // Slot numbering is hand x 6 + button: the right grip is 1 * 6 + 1 = 7.
            in.buttonValue[h * 6 + b] = down ? 1.0f : 0.0f;
        }
    }
}

void xrLocateHands(XrSessionState& st) {
    for (int h = 0; h < 2; ++h) {
        // Reset first, so that every early continue leaves the hand unlocated instead of keeping
        // the last frame's flag.
        st.input.handLocated[h] = false;
        if (!st.handSpaces[h]) continue;
        XrSpaceLocation loc{};
        loc.type = XR_TYPE_SPACE_LOCATION;
        const XrResult r = vxr::xrLocateSpace(st.handSpaces[h], st.localSpace, st.frameState.predictedDisplayTime, &loc);
        // Only validity is demanded, not the tracked bits, so a pose the runtime merely estimates
        // still counts as located.
        const XrSpaceLocationFlags need = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
        if (r != XR_SUCCESS || (loc.locationFlags & need) != need) continue;
        st.input.handLocated[h] = true;
        st.input.handPosition[h] = glm::vec3(loc.pose.position.x, loc.pose.position.y, loc.pose.position.z);
        st.input.handOrientation[h] =
            glm::quat(loc.pose.orientation.w, loc.pose.orientation.x, loc.pose.orientation.y, loc.pose.orientation.z);
    }
}

void xrApplyHaptics(XrSessionState& st) {
    for (const XrHapticRequest& p : st.pendingPulses) {
        XrHapticVibration v{};
        v.type = XR_TYPE_HAPTIC_VIBRATION;
        // OpenXR durations are nanoseconds: 0.05 s becomes about 50,000,000. Double keeps digits a
        // float product would round away.
        v.duration = XrDuration(double(p.seconds) * 1e9);
        v.frequency = XR_FREQUENCY_UNSPECIFIED;
        v.amplitude = p.amplitude;
        XrHapticActionInfo hi{};
        hi.type = XR_TYPE_HAPTIC_ACTION_INFO;
        hi.action = st.hapticAction;
        // The hand indexes a two-element array unchecked; hapticPulse queues only 0 and 1, and any
        // other producer must do the same.
        hi.subactionPath = st.handPaths[p.hand];
        vxr::xrApplyHapticFeedback(st.session, &hi, reinterpret_cast<const XrHapticBaseHeader*>(&v));
    }
    // Cleared whatever the runtime answered, so a pulse is sent once and not repeated in the next
    // frame.
    st.pendingPulses.clear();
}

void xrReportInteractionProfiles(XrSessionState& st) {
    for (int h = 0; h < 2; ++h) {
        XrInteractionProfileState ps{};
        ps.type = XR_TYPE_INTERACTION_PROFILE_STATE;
        if (vxr::xrGetCurrentInteractionProfile(st.session, st.handPaths[h], &ps) != XR_SUCCESS) continue;
        // A null path comes with a successful call and means that no profile is bound to this hand
        // yet.
        if (ps.interactionProfile != XR_NULL_PATH) {
            char buf[256] = {};
            uint32_t n = 0;
            vxr::xrPathToString(st.instance, ps.interactionProfile, sizeof buf, &n, buf);
            std::printf("  hand %d: %s\n", h, buf);
        } else {
            std::printf("  hand %d: no interaction profile bound\n", h);
        }
    }
}

}  // namespace tolm

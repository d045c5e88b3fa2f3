// Every OpenXR call of the VR session: forwarded to the loader while the virtual layer is
// off, answered by the layer (its tables, the simulated head and controllers) while it is on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/vr_shared.h"
#include "vr/virtualxr/gui/virtual_xr.h"
#include "vr/virtualxr/gui/vxr.h"
#include "vr/virtualxr/virtual_poses.h"

namespace tolm::vxr {

namespace {

using namespace tolm::vxr_detail;

// Turns a layer number into an OpenXR handle. The cast relies on handles being pointer types, as
// they are on 64-bit targets; the result is only a number in disguise and must not be dereferenced
// or passed to the loader.
template <class H>
H vxrHandle(uint64_t v) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}

// The inverse of vxrHandle, used to get back the number that a table lookup needs.
template <class H>
uint64_t vxrValue(H h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// The table entry a handle names, or -1.
template <class H, class T>
int64_t vxrEntry(H h, const std::vector<T>& table) {
    // Table handles are the base plus a position counted from one, so 0x51D0001 is entry 0 and
    // 0x51D0002 is entry 1. Swapchains, actions and spaces number alike, and only the handle's
    // type says which table is meant, so the caller must pass the matching one.
    uint64_t v = vxrValue(h);
    // A null handle and the base itself stop here, before the unsigned subtraction could wrap
    // round.
    if (v < kVirtualTableBase + 1) return -1;
    uint64_t i = v - (kVirtualTableBase + 1);
    return i < table.size() ? int64_t(i) : -1;
}

// Asked anew on each call, so the layer must not be switched in the middle of a session: handles
// made by one side would then reach the other, which does not know them.
bool vxrOn() {
    return virtualXrActive();
}

// OpenXR stores a quaternion as x, y, z, w, while glm's constructor takes w first; going by member
// names keeps the two orders apart.
void vxrPose(const glm::quat& q, const glm::vec3& p, XrPosef& pose) {
    pose.orientation = {q.x, q.y, q.z, q.w};
    pose.position = {p.x, p.y, p.z};
}

}  // namespace

// Hands out the images in turn without looking at whether the previous one was released.
XrResult xrAcquireSwapchainImage(XrSwapchain sc, const XrSwapchainImageAcquireInfo* info, uint32_t* index) {
    if (!vxrOn()) return ::xrAcquireSwapchainImage(sc, info, index);
    auto& s = virtualXrState();
    int64_t e = vxrEntry(sc, s.swapchains);
    if (e < 0) return XR_ERROR_HANDLE_INVALID;
    VirtualSwapchain& v = s.swapchains[e];
    if (index) *index = v.nextImage;
    // The empty check avoids a modulo by zero. With two images the stored index goes 0, 1, 0, and
    // the caller gets the value from before the step.
    v.nextImage = v.images.empty() ? 0 : (v.nextImage + 1) % uint32_t(v.images.size());
    return XR_SUCCESS;
}

// Simulated controllers have nothing to vibrate, so the request is dropped and reported as done.
XrResult xrApplyHapticFeedback(XrSession s, const XrHapticActionInfo* i, const XrHapticBaseHeader* h) {
    return vxrOn() ? XR_SUCCESS : ::xrApplyHapticFeedback(s, i, h);
}

XrResult xrAttachSessionActionSets(XrSession s, const XrSessionActionSetsAttachInfo* i) {
    return vxrOn() ? XR_SUCCESS : ::xrAttachSessionActionSets(s, i);
}

XrResult xrBeginFrame(XrSession s, const XrFrameBeginInfo* i) {
    return vxrOn() ? XR_SUCCESS : ::xrBeginFrame(s, i);
}

XrResult xrBeginSession(XrSession s, const XrSessionBeginInfo* i) {
    return vxrOn() ? XR_SUCCESS : ::xrBeginSession(s, i);
}

// Keeps the action's name and type in the table. The name matters later: the boolean and float
// getters choose the simulated input by comparing it, so renaming an action in the session also
// means changing those comparisons.
XrResult xrCreateAction(XrActionSet set, const XrActionCreateInfo* info, XrAction* action) {
    if (!vxrOn()) return ::xrCreateAction(set, info, action);
    auto& s = virtualXrState();
    VirtualAction a;
    if (info) {
        // strnlen bounds the read to the fixed-size array, even if no terminator is found in it.
        a.name.assign(info->actionName, strnlen(info->actionName, XR_MAX_ACTION_NAME_SIZE));
        a.type = info->actionType;
    }
    s.actions.push_back(a);
    // The size is read after the push, so the first action gets base + 1, which vxrEntry maps back
    // to entry 0. Taking it before the push would make each handle name the entry before its own.
    if (action) *action = vxrHandle<XrAction>(kVirtualTableBase + s.actions.size());
    return XR_SUCCESS;
}

XrResult xrCreateActionSet(XrInstance inst, const XrActionSetCreateInfo* info, XrActionSet* set) {
    if (!vxrOn()) return ::xrCreateActionSet(inst, info, set);
    if (set) *set = vxrHandle<XrActionSet>(kVirtualActionSet);
    return XR_SUCCESS;
}

// Of the description only the hand is kept; xrLocateSpace later uses it to pick a controller pose.
// Without a description the space belongs to no hand.
XrResult xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    if (!vxrOn()) return ::xrCreateActionSpace(session, info, space);
    auto& s = virtualXrState();
    s.spaces.push_back({info ? virtualXrHandOfPath(info->subactionPath) : -1});
    if (space) *space = vxrHandle<XrSpace>(kVirtualTableBase + s.spaces.size());
    return XR_SUCCESS;
}

XrResult xrCreateInstance(const XrInstanceCreateInfo* info, XrInstance* inst) {
    if (!vxrOn()) return ::xrCreateInstance(info, inst);
    if (inst) *inst = vxrHandle<XrInstance>(kVirtualInstance);
    return XR_SUCCESS;
}

XrResult xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    if (!vxrOn()) return ::xrCreateReferenceSpace(session, info, space);
    auto& s = virtualXrState();
    // A reference space has no hand, so xrLocateSpace reports it at the origin without rotation,
    // whatever reference type was asked for.
    s.spaces.push_back({-1});
    if (space) *space = vxrHandle<XrSpace>(kVirtualTableBase + s.spaces.size());
    return XR_SUCCESS;
}

// Starts the simulated state sequence: READY here, STOPPING from xrRequestExitSession, EXITING
// from xrEndSession. The event lock is held because these calls and xrPollEvent share one queue.
XrResult xrCreateSession(XrInstance inst, const XrSessionCreateInfo* info, XrSession* session) {
    if (!vxrOn()) return ::xrCreateSession(inst, info, session);
    auto& s = virtualXrState();
    std::lock_guard<std::mutex> g(s.eventLock);
    if (session) *session = vxrHandle<XrSession>(kVirtualSession);
    s.events.push_back(XR_SESSION_STATE_READY);
    return XR_SUCCESS;
}

XrResult xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* sc) {
    if (!vxrOn()) return ::xrCreateSwapchain(session, info, sc);
    uint64_t h = 0;
    XrResult r = createVirtualSwapchain(info, &h);
    // The output handle is written only on success; after a failure the caller's variable keeps
    // its old value.
    if (r == XR_SUCCESS && sc) *sc = vxrHandle<XrSwapchain>(h);
    return r;
}

XrResult xrDestroyActionSet(XrActionSet set) {
    return vxrOn() ? XR_SUCCESS : ::xrDestroyActionSet(set);
}

XrResult xrDestroyInstance(XrInstance inst) {
    return vxrOn() ? XR_SUCCESS : ::xrDestroyInstance(inst);
}

XrResult xrDestroySession(XrSession session) {
    return vxrOn() ? XR_SUCCESS : ::xrDestroySession(session);
}

// The entry stays in the table. Erasing it would shift the later entries, and their handles would
// then name the wrong spaces.
XrResult xrDestroySpace(XrSpace space) {
    return vxrOn() ? XR_SUCCESS : ::xrDestroySpace(space);
}

XrResult xrDestroySwapchain(XrSwapchain sc) {
    if (!vxrOn()) return ::xrDestroySwapchain(sc);
    auto& s = virtualXrState();
    int64_t e = vxrEntry(sc, s.swapchains);
    // Only this entry's resources are released, using the device held in the layer's state. The
    // entry itself is not erased here, so the handles of other swapchains keep their positions.
    if (e >= 0) freeVirtualSwapchain(s.swapchains[e], s.device);
    return XR_SUCCESS;
}

XrResult xrEndFrame(XrSession session, const XrFrameEndInfo* info) {
    return vxrOn() ? XR_SUCCESS : ::xrEndFrame(session, info);
}

// Queues the last state of the sequence, which the session loop receives at a later poll and not
// from this call.
XrResult xrEndSession(XrSession session) {
    if (!vxrOn()) return ::xrEndSession(session);
    auto& s = virtualXrState();
    std::lock_guard<std::mutex> g(s.eventLock);
    s.events.push_back(XR_SESSION_STATE_EXITING);
    return XR_SUCCESS;
}

// Follows OpenXR's two-call pattern: capacity 0 asks only for the count, a second call fetches the
// entry. The one extension offered is the Vulkan binding whose functions xrGetInstanceProcAddr
// hands out, so the two must stay in step.
XrResult xrEnumerateInstanceExtensionProperties(const char* layer, uint32_t capacity, uint32_t* count,
                                                XrExtensionProperties* props) {
    if (!vxrOn()) return ::xrEnumerateInstanceExtensionProperties(layer, capacity, count, props);
    if (count) *count = 1;
    if (capacity != 0 && props) {
        std::strncpy(props[0].extensionName, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_MAX_EXTENSION_NAME_SIZE - 1);
        props[0].extensionVersion = 1;
    }
    return XR_SUCCESS;
}

XrResult xrEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* formats) {
    if (!vxrOn()) return ::xrEnumerateSwapchainFormats(session, capacity, count, formats);
    if (count) *count = 3;
    // All three or none are written. The order counts, since OpenXR lists formats by runtime
    // preference: the two sRGB formats come before the linear one.
    if (capacity >= 3 && formats) {
        formats[0] = VK_FORMAT_R8G8B8A8_SRGB;
        formats[1] = VK_FORMAT_B8G8R8A8_SRGB;
        formats[2] = VK_FORMAT_R8G8B8A8_UNORM;
    }
    return XR_SUCCESS;
}

XrResult xrEnumerateSwapchainImages(XrSwapchain sc, uint32_t capacity, uint32_t* count,
                                    XrSwapchainImageBaseHeader* images) {
    if (!vxrOn()) return ::xrEnumerateSwapchainImages(sc, capacity, count, images);
    auto& s = virtualXrState();
    int64_t e = vxrEntry(sc, s.swapchains);
    if (e < 0) return XR_ERROR_HANDLE_INVALID;
    const VirtualSwapchain& v = s.swapchains[e];
    uint32_t n = uint32_t(v.images.size());
    if (count) *count = n;
    if (images && capacity >= n) {
        // The caller must pass an array of the Vulkan image records, because the base header has
        // no image field and a different size. Only the image is set; type and next stay as the
        // caller filled them.
        auto* out = reinterpret_cast<XrSwapchainImageVulkan2KHR*>(images);
        for (uint32_t i = 0; i < n; ++i) out[i].image = v.images[i];
    }
    return XR_SUCCESS;
}

XrResult xrEnumerateViewConfigurationViews(XrInstance inst, XrSystemId sys, XrViewConfigurationType type,
                                           uint32_t capacity, uint32_t* count, XrViewConfigurationView* views) {
    if (!vxrOn()) return ::xrEnumerateViewConfigurationViews(inst, sys, type, capacity, count, views);
    const VrShared* sh = virtualXrState().shared;
    if (count) *count = 2;
    if (capacity >= 2 && views) {
        // The desktop's view size is raised to at least 64, so a width of 0 or 32 gives 64 while
        // 1440 stays 1440. Without a shared state each side is 1024.
        int32_t w = sh ? std::max(sh->virtualDrive.viewWidth.load(), 64) : 1024;
        int32_t h = sh ? std::max(sh->virtualDrive.viewHeight.load(), 64) : 1024;
        for (int i = 0; i < 2; ++i) {
            views[i].recommendedImageRectWidth = uint32_t(w);
            views[i].maxImageRectWidth = 8192;
            views[i].recommendedImageRectHeight = uint32_t(h);
            views[i].maxImageRectHeight = 8192;
            views[i].recommendedSwapchainSampleCount = 1;
            views[i].maxSwapchainSampleCount = 8;
        }
    }
    return XR_SUCCESS;
}

namespace {

// Resets an action state and names the shared field its action and hand select (null: none).
template <class State>
void vxrStateHead(State* st) {
    // Actions always report as active and unchanged, even when their value has just moved. Code
    // that needs a press or release must compare currentState with its own earlier reading.
    st->isActive = XR_TRUE;
    st->changedSinceLastSync = XR_FALSE;
    st->lastChangeTime = steadyNowNs();
}

// Gives null for a missing query or an unknown action. The pointer leads into the action table, so
// it must not be kept across an xrCreateAction, whose push may move the entries.
const std::string* vxrActionName(const XrActionStateGetInfo* info) {
    auto& s = virtualXrState();
    if (!info) return nullptr;
    int64_t e = vxrEntry(info->action, s.actions);
    return e < 0 ? nullptr : &s.actions[e].name;
}

}  // namespace

XrResult xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* st) {
    if (!vxrOn()) return ::xrGetActionStateBoolean(session, info, st);
    if (!st) return XR_SUCCESS;
    vxrStateHead(st);
    // Set before the early returns, so a missing shared state or an unknown action reads as not
    // pressed instead of leaving old data.
    st->currentState = XR_FALSE;
    const VrShared* sh = virtualXrState().shared;
    const std::string* name = vxrActionName(info);
    if (!sh || !name) return XR_SUCCESS;
    const auto& d = sh->virtualDrive;
    // A path that is not the right hand's, such as one naming no hand, reads the left controller.
    bool right = virtualXrHandOfPath(info->subactionPath) == 1;
    uint8_t v = 0;
    // The menu button is one field for both hands. The other names pick by hand: facea is A on the
    // right and X on the left, faceb is B and Y. An unlisted name leaves v at 0.
    if (*name == "menu") v = d.menuButton.load();
    else if (*name == "thumbclick") v = right ? d.rightStickClick.load() : d.leftStickClick.load();
    else if (*name == "facea") v = right ? d.buttonA.load() : d.buttonX.load();
    else if (*name == "faceb") v = right ? d.buttonB.load() : d.buttonY.load();
    st->currentState = v != 0 ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XrResult xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* st) {
    if (!vxrOn()) return ::xrGetActionStateFloat(session, info, st);
    if (!st) return XR_SUCCESS;
    vxrStateHead(st);
    st->currentState = 0.0f;
    const VrShared* sh = virtualXrState().shared;
    const std::string* name = vxrActionName(info);
    if (!sh || !name) return XR_SUCCESS;
    const auto& d = sh->virtualDrive;
    bool right = virtualXrHandOfPath(info->subactionPath) == 1;
    // Values pass through unclamped, so their range is whatever the desktop side stored. A name
    // other than trigger or grip keeps the 0 set above.
    if (*name == "trigger") st->currentState = right ? d.rightTrigger.load() : d.leftTrigger.load();
    else if (*name == "grip") st->currentState = right ? d.rightGrip.load() : d.leftGrip.load();
    return XR_SUCCESS;
}

XrResult xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info, XrActionStateVector2f* st) {
    if (!vxrOn()) return ::xrGetActionStateVector2f(session, info, st);
    if (!st) return XR_SUCCESS;
    vxrStateHead(st);
    st->currentState = {0.0f, 0.0f};
    const VrShared* sh = virtualXrState().shared;
    if (!sh) return XR_SUCCESS;
    const auto& d = sh->virtualDrive;
    // The action's name is not consulted here: a vector action reads the thumbstick of its hand,
    // and a null query reads the left one. A second kind of vector action would need a name check
    // like the other getters have.
    bool right = info && virtualXrHandOfPath(info->subactionPath) == 1;
    const auto* stick = right ? d.rightStick : d.leftStick;
    // The two axes are separate atomic loads, so a write between them can pair an old x with a new
    // y.
    st->currentState = {stick[0].load(), stick[1].load()};
    return XR_SUCCESS;
}

XrResult xrGetCurrentInteractionProfile(XrSession session, XrPath user, XrInteractionProfileState* st) {
    if (!vxrOn()) return ::xrGetCurrentInteractionProfile(session, user, st);
    // Both hands get the same profile, as the user path is not looked at.
    if (st) st->interactionProfile = virtualXrInternPath("/interaction_profiles/nirpo/virtual_controller");
    return XR_SUCCESS;
}

XrResult xrGetInstanceProcAddr(XrInstance inst, const char* name, PFN_xrVoidFunction* fn) {
    if (!vxrOn()) return ::xrGetInstanceProcAddr(inst, name, fn);
    PFN_xrVoidFunction f = nullptr;
    if (name) {
        if (!std::strcmp(name, "xrGetVulkanGraphicsRequirements2KHR"))
            f = reinterpret_cast<PFN_xrVoidFunction>(&virtualXrGetVulkanGraphicsRequirements2KHR);
        else if (!std::strcmp(name, "xrCreateVulkanInstanceKHR"))
            f = reinterpret_cast<PFN_xrVoidFunction>(&virtualXrCreateVulkanInstanceKHR);
        else if (!std::strcmp(name, "xrGetVulkanGraphicsDevice2KHR"))
            f = reinterpret_cast<PFN_xrVoidFunction>(&virtualXrGetVulkanGraphicsDevice2KHR);
        else if (!std::strcmp(name, "xrCreateVulkanDeviceKHR"))
            f = reinterpret_cast<PFN_xrVoidFunction>(&virtualXrCreateVulkanDeviceKHR);
    }
    // The pointer is written for unknown names too, as null, so the caller never keeps a stale
    // one.
    if (fn) *fn = f;
    return f ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED;
}

XrResult xrGetInstanceProperties(XrInstance inst, XrInstanceProperties* props) {
    if (!vxrOn()) return ::xrGetInstanceProperties(inst, props);
    if (props) {
        props->runtimeVersion = XR_MAKE_VERSION(1, 0, 0);
        // strncpy stops one byte short of the array and pads the rest with zeros, so this short
        // name ends up terminated.
        std::strncpy(props->runtimeName, "NIRPO virtual VR (no headset)", XR_MAX_RUNTIME_NAME_SIZE - 1);
    }
    return XR_SUCCESS;
}

XrResult xrGetSystem(XrInstance inst, const XrSystemGetInfo* info, XrSystemId* sys) {
    if (!vxrOn()) return ::xrGetSystem(inst, info, sys);
    if (sys) *sys = kVirtualSystem;
    return XR_SUCCESS;
}

XrResult xrLocateSpace(XrSpace space, XrSpace base, XrTime time, XrSpaceLocation* loc) {
    if (!vxrOn()) return ::xrLocateSpace(space, base, time, loc);
    if (!loc) return XR_SUCCESS;
    auto& s = virtualXrState();
    // 15 is 1 + 2 + 4 + 8: orientation and position both valid and both tracked. Callers that
    // check these bits therefore accept the pose.
    loc->locationFlags = 15;
    int64_t e = vxrEntry(space, s.spaces);
    // An unknown handle is treated like a space without a hand and gets the identity pose, not an
    // error.
    int hand = e >= 0 ? s.spaces[e].hand : -1;
    if (hand == 0 || hand == 1) {
        glm::quat q;
        glm::vec3 p;
        // The pose is the controller's at the moment of the call, in the same coordinates as the
        // head. Neither the base space nor the requested time is applied, so there is no
        // prediction.
        virtualXrHandPose(s.shared, hand, q, p);
        vxrPose(q, p, loc->pose);
    } else {
        loc->pose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
        loc->pose.position = {0.0f, 0.0f, 0.0f};
    }
    return XR_SUCCESS;
}

XrResult xrLocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                       uint32_t* count, XrView* views) {
    if (!vxrOn()) return ::xrLocateViews(session, info, state, capacity, count, views);
    if (count) *count = 2;
    if (state) state->viewStateFlags = 15;
    if (capacity >= 2 && views) {
        glm::quat q;
        glm::vec3 head;
        // The head is read once, before the loop. One reading per eye could straddle a desktop
        // update and give the two eyes different orientations.
        virtualXrHeadPose(virtualXrState().shared, q, head);
        // A quarter of pi is 45 degrees. Used as left, right, up and down angles with the signs
        // below, it gives each eye a symmetric view of 90 by 90 degrees.
        const float a = 3.14159265358979f / 4.0f;
        for (int i = 0; i < 2; ++i) {
            vxrPose(q, virtualEyePosition(q, head, i), views[i].pose);
            views[i].fov = {-a, a, a, -a};
        }
    }
    return XR_SUCCESS;
}

XrResult xrPathToString(XrInstance inst, XrPath path, uint32_t capacity, uint32_t* count, char* buffer) {
    if (!vxrOn()) return ::xrPathToString(inst, path, capacity, count, buffer);
    const auto& paths = virtualXrState().paths;
    // Path numbers count from one because 0 is XR_NULL_PATH, so path 1 is paths[0]. A null or
    // unknown path becomes an empty string.
    std::string s = (path != XR_NULL_PATH && path <= paths.size()) ? paths[path - 1] : std::string();
    // The count includes the terminating zero: a text of 5 characters needs a buffer of 6, and a
    // smaller one is left untouched.
    uint32_t n = uint32_t(s.size() + 1);
    if (count) *count = n;
    if (buffer && capacity >= n) std::memcpy(buffer, s.c_str(), n);
    return XR_SUCCESS;
}

XrResult xrPollEvent(XrInstance inst, XrEventDataBuffer* buffer) {
    if (!vxrOn()) return ::xrPollEvent(inst, buffer);
    auto& s = virtualXrState();
    std::lock_guard<std::mutex> g(s.eventLock);
    if (s.events.empty()) return XR_EVENT_UNAVAILABLE;
    uint32_t state = s.events.front();
    // The event is taken off the queue even when no buffer was passed, so such a call loses it.
    s.events.pop_front();
    if (buffer) {
        // The generic buffer is reused as the session-state record, and callers tell events apart
        // by the type written here.
        auto* ev = reinterpret_cast<XrEventDataSessionStateChanged*>(buffer);
        ev->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
        ev->next = nullptr;
        ev->session = vxrHandle<XrSession>(kVirtualSession);
        ev->state = static_cast<XrSessionState>(state);
        ev->time = steadyNowNs();
    }
    return XR_SUCCESS;
}

XrResult xrReleaseSwapchainImage(XrSwapchain sc, const XrSwapchainImageReleaseInfo* info) {
    return vxrOn() ? XR_SUCCESS : ::xrReleaseSwapchainImage(sc, info);
}

XrResult xrRequestExitSession(XrSession session) {
    if (!vxrOn()) return ::xrRequestExitSession(session);
    auto& s = virtualXrState();
    std::lock_guard<std::mutex> g(s.eventLock);
    // Repeated requests queue STOPPING only once; a second one could make the session loop end the
    // session twice.
    if (!s.exitRequested) {
        s.exitRequested = true;
        s.events.push_back(XR_SESSION_STATE_STOPPING);
    }
    return XR_SUCCESS;
}

XrResult xrStringToPath(XrInstance inst, const char* text, XrPath* path) {
    if (!vxrOn()) return ::xrStringToPath(inst, text, path);
    if (path) *path = virtualXrInternPath(text ? text : "");
    return XR_SUCCESS;
}

XrResult xrSuggestInteractionProfileBindings(XrInstance inst, const XrInteractionProfileSuggestedBinding* b) {
    return vxrOn() ? XR_SUCCESS : ::xrSuggestInteractionProfileBindings(inst, b);
}

// No snapshot is taken here. The getters load the shared values directly, so two reads of one
// action within a frame can differ.
XrResult xrSyncActions(XrSession session, const XrActionsSyncInfo* info) {
    return vxrOn() ? XR_SUCCESS : ::xrSyncActions(session, info);
}

XrResult xrWaitFrame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* state) {
    if (!vxrOn()) return ::xrWaitFrame(session, info, state);
    // The layer's pacing and the frame state are left to this helper; the wrapper reports success
    // in either case.
    waitVirtualFrame(state);
    return XR_SUCCESS;
}

// Returns at once and ignores the timeout given in info.
XrResult xrWaitSwapchainImage(XrSwapchain sc, const XrSwapchainImageWaitInfo* info) {
    return vxrOn() ? XR_SUCCESS : ::xrWaitSwapchainImage(sc, info);
}

}  // namespace tolm::vxr

// The VR session's only way to OpenXR: one wrapper per function it uses, same name and
// signature. The virtual layer answers while it is on; otherwise the loader does.
#pragma once

#include "vr/virtualxr/gui/xr_api.h"

namespace tolm::vxr {

// While the layer is on, the index cycles through the swapchain's images, so with two images it
// runs 0, 1, 0, and a handle outside the table gives XR_ERROR_HANDLE_INVALID.
XrResult xrAcquireSwapchainImage(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t*);
XrResult xrApplyHapticFeedback(XrSession, const XrHapticActionInfo*, const XrHapticBaseHeader*);
XrResult xrAttachSessionActionSets(XrSession, const XrSessionActionSetsAttachInfo*);
XrResult xrBeginFrame(XrSession, const XrFrameBeginInfo*);
XrResult xrBeginSession(XrSession, const XrSessionBeginInfo*);
XrResult xrCreateAction(XrActionSet, const XrActionCreateInfo*, XrAction*);
XrResult xrCreateActionSet(XrInstance, const XrActionSetCreateInfo*, XrActionSet*);
XrResult xrCreateActionSpace(XrSession, const XrActionSpaceCreateInfo*, XrSpace*);
XrResult xrCreateInstance(const XrInstanceCreateInfo*, XrInstance*);
XrResult xrCreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace*);
// Simulated sessions share one fixed handle, and creating one queues the READY state that
// xrPollEvent hands out.
XrResult xrCreateSession(XrInstance, const XrSessionCreateInfo*, XrSession*);
XrResult xrCreateSwapchain(XrSession, const XrSwapchainCreateInfo*, XrSwapchain*);
XrResult xrDestroyActionSet(XrActionSet);
XrResult xrDestroyInstance(XrInstance);
XrResult xrDestroySession(XrSession);
XrResult xrDestroySpace(XrSpace);
// The layer returns XR_SUCCESS even for a handle it does not know, in which case nothing is
// released.
XrResult xrDestroySwapchain(XrSwapchain);
XrResult xrEndFrame(XrSession, const XrFrameEndInfo*);
XrResult xrEndSession(XrSession);
XrResult xrEnumerateInstanceExtensionProperties(const char*, uint32_t, uint32_t*, XrExtensionProperties*);
// Ask for the count first: the layer writes formats only into an array with room for its whole
// list.
XrResult xrEnumerateSwapchainFormats(XrSession, uint32_t, uint32_t*, int64_t*);
XrResult xrEnumerateSwapchainImages(XrSwapchain, uint32_t, uint32_t*, XrSwapchainImageBaseHeader*);
// The layer describes two views whatever the configuration type, and fills them only when capacity
// is at least 2.
XrResult xrEnumerateViewConfigurationViews(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t, uint32_t*,
                                           XrViewConfigurationView*);
XrResult xrGetActionStateBoolean(XrSession, const XrActionStateGetInfo*, XrActionStateBoolean*);
XrResult xrGetActionStateFloat(XrSession, const XrActionStateGetInfo*, XrActionStateFloat*);
XrResult xrGetActionStateVector2f(XrSession, const XrActionStateGetInfo*, XrActionStateVector2f*);
XrResult xrGetCurrentInteractionProfile(XrSession, XrPath, XrInteractionProfileState*);
// The layer resolves just the four XR_KHR_vulkan_enable2 functions; another name yields a null
// pointer and XR_ERROR_FUNCTION_UNSUPPORTED.
XrResult xrGetInstanceProcAddr(XrInstance, const char*, PFN_xrVoidFunction*);
XrResult xrGetInstanceProperties(XrInstance, XrInstanceProperties*);
XrResult xrGetSystem(XrInstance, const XrSystemGetInfo*, XrSystemId*);
// The layer uses only the first space; the base space and the time do not change its answer.
XrResult xrLocateSpace(XrSpace, XrSpace, XrTime, XrSpaceLocation*);
XrResult xrLocateViews(XrSession, const XrViewLocateInfo*, XrViewState*, uint32_t, uint32_t*, XrView*);
XrResult xrPathToString(XrInstance, XrPath, uint32_t, uint32_t*, char*);
// Returns one queued session state per call, oldest first, then XR_EVENT_UNAVAILABLE once the
// queue is empty.
XrResult xrPollEvent(XrInstance, XrEventDataBuffer*);
XrResult xrReleaseSwapchainImage(XrSwapchain, const XrSwapchainImageReleaseInfo*);
XrResult xrRequestExitSession(XrSession);
XrResult xrStringToPath(XrInstance, const char*, XrPath*);
XrResult xrSuggestInteractionProfileBindings(XrInstance, const XrInteractionProfileSuggestedBinding*);
// Does nothing in the layer, whose action getters read live values.
XrResult xrSyncActions(XrSession, const XrActionsSyncInfo*);
XrResult xrWaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState*);
XrResult xrWaitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*);

}  // namespace tolm::vxr

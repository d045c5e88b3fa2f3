// The virtual OpenXR layer's answers, as one table of calls, with swapchains on a real device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "shell/vr_shared.h"
#include "support/headless_gpu.h"
#include "vr/virtualxr/gui/virtual_xr.h"
#include "vr/virtualxr/gui/vxr.h"

namespace {

using namespace tolm;

// Turns a handle into a number, so the checks below can compare it with a constant. It is used for
// instance, session, swapchain and space handles; the system id is already an integer and is
// compared directly.
uint64_t vlValue(const void* h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// The test is one long sequence on shared state, so the order of its blocks matters. The handles,
// the count n, the path numbers and the drive values set in one block are used again in later
// ones, and the handle numbers checked depend on what was created since activation.
TEST(VirtualLayer, AnswersEveryCallFromItsOwnState) {
    gputest::HeadlessGpu gpu;
    std::string why;
    ASSERT_TRUE(gputest::createHeadlessGpu(gpu, &why)) << why;
    VrShared s;
    virtualXrSetActive(true, &s);
    VirtualXrState& st = virtualXrState();
    // The device goes into the layer's state before any swapchain is created, since the swapchain
    // images further down are real Vulkan images made on it.
    st.physicalDevice = gpu.physicalDevice;
    st.device = gpu.device;

    // Runtime and handles.
    uint32_t n = 0;
    XrExtensionProperties ext{};
    ext.type = XR_TYPE_EXTENSION_PROPERTIES;
    EXPECT_EQ(vxr::xrEnumerateInstanceExtensionProperties(nullptr, 1, &n, &ext), XR_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(ext.extensionName, "XR_KHR_vulkan_enable2");
    XrInstance inst = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSystemId sys = 0;
    vxr::xrCreateInstance(nullptr, &inst);
    vxr::xrGetSystem(inst, nullptr, &sys);
    vxr::xrCreateSession(inst, nullptr, &session);
    EXPECT_EQ(vlValue(inst), 0x51D1001u);
    EXPECT_EQ(sys, 0x51D1002u);
    EXPECT_EQ(vlValue(session), 0x51D1003u);
    XrInstanceProperties props{};
    props.type = XR_TYPE_INSTANCE_PROPERTIES;
    vxr::xrGetInstanceProperties(inst, &props);
    EXPECT_STREQ(props.runtimeName, "NIRPO virtual VR (no headset)");

    // Entry points: the four of XR_KHR_vulkan_enable2, nothing else.
    PFN_xrVoidFunction fn = nullptr;
    EXPECT_EQ(vxr::xrGetInstanceProcAddr(inst, "xrCreateVulkanDeviceKHR", &fn), XR_SUCCESS);
    EXPECT_NE(fn, nullptr);
    // Any non-null address serves here. With fn filled beforehand, the null check after the failed
    // lookup proves that the layer clears the pointer and does not merely leave it alone.
    fn = reinterpret_cast<PFN_xrVoidFunction>(&vlValue);
    EXPECT_EQ(vxr::xrGetInstanceProcAddr(inst, "xrGetVulkanGraphicsDeviceKHR", &fn), XR_ERROR_FUNCTION_UNSUPPORTED);
    EXPECT_EQ(fn, nullptr);

    // Counts: written always, arrays only with room.
    int64_t formats[3] = {0, 0, 0};
    // Room for two of three formats: the count still comes back as 3 and the call succeeds, but
    // not even the first two entries are filled, so formats[0] keeps its 0.
    EXPECT_EQ(vxr::xrEnumerateSwapchainFormats(session, 2, &n, formats), XR_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(formats[0], 0);
    vxr::xrEnumerateSwapchainFormats(session, 3, &n, formats);
    EXPECT_EQ(formats[0], 43);
    EXPECT_EQ(formats[1], 50);
    EXPECT_EQ(formats[2], 37);
    s.virtualDrive.viewWidth.store(10);
    XrViewConfigurationView views[2] = {tolm::xrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW), tolm::xrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW)};
    vxr::xrEnumerateViewConfigurationViews(inst, sys, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &n, views);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(views[0].recommendedImageRectWidth, 64u) << "at least 64";
    // The test stores only a width, so this height is what the layer reports when nobody has
    // chosen one.
    EXPECT_EQ(views[1].recommendedImageRectHeight, 1024u);

    // Events: READY on creation, one STOPPING however often exit is asked, EXITING on end.
    auto poll = [&]() -> int {
        XrEventDataBuffer ev{};
        ev.type = XR_TYPE_EVENT_DATA_BUFFER;
        // An empty queue answers XR_EVENT_UNAVAILABLE, which is a success code too, so the test
        // has to be against XR_SUCCESS itself. The -1 cannot be mistaken for a session state, as
        // those start at 0.
        if (vxr::xrPollEvent(inst, &ev) != XR_SUCCESS) return -1;
        return int(reinterpret_cast<XrEventDataSessionStateChanged*>(&ev)->state);
    };
    EXPECT_EQ(poll(), 2);
    EXPECT_EQ(poll(), -1);
    vxr::xrRequestExitSession(session);
    vxr::xrRequestExitSession(session);
    EXPECT_EQ(poll(), 6);
    EXPECT_EQ(poll(), -1);
    vxr::xrEndSession(session);
    EXPECT_EQ(poll(), 8);

    // Swapchains: two images, acquired in turn; a second destroy frees nothing twice.
    XrSwapchainCreateInfo sci{};
    sci.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    sci.format = VK_FORMAT_R8G8B8A8_UNORM;
    sci.width = 32;
    sci.height = 16;
    XrSwapchain sc = XR_NULL_HANDLE;
    ASSERT_EQ(vxr::xrCreateSwapchain(session, &sci, &sc), XR_SUCCESS);
    EXPECT_EQ(vlValue(sc), 0x51D0001u);
    XrSwapchainImageVulkan2KHR imgs[2] = {tolm::xrTyped<XrSwapchainImageVulkan2KHR>(XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR), tolm::xrTyped<XrSwapchainImageVulkan2KHR>(XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR)};
    vxr::xrEnumerateSwapchainImages(sc, 2, &n, reinterpret_cast<XrSwapchainImageBaseHeader*>(imgs));
    EXPECT_EQ(n, 2u);
    EXPECT_NE(imgs[0].image, VK_NULL_HANDLE);
    EXPECT_NE(imgs[0].image, imgs[1].image);
    uint32_t order[3];
    // Three acquires with no wait or release in between: the index simply alternates over the two
    // images, giving 0, 1, 0.
    for (uint32_t& i : order) vxr::xrAcquireSwapchainImage(sc, nullptr, &i);
    EXPECT_EQ(order[0], 0u);
    EXPECT_EQ(order[1], 1u);
    EXPECT_EQ(order[2], 0u);
    uint32_t idx = 9;
    // One above the number of the only swapchain created, so it names no entry in the table.
    EXPECT_EQ(vxr::xrAcquireSwapchainImage(reinterpret_cast<XrSwapchain>(uintptr_t(0x51D0002)), nullptr, &idx),
              XR_ERROR_HANDLE_INVALID);
    vxr::xrDestroySwapchain(sc);
    // Destroying marks the entry as dead but leaves it in the table, which is why index 0 can
    // still be read here.
    EXPECT_FALSE(st.swapchains[0].alive);
    vxr::xrDestroySwapchain(sc);

    // Frame pacing: the first wait returns at once, the next about a frame later.
    s.virtualDrive.frameRate.store(50);
    XrFrameState fs{};
    fs.type = XR_TYPE_FRAME_STATE;
    auto t0 = std::chrono::steady_clock::now();
    vxr::xrWaitFrame(session, nullptr, &fs);
    auto t1 = std::chrono::steady_clock::now();
    vxr::xrWaitFrame(session, nullptr, &fs);
    auto t2 = std::chrono::steady_clock::now();
    // The bound lies below one 20 ms period at 50 frames a second, so a first wait that slept a
    // full frame would fail.
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(15));
    // One millisecond of slack, because the period may be counted from a moment slightly before
    // t1.
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(19));
    // The period is in nanoseconds: 1,000,000,000 / 50 = 20,000,000.
    EXPECT_EQ(fs.predictedDisplayPeriod, 20000000);
    EXPECT_TRUE(fs.shouldRender);
    s.virtualDrive.frameRate.store(0);
    vxr::xrWaitFrame(session, nullptr, &fs);
    // A rate of 0 is not divided by; the period falls back to that of 90 frames a second,
    // 1,000,000,000 / 90 = 11,111,111.
    EXPECT_EQ(fs.predictedDisplayPeriod, 11111111);

    // Paths, spaces and poses.
    XrPath left = 0, right = 0, again = 0, grip = 0;
    vxr::xrStringToPath(inst, "/user/hand/left", &left);
    vxr::xrStringToPath(inst, "/user/hand/right", &right);
    vxr::xrStringToPath(inst, "/user/hand/left", &again);
    vxr::xrStringToPath(inst, "/user/hand/left/input/grip/pose", &grip);
    // Numbering starts at 1 because 0 is XR_NULL_PATH. Asking for the same string again returns
    // its first number.
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(again, left);
    char text[64];
    vxr::xrPathToString(inst, XR_NULL_PATH, sizeof text, &n, text);
    // The count includes the terminating zero, so the empty text of the null path counts 1.
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(text, "");
    vxr::xrPathToString(inst, right, sizeof text, &n, text);
    EXPECT_STREQ(text, "/user/hand/right");
    XrSpace ref = XR_NULL_HANDLE, rightSpace = XR_NULL_HANDLE, gripSpace = XR_NULL_HANDLE;
    vxr::xrCreateReferenceSpace(session, nullptr, &ref);
    XrActionSpaceCreateInfo asi{};
    asi.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
    asi.subactionPath = right;
    vxr::xrCreateActionSpace(session, &asi, &rightSpace);
    asi.subactionPath = grip;
    vxr::xrCreateActionSpace(session, &asi, &gripSpace);
    XrSpaceLocation loc{};
    loc.type = XR_TYPE_SPACE_LOCATION;
    vxr::xrLocateSpace(rightSpace, ref, 0, &loc);
    // All four location bits are set, 1 + 2 + 4 + 8: orientation and position are each both valid
    // and tracked.
    EXPECT_EQ(loc.locationFlags, 15u);
    EXPECT_NEAR(loc.pose.position.x, 0.18f, 1e-5f);
    // The hand sits 0.25 m below a head at 1.7 m, hence 1.45.
    EXPECT_NEAR(loc.pose.position.y, 1.45f, 1e-5f);
    vxr::xrLocateSpace(gripSpace, ref, 0, &loc);
    // loc still holds the right hand's pose from the call before, so the zero shows that the
    // position was overwritten.
    EXPECT_EQ(loc.pose.position.x, 0.0f) << "not a top-level hand path: identity";
    EXPECT_EQ(loc.pose.orientation.w, 1.0f);
    XrView eyes[2] = {tolm::xrTyped<XrView>(XR_TYPE_VIEW), tolm::xrTyped<XrView>(XR_TYPE_VIEW)};
    XrViewState vs{};
    vs.type = XR_TYPE_VIEW_STATE;
    vxr::xrLocateViews(session, nullptr, &vs, 2, &n, eyes);
    EXPECT_NEAR(eyes[0].pose.position.x, -0.032f, 1e-6f);
    // A quarter of pi, 45 degrees.
    EXPECT_NEAR(eyes[1].fov.angleRight, 0.7853982f, 1e-6f);

    // Action states by exact name and hand.
    auto action = [&](const char* name) {
        XrActionCreateInfo ai{};
        ai.type = XR_TYPE_ACTION_CREATE_INFO;
        // The copy is unbounded into a fixed array, so names passed here must be shorter than
        // XR_MAX_ACTION_NAME_SIZE.
        std::strcpy(ai.actionName, name);
        XrAction a = XR_NULL_HANDLE;
        vxr::xrCreateAction(XR_NULL_HANDLE, &ai, &a);
        return a;
    };
    XrAction menu = action("menu"), facea = action("facea"), trigger = action("trigger"), wrong = action("Trigger");
    // The drive is changed after the actions exist and no xrSyncActions follows, so the state
    // calls below must read the drive's present values.
    s.virtualDrive.menuButton.store(1);
    s.virtualDrive.buttonX.store(1);
    s.virtualDrive.rightTrigger.store(0.75f);
    s.virtualDrive.leftStick[1].store(-0.5f);
    struct BoolRow {
        XrAction a;
        XrPath hand;
        bool want;
    };
    // The menu button answers for either hand and for no hand, while facea belongs to a hand:
    // buttonX is pressed, so the left reads true and the right false.
    for (const BoolRow& r : {BoolRow{menu, right, true}, BoolRow{menu, left, true}, BoolRow{menu, XR_NULL_PATH, true},
                             BoolRow{facea, left, true}, BoolRow{facea, right, false}}) {
        XrActionStateGetInfo gi{};
        gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
        gi.action = r.a;
        gi.subactionPath = r.hand;
        XrActionStateBoolean b{};
        b.type = XR_TYPE_ACTION_STATE_BOOLEAN;
        vxr::xrGetActionStateBoolean(session, &gi, &b);
        EXPECT_EQ(b.currentState == XR_TRUE, r.want);
        EXPECT_TRUE(b.isActive);
    }
    XrActionStateGetInfo gi{};
    gi.type = XR_TYPE_ACTION_STATE_GET_INFO;
    gi.action = trigger;
    gi.subactionPath = right;
    XrActionStateFloat f{};
    f.type = XR_TYPE_ACTION_STATE_FLOAT;
    vxr::xrGetActionStateFloat(session, &gi, &f);
    EXPECT_EQ(f.currentState, 0.75f);
    gi.action = wrong;
    vxr::xrGetActionStateFloat(session, &gi, &f);
    // f held 0.75 from the call before, so an unknown name has to write 0 and not just return.
    EXPECT_EQ(f.currentState, 0.0f) << "names compare exactly";
    gi.subactionPath = left;
    XrActionStateVector2f v{};
    v.type = XR_TYPE_ACTION_STATE_VECTOR2F;
    vxr::xrGetActionStateVector2f(session, &gi, &v);
    // gi.action is still the misnamed action, yet the left stick's y arrives.
    EXPECT_EQ(v.currentState.y, -0.5f) << "the hand alone picks the stick";

    // Switching off empties every table; the next activation numbers from the start again.
    virtualXrSetActive(false, nullptr);
    EXPECT_FALSE(virtualXrActive());
    EXPECT_TRUE(st.swapchains.empty() && st.actions.empty() && st.spaces.empty() && st.paths.empty());
    virtualXrSetActive(true, &s);
    XrSpace first = XR_NULL_HANDLE;
    vxr::xrCreateReferenceSpace(session, nullptr, &first);
    // The same number the first swapchain had earlier. Handle values recur across activations, so
    // one kept from before may name a different object afterwards.
    EXPECT_EQ(vlValue(first), 0x51D0001u);
    // Switched off while the device and s still exist, since the layer was given both.
    virtualXrSetActive(false, nullptr);
    gputest::destroyHeadlessGpu(gpu);
}

}  // namespace

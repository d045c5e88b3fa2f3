// The VR session from start to end: the thread the desktop starts, the set-up in order, the
// frame loop, and one tear-down that destroys whatever exists, after a normal end and after a
// failure alike, so a failed start leaves nothing behind for the next one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <shared_mutex>
#include <system_error>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/gui/push_device.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/tools/xr_tools.h"
#include "vr/virtualxr/gui/virtual_xr.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

namespace {

// Runs a VR session on its own thread. VrShared::startSession resets the shared flags and starts
// the thread, which calls runXrViewer; that builds an XrSessionState step by step, stays in
// xrRunFrames until the session ends, then hands the state to xrTearDown. Each set-up step returns
// false with a reason, and the same tear-down then runs on the half-built state. The desktop
// follows progress through the atomics and the status text in VrShared. The mutex here guards the
// name of the set-up step that a test wants to fail.
std::mutex gInjectMutex;
std::string gInjectStep;

// True when the test seam asks this step to fail (once).
bool xrvInjected(const char* step) {
    std::lock_guard<std::mutex> g(gInjectMutex);
    if (gInjectStep.empty() || gInjectStep != step) return false;
    // Cleared on the first match, so the next session gets past this step.
    gInjectStep.clear();
    return true;
}

template <class F>
void xrvDestroy(VkDevice d, F fn) {
    if (d) fn();
}

}  // namespace

// Arms one failure for a later runXrViewer, which checks for the names "device" and "targets". A
// new call replaces a name still waiting, and a name that matches no check stays armed without
// effect.
void xrInjectSetupFailure(const std::string& step) {
    std::lock_guard<std::mutex> g(gInjectMutex);
    gInjectStep = step;
}

// Moves the centre of the bounds to the origin, then turns the cloud by -90 degrees about x, so
// that its z axis points up along y. For bounds (0,0,0) to (3,4,12) the diagonal is 13 and the
// centre (1.5,2,6); the corner (0,0,12) moves to (-1.5,-2,6) and turns to (-1.5,6,2).
glm::mat4 xrCloudModel(const glm::vec3& boundsMin, const glm::vec3& boundsMax, float* diagonal) {
    // The test below is written as a negated >= so that a NaN length, for which d >= 0.0001f is
    // false, takes the fallback too.
    float d = glm::length(boundsMax - boundsMin);
    // A collapsed or non-finite extent sizes the cloud as 1 m across.
    if (!(d >= 0.0001f) || !std::isfinite(d)) d = 1.0f;
    if (diagonal) *diagonal = d;
    glm::vec3 centre = (boundsMin + boundsMax) * 0.5f;
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) centre = glm::vec3(0.0f);
    return glm::rotate(glm::mat4(1.0f), -1.5707963267948966f, glm::vec3(1, 0, 0)) *
           glm::translate(glm::mat4(1.0f), -centre);
}

// Destroys users before what they use: views before images, allocations before the allocator,
// children before the device, and the instances at the end. Null handles are skipped, so it works
// after a failure at any set-up step, and handles are nulled once destroyed.
void xrTearDown(XrSessionState& st) {
    VkDevice d = st.device;
    // Nothing below may be destroyed while submitted GPU work still uses it.
    if (d) vkDeviceWaitIdle(d);
    if (d && st.frameFence) vkDestroyFence(d, st.frameFence, nullptr);
    st.frameFence = VK_NULL_HANDLE;
    for (XrViewTarget& t : st.targets) {
        if (d) {
            for (VkFramebuffer fb : t.postFramebuffers)
                if (fb) vkDestroyFramebuffer(d, fb, nullptr);
            for (VkImageView v : t.imageViews)
                if (v) vkDestroyImageView(d, v, nullptr);
            if (t.sceneFramebuffer) vkDestroyFramebuffer(d, t.sceneFramebuffer, nullptr);
            if (t.colourView) vkDestroyImageView(d, t.colourView, nullptr);
            if (t.colourImage) vmaDestroyImage(st.allocator, t.colourImage, t.colourAllocation);
            if (t.resolveView) vkDestroyImageView(d, t.resolveView, nullptr);
            if (t.resolveImage) vmaDestroyImage(st.allocator, t.resolveImage, t.resolveAllocation);
            if (t.depthView) vkDestroyImageView(d, t.depthView, nullptr);
            if (t.depthImage) vmaDestroyImage(st.allocator, t.depthImage, t.depthAllocation);
        }
        if (t.swapchain) vxr::xrDestroySwapchain(t.swapchain);
    }
    st.targets.clear();
    xrDestroyScene(st);
    xrDestroyOverlayDraw(st);
    if (d) {
        for (XrPipeline* p : {&st.opaquePointPipeline, &st.blendPointPipeline, &st.textPipeline, &st.postPipeline}) {
            if (p->pipeline) vkDestroyPipeline(d, p->pipeline, nullptr);
            if (p->layout) vkDestroyPipelineLayout(d, p->layout, nullptr);
            *p = XrPipeline{};
        }
        if (st.textSetLayout) vkDestroyDescriptorSetLayout(d, st.textSetLayout, nullptr);
        // Destroying a pool also frees its sets, which is why textDescSet is only nulled further
        // down. The same holds for commandBuffer and the command pool.
        if (st.textDescPool) vkDestroyDescriptorPool(d, st.textDescPool, nullptr);
        if (st.atlasSampler) vkDestroySampler(d, st.atlasSampler, nullptr);
        if (st.atlasView) vkDestroyImageView(d, st.atlasView, nullptr);
        if (st.atlasImage) vmaDestroyImage(st.allocator, st.atlasImage, st.atlasAllocation);
        if (st.postDescPool) vkDestroyDescriptorPool(d, st.postDescPool, nullptr);
        if (st.postSetLayout) vkDestroyDescriptorSetLayout(d, st.postSetLayout, nullptr);
        if (st.postSampler) vkDestroySampler(d, st.postSampler, nullptr);
        if (st.postPass) vkDestroyRenderPass(d, st.postPass, nullptr);
        if (st.scenePass) vkDestroyRenderPass(d, st.scenePass, nullptr);
        if (st.mirrorBuffer) vmaDestroyBuffer(st.allocator, st.mirrorBuffer, st.mirrorBufferAllocation);
        if (st.mirrorImage) vmaDestroyImage(st.allocator, st.mirrorImage, st.mirrorImageAllocation);
        if (st.cloudVertexBuffer) vmaDestroyBuffer(st.allocator, st.cloudVertexBuffer, st.cloudVertexAllocation);
        xrReleaseDetail(st);
        if (st.commandPool) vkDestroyCommandPool(d, st.commandPool, nullptr);
    }
    st.textSetLayout = VK_NULL_HANDLE;
    st.textDescPool = VK_NULL_HANDLE;
    st.textDescSet = VK_NULL_HANDLE;
    st.atlasSampler = VK_NULL_HANDLE;
    st.atlasView = VK_NULL_HANDLE;
    st.atlasImage = VK_NULL_HANDLE;
    st.postDescPool = VK_NULL_HANDLE;
    st.postSetLayout = VK_NULL_HANDLE;
    st.postSampler = VK_NULL_HANDLE;
    st.postPass = st.scenePass = VK_NULL_HANDLE;
    st.mirrorBuffer = VK_NULL_HANDLE;
    st.mirrorImage = VK_NULL_HANDLE;
    st.cloudVertexBuffer = VK_NULL_HANDLE;
    st.commandPool = VK_NULL_HANDLE;
    st.commandBuffer = VK_NULL_HANDLE;
    // VMA needs every image and buffer released before its allocator goes, and the allocator gone
    // before the device.
    if (st.allocator) vmaDestroyAllocator(st.allocator);
    st.allocator = nullptr;
    for (XrSpace& s : st.handSpaces)
        if (s) vxr::xrDestroySpace(s), s = XR_NULL_HANDLE;
    if (st.actionSet) vxr::xrDestroyActionSet(st.actionSet);
    st.actionSet = XR_NULL_HANDLE;
    if (st.localSpace) vxr::xrDestroySpace(st.localSpace);
    st.localSpace = XR_NULL_HANDLE;
    // The session was created on the Vulkan device, so it has to end before vkDestroyDevice.
    if (st.session) vxr::xrDestroySession(st.session);
    st.session = XR_NULL_HANDLE;
    if (d) {
        destroyPushExtRing(&st.pushRing);
        // Set-up can fail before the device was registered, hence the flag. This runs while the
        // handle is still valid.
        if (st.pushRegistered) forgetPushDevice(d);
        st.pushRegistered = false;
        vkDestroyDevice(d, nullptr);
    }
    st.device = VK_NULL_HANDLE;
    if (st.vkInstance) vkDestroyInstance(st.vkInstance, nullptr);
    st.vkInstance = VK_NULL_HANDLE;
    if (st.instance) vxr::xrDestroyInstance(st.instance);
    st.instance = XR_NULL_HANDLE;
}

// Blocks for the whole session and returns true only when the frame loop ended normally. error may
// be null; a null sharedPtr is refused before anything is set up.
bool runXrViewer(const LoadedOctree& cloud, float initialSize, float pointSize, VrShared* sharedPtr,
                 std::string* error) {
    if (!sharedPtr) {
        if (error) *error = "no shared state";
        return false;
    }
    VrShared& shared = *sharedPtr;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool virtualVr = shared.virtualVr.load();
    virtualXrSetActive(virtualVr, &shared);
    VirtualXrGuard guard;
    if (virtualVr) std::printf("VIRTUAL VR session: no headset, poses/input from the GUI.\n");

    XrSessionState st;
    std::string reason;
    // Tear-down comes first because it still makes vxr calls, which should run under the same
    // virtual setting as the set-up did.
    auto fail = [&](const std::string& why) {
        xrTearDown(st);
        virtualXrSetActive(false, nullptr);
        if (error) *error = why;
        return false;
    };
    float d = 1.0f;
    glm::mat4 model;
    {
        // The desktop may move or hide points meanwhile: the bounds read them shared.
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        model = xrCloudModel(cloud.boundsMin, cloud.boundsMax, &d);
    }
    xrStartLogic(st, shared, cloud, model, d, initialSize);
    // exchange serves as a plain atomic store here and below; the old value is dropped.
    shared.pointSize.exchange(pointSize);
    edgeSessionStart(st.edge, st.edgeWatch, shared);
    xrOverlayStart(st.overlay, shared);
    // Only the address is taken, as the atlas is not built yet. st must therefore stay in place
    // for the whole session.
    st.overlay.atlas = &st.textAtlas;
    shared.setSessionStatus("Initializing OpenXR...");

    if (!xrSetupInstance(st, shared, reason)) return fail(reason);
    if (xrvInjected("device")) return fail("injected failure after the device");
    // Times xrSetupCloudBuffer alone, in milliseconds.
    const auto uploadStart = std::chrono::steady_clock::now();
    if (!xrSetupCloudBuffer(st, cloud, reason)) return fail(reason);
    shared.vrUploadMs.exchange(
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - uploadStart).count());
    if (!xrSetupSession(st, reason)) return fail(reason);
    if (!xrSetupActions(st, reason)) return fail(reason);
    if (!xrSetupTargets(st, shared, cloud, reason)) return fail(reason);
    if (!xrSetupScene(st, reason)) return fail(reason);
    if (!xrSetupOverlayDraw(st, reason)) return fail(reason);
    // Earlier steps should have made both; this check stops the frame loop from starting without
    // them.
    if (!st.commandBuffer || !st.frameFence) return fail("frame command buffer or fence");
    if (xrvInjected("targets")) return fail("injected failure after the targets");

    const bool ok = xrRunFrames(st, shared, cloud, reason);
    // Done before ok is looked at, so a failed loop also clears running and marks the head pose as
    // stale for other readers.
    shared.running.exchange(false);
    {
        std::lock_guard<std::mutex> g(shared.tracking.mutex);
        shared.tracking.headValid = false;
    }
    if (!ok) return fail(reason);
    shared.setSessionStatus("Stopped");
    xrTearDown(st);
    virtualXrSetActive(false, nullptr);
    return true;
}

// True means only that the thread started; later failures arrive through the status text and
// ended. A finished thread stays joinable, so it must be joined before another start, and until
// then this returns false and leaves error untouched.
bool VrShared::startSession(std::shared_ptr<LoadedOctree> cloud, float initialSize, float pointSize,
                            std::string* error) {
    if (vrThread.joinable()) return false;
    // The member keeps the cloud alive while the thread works on a plain reference to it.
    sessionCloud = std::move(cloud);
    // Reset before the thread exists, so a stop request left from the last session cannot end this
    // one, and a new one is not wiped.
    stopRequested.exchange(false);
    running.exchange(false);
    ended.exchange(false);
    setSessionStatus("Starting...");
    try {
        vrThread = std::thread([this, initialSize, pointSize] {
            std::string why;
            bool ok = false;
            // An exception that leaves a thread function ends the whole process, so all are turned
            // into a status text here.
            try {
                ok = sessionCloud && runXrViewer(*sessionCloud, initialSize, pointSize, this, &why);
                if (!sessionCloud) why = "no cloud";
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
                why = "unexpected failure";
            }
            if (!ok) setSessionStatus("Error: " + why);
            // running is cleared before ended is set, so a reader that sees ended as true also
            // finds running false.
            running.exchange(false);
            ended.exchange(true);
        });
    } catch (const std::system_error& e) {
        // No thread was started, so the cloud is let go here and vrThread stays free for another
        // try.
        sessionCloud.reset();
        ended.exchange(true);
        setSessionStatus(std::string("Error: ") + e.what());
        if (error) *error = e.what();
        return false;
    }
    return true;
}

}  // namespace tolm

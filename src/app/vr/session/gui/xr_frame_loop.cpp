// The VR session's frame loop: OpenXR events and the session-state machine, the desktop's stop
// request, frame pacing, recording and submit, the mirror publication and frame statistics.
// Every runtime and device result that ends the session is tested: a lost device ends it
// with a reason instead of a silent "Stopped".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "shell/vr_shared.h"
#include "vr/input/xr_input.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/tools/xr_tools.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

namespace {

using XrClock = XrSessionState::Clock;

float xrlMs(XrClock::duration d) {
    return std::chrono::duration<float, std::milli>(d).count();
}

// Running average that takes a tenth of each new sample: 10 followed by a sample of 20 gives 11.
void xrlFold(std::atomic<float>& ema, float sample) {
    ema.exchange(0.9f * ema.load() + 0.1f * sample);
}

// The fence wait of one frame, in one-second slices up to a bound: a hung device cannot hold
// Stop or exit for ever, while a CPU device drawing millions of points still gets its frame.
constexpr uint64_t kFenceSliceNs = 1000ull * 1000 * 1000;
// With slices of one second this bounds the wait to about a minute.
constexpr int kFenceSlices = 60;

// Drains the runtime's queue once per pass of the frame loop. It does not leave the loop itself:
// it changes sessionRunning and keepRunning, which xrRunFrames tests afterwards.
void xrlPollEvents(XrSessionState& st, VrShared& shared) {
    for (;;) {
        // Made anew for each poll, because the runtime overwrites the type and the next call needs
        // it set to the buffer type again.
        XrEventDataBuffer ev{};
        ev.type = XR_TYPE_EVENT_DATA_BUFFER;
        // An empty queue is reported by a code other than XR_SUCCESS, so this ends the drain as
        // well as an error does.
        if (vxr::xrPollEvent(st.instance, &ev) != XR_SUCCESS) break;
        if (ev.type == XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED) {
            std::printf("interaction profile changed:\n");
            xrReportInteractionProfiles(st);
        } else if (ev.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            const auto* sc = reinterpret_cast<const XrEventDataSessionStateChanged*>(&ev);
            const int state = int(sc->state);
            std::printf("session state -> %d\n", state);
            shared.sessionState.exchange(state);
            // Frames may only be waited for once the session has begun, so sessionRunning is
            // raised here and the loop idles until then.
            if (sc->state == XR_SESSION_STATE_READY) {
                XrSessionBeginInfo bi{};
                bi.type = XR_TYPE_SESSION_BEGIN_INFO;
                bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                vxr::xrBeginSession(st.session, &bi);
                st.sessionRunning = true;
                shared.running.exchange(true);
                shared.setSessionStatus("Running");
            } else if (sc->state == XR_SESSION_STATE_STOPPING) {
                // The runtime expects the session to be ended in answer to STOPPING. The loop goes
                // on polling without frames, as a later event may start the session again or end
                // it.
                vxr::xrEndSession(st.session);
                st.sessionRunning = false;
            } else if (sc->state == XR_SESSION_STATE_LOSS_PENDING || sc->state == XR_SESSION_STATE_EXITING) {
                st.keepRunning = false;
            }
        } else if (ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            st.keepRunning = false;
        }
    }
}

// Ends the recording, submits it and waits until the device is done. Because the wait is in here,
// the command buffer and the mirror's mapped memory are free for the host when it returns true. On
// failure error names the call and its result.
bool xrlSubmit(XrSessionState& st, VrShared& shared, float& recordMs, float& gpuMs, std::string& error) {
    VkResult r = vkEndCommandBuffer(st.commandBuffer);
    // A fence must be unsignalled when it is handed to a submit, and the last frame left it
    // signalled.
    if (r == VK_SUCCESS) r = vkResetFences(st.device, 1, &st.frameFence);
    if (r != VK_SUCCESS) {
        error = vkResultText("vkEndCommandBuffer", r);
        return false;
    }
    const auto beforeSubmit = XrClock::now();
    recordMs = xrlMs(beforeSubmit - st.recordStart);
    xrlFold(shared.vrRecordMs, recordMs);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &st.commandBuffer;
    r = vkQueueSubmit(st.queue, 1, &si, st.frameFence);
    if (r != VK_SUCCESS) {
        error = vkResultText("vkQueueSubmit", r);
        return false;
    }
    // Starts as a timeout so the loop runs at least once. Success or a device error ends it at
    // once; if each slice times out, r is still VK_TIMEOUT and is reported as a failure.
    r = VK_TIMEOUT;
    for (int k = 0; k < kFenceSlices && r == VK_TIMEOUT; ++k)
        r = vkWaitForFences(st.device, 1, &st.frameFence, VK_TRUE, kFenceSliceNs);
    if (r != VK_SUCCESS) {
        error = vkResultText("vkWaitForFences", r);
        return false;
    }
    // Wall time from just before the submit to the fence, so it includes the submit call and any
    // queueing, not only the drawing.
    gpuMs = xrlMs(XrClock::now() - beforeSubmit);
    xrlFold(shared.vrGpuMs, gpuMs);
    return true;
}

// Copies the picture the device wrote for the desktop. To be called only after the frame's fence
// has been waited for, or the copy could mix two pictures.
void xrlPublishMirror(XrSessionState& st, VrShared& shared) {
    st.lastMirrorTime = XrClock::now();
    // Four bytes a pixel with no row padding: 640 by 360 is 921600 bytes.
    const size_t bytes = size_t(st.mirrorCopyWidth) * st.mirrorCopyHeight * 4;
    // The buffer may live in memory the host does not see coherently.
    vmaInvalidateAllocation(st.allocator, st.mirrorBufferAllocation, 0, bytes);
    // Held over the pixels, the size and the frame number, so a reader under the same lock gets a
    // matching set.
    std::lock_guard<std::mutex> g(shared.mirror.mutex);
    shared.mirror.rgba.resize(bytes);
    std::memcpy(shared.mirror.rgba.data(), st.mirrorMapped, bytes);
    shared.mirror.width = st.mirrorCopyWidth;
    shared.mirror.height = st.mirrorCopyHeight;
    shared.mirror.frame += 1;
}

// Locates the views of the frame into st.views and the frame's input.
bool xrlLocateViews(XrSessionState& st, std::string& error) {
    XrViewLocateInfo li{};
    li.type = XR_TYPE_VIEW_LOCATE_INFO;
    li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    li.displayTime = st.frameState.predictedDisplayTime;
    li.space = st.localSpace;
    XrViewState vs{};
    vs.type = XR_TYPE_VIEW_STATE;
    uint32_t n = 0;
    // Refilled for each frame, since the runtime needs the type set in each element before it
    // writes the views.
    st.views.assign(st.viewCount, tolm::xrTyped<XrView>(XR_TYPE_VIEW));
    XrResult xr = vxr::xrLocateViews(st.session, &li, &vs, st.viewCount, &n, st.views.data());
    if (XR_FAILED(xr)) {
        error = xrResultText("xrLocateViews", xr);
        return false;
    }
    // Drops elements the runtime did not fill; the later loops run over st.views.size().
    st.views.resize(std::min<size_t>(st.views.size(), n));
    XrFrameInput& in = st.input;
    // The runtime counts in nanoseconds, the input in seconds.
    in.displayTime = double(st.frameState.predictedDisplayTime) * 1e-9;
    in.viewCount = uint32_t(st.views.size());
    // Poses are copied below even when these flags are false, so whoever reads them has to look at
    // the flags first.
    in.orientationValid = (vs.viewStateFlags & XR_VIEW_STATE_ORIENTATION_VALID_BIT) != 0;
    in.positionValid = (vs.viewStateFlags & XR_VIEW_STATE_POSITION_VALID_BIT) != 0;
    in.positionTracked = (vs.viewStateFlags & XR_VIEW_STATE_POSITION_TRACKED_BIT) != 0;
    for (size_t i = 0; i < st.views.size() && i < 2; ++i) {
        const XrPosef& p = st.views[i].pose;
        in.viewPosition[i] = glm::vec3(p.position.x, p.position.y, p.position.z);
        // The quaternion constructor takes w first, while the runtime's struct stores it last.
        in.viewOrientation[i] = glm::quat(p.orientation.w, p.orientation.x, p.orientation.y, p.orientation.z);
    }
    xrLocateHands(st);
    return true;
}

// One rendered frame from recording to its submit and mirror publication.
bool xrlRenderFrame(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, float& recordMs, float& gpuMs,
                    std::string& error) {
    // The scene data is filled before recordStart is taken, so its cost is not part of the
    // recording time.
    xrFillScene(st);
    xrFillSceneExtras(st, shared);
    xrFillOverlayDraw(st);
    st.recordStart = XrClock::now();
    // The lower bound also guards the division. At 30 the mirror is due after 33333 microseconds.
    const int32_t rate = std::clamp(shared.mirrorHz.load(), 1, 120);
    // Decided once for the frame, so the publication after the submit goes by the same answer as
    // the recording.
    st.mirrorDue = st.recordStart - st.lastMirrorTime >= std::chrono::microseconds(1000000 / rate);
    // The device no longer uses this buffer, as xrlSubmit waited for the previous frame before
    // returning.
    vkResetCommandBuffer(st.commandBuffer, 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult r = vkBeginCommandBuffer(st.commandBuffer, &bi);
    if (r != VK_SUCCESS) {
        error = vkResultText("vkBeginCommandBuffer", r);
        return false;
    }
    resetPushExtRing(&st.pushRing);
    if (!xrRecordViews(st, shared, cloud, error)) {
        // Closes the recording so the buffer is not left in the recording state; the error from
        // xrRecordViews is what gets returned.
        vkEndCommandBuffer(st.commandBuffer);
        return false;
    }
    if (!xrlSubmit(st, shared, recordMs, gpuMs, error)) return false;
    if (st.mirrorDue && st.viewCount > 0) {
        const auto t0 = XrClock::now();
        xrlPublishMirror(st, shared);
        xrlFold(shared.vrMirrorMs, xrlMs(XrClock::now() - t0));
    }
    XrSwapchainImageReleaseInfo ri{};
    ri.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
    // Comes after the submit and before xrEndFrame, since a layer may only show swapchain images
    // that have been released.
    for (size_t i = 0; i < st.targets.size() && i < st.views.size(); ++i)
        vxr::xrReleaseSwapchainImage(st.targets[i].swapchain, &ri);
    return true;
}

}  // namespace

// Runs until the session ends. True means an orderly end, including a stop; false means a call
// failed and error says which. Within a frame the order is fixed by OpenXR: wait, begin, locate
// and draw, end.
bool xrRunFrames(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error) {
    // A runtime that never walks the session to its end after a stop request is left after
    // this long, so Stop and exit never hang.
    constexpr auto kExitGrace = std::chrono::seconds(5);
    XrClock::time_point exitAskedAt{};
    // In a do loop, continue jumps to the test at the bottom, so an idle session still leaves once
    // keepRunning is false.
    do {
        xrlPollEvents(st, shared);
        // Handled once, guarded by exitRequested. A running session is asked to exit and then
        // walks through STOPPING and EXITING, which xrlPollEvents follows; one that is not running
        // has nothing to wind down.
        if (shared.stopRequested.load() && !st.exitRequested) {
            if (st.sessionRunning) vxr::xrRequestExitSession(st.session);
            else st.keepRunning = false;
            st.exitRequested = true;
            exitAskedAt = XrClock::now();
        }
        if (st.exitRequested && XrClock::now() - exitAskedAt > kExitGrace) {
            st.keepRunning = false;
            break;
        }
        if (!st.sessionRunning) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const auto waitStart = XrClock::now();
        XrFrameWaitInfo wi{};
        wi.type = XR_TYPE_FRAME_WAIT_INFO;
        st.frameState = tolm::xrTyped<XrFrameState>(XR_TYPE_FRAME_STATE);
        XrResult xr = vxr::xrWaitFrame(st.session, &wi, &st.frameState);
        // Taken after the wait, so the frame time measures work and not the runtime's pacing.
        st.frameStart = XrClock::now();
        xrlFold(shared.vrWaitMs, xrlMs(st.frameStart - waitStart));
        if (XR_FAILED(xr)) {
            error = xrResultText("xrWaitFrame", xr);
            return false;
        }
        XrFrameBeginInfo fbi{};
        fbi.type = XR_TYPE_FRAME_BEGIN_INFO;
        xr = vxr::xrBeginFrame(st.session, &fbi);
        if (XR_FAILED(xr)) {
            error = xrResultText("xrBeginFrame", xr);
            return false;
        }
        const XrTime display = st.frameState.predictedDisplayTime;
        // Seconds between predicted display times, 0 on the first frame. The cap keeps a pause
        // from becoming a jump: a gap of 2 s counts as 0.1.
        st.frameDt = st.prevDisplayTime != 0 ? std::clamp(float(double(display - st.prevDisplayTime) * 1e-9), 0.0f, 0.1f)
                                             : 0.0f;
        st.prevDisplayTime = display;
        // These steps run even when the runtime asks for no rendering, so input and tools stay
        // current.
        xrNavFrameStart(st, shared);
        xrReadInput(st);
        xrReadActions(st, shared, st.input);
        xrServeEdgeFinder(st, shared, cloud);
        st.projectionViews.assign(st.viewCount, tolm::xrTyped<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW));
        std::vector<const XrCompositionLayerBaseHeader*> layers;
        float recordMs = 0.0f, gpuMs = 0.0f;
        bool render = false;
        if (st.frameState.shouldRender) {
            if (!xrlLocateViews(st, error)) return false;
            // A frame without a located view renders nothing and acquires nothing.
            render = xrLogicFrame(st, shared, st.input, [&] { xrUpdateCloudCopy(st, shared, cloud); }, &st.overlay);
            xrApplyHaptics(st);
        }
        if (render) {
            if (!xrlRenderFrame(st, shared, cloud, recordMs, gpuMs, error)) return false;
            st.projectionLayer = tolm::xrTyped<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
            st.projectionLayer.space = st.localSpace;
            st.projectionLayer.viewCount = uint32_t(std::min(st.projectionViews.size(), st.views.size()));
            // The layer only points at the views, and layers only at the layer, so both live in
            // the session state and must stay unchanged until xrEndFrame.
            st.projectionLayer.views = st.projectionViews.data();
            layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&st.projectionLayer));
        }
        XrFrameEndInfo fei{};
        fei.type = XR_TYPE_FRAME_END_INFO;
        fei.displayTime = display;
        fei.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        // A frame that was begun has to be ended even if nothing was drawn; it is then sent with
        // no layers.
        fei.layerCount = uint32_t(layers.size());
        fei.layers = layers.data();
        xr = vxr::xrEndFrame(st.session, &fei);
        if (XR_FAILED(xr)) {
            error = xrResultText("xrEndFrame", xr);
            return false;
        }
        const float frameMs = xrlMs(XrClock::now() - st.frameStart);
        // The average before this frame, kept for the hitch test. With 5 ms before, a 24 ms frame
        // exceeds 4 * 5 and is reported, while the updated average of 6.9 would raise the limit to
        // 27.6 and hide it.
        const float old = shared.vrFrameMs.load();
        shared.vrFrameMs.exchange(0.9f * old + 0.1f * frameMs);
        if (frameMs > shared.vrPeakMs.load()) shared.vrPeakMs.exchange(frameMs);
        if (frameMs > 2.0f && frameMs > 4.0f * old && st.frameIndex > 30)
            std::printf("[hitch] frame %.2f ms (ema %.2f) -- rec %.2f gpu %.2f other %.2f\n", frameMs, old, recordMs,
                        gpuMs, std::max(frameMs - recordMs - gpuMs, 0.0f));
        // Counts frames that were ended without error, those with no layers included.
        shared.framesRendered.fetch_add(1);
    } while (st.keepRunning);
    return true;
}

}  // namespace tolm

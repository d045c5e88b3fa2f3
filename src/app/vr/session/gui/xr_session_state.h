// Everything one VR session keeps from its set-up to its end: the OpenXR handles, the Vulkan
// device and its objects, the eye targets, the mirror read-back and the frame loop's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <vk_mem_alloc.h>

#include "render/cloud_draw.h"
#include "render/overlay_geometry.h"
#include "render/section_slabs.h"
#include "render/gui/push_ext_ring.h"
#include "vr/edgefinder/edge_finder.h"
#include "vr/input/xr_logic_state.h"
#include "vr/overlay/overlay_primitives.h"
#include "vr/tools/xr_overlay_panels.h"
#include "vr/text/vr_text_atlas.h"
#include "vr/virtualxr/gui/xr_api.h"

namespace tolm {

struct LoadedOctree;
class VrShared;

// One OpenXR view (eye): its swapchain with a colour view and post framebuffer per image, and
// the offscreen scene target the post pass reads.
struct XrViewTarget {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    uint32_t width = 0, height = 0;
    std::vector<VkImage> images;
    std::vector<VkImageView> imageViews;
    std::vector<VkFramebuffer> postFramebuffers;
    VkImage depthImage = VK_NULL_HANDLE;
    VmaAllocation depthAllocation = nullptr;
    VkImageView depthView = VK_NULL_HANDLE;
    VkImage colourImage = VK_NULL_HANDLE;
    VmaAllocation colourAllocation = nullptr;
    VkImageView colourView = VK_NULL_HANDLE;
    VkImage resolveImage = VK_NULL_HANDLE;
    VmaAllocation resolveAllocation = nullptr;
    VkImageView resolveView = VK_NULL_HANDLE;
    VkFramebuffer sceneFramebuffer = VK_NULL_HANDLE;
    VkDescriptorSet postDescriptorSet = VK_NULL_HANDLE;
};

struct XrPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
};

// A host-visible, persistently mapped vertex buffer made once at set-up and written each frame.
struct XrHostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    void* mapped = nullptr;
    uint32_t capacity = 0;  // vertices
    uint32_t count = 0;     // vertices written this frame
};

// The panels' (radial, HUD, menu, guide, toast), the menu laser's and the Edge Finder preview's
// buffers of the scene pass.
struct XrOverlayGpu {
    XrHostBuffer geom[5], text[5];
    XrHostBuffer laser, edgePoints, edgeLines;
    // Drawing aids: preview tubes and outline, grid, dimension and dial lines; dimension and
    // dial labels; the segment length label.
    XrHostBuffer aids[5], aidText[2], segGeom, segText;
};

// The session's own state adds the runtime's and the device's objects to the frame's logic
// (navigation, tools, undo), which lives in XrSessionLogic.
struct XrSessionState : XrSessionLogic {
    using Clock = std::chrono::steady_clock;

    // OpenXR instance, system and the Vulkan device made through it.
    XrInstance instance = XR_NULL_HANDLE;
    bool hasHpControllerExt = false;
    XrSystemId systemId = XR_NULL_SYSTEM_ID;
    VkInstance vkInstance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    bool wideLines = false;
    float maxLineWidth = 1.0f;
    uint32_t samples = 1;
    bool pushRegistered = false;
    PushExtRing pushRing;
    VmaAllocator allocator = nullptr;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSpace localSpace = XR_NULL_HANDLE;
    XrSpace handSpaces[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};

    // The action set and its nine actions; the hands' top-level paths are their subactions.
    XrActionSet actionSet = XR_NULL_HANDLE;
    XrPath handPaths[2] = {XR_NULL_PATH, XR_NULL_PATH};
    XrAction stickAction = XR_NULL_HANDLE, handPoseAction = XR_NULL_HANDLE, triggerAction = XR_NULL_HANDLE,
             gripAction = XR_NULL_HANDLE, stickClickAction = XR_NULL_HANDLE, menuAction = XR_NULL_HANDLE,
             faceAAction = XR_NULL_HANDLE, faceBAction = XR_NULL_HANDLE, hapticAction = XR_NULL_HANDLE;
    XrFrameInput input;

    // Views, passes, targets and the mirror.
    std::vector<XrViewConfigurationView> viewConfigs;
    uint32_t viewCount = 0;
    int64_t swapchainFormat = 0;
    bool swapchainSrgb = false;
    VkRenderPass scenePass = VK_NULL_HANDLE;
    VkRenderPass postPass = VK_NULL_HANDLE;
    uint32_t sceneAttachmentCount = 2;
    std::vector<XrViewTarget> targets;
    uint32_t mirrorWidth = 0, mirrorHeight = 0;
    VkImage mirrorImage = VK_NULL_HANDLE;
    VmaAllocation mirrorImageAllocation = nullptr;
    VkBuffer mirrorBuffer = VK_NULL_HANDLE;
    VmaAllocation mirrorBufferAllocation = nullptr;
    void* mirrorMapped = nullptr;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence frameFence = VK_NULL_HANDLE;

    // GPU buffers and pipelines.
    VkBuffer cloudVertexBuffer = VK_NULL_HANDLE;
    VmaAllocation cloudVertexAllocation = nullptr;
    uint64_t cloudBufferBytes = 0;
    uint32_t pointCount = 0;
    // The finer nodes of a reduced cloud near the headset (xr_detail.cpp).
    std::shared_ptr<struct XrDetail> detail;
    XrPipeline opaquePointPipeline, blendPointPipeline, textPipeline, postPipeline;
    // The drawing, guides, brush, selection highlight and markers of the scene pass.
    XrPipeline pointOverlayPipeline, linePipeline, lineOverlayPipeline, lineOnTopPipeline, trianglePipeline, triangleOnTopPipeline;
    XrHostBuffer lineStrokeBuffer, lineMeshBuffer, faceMeshBuffer, guideBuffer, brushOutlineBuffer, selectionBuffer,
        sphereBuffer;
    uint64_t drawnLineKey = ~0ull, drawnMeshKey = ~0ull;
    // Stroke styles, gizmos, marker meshes, the brush preview and the desktop's overlay copy.
    XrPipeline hiddenLinePipeline, octaPipeline;
    XrHostBuffer octahedronBuffer;  // 24 corners of 12 bytes
    XrHostBuffer gizmoBuffers[2], cubeMarkerBuffer, pyramidMarkerBuffer, brushPreviewBuffer, overlayLineBuffer,
        surfacePointBuffer;
    std::vector<LineBatch> overlayBatches;
    // The point highlights: the shaded brush ([adding, removing][sphere, cube, pyramid]; a mesh
    // whose buffer failed stays null and is not drawn) and the points picked for a work plane.
    XrPipeline triangleOverlayPipeline;
    XrHostBuffer shadedMeshBuffers[2][3], planeFitPointBuffer;
    uint64_t overlayRevisionSeen = ~0ull;
    // The GPU copy of the cloud follows the desktop's point changes.
    uint64_t changedPointsRev = 0;
    VkDescriptorSetLayout textSetLayout = VK_NULL_HANDLE;
    // The text atlas and its GPU copy, bound to the text pipeline.
    VrTextAtlas textAtlas;
    VkImage atlasImage = VK_NULL_HANDLE;
    VmaAllocation atlasAllocation = nullptr;
    VkImageView atlasView = VK_NULL_HANDLE;
    VkSampler atlasSampler = VK_NULL_HANDLE;
    VkDescriptorPool textDescPool = VK_NULL_HANDLE;
    VkDescriptorSet textDescSet = VK_NULL_HANDLE;
    VkDescriptorSetLayout postSetLayout = VK_NULL_HANDLE;
    VkSampler postSampler = VK_NULL_HANDLE;
    VkDescriptorPool postDescPool = VK_NULL_HANDLE;

    // The frame loop.
    bool keepRunning = true;
    bool sessionRunning = false;
    bool exitRequested = false;
    XrFrameState frameState = xrTyped<XrFrameState>(XR_TYPE_FRAME_STATE);
    XrTime prevDisplayTime = 0;
    Clock::time_point frameStart, recordStart, lastMirrorTime;
    bool mirrorDue = false;
    std::vector<XrView> views;
    std::vector<uint32_t> acquired;  // swapchain image index per view this frame
    uint32_t mirrorCopyWidth = 0, mirrorCopyHeight = 0;
    std::vector<DrawRange> pointRuns;  // the cloud's runs drawn for the current eye
    std::vector<XrCompositionLayerProjectionView> projectionViews;
    XrCompositionLayerProjection projectionLayer =
        xrTyped<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);

    // The radial menus, panels and toast, and their GPU side.
    XrOverlayState overlay;
    XrOverlayGpu overlayGpu;
    // The Edge Finder: its state between steps and the request counters it last served.
    EdgeFinder edge;
    EdgeRequestWatch edgeWatch;
    uint64_t edgeToastSeen = 0;
    // Text of panels and labels, laid out from the session's atlas.
    void addText(std::vector<TextVertex>& out, const std::string& text, float x, float y, float size, uint8_t r,
                 uint8_t g, uint8_t b) const {
        layoutVrText(out, textAtlas, text, x, y, size, r, g, b);
    }
};

// The Edge Finder's share of a frame: the desktop's requests, then its toast.
void xrServeEdgeFinder(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud);

// " (XrResult=-2)" and " (VkResult=-4)": the tail of every failure text.
std::string xrResultText(const char* step, XrResult r);
std::string vkResultText(const char* step, VkResult r);

// The set-up steps, in session order; each returns false with the reason in error.
bool xrSetupInstance(XrSessionState& st, VrShared& shared, std::string& error);
bool xrSetupCloudBuffer(XrSessionState& st, const LoadedOctree& cloud, std::string& error);
bool xrSetupSession(XrSessionState& st, std::string& error);
// Builds the text atlas and uploads it for the text pipeline (after the pipelines exist).
bool xrSetupTextAtlas(XrSessionState& st, std::string& error, const std::string& fontDir = "/usr/share/fonts");
bool xrSetupTargets(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error);
// The frame loop; false with a reason when the device, the runtime or a frame call fails.
bool xrRunFrames(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error);
// Records one frame's views (scene, post, mirror copy) into the frame's command buffer.
bool xrRecordViews(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error);
// Destroys whatever exists, in tear-down order; safe after a set-up that stopped anywhere.
void xrTearDown(XrSessionState& st);

// The action set, its actions, the suggested bindings, the attachment and the hand spaces.
bool xrSetupActions(XrSessionState& st, std::string& error);
// Reads the actions of a frame (xrSyncActions first) into st.input.
void xrReadInput(XrSessionState& st);
// The hands located at the frame's display time into st.input.
void xrLocateHands(XrSessionState& st);
// Sends the pulses the frame's logic asked for.
void xrApplyHaptics(XrSessionState& st);
void xrReportInteractionProfiles(XrSessionState& st);
// The scene pass's buffers and pipelines beside the cloud's; their per-frame copy and draws.
bool xrSetupScene(XrSessionState& st, std::string& error);
void xrFillScene(XrSessionState& st);
// The detail layer of a reduced cloud in VR, as the desktop view draws it (cloudstore/detail_layer):
// once a frame before the eyes, the pieces wanted near the headset asked of a reader thread and
// the read ones copied to buffers of their own; each eye then draws them after the held runs.
void xrSettleDetail(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, const glm::mat4& vp,
                    const glm::vec3& eye, const LodView& lod);
// Draws this frame's pieces with the bound point pipeline; returns the points drawn.
uint64_t xrDrawDetail(XrSessionState& st, VkCommandBuffer cb);
void xrReleaseDetail(XrSessionState& st);
// A mapped vertex buffer the host writes each frame; a capacity of 0 makes none.
bool xrCreateHostBuffer(XrSessionState& st, XrHostBuffer& b, uint32_t capacity, size_t stride = sizeof(PointVertex));
void xrDrawScene(XrSessionState& st, VrShared& shared, const glm::mat4& vp);
void xrDestroyScene(XrSessionState& st);
// Hidden brush outline, gizmos, brush preview, stroke styles, the desktop overlay, marker meshes.
bool xrSetupSceneExtras(XrSessionState& st, std::string& error);
void xrFillSceneExtras(XrSessionState& st, VrShared& shared);
void xrDrawBrushAndGizmos(XrSessionState& st, VrShared& shared, const glm::mat4& vp);
void xrDrawStrokeStyles(XrSessionState& st, VrShared& shared, const glm::mat4& vp);
void xrDrawDesktopOverlay(XrSessionState& st, VrShared& shared, const glm::mat4& vp);
const XrHostBuffer& xrMarkerMesh(const XrSessionState& st, uint32_t kind);
// The point highlights after the cloud, from the cloud's record as its draw left it: the shaded
// brush, the work-plane picks, the selected points and the points under the brush.
bool xrSetupHighlights(XrSessionState& st, std::string& error);
void xrFillHighlights(XrSessionState& st);
void xrDrawHighlights(XrSessionState& st, VrShared& shared, const glm::mat4& vp, const PointPushConstants& cloud);
void xrDestroyHighlights(XrSessionState& st);
void xrDestroySceneExtras(XrSessionState& st);
// The cloud as octahedra, once per section slab (or once); false when they cannot be drawn.
bool xrDrawCloudOctahedra(XrSessionState& st, VrShared& shared, const PointPushConstants& base,
                          const std::vector<SectionSlab>& slabs);
// The panels' and the Edge Finder preview's buffers, their per-frame copy and draws (after the
// scene's markers).
bool xrSetupOverlayDraw(XrSessionState& st, std::string& error);
void xrFillOverlayDraw(XrSessionState& st);
void xrDrawOverlay(XrSessionState& st, VrShared& shared, const glm::mat4& vp);
void xrDestroyOverlayDraw(XrSessionState& st);
// Brings the GPU copy of the cloud up to date with the desktop's point changes.
void xrUpdateCloudCopy(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud);

// The cloud's model matrix (centre to origin, Z up to Y up) and the diagonal it was sized by.
glm::mat4 xrCloudModel(const glm::vec3& boundsMin, const glm::vec3& boundsMax, float* diagonal);
// MSAA count from the request and what the device's framebuffers and sampled depth allow.
uint32_t xrChooseSamples(int32_t requested, VkSampleCountFlags supported);
// The preferred swapchain format among those listed (43, 50, 37, 44), else the first listed.
int64_t xrChooseSwapchainFormat(const std::vector<int64_t>& formats);

// The session: set-up, frame loop, tear-down. False with a reason when it could not run.
bool runXrViewer(const LoadedOctree& cloud, float initialSize, float pointSize, VrShared* shared,
                 std::string* error);

// Test seam: the set-up step after which the next session fails as if that step had failed
// ("" = none; cleared when it fires).
void xrInjectSetupFailure(const std::string& step);

}  // namespace tolm

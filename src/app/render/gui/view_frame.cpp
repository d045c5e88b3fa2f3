// One frame of a desktop 3D view window: targets, camera, clouds and the drawing gathered,
// every pass recorded into one command buffer, submitted and waited for.
#include <imgui.h>

#include <algorithm>
#include <mutex>

#include <glm/matrix.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/gui/view_frame_context.h"
#include "render/gui/vulkan_context.h"
#include "render/point_style.h"
#include "shell/crash_notes.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// Built on the first call and then shared by every view that calls prepareFrame, so whether a log
// line is due is decided across all of them, not per window.
FrameLogMemory& frameLogMemory() {
    static FrameLogMemory m;
    return m;
}

glm::mat4 dmat4ToFloat(const glm::dmat4& m) {
    return glm::mat4(m);
}

}  // namespace

// Fills e from the view's own settings and hands back the same object. It does not touch e.cloud,
// so the caller sets that itself, as planClouds does.
SpectatorView::CloudDraw& SpectatorView::ownCloudDraw(CloudDraw& e) const {
    e.visible = settings.showCloud;
    e.pointSize = settings.pointSize;
    e.biggerWhenClose = settings.biggerWhenClose;
    e.baseDistance = settings.baseDistance;
    e.roundPoints = settings.roundPoints;
    e.opacity = settings.pointOpacity;
    e.mixingMode = settings.mixingMode;
    e.glowAmount = settings.glowAmount;
    e.intensityColouring = colourByIntensity;
    e.intensityScale = intensityScale;
    return e;
}

// The cloud's own transform stands on the right, so it acts on the points first and base second. A
// cloud without an entry gets base unchanged. The double matrix is narrowed to float before the
// product, so the multiplication itself runs in float.
glm::mat4 SpectatorView::cloudModel(const glm::mat4& base, const LoadedOctree* cloud) const {
    auto it = cloudTransforms.find(cloud);
    return it == cloudTransforms.end() ? base : base * dmat4ToFloat(it->second);
}

// The pending transform goes to the right of the stored one and so acts on the points before it:
// base * stored * pending. With no pending entry the result equals cloudModel.
glm::mat4 SpectatorView::cloudDrawModel(const glm::mat4& base, const LoadedOctree* cloud) const {
    glm::mat4 m = cloudModel(base, cloud);
    auto it = pendingTransforms.find(cloud);
    return it == pendingTransforms.end() ? m : m * dmat4ToFloat(it->second);
}

// Works from the projection that placeCamera stored last, so the value belongs to the latest frame
// that got that far.
float SpectatorView::depthScale() const {
    return tolm::depthScale(orthoFrame, nearPlane, farPlane);
}

// Runs the steps of a frame in a fixed order, each leaving its results in f for the next.
// framesAsked rises even for a frame that then fails, and lastError is emptied first so that it
// never shows an older frame's reason.
bool SpectatorView::renderFrame(VrShared& shared, const LoadedOctree* cloud, int width, int height) {
    lastError.clear();
    ++framesAsked;
    if (!ImGui::GetCurrentContext()) ++ownFrame_;
    if (!cloud) {
        fail("no cloud to draw");
        return false;
    }
    if (!pipelinesReady_) {
        fail("3D pipeline unavailable (shader/pipeline init failed).");
        return false;
    }
    FrameContext f;
    currentCloud = cloud;
    if (!prepareFrame(f, shared, cloud, width, height)) return false;
    if (!exportMode) {
        // Captures scale this size, never the size of an earlier capture.
        live.windowWidth = live.width;
        live.windowHeight = live.height;
    }
    placeCamera(f, shared);
    // Has to follow placeCamera, which resets f.block to its defaults and would wipe the clip
    // values written here. planClouds in turn needs the matrices, the eye and the ortho state that
    // placeCamera leaves.
    setSectionClip(f, shared);
    planClouds(f, shared);
    syncSurfaceCache(shared);
    gatherOverlay(f, shared);
    return recordFrame(f, shared);
}

bool SpectatorView::prepareFrame(FrameContext& f, VrShared& shared, const LoadedOctree* cloud, int width,
                                 int height) {
    f.cloud = cloud;
    // 1. Sample count: what was asked, as far as the GPU takes it for colour and depth.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(dev_.physicalDevice, &props);
    const int asked = settings.msaa;
    const uint32_t s =
        uint32_t(supportedSampleCount(msaaSampleCount(asked), props.limits.framebufferColorSampleCounts,
                                      props.limits.framebufferDepthSampleCounts));
    // Targets made for another sample count do not fit the new pipelines, so a successful rebuild
    // sets the stored width to 0, which matches no real size when createTargets runs next. Until a
    // width is set again, readFinalImage also takes the 0 as having no image.
    if ((s != samples_ || !scenePipelinesValid_) && rebuildPipelines(s)) live.width = 0;
    if (!scenePipelinesValid_) return false;  // nothing is recorded with missing pipelines
    // 2. Targets.
    if (!createTargets(width, height)) return false;
    f.width = live.width;
    f.height = live.height;
    // 3. Log line.
    if (frameLogDue(frameLogMemory(), f.width, f.height, int(samples_)))
        crashNote(
            "3D view frame: %dx%d, MSAA %d (asked %d), EDL %d, gap fill %d / pull-push %d, sky %d, splat "
            "density %d, "
            "point size %.1f, %zu other clouds, cloud %zu points",
            f.width, f.height, int(samples_), asked, settings.edl ? 1 : 0, shared.gapFill.load() ? 1 : 0,
            shared.gapFillPullPush.load() ? 1 : 0, shared.spec2dSkyOn.load() ? 1 : 0,
            shared.splatDensity.load() ? 1 : 0, double(settings.pointSize), otherClouds.size(),
            cloud->points.size());
    // 4. GPU copies, then the refreshes owed, within the frame's budget.
    uploadCloud(cloud);
    for (const CloudDraw& e : otherClouds)
        if (e.cloud) uploadCloud(e.cloud);
    // order and candidates run in parallel, with the current cloud at index 0. Null clouds are
    // skipped in both, so due[i] always speaks of order[i]; an entry added to one list must be
    // added to the other.
    std::vector<const LoadedOctree*> order = {cloud};
    std::vector<RefreshCandidate> candidates = {
        {currentCloudShown(), pendingRefresh.count(cloud) > 0, cloud->points.size()}};
    for (const CloudDraw& e : otherClouds) {
        if (!e.cloud) continue;
        order.push_back(e.cloud);
        candidates.push_back({e.visible, pendingRefresh.count(e.cloud) > 0, e.cloud->points.size()});
    }
    std::vector<uint8_t> due = planRefreshes(candidates);
    // A refresh owed is no new change of the points (the count stays as the ask left it).
    for (size_t i = 0; i < order.size(); ++i)
        if (due[i]) {
            const uint64_t asked = order[i]->refreshes;
            refreshCloud(order[i]);
            order[i]->refreshes = asked;
        }
    return true;
}

void SpectatorView::placeCamera(FrameContext& f, VrShared& shared) {
    const LoadedOctree& cloud = *f.cloud;
    ViewCamera& cam = live.camera;
    // 5. VR poses into the view's model space.
    glm::mat4 nav(1.0f);
    {
        // Only copies are made under the lock; the matrix work comes after it is released. Poses,
        // field of view and valid flags are thus taken together, and a tracking thread waiting for
        // the mutex is held up only briefly.
        std::lock_guard<std::mutex> g(shared.tracking.mutex);
        nav = shared.tracking.navigation;
        vr.head = shared.tracking.head;
        vr.hands[0] = shared.tracking.hands[0];
        vr.hands[1] = shared.tracking.hands[1];
        std::copy(shared.tracking.fov, shared.tracking.fov + 4, vr.fov);
        vr.headValid = shared.tracking.headValid;
        vr.handValid[0] = shared.tracking.handValid[0];
        vr.handValid[1] = shared.tracking.handValid[1];
    }
    vr.sessionRunning = shared.running.load();
    f.model = viewModelMatrix(cloud.boundsMin, cloud.boundsMax);
    // Read from the right: the inverse of the navigation comes first, then the model matrix of the
    // cloud. From here on vr.head and vr.hands hold model-space poses, which followHeadset and the
    // follow cube rely on.
    const glm::mat4 toModel = f.model * glm::inverse(nav);
    vr.head = toModel * vr.head;
    vr.hands[0] = toModel * vr.hands[0];
    vr.hands[1] = toModel * vr.hands[1];
    // 6. Framing.
    framedNow = false;
    // The camera is fitted to the cloud's box only while it is not yet framed, so later frames
    // keep the user's view. framedNow is true just for the frame in which the fitting took place.
    if (!cam.framed) {
        frameBoundingBox(cam, f.model, cloud.boundsMin, cloud.boundsMax);
        framedNow = true;
    }
    // 7. Following the headset.
    const bool follow = settings.followHeadset && vr.sessionRunning && vr.headValid;
    if (follow) {
        followHeadset(cam, vr.head, settings.matchX, settings.matchY, settings.matchZ);
    } else {
        // Any roll left over from following the headset is cleared here, otherwise the view would
        // stay tilted after following stops.
        cam.roll = 0.0f;
    }
    // 8. Eye and view matrix.
    CameraPose pose = cameraPose(cam);
    f.view = pose.view;
    f.eye = pose.eye;
    // 9. Follow cube.
    f.block = PointPushConstants{};
    f.block.cubeQ[3] = 1.0f;
    followCube = FollowCube{};
    if (follow) {
        // The cube is worked out in the cloud's own coordinates, so eye and head go back through
        // the inverse model. vr.head[3] is the translation column, that is the head's position,
        // and the w of 1 makes the inverse's translation count.
        const glm::mat4 toCloud = glm::inverse(f.model);
        followCube =
            tolm::followCube(glm::vec3(toCloud * glm::vec4(f.eye, 1.0f)),
                             glm::vec3(toCloud * glm::vec4(glm::vec3(vr.head[3]), 1.0f)), settings.cubeAngle);
        for (int i = 0; i < 4; ++i) {
            f.block.cubeQ[i] = followCube.q[i];
            f.block.cubeC[i] = followCube.c[i];
        }
    }
    // 10. Depth clip.
    const int mode = std::clamp(settings.clipMode, 0, 1);
    const float value = depthClipValue(mode, std::clamp(settings.clipPercent, 0.0f, 95.0f),
                                       std::clamp(settings.clipMetres, 0.0f, 10000.0f));
    // A value of 0 switches the clip off, and the depth range is then not measured but left as it
    // was. The cast reads the points as PointVertex, so the two types must keep the same memory
    // layout.
    if (value > 0.0f) {
        depthClip.range =
            measureDepthRange(reinterpret_cast<const PointVertex*>(cloud.points.data()), cloud.points.size(),
                              f.view * f.model, cloud.boundsMin, cloud.boundsMax);
        depthClip.clipZ = depthClipZ(mode, value, depthClip.range);
        depthClip.active = true;
    } else {
        depthClip.active = false;
    }
    // 11. Projection.
    const float aspect = float(f.width) / float(f.height);
    // Needs depthClip from the step above, as the clip feeds into the projection. The planes and
    // ortho values are kept as members because depthScale and planClouds read them later.
    FrameProjection fp = frameProjection(settings.ortho, cam.distance, aspect, depthClip);
    f.proj = fp.proj;
    nearPlane = fp.nearPlane;
    farPlane = fp.farPlane;
    orthoFrame = fp.ortho;
    orthoDistance = fp.orthoDistance;
    f.perspective = !settings.ortho;
    // 12. Camera override of orthophoto tiles.
    if (cameraOverride) {
        // Only view, projection and eye are replaced. The near and far planes, orthoFrame,
        // orthoDistance and f.perspective keep the values that came from the settings in step 11.
        f.view = overrideView;
        f.proj = overrideProj;
        f.eye = overrideEye;
    }
    // 13. Stored matrices and the frame's point block.
    f.viewProj = f.proj * f.view;
    // Built after the override, so an orthophoto tile's matrices reach both the stored members and
    // the push constants. The product is read from the right: model, then view, then projection.
    f.mvp = f.viewProj * f.model;
    viewProj = live.viewProj = f.viewProj;
    model = live.model = f.model;
    projection = f.proj;
    viewMatrix = f.view;
    eye = f.eye;
    // glm indexes by column first, and the block keeps that column-major order: the x translation
    // f.mvp[3][0] lands in mvp[12].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) f.block.mvp[4 * c + r] = f.mvp[c][r];
    f.block.pointSize = settings.pointSize;
    f.block.attenuation = pointAttenuation(settings.biggerWhenClose, f.perspective, settings.baseDistance);
    f.block.roundPoints = roundPointsValue(settings.roundPoints, f.perspective, settings.pointSize);
}

void SpectatorView::setSectionClip(FrameContext& f, VrShared& shared) {
    // 14. The slab of the points: one axis slab in the block, or the work-plane slabs drawn one
    // by one.
    if (!shared.sectionEnabled.load() || !live.sectionChip) return;
    // With work-plane slabs the block's clip fields stay at their defaults, so the two kinds of
    // slab never apply together. An empty plane list falls through to the axis slab.
    if (shared.sectionRelPlane.load()) {
        const std::vector<SectionSlab>& planes = cachedSectionSlabs(shared);
        if (!planes.empty()) {
            f.pointSlabs = planes;
            return;
        }
    }
    // Passes the box minimum as an array of three floats, which works because x, y and z of a glm
    // vector lie next to each other.
    const float* lo = &f.cloud->boundsMin.x;
    SectionSlab axis = axisSectionSlab(shared, lo);
    f.block.clipN[0] = axis.nx;
    f.block.clipN[1] = axis.ny;
    f.block.clipN[2] = axis.nz;
    f.block.clipN[3] = 1.0f;
    f.block.clipInfo[0] = axis.d;
    f.block.clipInfo[1] = axis.half;
}

void SpectatorView::planClouds(FrameContext& f, VrShared& shared) {
    // 15. Point ranges of every cloud by frustum and level of detail.
    LodView lod;
    lod.lodCulling = shared.lodCulling.load();
    lod.detail = shared.lodDetail.load();
    lod.exportMode = exportMode;
    lod.ortho = orthoFrame;
    lod.orthoDistance = orthoDistance;
    // 16. Draw list: the current cloud with the view's own settings, then the others.
    CloudDraw own;
    own.cloud = f.cloud;
    ownCloudDraw(own);
    if (hideCurrentCloudHere) own.visible = false;
    // The current cloud is pushed even when hidden, so index 0 is always its entry. Null clouds
    // are left out of the rest, which lets the loops below use f.draws[k].cloud without a check.
    f.draws.push_back(own);
    for (const CloudDraw& e : otherClouds)
        if (e.cloud) f.draws.push_back(e);
    // The nodes in view of every cloud drawn, kept within the frame's point budget over them all.
    const bool budgeted = lod.lodCulling && !exportMode;
    const uint64_t budget =
        budgeted ? framePointBudget(shared.drawBudgetM.load(), deviceIsCpu(dev_.physicalDevice)) : 0;
    // Sized once and not grown afterwards, because pooled keeps pointers to its elements; a
    // reallocation would leave them dangling.
    std::vector<std::vector<NodeInView>> inView(f.draws.size());
    std::vector<std::vector<NodeInView>*> pooled;
    for (size_t k = 0; k < f.draws.size(); ++k) {
        const LoadedOctree* c = f.draws[k].cloud;
        CloudGpu& r = cloudGpuFor(c);
        // Without culling or without an octree there are no nodes to choose from, so the ranges
        // are final at once and this cloud takes no part in the pooled budget.
        if (!lod.lodCulling || c->nodes.empty()) {
            computeCloudRanges(c->nodes.data(), c->nodes.size(), r.drawCount, f.viewProj, cloudModel(f.model, c),
                               f.eye, lod, r.ranges);
            continue;
        }
        nodesInView(c->nodes.data(), c->nodes.size(), r.drawCount, f.viewProj, cloudModel(f.model, c), f.eye, lod,
                    inView[k]);
        // A hidden cloud still gets its node list, but it stays out of the pool so that it takes
        // no points away from the visible ones.
        if (f.draws[k].visible) pooled.push_back(&inView[k]);
    }
    // The finer nodes of reduced clouds take their place in the same budget.
    std::vector<std::vector<NodeInView>> detail(f.draws.size());
    if (!exportMode) publishDetailClasses(shared, f.cloud);
    // Receives pooled before the trimming, so that finer nodes and the clouds' own nodes compete
    // for one budget. Run after keepWithinPointBudget, they would come on top of it.
    if (budgeted) detailInView(f, lod, detail, pooled);
    keepWithinPointBudget(pooled, budget);
    // Three cases: culling in a live frame settles the detail within the budget, culling in a
    // capture takes the export path, and with culling off the detail draw lists are emptied so
    // that none from an earlier frame is drawn again.
    if (budgeted)
        settleDetailFrame(f, detail, budget);
    else if (exportMode && lod.lodCulling)
        exportDetailFrame(f, lod);
    else
        for (auto& d : detailGpus) d->draw.clear();
    // The lists are turned into draw ranges only now, after the trimming. The test is the reverse
    // of the one in the loop above, so ranges already computed there are not overwritten by an
    // empty list.
    for (size_t k = 0; k < f.draws.size(); ++k)
        if (lod.lodCulling && !f.draws[k].cloud->nodes.empty()) rangesOfNodes(inView[k], cloudGpuFor(f.draws[k].cloud).ranges);
    for (const CloudDraw& e : f.draws) {
        const CloudGpu* r = findCloudGpu(e.cloud);
        if (e.visible && r && r->vertices.buffer && r->drawCount > 0 && !r->ranges.empty()) f.anyCloud = true;
    }
    // The shared values are loaded once into f, so a change made from another thread during
    // recording cannot give two passes of the same frame different values of them.
    f.splatDensity = shared.splatDensity.load();
    f.splatScale = shared.splatScale.load();
    f.highlightMul = std::clamp(shared.ptSelOverlayMul.load(), 0.25f, 4.0f);
    f.sky = shared.spec2dSkyOn.load();
    f.post.gapFill = shared.gapFill.load();
    f.post.gapFillRadius = shared.gapFillRadius.load();
    f.post.gapInterp = shared.gapFillInterp.load();
    f.post.gapLocalShade = shared.gapFillLocalShade.load();
    f.post.curv = shared.curvEnabled.load();
    f.post.curvStrength = shared.curvStrength.load();
    f.post.curvRadius = shared.curvRadius.load();
}

bool SpectatorView::pushPoint(VkCommandBuffer cb, VkPipelineLayout layout, const PointPushConstants& block) {
    return cmdPushPoint(cb, layout, &block, &ring_);
}

bool SpectatorView::recordFrame(FrameContext& f, VrShared& shared) {
    std::string e;
    VkCommandBuffer cb = beginViewCommands(dev_, &e);
    if (!cb) {
        fail("3D view frame: " + e);
        return false;
    }
    // Starting the ring afresh for each frame relies on endViewCommands having waited for the
    // previous one, so no submitted work still reads from it.
    resetPushExtRing(&ring_);
    const VkViewport viewport{0.0f, 0.0f, float(f.width), float(f.height), 0.0f, 1.0f};
    const VkRect2D area{{0, 0}, {uint32_t(f.width), uint32_t(f.height)}};
    // Pass 1: the scene.
    const ViewColour& bg = settings.background;
    VkClearValue clears[3];
    clears[0].color = {{bg.r, bg.g, bg.b, 1.0f}};
    clears[1].depthStencil = {1.0f, 0};
    clears[2].color = clears[0].color;
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = scenePass_;
    rp.framebuffer = live.sceneFramebuffer;
    rp.renderArea = area;
    // Vulkan matches clear values to attachments by index, and the third one is passed only for a
    // multisampled pass: samples_ 4 gives 3 values, samples_ 1 gives 2.
    rp.clearValueCount = samples_ > 1 ? 3 : 2;
    rp.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &area);
    pointsDrawn = 0;
    detailPointsDrawn = 0;
    recordSky(f, cb, shared);
    recordClouds(f, cb, shared);
    recordHighlights(f, cb);
    recordPlaneQuads(f, cb);
    vkCmdEndRenderPass(cb);
    // Passes 2 and 3: the gap-fill pyramid and the post pass.
    const bool pyramid = f.post.gapFill && shared.gapFillPullPush.load() &&
                         settings.pointOpacity >= kOpaqueOpacity && live.pull[0].framebuffer;
    // recordPyramid runs only if all the conditions hold, and its result goes on to recordPost, so
    // the post pass learns whether a pyramid was really recorded and not merely asked for.
    const bool pyramidRan = pyramid && recordPyramid(f, cb);
    recordPost(f, cb, pyramidRan);
    // Passes 4 to 6: faces over the cloud, the line layer and its composite.
    recordFacesPass(f, cb);
    // One sum over everything the line layer could hold: at 0 both the layer and its composite are
    // skipped. Both framebuffers are required, since the layer is of no use without the pass that
    // lays it over the picture.
    const bool overlay =
        f.lineCount + f.guideCount + f.boxCount + f.faceCount + f.meshCount + contourCount_ + markerCount_ >
        0;
    if (overlay && live.lineLayerFramebuffer && live.compositeFramebuffer) {
        recordOverlayPass(f, cb);
        recordComposite(f, cb);
    }
    // Returns only after the GPU is done, so true means a finished picture that readFinalImage can
    // fetch. It also frees cb, so nothing may be recorded or returned between begin and here
    // without passing through it.
    if (!endViewCommands(dev_, cb, &e)) {
        fail("3D view frame: " + e);
        return false;
    }
    return true;
}

// Copies the final image into a host buffer and from there into rgba, which is written only on
// success. Every failure after the buffer exists destroys it before returning.
bool SpectatorView::readFinalImage(std::vector<uint8_t>& rgba, std::string* error) {
    if (!live.finalColour.image || live.width <= 0) {
        if (error) *error = "no final image";
        return false;
    }
    // Four bytes per pixel, so 1920x1080 needs 8,294,400 bytes. The casts come before the product
    // because 30000x30000 would give 3.6 billion, more than a 32-bit int holds.
    const uint64_t bytes = uint64_t(live.width) * uint64_t(live.height) * 4;
    GpuBuffer host;
    std::string e;
    // A buffer the CPU reads back.
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai{};
    ai.usage = VMA_MEMORY_USAGE_AUTO;
    // The mapped flag keeps the memory mapped for the buffer's whole life, so no map or unmap call
    // is needed; random host access asks for memory that suits reading by the CPU.
    ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationInfo info{};
    VkResult r = vmaCreateBuffer(dev_.vma, &bi, &ai, &host.buffer, &host.allocation, &info);
    if (r != VK_SUCCESS) {
        if (error) *error = vkFailure("vmaCreateBuffer", r);
        return false;
    }
    host.mapped = info.pMappedData;
    host.size = bytes;
    if (!host.mapped) {
        destroyGpuBuffer(dev_, host);
        if (error) *error = "vmaCreateBuffer: the readback buffer is not mapped";
        return false;
    }
    VkCommandBuffer cb = beginViewCommands(dev_, &e);
    if (!cb) {
        destroyGpuBuffer(dev_, host);
        if (error) *error = e;
        return false;
    }
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // The image must be in the shader-read layout when this function is called, since a wrong old
    // layout would leave its contents undefined. The barrier also holds the copy back until the
    // colour writes are finished.
    b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = live.finalColour.image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &b);
    // Row length and image height stay 0, which means tightly packed rows; this is why width *
    // height * 4 is the exact size.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {uint32_t(live.width), uint32_t(live.height), 1};
    vkCmdCopyImageToBuffer(cb, live.finalColour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host.buffer, 1,
                           &copy);
    // Swapping the layouts takes the image back to shader-read, so it can be sampled again and a
    // second readback finds the layout it expects.
    std::swap(b.oldLayout, b.newLayout);
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
    if (!endViewCommands(dev_, cb, &e)) {
        destroyGpuBuffer(dev_, host);
        if (error) *error = e;
        return false;
    }
    // Memory that is not host-coherent could still show the CPU stale cache contents; the call has
    // to come after the GPU wait and before the first read.
    vmaInvalidateAllocation(dev_.vma, host.allocation, 0, bytes);
    const uint8_t* src = static_cast<const uint8_t*>(host.mapped);
    // src points into the mapped buffer, so the copy must be complete before the buffer is
    // destroyed.
    rgba.assign(src, src + bytes);
    destroyGpuBuffer(dev_, host);
    return true;
}

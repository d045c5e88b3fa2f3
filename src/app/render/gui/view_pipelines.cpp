// The shared render objects of the 3D view: render passes, descriptor pool, samplers, the line
// vertex buffer and the pipelines, built once and rebuilt when the sample count changes.
#include <cstdio>

#include "render/gui/pipeline_factory.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_render_passes.h"
#include "render/point_style.h"
#include "render/shader_variants.h"
#include "shell/crash_notes.h"

using namespace tolm;

namespace {

// The capacity is widened to VkDeviceSize before it is multiplied, so the byte count is worked out
// in 64 bits.
constexpr VkDeviceSize kLineVertexBytes = VkDeviceSize(kLineVertexCapacity) * sizeof(PointVertex);

// Filtering is nearest and maxLod is 0, so a lookup returns one unblended texel of the base level,
// and clamping keeps coordinates past the border on the edge texel. The result code goes back to
// the caller, which knows which sampler it asked for and names it in the message.
VkResult makeNearestSampler(VkDevice device, VkSampler* out) {
    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.maxLod = 0.0f;
    return vkCreateSampler(device, &si, nullptr, out);
}

// Nulling the handle makes a second call on it do nothing. The teardown relies on this:
// shutdownView destroys the textured quad's pipeline and layout itself, and destroyPipelineObjects
// meets the same members again later.
template <class T>
void destroyHandle(VkDevice device, T& h, void (*fn)(VkDevice, T, const VkAllocationCallbacks*)) {
    if (h) fn(device, h, nullptr);
    h = VK_NULL_HANDLE;
}

}  // namespace

void SpectatorView::fail(const std::string& why) {
    lastError = why;
    // The reason is passed as an argument to "%s", so a percent sign inside it is not read as a
    // format.
    crashNote("GPU: 3D view: %s", why.c_str());
}

// Makes the four passes that do not depend on the sample count, which is why they survive a
// rebuild; the scene pass takes the count and belongs to rebuildPipelines. The first failure stops
// the chain, and passes already made stay in their members until shutdownView destroys them.
bool SpectatorView::makeRenderPasses() {
    VkResult r;
    if ((r = createPostPass(dev_.device, &postPass_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateRenderPass (post)", r));
        return false;
    }
    if ((r = createLinePass(dev_.device, &linePass_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateRenderPass (line)", r));
        return false;
    }
    if ((r = createCompositePass(dev_.device, &compositePass_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateRenderPass (composite)", r));
        return false;
    }
    if ((r = createPyramidPass(dev_.device, &pyramidPass_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateRenderPass (pyramid)", r));
        return false;
    }
    return true;
}

// Builds everything on the first call and returns the remembered outcome afterwards. The pool, the
// passes and the textured quad's set layout must exist before rebuildPipelines runs, because it
// uses all of them.
bool SpectatorView::ensurePipelines() {
    if (pipelinesTried_) return pipelinesReady_;
    // Set before any work, so a failed build is not tried again on the next call: pipelinesReady_
    // stays false, and later calls return that without reporting the same error again.
    pipelinesTried_ = true;
    if (!dev_.device) {
        fail("no Vulkan device");
        return false;
    }
    if (!makeRenderPasses()) return false;
    // Exactly eight sets of four samplers for each of four window slots.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 128};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // allocSets takes eight sets for one Targets: one post, one composite, three pull and three
    // push. Four slots make 4 x 8 = 32 sets, and 32 x 4 samplers give the 128 above, so another
    // set per slot needs both numbers raised. No flag for freeing single sets is given, so they go
    // back only when the whole pool is reset or destroyed.
    pi.maxSets = 32;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    VkResult r = vkCreateDescriptorPool(dev_.device, &pi, nullptr, &pool_);
    if (r != VK_SUCCESS) {
        fail(vkFailure("vkCreateDescriptorPool", r));
        return false;
    }
    if ((r = makeNearestSampler(dev_.device, &postSampler_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateSampler (post)", r));
        return false;
    }
    std::string error;
    if (!createTexQuadSetLayout(dev_.device, &texQuadSetLayout_, &error)) {
        fail(error);
        return false;
    }
    if ((r = makeNearestSampler(dev_.device, &texQuadSampler_)) != VK_SUCCESS) {
        fail(vkFailure("vkCreateSampler (textured quad)", r));
        return false;
    }
    if (!createGpuBuffer(dev_, kLineVertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, lineVertices_,
                         &error)) {
        fail("line vertex buffer: " + error);
        return false;
    }
    // The MSAA setting is only a wish. The count used is chosen against the device's limits for
    // colour and for depth, since both kinds of attachment must support it.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(dev_.physicalDevice, &props);
    int s = supportedSampleCount(msaaSampleCount(settings.msaa), props.limits.framebufferColorSampleCounts,
                                 props.limits.framebufferDepthSampleCounts);
    if (!rebuildPipelines(uint32_t(s))) return false;
    pipelinesReady_ = true;
    return true;
}

// Destroys what rebuildPipelines makes, but does not wait for the GPU, so a caller must have the
// device idle first, as both callers here do. The pool, the samplers, the textured quad's set
// layout and the four passes of makeRenderPasses are left alone, because a rebuild uses them
// again.
void SpectatorView::destroyPipelineObjects() {
    VkDevice d = dev_.device;
    // Blend pipelines sit at indices 1 to 5, matching the slot numbers rebuildPipelines passes to
    // their creation; index 0 is not filled there.
    for (Pipe* p : {&opaquePoints_, &blendPoints_[1], &blendPoints_[2], &blendPoints_[3], &blendPoints_[4],
                    &blendPoints_[5], &lineOnTop_, &lineOverlay_, &triangles_, &sky_, &texQuad_,
                    &lineTriangles_, &cloudCover_, &composite_, &post_}) {
        destroyHandle(d, p->pipeline, vkDestroyPipeline);
        destroyHandle(d, p->layout, vkDestroyPipelineLayout);
    }
    for (PostVariant& v : postVariants_) destroyHandle(d, v.pipeline, vkDestroyPipeline);
    postVariants_.clear();
    destroyHandle(d, pullFirst_, vkDestroyPipeline);
    destroyHandle(d, pull_, vkDestroyPipeline);
    destroyHandle(d, push_, vkDestroyPipeline);
    destroyHandle(d, pyramidLayout_, vkDestroyPipelineLayout);
    destroyHandle(d, postSetLayout_, vkDestroyDescriptorSetLayout);
    destroyHandle(d, compositeSetLayout_, vkDestroyDescriptorSetLayout);
    destroyHandle(d, scenePass_, vkDestroyRenderPass);
}

// Replaces the scene pass, the pipelines and the descriptor sets for a new sample count. It can
// fail half way: what was made by then stays in the members, scenePipelinesValid_ stays false, and
// the next rebuild or the shutdown clears the rest.
bool SpectatorView::rebuildPipelines(uint32_t samples) {
    if (!dev_.device || !pool_) return false;
    // Submitted command buffers may still use the pipelines and sets about to go, and Vulkan
    // forbids destroying those while they are in use.
    vkDeviceWaitIdle(dev_.device);
    scenePipelinesValid_ = false;
    destroyPipelineObjects();
    // The reset gives back every set of the pool at once, so the handles kept in live are dead
    // from here on. They must be nulled, because allocSets skips a handle that is not null and
    // would keep the dead one.
    vkResetDescriptorPool(dev_.device, pool_, 0);
    live.postSet = live.compositeSet = VK_NULL_HANDLE;
    for (int i = 0; i < 3; ++i) live.pullSets[i] = live.pushSets[i] = VK_NULL_HANDLE;
    // The other slots lose their targets as well, since their sets came from the pool just reset.
    // The active slot is passed over because live is dealt with separately.
    for (int k = 0; k < 4; ++k)
        if (k != activeSlot) destroyTargets(slots[k], false);
    VkResult r = createScenePass(dev_.device, samples, &scenePass_);
    if (r != VK_SUCCESS) {
        fail(vkFailure("vkCreateRenderPass (scene)", r));
        return false;
    }
    // The sample count and the sRGB switch are set apart from the creation calls that depend on
    // them. The lock is held until the function returns, so no other holder can change them
    // between setting and creating.
    auto settingsLock = lockPipelineSettings();
    setPipelineSamples(samples);
    setLinearizeSrgb(false);
    // The ring is made once and kept across rebuilds. Failing to make it is only noted, and the
    // pipelines are still built.
    if (!ring_.device && !createPushExtRing(dev_.physicalDevice, dev_.device, &ring_, kPushExtRingSlots))
        crashNote("GPU: 3D view push extension ring has no buffer");
    std::string e;
    // The creation call is an argument of check, so it has finished and filled e before the
    // message is put together.
    auto check = [&](bool ok, const char* what) {
        if (!ok) fail(std::string("pipeline ") + what + ": " + e);
        return ok;
    };
    VkDevice d = dev_.device;
    if (!check(createOpaquePointPipeline(d, scenePass_, &opaquePoints_.pipeline, &opaquePoints_.layout, &e),
               "opaque points"))
        return false;
    for (uint32_t slot = 1; slot <= 5; ++slot)
        if (!check(createPointBlendPipeline(d, scenePass_, &blendPoints_[slot].pipeline,
                                            &blendPoints_[slot].layout, &e, false, slot),
                   "point mixing"))
            return false;
    if (!check(createLineOnTopPipeline(d, scenePass_, &lineOnTop_.pipeline, &lineOnTop_.layout, &e),
               "lines") ||
        !check(createLineOverlayPipeline(d, scenePass_, &lineOverlay_.pipeline, &lineOverlay_.layout, &e),
               "line overlay") ||
        !check(createTrianglePipeline(d, scenePass_, &triangles_.pipeline, &triangles_.layout, &e),
               "triangles") ||
        !check(createSkyPipeline(d, scenePass_, &sky_.pipeline, &sky_.layout, &e), "sky"))
        return false;
    if (texQuadSetLayout_ && !check(createTexQuadPipeline(d, scenePass_, texQuadSetLayout_,
                                                          &texQuad_.pipeline, &texQuad_.layout, &e),
                                    "textured quad"))
        return false;
    // Pipelines for the line pass are made with one sample whatever the scene uses. The outcome is
    // held in lineOk and not returned at once, so that the count is put back first even after a
    // failure: with samples at 4 the setting goes 4, 1, 4.
    setPipelineSamples(1);
    bool lineOk =
        check(createTrianglePipeline(d, linePass_, &lineTriangles_.pipeline, &lineTriangles_.layout, &e),
              "faces over the cloud") &&
        check(createCloudCoverPipeline(d, linePass_, &cloudCover_.pipeline, &cloudCover_.layout, &e),
              "cloud cover");
    setPipelineSamples(samples);
    if (!lineOk) return false;
    // The order of these three matters: making the post pipeline also fills postSetLayout_, which
    // the pyramid pipelines take as input. The || chain stops at the first failure, so the pyramid
    // is not attempted without that layout.
    if (!check(createPostPipeline(d, compositePass_, &compositeSetLayout_, &composite_.pipeline,
                                  &composite_.layout, &e, true),
               "composite") ||
        !check(createPostPipeline(d, postPass_, &postSetLayout_, &post_.pipeline, &post_.layout, &e, false),
               "post") ||
        !check(createPyramidPipelines(d, pyramidPass_, postSetLayout_, &pullFirst_, &pull_, &push_,
                                      &pyramidLayout_, &e),
               "pyramid"))
        return false;
    // This comes last because it needs both set layouts made just above. The handles in live were
    // nulled earlier, so all eight sets are allocated anew.
    if (!allocSets(live)) return false;
    samples_ = samples;
    scenePipelinesValid_ = true;
    return true;
}

bool SpectatorView::allocTargetDescriptors() {
    return allocSets(live);
}

// Allocates only the sets that are still null, so calling it again on complete targets allocates
// nothing, and a call after a partial failure goes on where the last one stopped.
bool SpectatorView::allocSets(Targets& t) {
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool_;
    ai.descriptorSetCount = 1;
    auto alloc = [&](VkDescriptorSetLayout layout, VkDescriptorSet* out, const char* what) {
        if (*out) return true;
        ai.pSetLayouts = &layout;
        VkResult r = vkAllocateDescriptorSets(dev_.device, &ai, out);
        if (r == VK_SUCCESS) return true;
        *out = VK_NULL_HANDLE;
        fail(vkFailure(what, r));
        return false;
    };
    // Both layouts are null before the first build and after destroyPipelineObjects, so this
    // catches a call made too early or after a failed rebuild.
    if (!pool_ || !postSetLayout_ || !compositeSetLayout_) {
        fail("descriptor sets asked for before the pipelines exist");
        return false;
    }
    if (!alloc(postSetLayout_, &t.postSet, "vkAllocateDescriptorSets (post)") ||
        !alloc(compositeSetLayout_, &t.compositeSet, "vkAllocateDescriptorSets (composite)"))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!alloc(postSetLayout_, &t.pullSets[i], "vkAllocateDescriptorSets (pull)") ||
            !alloc(postSetLayout_, &t.pushSets[i], "vkAllocateDescriptorSets (push)"))
            return false;
    return true;
}

// Waits for the GPU and then takes the view apart, with the users of an object going before the
// object. Without a device only the export is cancelled.
void SpectatorView::shutdownView() {
    if (orthoTiffActive()) cancelOrthoTiff("Orthophoto export cancelled: app closing");
    if (!dev_.device) return;
    vkDeviceWaitIdle(dev_.device);
    freePlaneImages();
    for (int k = 0; k < 4; ++k)
        if (k != activeSlot) destroyTargets(slots[k], false);
    destroyTargets(live, false);
    VkDevice d = dev_.device;
    destroyHandle(d, displaySampler_, vkDestroySampler);
    destroyHandle(d, postSampler_, vkDestroySampler);
    destroyHandle(d, texQuad_.pipeline, vkDestroyPipeline);
    destroyHandle(d, texQuad_.layout, vkDestroyPipelineLayout);
    destroyHandle(d, texQuadSetLayout_, vkDestroyDescriptorSetLayout);
    destroyHandle(d, texQuadSampler_, vkDestroySampler);
    for (auto& c : cloudGpus) destroyGpuBuffer(dev_, c->vertices);
    cloudGpus.clear();
    detailReader.reset();
    for (auto& g : detailGpus)
        for (auto& [node, piece] : g->pieces) destroyGpuBuffer(dev_, piece.buffer);
    detailGpus.clear();
    detailLanding.clear();
    uploadCloud_ = nullptr;
    destroyGpuBuffer(dev_, staging_);
    for (tolm::GpuBuffer* b : {&lineVertices_, &overlayPoints_, &meshVertices_, &selectionHighlight.buffer,
                               &resamplePreview.buffer, &faceSurfacePreview.buffer, &sampleHighlight.buffer})
        destroyGpuBuffer(dev_, *b);
    // The capacities go to zero with their buffers, so they no longer promise room in a buffer
    // that is gone.
    overlayPointCapacity_ = meshCapacity_ = 0;
    destroyPipelineObjects();
    // Destroying the pool frees the sets still allocated from it, so none is freed singly.
    destroyHandle(d, pool_, vkDestroyDescriptorPool);
    for (VkRenderPass* p : {&postPass_, &linePass_, &pyramidPass_, &compositePass_})
        destroyHandle(d, *p, vkDestroyRenderPass);
    destroyPushExtRing(&ring_);
    scenePipelinesValid_ = pipelinesReady_ = false;
}

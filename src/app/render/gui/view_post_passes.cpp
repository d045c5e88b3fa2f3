// The screen-space passes of a 3D view frame: the pull-push gap-fill pyramid, the post pass
// into the final image and the composite of the line layer over it. The post program runs as a
// variant with only the stages the frame turns on.
#include "render/gui/pipeline_factory.h"
#include "render/gui/view_frame_context.h"
#include "render/shader_variants.h"
#include "shell/crash_notes.h"

using namespace tolm;

namespace {

// One full-screen triangle into one framebuffer; the pyramid, post and composite passes differ
// only in what they bind.
template <class Push>
void fullScreenPass(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb, int w, int h, VkPipeline pipeline,
                    VkPipelineLayout layout, VkDescriptorSet set, const Push& pc) {
    // No clear values are given, so this only fits render passes whose attachments load or
    // discard. The post, pyramid and composite passes do. A pass with a clear load op would need
    // pClearValues here.
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = pass;
    rp.framebuffer = fb;
    // The same rectangle serves as render area and, below, as scissor, so w and h must not exceed
    // the framebuffer's size.
    rp.renderArea = {{0, 0}, {uint32_t(w), uint32_t(h)}};
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    // Viewport and scissor are set in each pass because the target size changes from one to the
    // next: every pyramid level is drawn at its own size.
    VkViewport vp{0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f};
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &rp.renderArea);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    // The whole of Push goes to the fragment stage from offset 0, so the layout must declare a
    // fragment range at least that large.
    vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, &pc);
    // No vertex buffer is bound, so the vertex shader has to place the three corners from the
    // vertex index alone.
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdEndRenderPass(cb);
}

void pyramidPass(VkCommandBuffer cb, VkRenderPass pass, VkPipeline pipeline, VkPipelineLayout layout,
                 VkDescriptorSet set, VkFramebuffer fb, int w, int h, const PyramidPushConstants& pc) {
    fullScreenPass(cb, pass, fb, w, h, pipeline, layout, set, pc);
}

}  // namespace

// Pulls the scene down through levels 1 to 4, then pushes back up from 3 to 1, ending in
// live.push[0], which the post set samples. The order is fixed, since each step reads the image
// the one before it wrote. False means a pipeline is missing and nothing was recorded; recordPost
// has to be told which case applied.
bool SpectatorView::recordPyramid(FrameContext& f, VkCommandBuffer cb) {
    if (!pullFirst_ || !pull_ || !push_) return false;
    const int w = f.width, h = f.height;
    auto lw = [&](int level) { return pyramidLevelSize(w, level); };
    auto lh = [&](int level) { return pyramidLevelSize(h, level); };
    PyramidPushConstants pc;
    pc.resolution[0] = float(w);
    pc.resolution[1] = float(h);
    // The first pull samples the scene colour and depth through the post set, hence its own
    // pipeline and the full view size as its source resolution.
    pyramidPass(cb, pyramidPass_, pullFirst_, pyramidLayout_, live.postSet, live.pull[0].framebuffer, lw(1),
                lh(1), pc);
    // Level n is written to pull[n - 1] and reads level n - 1 through pullSets[n - 2]. For level 2
    // that means pullSets[0], which samples pull[0], at level 1's size.
    for (int level = 2; level <= 4; ++level) {
        pc = PyramidPushConstants{};
        pc.resolution[0] = float(lw(level - 1));
        pc.resolution[1] = float(lh(level - 1));
        pyramidPass(cb, pyramidPass_, pull_, pyramidLayout_, live.pullSets[level - 2],
                    live.pull[level - 1].framebuffer, lw(level), lh(level), pc);
    }
    // Each push merges the pull image of its own level with the next coarser result. Level 3 takes
    // pull[3] as the coarse one, as there is no push image at level 4; levels 2 and 1 take push[2]
    // and push[1].
    for (int level = 3; level >= 1; --level) {
        // A negative width marks level 1, the last step, for the shader. Its magnitude is still
        // the real width.
        pc.resolution[0] = (level == 1 ? -1.0f : 1.0f) * float(lw(level));
        pc.resolution[1] = float(lh(level));
        pc.coarseSize[0] = float(lw(level + 1));
        pc.coarseSize[1] = float(lh(level + 1));
        pyramidPass(cb, pyramidPass_, push_, pyramidLayout_, live.pushSets[level - 1],
                    live.push[level - 1].framebuffer, lw(level), lh(level), pc);
    }
    return true;
}

// Returns a pipeline for exactly this feature mask, building it on first use and falling back to
// the full program. Post and composite variants are kept apart even with equal masks, because they
// belong to different render passes and layouts.
VkPipeline SpectatorView::postPipelineFor(bool composite, uint32_t features) {
    const VkPipeline all = composite ? composite_.pipeline : post_.pipeline;
    if (features == kPostAllFeatures) return all;
    for (const PostVariant& v : postVariants_)
        if (v.composite == composite && v.features == features) return v.pipeline ? v.pipeline : all;
    // The variant is built once, with the sample count the scene pipelines were built for (it
    // picks the program's depth declaration).
    PostVariant v;
    v.features = features;
    v.composite = composite;
    std::string e;
    {
        // Sample count and sRGB handling are shared pipeline settings rather than arguments, so
        // the lock has to cover both setters and the creation that reads them.
        auto settingsLock = lockPipelineSettings();
        setPipelineSamples(samples_);
        setLinearizeSrgb(false);
        if (!createPostVariant(dev_.device, composite ? compositePass_ : postPass_,
                               composite ? composite_.layout : post_.layout, features, composite, &v.pipeline,
                               &e))
            crashNote("3D view: post variant %u failed, the full program stands in: %s", features, e.c_str());
    }
    // A failed build is stored too, with a null pipeline. Later frames then find the entry and use
    // the full program instead of compiling and noting the failure again.
    postVariants_.push_back(v);
    return v.pipeline ? v.pipeline : all;
}

void SpectatorView::recordPost(FrameContext& f, VkCommandBuffer cb, bool pyramidRan) {
    // The feature mask is taken from the finished push constants, so the chosen variant always
    // agrees with the values it is given.
    PostPushConstants pc =
        postPushConstants(settings, f.post, f.width, f.height, f.proj, depthScale(), pyramidRan);
    fullScreenPass(cb, postPass_, live.postFramebuffer, f.width, f.height,
                   postPipelineFor(false, postFeatureMask(pc)), post_.layout, live.postSet, pc);
}

void SpectatorView::recordComposite(FrameContext& f, VkCommandBuffer cb) {
    PostPushConstants pc = compositePushConstants(settings, f.width, f.height, f.proj, depthScale());
    fullScreenPass(cb, compositePass_, live.compositeFramebuffer, f.width, f.height,
                   postPipelineFor(true, postFeatureMask(pc)), composite_.layout, live.compositeSet, pc);
}

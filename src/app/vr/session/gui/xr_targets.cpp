// Second half of a VR session's set-up: the headset's views, the swapchain format, the scene
// and post render passes, the pipelines, one offscreen target and swapchain per eye, and the
// mirror image with its mapped read-back buffer.
#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "render/gui/pipeline_factory.h"
#include "render/shader_variants.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"
#include "vr/virtualxr/gui/vxr.h"

namespace tolm {

// Turns the session and device from the first half into all that a frame is drawn into.
// xrSetupTargets drives the work in a fixed order: views and swapchain format, render passes,
// pipelines and post resources, one target per view, then the mirror and the frame's command
// buffer and fence. Each eye is drawn in two stages: the scene pass fills offscreen images, and
// the post pass samples them while writing a swapchain image. The sample count and swapchain
// format in XrSessionState must agree across passes, pipelines and images, so changing either
// means rebuilding them together.
int64_t xrChooseSwapchainFormat(const std::vector<int64_t>& formats) {
    // Our order of preference wins over the runtime's: an offer of B8G8R8A8_UNORM followed by
    // B8G8R8A8_SRGB gives the sRGB one.
    for (int64_t want : {int64_t(VK_FORMAT_R8G8B8A8_SRGB), int64_t(VK_FORMAT_B8G8R8A8_SRGB),
                         int64_t(VK_FORMAT_R8G8B8A8_UNORM), int64_t(VK_FORMAT_B8G8R8A8_UNORM)})
        if (std::find(formats.begin(), formats.end(), want) != formats.end()) return want;
    // With none of the four on offer, the runtime's first entry is taken, since runtimes list
    // formats from most to least preferred. An empty list still yields a definite format.
    return formats.empty() ? int64_t(VK_FORMAT_R8G8B8A8_SRGB) : formats.front();
}

namespace {

// Starting from UNDEFINED lets the driver drop the old contents. That fits because the passes here
// clear their attachments or ignore what was in them; a pass that had to load earlier pixels would
// need another initial layout.
VkAttachmentDescription xrtAttachment(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load,
                                      VkAttachmentStoreOp store, VkImageLayout final) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    // The stencil operations have no effect here, as neither the colour formats nor D32_SFLOAT
    // hold stencil data.
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = final;
    return a;
}

// Attachments are 0 colour, 1 depth and 2 resolve, and the framebuffers must list their views in
// that order. With 4 samples all three are used; with 1 sample the count stops at two and the
// colour image itself is what the post pass reads.
VkResult xrtScenePass(VkDevice device, uint32_t samples, VkRenderPass* pass) {
    const auto s = static_cast<VkSampleCountFlagBits>(samples);
    const bool ms = samples > 1;
    // Multisampled colour is not stored, because only its resolved copy is read later. Depth is
    // stored in either case and never resolved, so the post stage samples it at the scene's own
    // sample count.
    VkAttachmentDescription att[3] = {
        xrtAttachment(VK_FORMAT_R8G8B8A8_UNORM, s, VK_ATTACHMENT_LOAD_OP_CLEAR,
                      ms ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE,
                      ms ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
        xrtAttachment(VK_FORMAT_D32_SFLOAT, s, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL),
        xrtAttachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                      VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)};
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = &depth;
    // A resolve needs a multisampled source, so it is left out when the colour already has one
    // sample.
    sub.pResolveAttachments = ms ? &resolve : nullptr;
    // Makes the colour, resolve and depth writes visible to the fragment shader of a later pass.
    // Without it the post pass could sample the images before the scene has finished writing them.
    // Late fragment tests are included because depth is written and stored there.
    VkSubpassDependency dep{};
    dep.srcSubpass = 0;
    dep.dstSubpass = VK_SUBPASS_EXTERNAL;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dep.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = ms ? 3 : 2;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    ci.dependencyCount = 1;
    ci.pDependencies = &dep;
    return vkCreateRenderPass(device, &ci, nullptr, pass);
}

// The old contents are not loaded, so the post draw must cover every pixel. The pass ends in
// COLOR_ATTACHMENT_OPTIMAL, the layout OpenXR expects of a colour swapchain image when it is
// released.
VkResult xrtPostPass(VkDevice device, VkFormat format, VkRenderPass* pass) {
    VkAttachmentDescription a = xrtAttachment(format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                              VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = 1;
    ci.pAttachments = &a;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    return vkCreateRenderPass(device, &ci, nullptr, pass);
}

// Makes a plain 2D image with one mip level and one layer, in memory chosen by VMA from the usage.
// On failure both outputs become null, so a half-made pair is never left behind.
VkResult xrtImage(XrSessionState& st, VkFormat format, uint32_t w, uint32_t h, uint32_t samples, VkImageUsageFlags usage,
                  VkImage* image, VmaAllocation* alloc) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {w, h, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = static_cast<VkSampleCountFlagBits>(samples);
    // Optimal tiling has a driver-private memory layout that the CPU cannot read directly, which
    // is why the mirror has a separate buffer for reading back.
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    VkResult r = vmaCreateImage(st.allocator, &ci, &aci, image, alloc, nullptr);
    if (r != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        *alloc = nullptr;
    }
    return r;
}

VkResult xrtView(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect, VkImageView* view) {
    VkImageViewCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    ci.image = image;
    ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    ci.format = format;
    // Covers mip level 0 and layer 0, which is all that these images have. The aspect must be
    // depth for D32_SFLOAT and colour for the rest.
    ci.subresourceRange = {aspect, 0, 1, 0, 1};
    VkResult r = vkCreateImageView(device, &ci, nullptr, view);
    if (r != VK_SUCCESS) *view = VK_NULL_HANDLE;
    return r;
}

// The views must come in the attachment order of the pass and match it in format and sample count,
// and none may be smaller than w by h.
VkResult xrtFramebuffer(VkDevice device, VkRenderPass pass, const std::vector<VkImageView>& views, uint32_t w,
                        uint32_t h, VkFramebuffer* fb) {
    VkFramebufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    ci.renderPass = pass;
    ci.attachmentCount = uint32_t(views.size());
    ci.pAttachments = views.data();
    ci.width = w;
    ci.height = h;
    ci.layers = 1;
    VkResult r = vkCreateFramebuffer(device, &ci, nullptr, fb);
    if (r != VK_SUCCESS) *fb = VK_NULL_HANDLE;
    return r;
}

// The pipelines, built for this device with the session's samples and sRGB choice; the
// desktop's pipeline cache belongs to its own device and is not handed over.
bool xrtPipelines(XrSessionState& st, std::string& error) {
    // Cache, sample count and sRGB choice are settings shared with the desktop. The lock is held
    // until return, so whoever else takes it never sees the session's temporary values.
    auto lock = lockPipelineSettings();
    VkPipelineCache deskCache = pipelineCache();
    uint32_t deskSamples = pipelineSamples();
    bool deskSrgb = linearizeSrgb();
    setPipelineCache(VK_NULL_HANDLE);
    // A pipeline's sample count must equal that of the pass it draws in, so this has to be the
    // value given to xrtScenePass.
    setPipelineSamples(st.samples);
    // An sRGB target makes the GPU encode on write. Colours that are already sRGB would be encoded
    // twice unless they are made linear first.
    setLinearizeSrgb(st.swapchainSrgb);
    std::string e;
    // The chain stops at the first failure, so e holds that step's message, and pipelines already
    // built stay in the state. The post step also yields postSetLayout, which xrtTarget needs for
    // its descriptor sets.
    bool ok = createOpaquePointPipeline(st.device, st.scenePass, &st.opaquePointPipeline.pipeline,
                                        &st.opaquePointPipeline.layout, &e) &&
              createPointBlendPipeline(st.device, st.scenePass, &st.blendPointPipeline.pipeline,
                                       &st.blendPointPipeline.layout, &e, true, kBlendAlpha) &&
              createTextPipeline(st.device, st.scenePass, &st.textSetLayout, &st.textPipeline.pipeline,
                                 &st.textPipeline.layout, &e) &&
              createPostPipeline(st.device, st.postPass, &st.postSetLayout, &st.postPipeline.pipeline,
                                 &st.postPipeline.layout, &e, false);
    // Restored before ok is looked at, so a failed build gives the desktop its values back as
    // well.
    setPipelineCache(deskCache);
    setPipelineSamples(deskSamples);
    setLinearizeSrgb(deskSrgb);
    if (!ok) error = e;
    return ok;
}

// Makes the sampler shared by all eyes and a pool with one descriptor set per view. viewCount must
// be final by now, because the pool does not grow.
bool xrtPostResources(XrSessionState& st, std::string& error) {
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // The offscreen images have the same size as the swapchain images, so texels map one to one
    // and need no blending. Linear filtering of D32_SFLOAT is also not guaranteed by Vulkan.
    sci.magFilter = VK_FILTER_NEAREST;
    sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // A lookup past the border repeats the edge texel and does not wrap to the opposite side of
    // the image.
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkResult r = vkCreateSampler(st.device, &sci, nullptr, &st.postSampler);
    if (r != VK_SUCCESS) {
        st.postSampler = VK_NULL_HANDLE;
        error = vkResultText("post sampler", r);
        return false;
    }
    // Each set holds four image samplers, so two views need 8 descriptors and 2 sets. The minimum
    // of 1 keeps both sizes valid when the runtime reports no views.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, std::max(1u, 4 * st.viewCount)};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pci.maxSets = std::max(1u, st.viewCount);
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    r = vkCreateDescriptorPool(st.device, &pci, nullptr, &st.postDescPool);
    if (r != VK_SUCCESS) {
        st.postDescPool = VK_NULL_HANDLE;
        error = vkResultText("post descriptor pool", r);
        return false;
    }
    return true;
}

// Builds everything for view i. The session, both passes, the post set layout, the sampler and the
// pool must exist already. After a failure the partly filled target stays in st.targets.
bool xrtTarget(XrSessionState& st, uint32_t i, float renderScale, std::string& error) {
    XrViewTarget& t = st.targets[i];
    const uint32_t S = st.samples;
    // The conversion rounds down: 2001 at a scale of 0.5 gives 1000. The lower bound of 1 avoids
    // an empty image.
    t.width = std::max(1u, uint32_t(float(st.viewConfigs[i].recommendedImageRectWidth) * renderScale));
    t.height = std::max(1u, uint32_t(float(st.viewConfigs[i].recommendedImageRectHeight) * renderScale));
    XrSwapchainCreateInfo sci{};
    sci.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    sci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT |
                     XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    sci.format = st.swapchainFormat;
    // One sample is enough, because multisampling is resolved offscreen before the post pass
    // writes here.
    sci.sampleCount = 1;
    sci.width = t.width;
    sci.height = t.height;
    sci.faceCount = 1;
    sci.arraySize = 1;
    sci.mipCount = 1;
    XrResult xr = vxr::xrCreateSwapchain(st.session, &sci, &t.swapchain);
    if (XR_FAILED(xr)) {
        t.swapchain = XR_NULL_HANDLE;
        error = xrResultText("xrCreateSwapchain", xr);
        return false;
    }
    uint32_t n = 0;
    xr = vxr::xrEnumerateSwapchainImages(t.swapchain, 0, &n, nullptr);
    if (XR_FAILED(xr)) {
        error = xrResultText("swapchain images(count)", xr);
        return false;
    }
    std::vector<XrSwapchainImageVulkan2KHR> imgs(n, tolm::xrTyped<XrSwapchainImageVulkan2KHR>(XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR));
    xr = vxr::xrEnumerateSwapchainImages(t.swapchain, n, &n, reinterpret_cast<XrSwapchainImageBaseHeader*>(imgs.data()));
    if (XR_FAILED(xr)) {
        error = xrResultText("xrEnumerateSwapchainImages", xr);
        return false;
    }
    // Keeps only the images that the runtime really filled in, which sets the length of the three
    // per-image lists below.
    imgs.resize(std::min<size_t>(imgs.size(), n));
    VkResult r;
    // Captures r by reference, so it reports the latest assignment. This is why each check stores
    // its result in r before calling it.
    auto fail = [&](const char* step) {
        error = vkResultText(step, r);
        return false;
    };
    if ((r = xrtImage(st, VK_FORMAT_D32_SFLOAT, t.width, t.height, S,
                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &t.depthImage,
                      &t.depthAllocation)) != VK_SUCCESS)
        return fail("depth image");
    if ((r = xrtView(st.device, t.depthImage, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, &t.depthView)) != VK_SUCCESS)
        return fail("depth view");
    // Only a single-sample colour image is read by the post pass directly. A multisampled one is
    // just the source of the resolve and needs no sampling usage.
    VkImageUsageFlags cu = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (S == 1 ? VK_IMAGE_USAGE_SAMPLED_BIT : 0);
    if ((r = xrtImage(st, VK_FORMAT_R8G8B8A8_UNORM, t.width, t.height, S, cu, &t.colourImage, &t.colourAllocation)) !=
        VK_SUCCESS)
        return fail("scene colour image");
    if ((r = xrtView(st.device, t.colourImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, &t.colourView)) !=
        VK_SUCCESS)
        return fail("scene colour view");
    // Same order as in xrtScenePass, with the resolve view added last and only when that pass has
    // a third attachment.
    std::vector<VkImageView> sceneViews = {t.colourView, t.depthView};
    if (S > 1) {
        if ((r = xrtImage(st, VK_FORMAT_R8G8B8A8_UNORM, t.width, t.height, 1,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, &t.resolveImage,
                          &t.resolveAllocation)) != VK_SUCCESS)
            return fail("scene resolve image");
        if ((r = xrtView(st.device, t.resolveImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT,
                         &t.resolveView)) != VK_SUCCESS)
            return fail("scene resolve view");
        sceneViews.push_back(t.resolveView);
    }
    if ((r = xrtFramebuffer(st.device, st.scenePass, sceneViews, t.width, t.height, &t.sceneFramebuffer)) != VK_SUCCESS)
        return fail("scene framebuffer");
    VkDescriptorSetAllocateInfo dai{};
    dai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    dai.descriptorPool = st.postDescPool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &st.postSetLayout;
    if ((r = vkAllocateDescriptorSets(st.device, &dai, &t.postDescriptorSet)) != VK_SUCCESS) {
        t.postDescriptorSet = VK_NULL_HANDLE;
        return fail("post descriptor set");
    }
    // Picks the single-sample colour that the scene pass leaves ready for reading.
    VkImageView shown = S > 1 ? t.resolveView : t.colourView;
    // Binding 1 is the depth; 0, 2 and 3 all point to the colour, so no binding stays unwritten.
    // The layouts repeat the final layouts of the scene pass and must change together with them.
    VkDescriptorImageInfo infos[4] = {{st.postSampler, shown, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                      {st.postSampler, t.depthView, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
                                      {st.postSampler, shown, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                      {st.postSampler, shown, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet writes[4];
    for (uint32_t b = 0; b < 4; ++b) {
        writes[b] = {};
        writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[b].dstSet = t.postDescriptorSet;
        writes[b].dstBinding = b;
        writes[b].descriptorCount = 1;
        writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[b].pImageInfo = &infos[b];
    }
    vkUpdateDescriptorSets(st.device, 4, writes, 0, nullptr);
    t.images.resize(imgs.size());
    // Nulled in advance, so a failure at image 1 of 3 leaves null, not stale values, in the
    // entries not reached.
    t.imageViews.assign(imgs.size(), VK_NULL_HANDLE);
    t.postFramebuffers.assign(imgs.size(), VK_NULL_HANDLE);
    // The runtime decides which image is acquired for a frame, so each one gets its own view and
    // framebuffer under the same index.
    for (size_t k = 0; k < imgs.size(); ++k) {
        // The images belong to the runtime and go away with the swapchain; only the views and
        // framebuffers made here are ours to destroy.
        t.images[k] = imgs[k].image;
        if ((r = xrtView(st.device, imgs[k].image, VkFormat(st.swapchainFormat), VK_IMAGE_ASPECT_COLOR_BIT,
                         &t.imageViews[k])) != VK_SUCCESS)
            return fail("color view");
        if ((r = xrtFramebuffer(st.device, st.postPass, {t.imageViews[k]}, t.width, t.height,
                                &t.postFramebuffers[k])) != VK_SUCCESS)
            return fail("post framebuffer");
    }
    return true;
}

}  // namespace

// Needs the finished instance and session. The cloud is used for nothing but the point count in
// the closing message.
bool xrSetupTargets(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, std::string& error) {
    uint32_t n = 0;
    XrResult xr = vxr::xrEnumerateViewConfigurationViews(st.instance, st.systemId,
                                                         XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 0, &n, nullptr);
    if (XR_FAILED(xr)) {
        error = xrResultText("xrEnumerateViewConfigurationViews(count)", xr);
        return false;
    }
    st.viewConfigs.assign(n, tolm::xrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW));
    xr = vxr::xrEnumerateViewConfigurationViews(st.instance, st.systemId, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, n,
                                                &n, st.viewConfigs.data());
    if (XR_FAILED(xr)) {
        error = xrResultText("xrEnumerateViewConfigurationViews", xr);
        return false;
    }
    // The count may shrink between the two calls. viewCount is taken from the trimmed list, and
    // the pool size and target loop follow it.
    st.viewConfigs.resize(std::min<size_t>(st.viewConfigs.size(), n));
    st.viewCount = uint32_t(st.viewConfigs.size());
    uint32_t fc = 0;
    xr = vxr::xrEnumerateSwapchainFormats(st.session, 0, &fc, nullptr);
    if (XR_FAILED(xr)) {
        error = xrResultText("swapchain formats(count)", xr);
        return false;
    }
    std::vector<int64_t> formats(fc);
    xr = vxr::xrEnumerateSwapchainFormats(st.session, fc, &fc, formats.data());
    if (XR_FAILED(xr)) {
        error = xrResultText("swapchain formats", xr);
        return false;
    }
    formats.resize(std::min<size_t>(formats.size(), fc));
    st.swapchainFormat = xrChooseSwapchainFormat(formats);
    // Decides both whether the pipelines make colours linear and which format the mirror gets.
    st.swapchainSrgb = st.swapchainFormat == VK_FORMAT_R8G8B8A8_SRGB || st.swapchainFormat == VK_FORMAT_B8G8R8A8_SRGB;
    std::printf("swapchain format=%d (sRGB=%d), offscreen=UNORM\n", int(st.swapchainFormat), st.swapchainSrgb ? 1 : 0);
    VkResult r = xrtScenePass(st.device, st.samples, &st.scenePass);
    if (r != VK_SUCCESS) {
        st.scenePass = VK_NULL_HANDLE;
        error = vkResultText("vkCreateRenderPass(scene)", r);
        return false;
    }
    // Has to match the attachment count chosen in xrtScenePass for the same number of samples.
    st.sceneAttachmentCount = st.samples > 1 ? 3 : 2;
    r = xrtPostPass(st.device, VkFormat(st.swapchainFormat), &st.postPass);
    if (r != VK_SUCCESS) {
        st.postPass = VK_NULL_HANDLE;
        error = vkResultText("vkCreateRenderPass(post)", r);
        return false;
    }
    // The order matters: the pipelines create the set layouts that later steps rely on. The first
    // step to fail has already filled error.
    if (!xrtPipelines(st, error) || !xrSetupTextAtlas(st, error) || !xrtPostResources(st, error)) return false;
    // Bounds a setting that can change from outside: 0 becomes 0.3 and 2.0 becomes 1.5.
    const float renderScale = std::clamp(shared.renderScale.load(), 0.3f, 1.5f);
    // Sized once before the loop, because xrtTarget holds a reference into this vector while it
    // works.
    st.targets.resize(st.viewCount);
    for (uint32_t i = 0; i < st.viewCount; ++i)
        if (!xrtTarget(st, i, renderScale, error)) return false;
    // Mirror.
    if (st.viewCount == 0) {
        st.mirrorWidth = st.mirrorHeight = 1024;
    } else {
        // The mirror follows the first eye, is never wider than 2560 and keeps its proportions. An
        // eye of 3000 by 3300 gives 2560 by 3300 * 2560 / 3000 = 2816. The product is taken in 64
        // bits so that it cannot overflow.
        st.mirrorWidth = std::min(st.targets[0].width, 2560u);
        st.mirrorHeight = std::max(1u, uint32_t(uint64_t(st.targets[0].height) * st.mirrorWidth /
                                                std::max(1u, st.targets[0].width)));
    }
    // Uses the same encoding as the swapchain, so a blit between the two does not shift the
    // brightness.
    VkFormat mirrorFormat = st.swapchainSrgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    r = xrtImage(st, mirrorFormat, st.mirrorWidth, st.mirrorHeight, 1,
                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &st.mirrorImage,
                 &st.mirrorImageAllocation);
    if (r != VK_SUCCESS) {
        error = vkResultText("mirror image", r);
        return false;
    }
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Four bytes per pixel with no row padding: 2560 by 2816 needs 28835840 bytes.
    bci.size = uint64_t(st.mirrorWidth) * st.mirrorHeight * 4;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    // Random access asks VMA for memory that the CPU can read quickly. The sequential-write flag
    // used for staging may give uncached memory, where reading is very slow.
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    VmaAllocationInfo info{};
    r = vmaCreateBuffer(st.allocator, &bci, &aci, &st.mirrorBuffer, &st.mirrorBufferAllocation, &info);
    if (r != VK_SUCCESS) {
        st.mirrorBuffer = VK_NULL_HANDLE;
        st.mirrorBufferAllocation = nullptr;
        error = vkResultText("mirror buffer", r);
        return false;
    }
    // The mapping lasts as long as the buffer, so the pointer must not be used once the buffer is
    // destroyed.
    st.mirrorMapped = info.pMappedData;
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = st.commandPool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    vkAllocateCommandBuffers(st.device, &cai, &st.commandBuffer);
    // No signalled flag is set, so the fence starts unsignalled and an endless wait before the
    // first submit would never return.
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    vkCreateFence(st.device, &fci, nullptr, &st.frameFence);
    // Set 100 ms into the past, so that much time already counts as elapsed when the first frame
    // compares against it.
    st.lastMirrorTime = XrSessionState::Clock::now() - std::chrono::milliseconds(100);
    // The tests on viewCount keep targets[0] from being read when there are no views.
    std::printf("VR ready: %u views, %ux%u/eye, %u points.\n  Left stick: fly | Right stick: turn + up/down | Menu "
                "button: toggle menu\n  In menu: left stick Y = point size (cyan), right stick Y = scale (orange)\n",
                st.viewCount, st.viewCount ? st.targets[0].width : 0, st.viewCount ? st.targets[0].height : 0,
                uint32_t(cloud.points.size()));
    return true;
}

}  // namespace tolm

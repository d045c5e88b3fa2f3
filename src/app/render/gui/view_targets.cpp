// Render targets of the 3D view windows: their images, framebuffers and descriptor sets, and
// the slot switch between the main window and the extra view windows.
#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <utility>

#include "render/gui/spectator_view.h"

using namespace tolm;

namespace {

// These must equal the formats of the render passes, or framebuffer creation is invalid.
constexpr VkFormat kTargetColour = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kTargetDepth = VK_FORMAT_D32_SFLOAT;
constexpr VkFormat kTargetFloat = VK_FORMAT_R32_SFLOAT;

// The views must come in the order of the pass's attachments. On failure `out` must not be used;
// the caller sets it to null.
VkResult makeFramebuffer(VkDevice device, VkRenderPass pass, std::initializer_list<VkImageView> views, int w,
                         int h, VkFramebuffer* out) {
    std::vector<VkImageView> list(views);
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = pass;
    fi.attachmentCount = uint32_t(list.size());
    fi.pAttachments = list.data();
    fi.width = uint32_t(w);
    fi.height = uint32_t(h);
    fi.layers = 1;
    *out = VK_NULL_HANDLE;
    return vkCreateFramebuffer(device, &fi, nullptr, out);
}

// The layout is the one the image will be in when the shader samples it, not the one it has while
// being rendered to.
struct ImageWrite {
    VkImageView view;
    VkImageLayout layout;
};

// The array position is the binding number. The writes hold pointers into `info`, so both arrays
// have to live until the update call returns. The set must not be in use by the GPU at that
// moment; createTargets ensures this by destroying the old targets first, which waits for the
// device.
void writeSamplerSet(VkDevice device, VkDescriptorSet set, VkSampler sampler, const ImageWrite (&images)[4]) {
    VkDescriptorImageInfo info[4];
    VkWriteDescriptorSet writes[4];
    for (uint32_t i = 0; i < 4; ++i) {
        info[i] = {sampler, images[i].view, images[i].layout};
        writes[i] = VkWriteDescriptorSet{};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &info[i];
    }
    vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);
}

}  // namespace

// The view starts as the main window: `live` holds the targets in use, and slots[0] is only a
// placeholder until the first switch.
SpectatorView::SpectatorView() {
    live.mainWindow = true;
    live.sectionChip = true;
}

SpectatorView::~SpectatorView() = default;

void SpectatorView::attachDevice(const ViewDevice& device) {
    dev_ = device;
}

// The frame number passed to the section cache. Without an ImGui context the view's own counter
// takes its place.
int64_t SpectatorView::guiFrame() const {
    return ImGui::GetCurrentContext() ? int64_t(ImGui::GetFrameCount()) : ownFrame_;
}

// Makes the final image available to ImGui. It does nothing when GUI textures are off, and a
// failed sampler leaves the handle null without failing the targets.
void SpectatorView::registerGuiTexture(Targets& t) {
    if (!guiTextures || !t.finalColour.view) return;
    // One sampler is made on first use and then shared by the targets of all windows, so
    // destroyTargets leaves it alone.
    if (!displaySampler_) {
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = VK_FILTER_LINEAR;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        if (vkCreateSampler(dev_.device, &si, nullptr, &displaySampler_) != VK_SUCCESS) {
            displaySampler_ = VK_NULL_HANDLE;
            return;
        }
    }
    t.guiTexture = ImGui_ImplVulkan_AddTexture(displaySampler_, t.finalColour.view,
                                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// The handle is cleared even when nothing was registered, so a second call is harmless.
void SpectatorView::removeGuiTexture(Targets& t) {
    if (t.guiTexture && guiTextures) ImGui_ImplVulkan_RemoveTexture(t.guiTexture);
    t.guiTexture = VK_NULL_HANDLE;
}

// Frees the images and framebuffers of one window; its camera and other state stay. Works on
// half-made targets too, which createTargets relies on after a failure.
void SpectatorView::destroyTargets(Targets& t, bool keepDescriptorSets) {
    if (dev_.device) {
        // Submitted frames may still use these images, and the GUI may still be sampling the final
        // one, so the wait comes before everything else.
        vkDeviceWaitIdle(dev_.device);
        removeGuiTexture(t);
        for (VkFramebuffer* fb : {&t.sceneFramebuffer, &t.postFramebuffer, &t.lineFramebuffer,
                                  &t.lineLayerFramebuffer, &t.compositeFramebuffer})
            destroyFramebuffer(dev_, *fb);
        for (PyramidLevel& l : t.pull) destroyFramebuffer(dev_, l.framebuffer);
        for (PyramidLevel& l : t.push) destroyFramebuffer(dev_, l.framebuffer);
        for (GpuImage* img : {&t.sceneColour, &t.sceneDepth, &t.sceneMsaa, &t.finalColour, &t.finalDepth,
                              &t.lineColour, &t.lineDepth, &t.lineMsaa})
            destroyGpuImage(dev_, *img);
        for (PyramidLevel& l : t.pull) {
            destroyGpuImage(dev_, l.colour);
            destroyGpuImage(dev_, l.depth);
        }
        for (PyramidLevel& l : t.push) {
            destroyGpuImage(dev_, l.colour);
            destroyGpuImage(dev_, l.depth);
        }
    }
    // A size of 0 never matches a request, as createTargets asks for at least 8, so the next call
    // rebuilds.
    t.width = t.height = 0;
    // The handles are only forgotten here, not freed. createTargets allocates new sets when it
    // finds the post or composite set null.
    if (!keepDescriptorSets) {
        t.postSet = t.compositeSet = VK_NULL_HANDLE;
        for (int i = 0; i < 3; ++i) t.pullSets[i] = t.pushSets[i] = VK_NULL_HANDLE;
    }
}

// Expects t to hold no images or framebuffers, since handles it overwrites would be lost. It stops
// at the first failure and leaves what it had made for the caller to destroy.
bool SpectatorView::createTargetImages(Targets& t, int w, int h) {
    const VkSampleCountFlagBits s = VkSampleCountFlagBits(samples_);
    const VkImageUsageFlags sampledColour = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    const VkImageUsageFlags sampledDepth =
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    std::string e;
    auto image = [&](GpuImage& img, VkFormat f, VkImageUsageFlags usage, VkSampleCountFlagBits samples,
                     VkImageAspectFlags aspect, int iw, int ih) {
        if (createGpuImage(dev_, uint32_t(iw), uint32_t(ih), f, usage, samples, aspect, img, &e)) return true;
        fail("render target " + std::to_string(iw) + "x" + std::to_string(ih) + ": " + e);
        return false;
    };
    const VkImageAspectFlags colour = VK_IMAGE_ASPECT_COLOR_BIT, depth = VK_IMAGE_ASPECT_DEPTH_BIT;
    // The && chain stops at the first image that fails, so only one error is reported. The
    // multisampled colour images exist only above one sample, while scene and line depth always
    // carry the full sample count because shaders sample them directly. The final colour can also
    // be a transfer source, so it can be copied out.
    bool ok = image(t.sceneColour, kTargetColour, sampledColour, VK_SAMPLE_COUNT_1_BIT, colour, w, h) &&
              image(t.sceneDepth, kTargetDepth, sampledDepth, s, depth, w, h) &&
              (samples_ == 1 ||
               image(t.sceneMsaa, kTargetColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, s, colour, w, h)) &&
              image(t.finalColour, kTargetColour, sampledColour | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                    VK_SAMPLE_COUNT_1_BIT, colour, w, h) &&
              image(t.finalDepth, kTargetDepth, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_SAMPLE_COUNT_1_BIT, depth, w, h) &&
              image(t.lineColour, kTargetColour, sampledColour, VK_SAMPLE_COUNT_1_BIT, colour, w, h) &&
              image(t.lineDepth, kTargetDepth, sampledDepth, s, depth, w, h) &&
              (samples_ == 1 ||
               image(t.lineMsaa, kTargetColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, s, colour, w, h));
    if (!ok) return false;

    VkResult r;
    auto framebuffer = [&](VkRenderPass pass, std::initializer_list<VkImageView> views, int fw, int fh,
                           VkFramebuffer* out, const char* what) {
        r = makeFramebuffer(dev_.device, pass, views, fw, fh, out);
        if (r == VK_SUCCESS) return true;
        *out = VK_NULL_HANDLE;
        fail(vkFailure(what, r));
        return false;
    };
    const bool msaa = samples_ > 1;
    // With multisampling the view order is multisampled colour, depth, resolve target, so
    // sceneColour moves from first place to last. In both cases sceneColour ends up holding the
    // one-sample image that gets sampled.
    ok = (msaa ? framebuffer(scenePass_, {t.sceneMsaa.view, t.sceneDepth.view, t.sceneColour.view}, w, h,
                             &t.sceneFramebuffer, "vkCreateFramebuffer (scene)")
               : framebuffer(scenePass_, {t.sceneColour.view, t.sceneDepth.view}, w, h, &t.sceneFramebuffer,
                             "vkCreateFramebuffer (scene)")) &&
         framebuffer(postPass_, {t.finalColour.view, t.finalDepth.view}, w, h, &t.postFramebuffer,
                     "vkCreateFramebuffer (post)") &&
         framebuffer(linePass_, {t.finalColour.view, t.finalDepth.view}, w, h, &t.lineFramebuffer,
                     "vkCreateFramebuffer (line)");
    if (!ok) return false;
    // One loop covers both halves of the pyramid: i = 0 to 3 gives pull levels 1 to 4, and i = 4
    // to 6 gives push levels 1 to 3. So i = 5 is push[1], at level 2.
    for (int i = 0; i < 7; ++i) {
        const int level = i < 4 ? i + 1 : i - 3;
        PyramidLevel& l = i < 4 ? t.pull[i] : t.push[i - 4];
        const int lw = pyramidLevelSize(w, level), lh = pyramidLevelSize(h, level);
        if (!image(l.colour, kTargetColour, sampledColour, VK_SAMPLE_COUNT_1_BIT, colour, lw, lh) ||
            !image(l.depth, kTargetFloat, sampledColour, VK_SAMPLE_COUNT_1_BIT, colour, lw, lh) ||
            !framebuffer(pyramidPass_, {l.colour.view, l.depth.view}, lw, lh, &l.framebuffer,
                         "vkCreateFramebuffer (pyramid)"))
            return false;
    }
    // Every pyramid image starts readable, so the post pass may bind them before the pyramid ran.
    VkCommandBuffer cb = beginViewCommands(dev_, &e);
    if (!cb) {
        fail(e);
        return false;
    }
    // The descriptor sets declare these images shader-readable, but a new image starts in an
    // undefined layout. When the pyramid is skipped, no render pass would bring them into the
    // declared one.
    std::vector<VkImageMemoryBarrier> barriers;
    for (int i = 0; i < 7; ++i) {
        const PyramidLevel& l = i < 4 ? t.pull[i] : t.push[i - 4];
        for (VkImage img : {l.colour.image, l.depth.image}) {
            VkImageMemoryBarrier b{};
            b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            // Coming from undefined discards the contents, which costs nothing as the images are
            // new. For the same reason the barrier has no earlier access to wait for.
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = img;
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            barriers.push_back(b);
        }
    }
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, uint32_t(barriers.size()), barriers.data());
    if (!endViewCommands(dev_, cb, &e)) {
        fail("render targets: " + e);
        return false;
    }
    // The line layer is drawn with the scene pass into images of its own, so its framebuffer
    // mirrors the scene's. The composite then draws onto the final colour alone.
    return (msaa ? framebuffer(scenePass_, {t.lineMsaa.view, t.lineDepth.view, t.lineColour.view}, w, h,
                               &t.lineLayerFramebuffer, "vkCreateFramebuffer (line layer)")
                 : framebuffer(scenePass_, {t.lineColour.view, t.lineDepth.view}, w, h,
                               &t.lineLayerFramebuffer, "vkCreateFramebuffer (line layer)")) &&
           framebuffer(compositePass_, {t.finalColour.view}, w, h, &t.compositeFramebuffer,
                       "vkCreateFramebuffer (composite)");
}

// Points the window's sets at its current images. It has to run after every rebuild, because kept
// sets still refer to the destroyed views.
bool SpectatorView::writeTargetDescriptors(Targets& t) {
    const VkImageLayout read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    const VkImageLayout depthRead = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    // Bindings 2 and 3 are the finest push level, the end result of the pyramid. The first pull
    // uses this set too, for the scene images in bindings 0 and 1.
    writeSamplerSet(dev_.device, t.postSet, postSampler_,
                    {{t.sceneColour.view, read},
                     {t.sceneDepth.view, depthRead},
                     {t.push[0].colour.view, read},
                     {t.push[0].depth.view, read}});
    // The composite has only two images to read, so the line colour also fills bindings 2 and 3
    // and no binding is left unwritten.
    writeSamplerSet(dev_.device, t.compositeSet, postSampler_,
                    {{t.lineColour.view, read},
                     {t.lineDepth.view, depthRead},
                     {t.lineColour.view, read},
                     {t.lineColour.view, read}});
    for (int i = 0; i < 3; ++i) {
        const PyramidLevel& own = t.pull[i];
        // The coarse input is the next push level, except at the top: i = 0 and 1 take push[1] and
        // push[2], while i = 2 takes pull[3], the coarsest image.
        const PyramidLevel& coarse = i < 2 ? t.push[i + 1] : t.pull[3];
        // A pull step reads a single level, so its colour and depth are repeated in the last two
        // bindings.
        writeSamplerSet(dev_.device, t.pullSets[i], postSampler_,
                        {{own.colour.view, read},
                         {own.depth.view, read},
                         {own.colour.view, read},
                         {own.depth.view, read}});
        writeSamplerSet(dev_.device, t.pushSets[i], postSampler_,
                        {{own.colour.view, read},
                         {own.depth.view, read},
                         {coarse.colour.view, read},
                         {coarse.depth.view, read}});
    }
    return true;
}

// Makes the live window's targets fit the given size and returns at once when they already do. On
// failure the window is left without targets and the reason goes to fail(), except that the early
// checks return before the old targets are touched.
bool SpectatorView::createTargets(int width, int height) {
    // A collapsed window can ask for 0 x 0; it gets 8 x 8, as Vulkan does not allow empty images.
    width = std::max(width, 8);
    height = std::max(height, 8);
    if (live.sceneColour.image && live.width == width && live.height == height && live.postSet &&
        live.compositeSet)
        return true;
    if (!scenePipelinesValid_) {
        fail("render targets asked for without pipelines");
        return false;
    }
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(dev_.physicalDevice, &props);
    const uint32_t most = std::min({props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth,
                                    props.limits.maxFramebufferHeight});
    // The casts are sound because both sizes are at least 8 by now.
    if (uint32_t(width) > most || uint32_t(height) > most) {
        fail("render target " + std::to_string(width) + "x" + std::to_string(height) +
             " is larger than the GPU allows (" + std::to_string(most) + " pixels a side)");
        return false;
    }
    if ((!live.postSet || !live.compositeSet) && !allocTargetDescriptors()) return false;
    // The sets are kept and only rewritten below, so resizing a window does not take new ones from
    // the pool each time.
    destroyTargets(live, true);
    if (!createTargetImages(live, width, height)) {
        // Nothing half made stays behind: the next frame tries again from scratch.
        destroyTargets(live, true);
        return false;
    }
    // The size is recorded only after everything was built, since the early return above trusts
    // it.
    live.width = width;
    live.height = height;
    writeTargetDescriptors(live);
    registerGuiTexture(live);
    return true;
}

// Exchanges the live window with a stored one. If the live view is in perspective and the stored
// one orthographic, settings.ortho becomes true and the stored entry keeps false. Targets::ortho
// and followHeadset are therefore current only for stored windows; for the live one, read the
// settings.
void SpectatorView::swapTargets(Targets& stored) {
    std::swap(live, stored);
    // The window's projection and follow mode travel with its camera; the live window's are
    // the view's settings.
    stored.ortho = std::exchange(settings.ortho, live.ortho);
    stored.followHeadset = std::exchange(settings.followHeadset, live.followHeadset);
}

// The first swap returns the live window to its own slot and leaves that slot's placeholder in
// `live`; the second brings window k in and parks the placeholder in slots[k]. The entry at
// activeSlot is thus always the placeholder, never a window's real targets.
void SpectatorView::switchToWindow(int k) {
    if (k < 0 || k > 3 || k == activeSlot) return;
    swapTargets(slots[activeSlot]);
    swapTargets(slots[k]);
    activeSlot = k;
}

// Slot 0 is the main window and cannot be closed.
void SpectatorView::closeExtraWindow(int k) {
    if (k < 1 || k > 3) return;
    closeRequests[k] = false;
    // A window being closed while live is first put back in its slot and the main window made
    // live. Otherwise the destroy below would hit the placeholder and leave the window's images
    // alive.
    if (activeSlot == k) {
        swapTargets(slots[k]);
        swapTargets(slots[0]);
        activeSlot = 0;
    }
    // The descriptor sets stay with the slot, so a window opened there again can reuse them.
    destroyTargets(slots[k], true);
}

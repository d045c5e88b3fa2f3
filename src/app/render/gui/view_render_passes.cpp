// The five render passes of the 3D view: scene (clouds, or the line layer), post, line,
// pyramid and composite.
#include "render/gui/view_render_passes.h"

#include <vector>

namespace tolm {

namespace {

// The framebuffers of the view are made from images in these same formats. Vulkan rejects a
// framebuffer whose view format differs from the pass's attachment, so a change here has to be
// made in the target code as well.
constexpr VkFormat kColourFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
constexpr VkFormat kFloatFormat = VK_FORMAT_R32_SFLOAT;

// Load and store ops apply to colour and depth only. The stencil ops are fixed to don't-care, as
// none of the formats used here has a stencil part.
VkAttachmentDescription attachment(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load,
                                   VkAttachmentStoreOp store, VkImageLayout initial, VkImageLayout final) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = initial;
    a.finalLayout = final;
    return a;
}

// What buildPass needs to know about a pass with one subpass. The references hold indices into
// `attachments`, and that order is also the order in which a framebuffer must list its views.
struct PassDesc {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colour;
    bool hasDepth = false;
    VkAttachmentReference depth{};
    bool hasResolve = false;
    VkAttachmentReference resolve{};
    std::vector<VkSubpassDependency> dependencies;
};

// The create info points straight into d's vectors, which is fine because Vulkan copies what it
// needs before the call returns. Only one resolve reference can be given, while Vulkan reads one
// per colour attachment, so a pass that resolves must have a single colour output.
VkResult buildPass(VkDevice device, const PassDesc& d, VkRenderPass* out) {
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = uint32_t(d.colour.size());
    sub.pColorAttachments = d.colour.data();
    // A null pointer tells Vulkan the subpass has no such attachment; the default-constructed
    // reference would name attachment 0 instead.
    sub.pDepthStencilAttachment = d.hasDepth ? &d.depth : nullptr;
    sub.pResolveAttachments = d.hasResolve ? &d.resolve : nullptr;
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = uint32_t(d.attachments.size());
    ci.pAttachments = d.attachments.data();
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    ci.dependencyCount = uint32_t(d.dependencies.size());
    ci.pDependencies = d.dependencies.data();
    *out = VK_NULL_HANDLE;
    return vkCreateRenderPass(device, &ci, nullptr, out);
}

VkSubpassDependency dependency(uint32_t src, uint32_t dst, VkPipelineStageFlags srcStages,
                               VkPipelineStageFlags dstStages, VkAccessFlags srcAccess,
                               VkAccessFlags dstAccess) {
    VkSubpassDependency d{};
    d.srcSubpass = src;
    d.dstSubpass = dst;
    d.srcStageMask = srcStages;
    d.dstStageMask = dstStages;
    d.srcAccessMask = srcAccess;
    d.dstAccessMask = dstAccess;
    return d;
}

// Late fragment tests belong here because that is the stage in which a depth attachment is stored.
constexpr VkPipelineStageFlags kOutputStages =
    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
constexpr VkAccessFlags kAttachmentWrites =
    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

// A pass that loads what an earlier pass of the frame wrote waits for those writes.
VkSubpassDependency afterEarlierWrites() {
    // The destination side names more than the writes: loading colour counts as a colour
    // attachment read, loading depth happens in the early fragment tests, and the fragment shader
    // may sample earlier images. Without those bits the load could run ahead of the writes it
    // depends on.
    return dependency(VK_SUBPASS_EXTERNAL, 0, kOutputStages,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                      kAttachmentWrites,
                      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT);
}

}  // namespace

// Used for two framebuffers, the clouds and the line layer. Attachment 0 is colour, 1 is depth
// and, only when multisampled, 2 is the resolve target; both framebuffers must list their views in
// that order.
VkResult createScenePass(VkDevice device, uint32_t samples, VkRenderPass* out) {
    // The Vulkan flag for n samples has the value n, so 4 casts to VK_SAMPLE_COUNT_4_BIT. The
    // count must therefore be a power of two that the device supports.
    const VkSampleCountFlagBits s = VkSampleCountFlagBits(samples);
    const bool msaa = samples > 1;
    PassDesc d;
    // With multisampling this image only feeds the resolve, so its samples are dropped and it
    // never becomes a texture. With one sample it is itself what later passes sample, so it is
    // stored and left shader-readable.
    d.attachments.push_back(attachment(
        kColourFormat, s, VK_ATTACHMENT_LOAD_OP_CLEAR,
        msaa ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
        msaa ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    // Depth is stored at the full sample count and not resolved, so a shader reading it has to be
    // built for that count. The final layout is the one the descriptor sets declare for it.
    d.attachments.push_back(attachment(kDepthFormat, s, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL));
    // The resolve overwrites every pixel, so there is nothing worth loading.
    if (msaa)
        d.attachments.push_back(attachment(kColourFormat, VK_SAMPLE_COUNT_1_BIT,
                                           VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE,
                                           VK_IMAGE_LAYOUT_UNDEFINED,
                                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    d.colour = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    d.hasDepth = true;
    d.depth = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    d.hasResolve = msaa;
    // Index 2 exists only with multisampling. Otherwise hasResolve is false and buildPass ignores
    // this reference.
    d.resolve = {2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    // Makes fragment shaders recorded after this pass, such as the first pyramid pull and the post
    // program, wait until colour and depth are written.
    d.dependencies = {dependency(0, VK_SUBPASS_EXTERNAL, kOutputStages, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                 kAttachmentWrites, VK_ACCESS_SHADER_READ_BIT)};
    return buildPass(device, d, out);
}

// Declares no dependency of its own. The scene and pyramid passes end with one that covers the
// textures read here, and the line and composite passes start with one that covers what is written
// here.
VkResult createPostPass(VkDevice device, VkRenderPass* out) {
    PassDesc d;
    d.attachments.push_back(attachment(kColourFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    // Depth is kept and left in the attachment layout because the line pass loads it in exactly
    // that layout.
    d.attachments.push_back(attachment(kDepthFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
    d.colour = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    d.hasDepth = true;
    d.depth = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    return buildPass(device, d, out);
}

// Both images are loaded, so their initial layouts must equal those the post pass left them in:
// shader-readable colour and attachment depth. Run before the post pass, it would load undefined
// contents.
VkResult createLinePass(VkDevice device, VkRenderPass* out) {
    PassDesc d;
    d.attachments.push_back(attachment(kColourFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    // Depth is discarded afterwards, so nothing later in the frame can test against it.
    d.attachments.push_back(attachment(
        kDepthFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
    d.colour = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    d.hasDepth = true;
    d.depth = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    d.dependencies = {afterEarlierWrites()};
    return buildPass(device, d, out);
}

// Runs once per level. Depth is written as a second colour output in a float format, so that the
// fragment shader can produce it like any colour and the next level can sample it.
VkResult createPyramidPass(VkDevice device, VkRenderPass* out) {
    PassDesc d;
    for (VkFormat f : {kColourFormat, kFloatFormat})
        d.attachments.push_back(attachment(f, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                           VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    d.colour = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}, {1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    // The first dependency makes a level wait for the scene or for the level before it; the second
    // makes later sampling wait for this level. Levels are drawn back to back with no other
    // barrier between them, so these two are all that orders them.
    d.dependencies = {
        dependency(VK_SUBPASS_EXTERNAL, 0, kOutputStages,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                   kAttachmentWrites, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT),
        dependency(0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                   VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                   VK_ACCESS_SHADER_READ_BIT)};
    return buildPass(device, d, out);
}

// There is no depth attachment: the fixed-function depth test is not available here, and the line
// layer's depth reaches the shader as a texture.
VkResult createCompositePass(VkDevice device, VkRenderPass* out) {
    PassDesc d;
    d.attachments.push_back(attachment(kColourFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD,
                                       VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    d.colour = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    // The final image it loads was written by the post or the faces pass of the same frame.
    d.dependencies = {afterEarlierWrites()};
    return buildPass(device, d, out);
}

}  // namespace tolm

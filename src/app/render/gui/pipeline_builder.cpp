/*
 * Holds the process-wide pipeline settings and the steps that lead to one graphics pipeline. A
 * build reads the settings once as a snapshot, turns program texts into SPIR-V words and those
 * into shader modules, makes the layouts, fills a PipelineDesc and hands it to
 * buildGraphicsPipeline. The helpers that create Vulkan objects leave a null handle on failure and
 * write no error text, so their caller reports it through setPipelineError.
 */
#include "render/gui/pipeline_builder.h"

#include <atomic>

#include "render/gui/pipeline_factory.h"
#include "render/shader_compile.h"

namespace tolm {

namespace {
// Atomic, so threads can read each value without a lock. The two are not updated as a pair;
// writers keep them consistent by holding lockPipelineSettings.
std::atomic<VkPipelineCache> gPipelineCache{VK_NULL_HANDLE};
std::atomic<uint32_t> gPipelineSamples{VK_SAMPLE_COUNT_1_BIT};
}  // namespace

void setPipelineCache(VkPipelineCache cache) {
    gPipelineCache.store(cache);
}

VkPipelineCache pipelineCache() {
    return gPipelineCache.load();
}

// Returns the mutex already locked; it is released when the returned lock is destroyed, so the
// caller must keep that object for the whole sequence. The setters and getters do not take it
// themselves. It is not recursive: a second call on a thread that still holds it deadlocks.
std::unique_lock<std::mutex> lockPipelineSettings() {
    static std::mutex m;
    return std::unique_lock<std::mutex>(m);
}

void setPipelineSamples(uint32_t samples) {
    gPipelineSamples.store(samples);
}

uint32_t pipelineSamples() {
    return gPipelineSamples.load();
}

namespace detail {

PipelineSettingsSnapshot pipelineSettings() {
    PipelineSettingsSnapshot s;
    s.cache = gPipelineCache.load();
    uint32_t samples = gPipelineSamples.load();
    // Zero is no valid sample count and becomes 1. Other values are cast unchanged, which works
    // because the Vulkan bits equal their counts: 4 is VK_SAMPLE_COUNT_4_BIT.
    s.samples = samples == 0 ? VK_SAMPLE_COUNT_1_BIT : static_cast<VkSampleCountFlagBits>(samples);
    return s;
}

void setPipelineError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool programWords(const std::string& text, int kind, const char* name, std::vector<uint32_t>& words,
                  std::string* error) {
    return compileCached(text.c_str(), kind, name, words, error);
}

VkShaderModule makeShaderModule(VkDevice device, const std::vector<uint32_t>& words) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan wants bytes here, not words: 10 words give 40.
    ci.codeSize = words.size() * 4;
    ci.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    // Vulkan forbids a code size of 0, so an empty program fails before the call.
    if (words.empty() || vkCreateShaderModule(device, &ci, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return module;
}

bool makePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout, VkShaderStageFlags pushStages,
                        uint32_t pushBytes, VkPipelineLayout* layout) {
    VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // Vulkan allows no push range of size 0, so an absent part is left out by its count instead of
    // being passed empty.
    ci.setLayoutCount = setLayout ? 1 : 0;
    ci.pSetLayouts = setLayout ? &setLayout : nullptr;
    ci.pushConstantRangeCount = pushBytes ? 1 : 0;
    ci.pPushConstantRanges = pushBytes ? &range : nullptr;
    if (vkCreatePipelineLayout(device, &ci, nullptr, layout) == VK_SUCCESS) return true;
    *layout = VK_NULL_HANDLE;
    return false;
}

bool makeSamplerSetLayout(VkDevice device, uint32_t count, VkDescriptorSetLayout* setLayout) {
    std::vector<VkDescriptorSetLayoutBinding> bindings(count);
    for (uint32_t i = 0; i < count; ++i) {
        bindings[i] = {};
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    VkDescriptorSetLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    ci.bindingCount = count;
    ci.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device, &ci, nullptr, setLayout) == VK_SUCCESS) return true;
    *setLayout = VK_NULL_HANDLE;
    return false;
}

// The blend factors stay zero, which has no effect while blending is off; the write mask must be
// set even so, or no colour would be written.
VkPipelineColorBlendAttachmentState noBlendState() {
    VkPipelineColorBlendAttachmentState s{};
    s.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                       VK_COLOR_COMPONENT_A_BIT;
    return s;
}

// With source alpha 0.25 the colour becomes 0.25 of the source plus 0.75 of the destination. The
// two parameters decide only the stored alpha: ONE, ZERO writes the source's, ZERO, ONE keeps the
// destination's.
VkPipelineColorBlendAttachmentState alphaBlendState(VkBlendFactor srcAlpha, VkBlendFactor dstAlpha) {
    VkPipelineColorBlendAttachmentState s = noBlendState();
    s.blendEnable = VK_TRUE;
    s.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    s.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    s.colorBlendOp = VK_BLEND_OP_ADD;
    s.srcAlphaBlendFactor = srcAlpha;
    s.dstAlphaBlendFactor = dstAlpha;
    s.alphaBlendOp = VK_BLEND_OP_ADD;
    return s;
}

VkPipelineColorBlendAttachmentState pointBlendState(bool blend, uint32_t mode) {
    if (!blend) return noBlendState();
    if (mode == kBlendAlpha) return alphaBlendState(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO);
    // Every other mode keeps the destination alpha.
    VkPipelineColorBlendAttachmentState s = alphaBlendState(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE);
    // Replaces the colour equation only, so the alpha factors chosen above hold for every mode
    // below.
    auto colour = [&](VkBlendFactor src, VkBlendFactor dst, VkBlendOp op) {
        s.srcColorBlendFactor = src;
        s.dstColorBlendFactor = dst;
        s.colorBlendOp = op;
    };
    switch (mode) {
        case kBlendPremultiplied:
            colour(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD);
            break;
        case kBlendScreen:
            // Screen: source 0.5 over destination 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
            colour(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_ADD);
            break;
        case kBlendLighten:
            // MAX and MIN ignore the blend factors: source 0.2 and destination 0.7 give 0.7 here
            // and 0.2 for darken.
            colour(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MAX);
            break;
        case kBlendDarken:
            colour(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN);
            break;
        case kBlendMultiply:
            // Source times destination, so a white source leaves the colour as it was.
            colour(VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
            break;
        default:
            break;
    }
    return s;
}

// The create infos point into desc and at locals, so both need to live only until the call
// returns. The desc needs one attachment state for each colour attachment of the subpass, and its
// samples must suit the render pass.
VkResult buildGraphicsPipeline(VkDevice device, const PipelineDesc& desc, VkPipelineCache cache,
                               VkPipeline* pipeline) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = desc.vertex;
    stages[0].pName = "main";
    // The copy carries over the type and the entry point name; specialisation is set afterwards,
    // so the vertex stage gets none.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = desc.fragment;
    stages[1].pSpecializationInfo = desc.fragmentSpecialization;

    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(desc.bindings.size());
    vertexInput.pVertexBindingDescriptions = desc.bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(desc.attributes.size());
    vertexInput.pVertexAttributeDescriptions = desc.attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = desc.topology;

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // Only the counts are given, since both are dynamic states: they have to be set in the command
    // buffer before drawing.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = desc.samples;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan writes no depth while the test is off, so depthWrite counts only together with
    // depthTest. To write without rejecting anything, use the test with compare ALWAYS.
    depth.depthTestEnable = desc.depthTest ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = desc.depthWrite ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = desc.depthCompare;
    depth.maxDepthBounds = 1.0f;

    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = static_cast<uint32_t>(desc.attachments.size());
    blend.pAttachments = desc.attachments.data();

    VkDynamicState dynamics[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                  VK_DYNAMIC_STATE_LINE_WIDTH};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    // Line width stands last in the array so that a count of 2 leaves it out and the fixed 1.0
    // applies. With 3, the command buffer must set the width.
    dynamic.dynamicStateCount = desc.dynamicLineWidth ? 3 : 2;
    dynamic.pDynamicStates = dynamics;

    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vertexInput;
    ci.pInputAssemblyState = &assembly;
    ci.pViewportState = &viewport;
    ci.pRasterizationState = &raster;
    ci.pMultisampleState = &multisample;
    ci.pDepthStencilState = &depth;
    ci.pColorBlendState = &blend;
    ci.pDynamicState = &dynamic;
    ci.layout = desc.layout;
    ci.renderPass = desc.renderPass;
    ci.subpass = 0;
    VkResult r = vkCreateGraphicsPipelines(device, cache, 1, &ci, nullptr, pipeline);
    if (r != VK_SUCCESS) *pipeline = VK_NULL_HANDLE;
    return r;
}

// Appends to the bindings and attributes already in desc. The eight attributes sit 16 bytes apart,
// from location 4 at offset 0 to location 11 at offset 112, filling 128 bytes. Stride 0 makes
// every vertex read the same block, so it acts like a constant.
void addPushExtInputs(PipelineDesc& desc) {
    desc.bindings.push_back({2, 0, VK_VERTEX_INPUT_RATE_VERTEX});
    for (uint32_t i = 0; i < 8; ++i)
        desc.attributes.push_back({4 + i, 2, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
}

// Modules are needed only while pipelines are being created, so they can go as soon as the last
// build returns, whether it succeeded or not.
void destroyShaderModules(VkDevice device, std::initializer_list<VkShaderModule> modules) {
    for (VkShaderModule m : modules)
        if (m) vkDestroyShaderModule(device, m, nullptr);
}

}  // namespace detail

}  // namespace tolm

// The sky, textured-quad and text pipelines.
#include "render/gui/pipeline_builder.h"
#include "render/gui/pipeline_factory.h"
#include "render/gui/push_device.h"
#include "render/push_blocks.h"
#include "render/shader_sources.h"
#include "render/shader_variants.h"

namespace tolm {

namespace {

// Labels and messages for one pipeline. The names go to programWords; the two errors cover the
// steps after it, because each caller reports its own layout failure before buildMiscPipeline
// runs.
struct MiscTexts {
    const char* vertexName;
    const char* fragmentName;
    const char* moduleError;
    const char* pipelineError;
};

// Programs, modules and the pipeline for a layout that already exists.
bool buildMiscPipeline(VkDevice device, detail::PipelineDesc& desc, const char* vertexSource,
                       const char* fragmentSource, const MiscTexts& t, VkPipeline* pipeline,
                       std::string* error) {
    // The sample count and the cache below both come from this one snapshot, so they belong to the
    // same state of the settings.
    detail::PipelineSettingsSnapshot settings = detail::pipelineSettings();
    std::vector<uint32_t> vs, fs;
    // programWords is given error itself, so this return adds no message. No module exists yet,
    // but the caller's layout does and stays in the caller's output.
    if (!detail::programWords(vertexSource, kShaderVertex, t.vertexName, vs, error) ||
        !detail::programWords(fragmentSource, kShaderFragment, t.fragmentName, fs, error))
        return false;
    desc.vertex = detail::makeShaderModule(device, vs);
    desc.fragment = detail::makeShaderModule(device, fs);
    bool ok = desc.vertex && desc.fragment;
    if (!ok) {
        detail::setPipelineError(error, t.moduleError);
    } else {
        // Set here for every caller; a sample count put in desc beforehand is overwritten.
        desc.samples = settings.samples;
        ok = detail::buildGraphicsPipeline(device, desc, settings.cache, pipeline) == VK_SUCCESS;
        if (!ok) detail::setPipelineError(error, t.pipelineError);
    }
    // Vulkan needs the modules only while the pipeline is being created, so they go on success and
    // failure alike. If just one was made, the other handle in the list is null.
    detail::destroyShaderModules(device, {desc.vertex, desc.fragment});
    return ok;
}

}  // namespace

bool createSkyPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                       VkPipelineLayout* layout, std::string* error) {
    *pipeline = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    // The sky takes no descriptor set, hence the null set layout, and only the fragment stage may
    // read its push constants.
    if (!detail::makePipelineLayout(device, VK_NULL_HANDLE, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    sizeof(SkyPushConstants), layout)) {
        detail::setPipelineError(error, "vkCreatePipelineLayout (sky) failed");
        return false;
    }
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    desc.layout = *layout;
    // Vertex inputs and depth states are not set here, so the sky keeps the PipelineDesc defaults
    // for both.
    desc.attachments = {detail::noBlendState()};
    static const MiscTexts kTexts = {"sky.vert", "sky.frag", "vkCreateShaderModule (sky) failed",
                                     "vkCreateGraphicsPipelines (sky) failed"};
    return buildMiscPipeline(device, desc, kFullscreenNdcSource, kSkyFragSource, kTexts, pipeline, error);
}

// Has to run before createTexQuadPipeline, which takes the finished set layout as an argument.
bool createTexQuadSetLayout(VkDevice device, VkDescriptorSetLayout* setLayout, std::string* error) {
    if (detail::makeSamplerSetLayout(device, 1, setLayout)) return true;
    detail::setPipelineError(error, "vkCreateDescriptorSetLayout (texquad) failed");
    return false;
}

bool createTexQuadPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout setLayout,
                           VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error) {
    *pipeline = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    if (!detail::makePipelineLayout(device, setLayout,
                                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                    sizeof(TexQuadPushConstants), layout)) {
        detail::setPipelineError(error, "vkCreatePipelineLayout (texquad) failed");
        return false;
    }
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    desc.layout = *layout;
    desc.bindings = {{0, sizeof(TexQuadVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
    // The first attribute is three 4-byte floats, so the second starts at 3 * 4 = 12. A change to
    // TexQuadVertex must be matched here by hand; only the stride follows through sizeof.
    desc.attributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
    desc.depthTest = desc.depthWrite = true;
    desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    desc.attachments = {detail::alphaBlendState(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE)};
    static const MiscTexts kTexts = {"texquad.vert", "texquad.frag", "vkCreateShaderModule (texquad) failed",
                                     "vkCreateGraphicsPipelines (texquad) failed"};
    return buildMiscPipeline(device, desc, kTexQuadVertSource, kTexQuadFragSource, kTexts, pipeline, error);
}

// Unlike the textured quad, text makes its own set layout. When a later step fails, the handles
// already made stay in the outputs and belong to the caller.
bool createTextPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout* setLayout,
                        VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error) {
    *setLayout = VK_NULL_HANDLE;
    *pipeline = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    if (!detail::makeSamplerSetLayout(device, 1, setLayout)) {
        detail::setPipelineError(error, "vkCreateDescriptorSetLayout (text) failed");
        return false;
    }
    // Only the push range depends on the device; the text sources and vertex inputs are the same
    // for both sizes. usesPush128 answers false until registerPushDevice has run, so registration
    // must come first.
    const bool push128 = usesPush128(device);
    if (!detail::makePipelineLayout(device, *setLayout,
                                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                    push128 ? kPointPushSmall : kPointPushFull, layout)) {
        detail::setPipelineError(error, "vkCreatePipelineLayout (text) failed");
        return false;
    }
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    desc.layout = *layout;
    desc.bindings = {{0, sizeof(TextVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
    // The offsets add up field by field: 12 bytes for three floats, then 8 for two, so the packed
    // colour starts at 12 + 8 = 20.
    desc.attributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                       {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
                       {2, 0, VK_FORMAT_R8G8B8A8_UNORM, 20}};
    desc.attachments = {detail::alphaBlendState(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA)};
    static const MiscTexts kTexts = {"text.vert", "text.frag", "vkCreateShaderModule (text) failed",
                                     "vkCreateGraphicsPipelines (text) failed"};
    return buildMiscPipeline(device, desc, kTextVertSource, kTextFragSource, kTexts, pipeline, error);
}

}  // namespace tolm

// The full-screen post pipeline and the pull-push pyramid.
#include "render/gui/pipeline_builder.h"
#include "render/gui/pipeline_factory.h"
#include "render/frame_plan.h"
#include "render/push_blocks.h"
#include "render/shader_sources.h"
#include "render/shader_variants.h"

namespace tolm {

namespace {

// The depth declaration of the post program and the first pull: by the module's sample count.
const char* sceneDepthDecl(VkSampleCountFlagBits samples) {
    // A multisampled image needs a different sampler type in the shader. Any count other than 1,
    // for example 4, selects the multisample declaration, so the depth image bound must have the
    // sample count of the settings.
    return samples == VK_SAMPLE_COUNT_1_BIT ? kDepthDeclSingle : kDepthDeclMulti;
}

// The part shared by the post pass and the pyramid. The target is single-sampled whatever the
// settings say; their sample count affects only how the scene depth is read. No vertex inputs are
// added.
detail::PipelineDesc fullscreenDesc(VkRenderPass renderPass, VkPipelineLayout layout) {
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    desc.layout = layout;
    desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    desc.samples = VK_SAMPLE_COUNT_1_BIT;
    return desc;
}

}  // namespace

// Builds one pipeline on a layout the caller already owns, so several feature sets can share the
// layout made by createPostPipeline. It neither creates nor destroys that layout.
bool createPostVariant(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout, uint32_t features,
                       bool blend, VkPipeline* pipeline, std::string* error) {
    *pipeline = VK_NULL_HANDLE;
    detail::PipelineSettingsSnapshot settings = detail::pipelineSettings();
    std::vector<uint32_t> vs, fs;
    if (!detail::programWords(kFullscreenUvSource, kShaderVertex, "post.vert", vs, error) ||
        !detail::programWords(withDepthDecl(kPostFragSource, sceneDepthDecl(settings.samples)),
                              kShaderFragment, "post.frag", fs, error))
        return false;
    // Bits outside kPostAllFeatures are dropped, so they cannot reach the shader.
    const int32_t featureWord = int32_t(features & kPostAllFeatures);
    // Maps specialisation constant 0 to the 4 bytes at offset 0 of featureWord. The driver can
    // then fold the feature tests while compiling, with no second source text.
    const VkSpecializationMapEntry entry{0, 0, sizeof featureWord};
    // Holds pointers to entry and featureWord, and desc later points to spec. All three must stay
    // alive until buildGraphicsPipeline returns, so they are locals of this function and not of an
    // inner block.
    const VkSpecializationInfo spec{1, &entry, sizeof featureWord, &featureWord};
    detail::PipelineDesc desc = fullscreenDesc(renderPass, layout);
    desc.vertex = detail::makeShaderModule(device, vs);
    desc.fragment = detail::makeShaderModule(device, fs);
    desc.fragmentSpecialization = &spec;
    bool ok = desc.vertex && desc.fragment;
    if (!ok) {
        detail::setPipelineError(error, "vkCreateShaderModule (post) failed");
    } else {
        // The pass writes the depth its program outputs.
        desc.depthTest = desc.depthWrite = true;
        // ALWAYS lets the shader's depth replace whatever is stored. The test must stay enabled,
        // since Vulkan ignores depth writes without it.
        desc.depthCompare = VK_COMPARE_OP_ALWAYS;
        desc.attachments = {blend ? detail::alphaBlendState(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE)
                                  : detail::noBlendState()};
        ok = detail::buildGraphicsPipeline(device, desc, settings.cache, pipeline) == VK_SUCCESS;
        if (!ok) detail::setPipelineError(error, "vkCreateGraphicsPipelines (post) failed");
    }
    detail::destroyShaderModules(device, {desc.vertex, desc.fragment});
    return ok;
}

// Makes the set layout with four samplers, then the pipeline layout, then the variant with every
// feature on. If a later step fails, the layouts made so far stay in the outputs for the caller to
// destroy.
bool createPostPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout* setLayout,
                        VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error, bool blend) {
    *setLayout = VK_NULL_HANDLE;
    *pipeline = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    if (!detail::makeSamplerSetLayout(device, 4, setLayout)) {
        detail::setPipelineError(error, "vkCreateDescriptorSetLayout (post) failed");
        return false;
    }
    if (!detail::makePipelineLayout(device, *setLayout, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    sizeof(PostPushConstants), layout)) {
        detail::setPipelineError(error, "vkCreatePipelineLayout (post) failed");
        return false;
    }
    return createPostVariant(device, renderPass, *layout, kPostAllFeatures, blend, pipeline, error);
}

// Builds three pipelines that share one layout, one vertex module and one description; only the
// fragment module changes between them. The set layout belongs to the caller.
bool createPyramidPipelines(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout setLayout,
                            VkPipeline* pullFirst, VkPipeline* pull, VkPipeline* push,
                            VkPipelineLayout* layout, std::string* error) {
    *pullFirst = *pull = *push = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    detail::PipelineSettingsSnapshot settings = detail::pipelineSettings();
    if (!detail::makePipelineLayout(device, setLayout, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    sizeof(PyramidPushConstants), layout)) {
        detail::setPipelineError(error, "vkCreatePipelineLayout (pyramid) failed");
        return false;
    }
    // One fragment program per entry: its text, the label for errors, the caller's output it fills
    // and the compiled words.
    struct Stage {
        std::string text;
        const char* name;
        VkPipeline* out;
        std::vector<uint32_t> words;
    } stages[3] = {
        {withDepthDecl(kPyrPullFragSource, sceneDepthDecl(settings.samples)),
         "pyr_pull_first.frag",
         pullFirst,
         {}},
        {withDepthDecl(kPyrPullFragSource, kDepthDeclSingle), "pyr_pull.frag", pull, {}},
        {kPyrPushFragSource, "pyr_push.frag", push, {}},
    };
    std::vector<uint32_t> vs;
    if (!detail::programWords(kFullscreenUvSource, kShaderVertex, "pyr.vert", vs, error)) return false;
    // All programs are compiled before the first module is made, so a failure here can return
    // without destroying any module.
    for (Stage& s : stages)
        if (!detail::programWords(s.text, kShaderFragment, s.name, s.words, error)) return false;

    detail::PipelineDesc desc = fullscreenDesc(renderPass, *layout);
    // One blend state is needed for each colour attachment of the render pass, so this count must
    // match it.
    desc.attachments = {detail::noBlendState(), detail::noBlendState()};  // colour, depth as colour
    desc.vertex = detail::makeShaderModule(device, vs);
    if (!desc.vertex) {
        detail::setPipelineError(error, "vkCreateShaderModule (pyr.vert) failed");
        return false;
    }
    bool ok = true;
    for (Stage& s : stages) {
        desc.fragment = detail::makeShaderModule(device, s.words);
        if (!desc.fragment) {
            detail::setPipelineError(error, "vkCreateShaderModule (pyramid frag) failed");
            ok = false;
            break;
        }
        // A failure stops the loop but keeps what was already built. If the second stage fails,
        // *pullFirst still holds a pipeline the caller owns, and *push is still null.
        ok = detail::buildGraphicsPipeline(device, desc, settings.cache, s.out) == VK_SUCCESS;
        // Released in each round before the result is checked, so the break below leaves only the
        // vertex module, which all rounds share and which goes after the loop.
        detail::destroyShaderModules(device, {desc.fragment});
        if (!ok) {
            detail::setPipelineError(error, "vkCreateGraphicsPipelines (pyramid) failed");
            break;
        }
    }
    detail::destroyShaderModules(device, {desc.vertex});
    return ok;
}

}  // namespace tolm

// The point pipelines: the generic builder, its wrappers and the octahedron splats.
#include "render/gui/pipeline_builder.h"
#include "render/gui/pipeline_factory.h"
#include "render/gui/push_device.h"
#include "render/push_blocks.h"
#include "render/shader_sources.h"
#include "render/shader_variants.h"

namespace tolm {

namespace {

// cmdPushPoint pushes with the same pair of stages. Vulkan requires a push to name every stage of
// the range it touches, so the two masks must stay equal.
constexpr VkShaderStageFlags kPointStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// The vertex text of a point program for a device: the sRGB variant by the linearise flag,
// then the 128-byte define on a 128-byte device (so it stands first under "#version").
std::string pointVertexText(const char* source, bool push128) {
    // The variant is chosen first and the define inserted into the result; inserting first would
    // give selectVertexSource a text other than the source it was asked to look up.
    std::string text = selectVertexSource(source);
    return push128 ? insertDefine(text.c_str(), "TOLM_PC_EXT_ATTR 1") : text;
}

// What differs between members of the family. There is no fragment source because buildPointFamily
// compiles kPointFragSource for all of them; fragmentName only labels that same text, as
// "point.frag" or "octa.frag".
struct PointProgramTexts {
    const char* vertexSource;
    const char* vertexName;
    const char* fragmentName;
    const char* layoutError;
    const char* moduleError;
    const char* pipelineError;
};

// Layout, programs, modules and the pipeline, in that order; the desc's inputs and states
// are set by the caller.
bool buildPointFamily(VkDevice device, detail::PipelineDesc& desc, const PointProgramTexts& t,
                      VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error) {
    *pipeline = VK_NULL_HANDLE;
    *layout = VK_NULL_HANDLE;
    // Taken by value before any Vulkan object is made, so the samples and the cache used further
    // down come from one reading of the settings.
    detail::PipelineSettingsSnapshot settings = detail::pipelineSettings();
    // Asked once, so that the push range and the vertex program always agree.
    const bool push128 = usesPush128(device);
    if (!detail::makePipelineLayout(device, VK_NULL_HANDLE, kPointStages,
                                    push128 ? kPointPushSmall : kPointPushFull, layout)) {
        detail::setPipelineError(error, t.layoutError);
        return false;
    }
    std::vector<uint32_t> vs, fs;
    // From here on a failure leaves *layout set, so the caller has a layout to destroy even when
    // the result is false. The message for this step is left to programWords, which receives
    // error.
    if (!detail::programWords(pointVertexText(t.vertexSource, push128), kShaderVertex, t.vertexName, vs,
                              error) ||
        !detail::programWords(kPointFragSource, kShaderFragment, t.fragmentName, fs, error))
        return false;
    desc.vertex = detail::makeShaderModule(device, vs);
    desc.fragment = detail::makeShaderModule(device, fs);
    bool ok = desc.vertex && desc.fragment;
    if (!ok) {
        detail::setPipelineError(error, t.moduleError);
    } else {
        // Appends to the inputs the caller has already filled in, so it must come after them and
        // before the build. The extension bytes are bound at binding 2 by the push code, so
        // callers must keep that binding free: points use 0, octahedra 0 and 1.
        if (push128) detail::addPushExtInputs(desc);
        desc.layout = *layout;
        desc.samples = settings.samples;
        ok = detail::buildGraphicsPipeline(device, desc, settings.cache, pipeline) == VK_SUCCESS;
        if (!ok) detail::setPipelineError(error, t.pipelineError);
    }
    // Reached with both modules, one or none, since a failed creation also falls through to here.
    // A finished pipeline no longer needs them.
    detail::destroyShaderModules(device, {desc.vertex, desc.fragment});
    return ok;
}

}  // namespace

// Translates the flags into a PipelineDesc and leaves layout, shaders and samples to
// buildPointFamily. With no override flag, depthTestWrite switches test and write together: true
// gives LESS with writing, false gives no depth test at all. The wrappers below are fixed
// combinations of these arguments.
bool createPointPipeline(VkDevice device, VkRenderPass renderPass, VkPrimitiveTopology topology,
                         bool depthTestWrite, bool dynamicLineWidth, bool blend, VkPipeline* pipeline,
                         VkPipelineLayout* layout, std::string* error, bool depthAlways, bool depthGreater,
                         bool depthLessEqual, uint32_t blendMode) {
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    desc.bindings = {{0, sizeof(PointVertex), VK_VERTEX_INPUT_RATE_VERTEX}};
    // PointVertex starts with three floats, 3 * 4 = 12 bytes, followed by a colour of four
    // normalised bytes. createOctaPipeline reads the same struct with the same offsets, so a
    // change of layout has to reach both.
    desc.attributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 12}};
    desc.topology = topology;
    desc.depthTest = desc.depthWrite = depthTestWrite;
    desc.depthCompare = VK_COMPARE_OP_LESS;
    // The overrides apply in this order, each replacing what was set before.
    if (depthAlways) {
        // Test is switched on although ALWAYS rejects nothing, because Vulkan writes no depth
        // while the test is disabled. This also turns writing on for callers that passed
        // depthTestWrite as false.
        desc.depthTest = desc.depthWrite = true;
        desc.depthCompare = VK_COMPARE_OP_ALWAYS;
    }
    // Passes only behind what is stored: against a stored depth of 0.5, a fragment at 0.7 is drawn
    // and one at 0.4 is not. Writing is off, so the nearer surface keeps its depth.
    if (depthGreater) {
        desc.depthTest = true;
        desc.depthWrite = false;
        desc.depthCompare = VK_COMPARE_OP_GREATER;
    }
    // Being last, this one wins: with depthAlways also true, the result is LESS_OR_EQUAL without
    // writing. Fragments at exactly the stored depth pass, which LESS would reject.
    if (depthLessEqual) {
        desc.depthTest = true;
        desc.depthWrite = false;
        desc.depthCompare = VK_COMPARE_OP_LESS_OR_EQUAL;
    }
    desc.dynamicLineWidth = dynamicLineWidth;
    desc.attachments = {detail::pointBlendState(blend, blendMode)};
    static const PointProgramTexts kTexts = {kPointVertSource,
                                             "point.vert",
                                             "point.frag",
                                             "vkCreatePipelineLayout failed",
                                             "vkCreateShaderModule failed",
                                             "vkCreateGraphicsPipelines failed"};
    return buildPointFamily(device, desc, kTexts, pipeline, layout, error);
}

// The depth overrides and the blend mode are left to the default arguments of the declaration, so
// changing those defaults changes this pipeline and createLinePipeline too.
bool createOpaquePointPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                               VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true, false, false,
                               pipeline, layout, error);
}

// Gives the same state as createPointBlendPipeline with depthWrite false and mode kBlendAlpha.
bool createPointOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, false, true,
                               pipeline, layout, error, false, false, true, kBlendAlpha);
}

bool createPointBlendPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error, bool depthWrite, uint32_t mode) {
    // With depth writing, mode is ignored and kBlendAlpha is used. Without it, mode is honoured
    // and the test becomes LESS_OR_EQUAL, so the points blend over the scene but do not hide later
    // draws.
    if (depthWrite)
        return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true, false, true,
                                   pipeline, layout, error, false, false, false, kBlendAlpha);
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, false, true,
                               pipeline, layout, error, false, false, true, mode);
}

// The line-list wrappers pass dynamicLineWidth as true. Vulkan then expects vkCmdSetLineWidth to
// be recorded before a draw with such a pipeline.
bool createLinePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                        VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, true, true, false,
                               pipeline, layout, error);
}

bool createLineOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                               VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false, true, true,
                               pipeline, layout, error, false, false, true, kBlendAlpha);
}

// The false for depthTestWrite does not last: depthAlways turns test and write on again, so these
// lines cover everything drawn before and leave their own depth behind.
bool createLineOnTopPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                             VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false, true, false,
                               pipeline, layout, error, true, false, false, kBlendAlpha);
}

// Draws only the parts of lines that lie behind stored depth, so the occluding surfaces must be in
// the depth buffer before these lines are drawn.
bool createHiddenLinePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false, true, true,
                               pipeline, layout, error, false, true, false, kBlendAlpha);
}

// Blends and also writes depth, so order matters: a near triangle drawn first makes a farther one
// fail LESS, and the farther one is then not blended in.
bool createTrianglePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                            VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true, false, true,
                               pipeline, layout, error, false, false, false, kBlendAlpha);
}

bool createTriangleOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                   VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false, true,
                               pipeline, layout, error, false, false, true, kBlendAlpha);
}

bool createTriangleOnTopPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                 VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, false, true,
                               pipeline, layout, error, true, false, false, kBlendAlpha);
}

// Same depth state as the opaque points, but blended with kBlendMultiply. A point behind one
// already drawn fails the test and adds no further multiplication.
bool createCloudCoverPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error) {
    return createPointPipeline(device, renderPass, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true, false, true,
                               pipeline, layout, error, false, false, false, kBlendMultiply);
}

bool createOctaPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                        VkPipelineLayout* layout, std::string* error) {
    detail::PipelineDesc desc;
    desc.renderPass = renderPass;
    // Binding 0 advances per vertex through a mesh of three floats, 12 bytes each; binding 1
    // advances once per instance. One instanced draw thus repeats the mesh for each PointVertex,
    // whose position and colour arrive at locations 1 and 2.
    desc.bindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX},
                     {1, sizeof(PointVertex), VK_VERTEX_INPUT_RATE_INSTANCE}};
    desc.attributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                       {1, 1, VK_FORMAT_R32G32B32_SFLOAT, 0},
                       {2, 1, VK_FORMAT_R8G8B8A8_UNORM, 12}};
    desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    desc.depthTest = desc.depthWrite = true;
    desc.depthCompare = VK_COMPARE_OP_LESS;
    desc.attachments = {detail::noBlendState()};
    static const PointProgramTexts kTexts = {kOctaVertSource,
                                             "octa.vert",
                                             "octa.frag",
                                             "vkCreatePipelineLayout (octa) failed",
                                             "vkCreateShaderModule (octa) failed",
                                             "vkCreateGraphicsPipelines (octa) failed"};
    return buildPointFamily(device, desc, kTexts, pipeline, layout, error);
}

}  // namespace tolm

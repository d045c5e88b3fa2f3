// The pipeline factory: every graphics pipeline of the desktop 3D view and the VR viewer.
//
// How to use it:
// - Before creating pipelines for a device, register it (push_device.h) so the factory knows
//   whether it takes the 128-byte push path; set the module settings below.
// - Every builder returns true when every requested object exists. On false, error (when given)
//   holds the reason: the compile text "shader compile failed (<name>): ..." or the failing
//   Vulkan call ("vkCreateGraphicsPipelines failed"). Outputs start as null; objects made before
//   a failing step stay in the outputs and are the caller's to destroy, like everything made
//   on success (pipelines, layouts, set layouts). The factory keeps nothing.
// - Shared fixed state: one dynamic viewport and scissor, fill, no culling, counter-clockwise
//   front faces, no stencil, colour write mask RGBA, subpass 0 of the given render pass.
// - Point pipelines (every builder from createPointPipeline to createOctaPipeline) run the point
//   programs; draw with them through cmdPushPoint (push_ext_ring.h), never vkCmdPushConstants:
//   their layout holds 256 bytes of push constants, or 128 plus vertex binding 2 on a 128-byte
//   device. Vertex binding 0 is PointVertex (push_blocks.h), 16 bytes a point.
// - Builders may run on several threads at once; the settings must not change meanwhile.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <vulkan/vulkan.h>

namespace tolm {

// Module settings, read at the start of every creation.
// The pipeline cache handed to every vkCreateGraphicsPipelines (null: none).
void setPipelineCache(VkPipelineCache cache);
VkPipelineCache pipelineCache();
// Rasterisation samples of the point, octahedron, sky, textured-quad and text pipelines; also
// picks the depth declaration of the post program and the first pull (1 by default). The post
// and pyramid pipelines themselves are always single-sample.
void setPipelineSamples(uint32_t samples);
uint32_t pipelineSamples();
// setLinearizeSrgb (shader_variants.h) is the third setting.
// The settings are process-wide while the desktop view and the VR session each build for a
// device of their own: each holds this lock over its whole "set, then build" sequence.
std::unique_lock<std::mutex> lockPipelineSettings();

// Colour blend modes of the point pipelines.
enum BlendKind : uint32_t {
    kBlendAlpha = 0,          // SRC_ALPHA, ONE_MINUS_SRC_ALPHA; writes source alpha
    kBlendPremultiplied = 1,  // Normal, Glow
    kBlendScreen = 2,
    kBlendLighten = 3,
    kBlendDarken = 4,
    kBlendMultiply = 5,
    // Any other value: alpha blending of colour keeping the destination alpha.
};

// The generic point builder. topology: point, line or triangle list. depthTestWrite: test and
// write with compare less, else neither; the overrides replace it in the order listed:
// depthAlways (test and write, always), depthGreater (test, no write, greater), depthLessEqual
// (test, no write, less or equal).
bool createPointPipeline(VkDevice device, VkRenderPass renderPass, VkPrimitiveTopology topology,
                         bool depthTestWrite, bool dynamicLineWidth, bool blend, VkPipeline* pipeline,
                         VkPipelineLayout* layout, std::string* error, bool depthAlways = false,
                         bool depthGreater = false, bool depthLessEqual = false,
                         uint32_t blendMode = kBlendAlpha);

// Points: depth test and write, no blending.
bool createOpaquePointPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                               VkPipelineLayout* layout, std::string* error);
// Points over the scene: depth less or equal without write, alpha blending.
bool createPointOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                VkPipelineLayout* layout, std::string* error);
// Cloud opacity and mixing: with depthWrite, depth test and write with alpha blending (mode is
// ignored); without, depth less or equal without write and the given blend mode.
bool createPointBlendPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error, bool depthWrite, uint32_t mode);
// Lines, all with a dynamic line width.
bool createLinePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                        VkPipelineLayout* layout, std::string* error);
bool createLineOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                               VkPipelineLayout* layout, std::string* error);
bool createLineOnTopPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                             VkPipelineLayout* layout, std::string* error);
// The parts of lines behind geometry: depth greater without write.
bool createHiddenLinePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error);
// Triangles, all with alpha blending.
bool createTrianglePipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                            VkPipelineLayout* layout, std::string* error);
bool createTriangleOverlayPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                   VkPipelineLayout* layout, std::string* error);
bool createTriangleOnTopPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                                 VkPipelineLayout* layout, std::string* error);
// Points into the depth only: depth test and write, the colour multiplied by the point's (a
// white tint leaves it as it was).
bool createCloudCoverPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                              VkPipelineLayout* layout, std::string* error);

// Octahedron splats (VR viewer): binding 0 the 12-byte octahedron corners, binding 1 one
// 16-byte point per instance; triangle list, depth test and write, no blending.
bool createOctaPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                        VkPipelineLayout* layout, std::string* error);

// The full-screen post pass: set layout of four combined image samplers (scene colour, scene
// depth, pyramid colour, pyramid depth), 112-byte PostPushConstants; writes the depth it
// shows (compare always). blend: alpha blending that keeps the destination alpha.
bool createPostPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout* setLayout,
                        VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error, bool blend);
// One more post pipeline on an existing post layout, carrying only the stages in features
// (PostFeature bits, frame_plan.h); the pipeline above carries them all.
bool createPostVariant(VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout, uint32_t features,
                       bool blend, VkPipeline* pipeline, std::string* error);

// The pull-push pyramid: one layout (setLayout: the post set layout, 16-byte
// PyramidPushConstants) and three pipelines with two colour attachments (colour and depth as
// R32F colour), made in the order pull-first, pull, push and stopping at the first failure.
bool createPyramidPipelines(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout setLayout,
                            VkPipeline* pullFirst, VkPipeline* pull, VkPipeline* push,
                            VkPipelineLayout* layout, std::string* error);

// The sky gradient: 128-byte SkyPushConstants, no depth, no blending.
bool createSkyPipeline(VkDevice device, VkRenderPass renderPass, VkPipeline* pipeline,
                       VkPipelineLayout* layout, std::string* error);

// One combined image sampler at binding 0 for the textured-quad pipeline.
bool createTexQuadSetLayout(VkDevice device, VkDescriptorSetLayout* setLayout, std::string* error);
// Textured quads (plane images): TexQuadVertex, 80-byte TexQuadPushConstants, depth less or
// equal with write, alpha blending.
bool createTexQuadPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout setLayout,
                           VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error);

// Text (VR viewer): glyph atlas at binding 0, TextVertex, the point block's push range.
bool createTextPipeline(VkDevice device, VkRenderPass renderPass, VkDescriptorSetLayout* setLayout,
                        VkPipeline* pipeline, VkPipelineLayout* layout, std::string* error);

}  // namespace tolm

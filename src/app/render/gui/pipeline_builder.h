// Pieces shared by the builders of the pipeline factory: settings snapshot, programs, shader
// modules, layouts and one graphics-pipeline call with the factory's fixed states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace tolm::detail {

// The settings as one creation sees them from its start to its end.
struct PipelineSettingsSnapshot {
    VkPipelineCache cache = VK_NULL_HANDLE;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
};
PipelineSettingsSnapshot pipelineSettings();

void setPipelineError(std::string* error, const std::string& text);

// The SPIR-V of a program text, through the compile cache.
bool programWords(const std::string& text, int kind, const char* name, std::vector<uint32_t>& words,
                  std::string* error);

// A shader module; null on failure.
VkShaderModule makeShaderModule(VkDevice device, const std::vector<uint32_t>& words);

// A layout with at most one set layout and one push-constant range at offset 0.
bool makePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout, VkShaderStageFlags pushStages,
                        uint32_t pushBytes, VkPipelineLayout* layout);

// A set layout of `count` combined image samplers at bindings 0.., fragment stage.
bool makeSamplerSetLayout(VkDevice device, uint32_t count, VkDescriptorSetLayout* setLayout);

// Colour blending of one attachment: off, or one of the point blend modes.
VkPipelineColorBlendAttachmentState pointBlendState(bool blend, uint32_t mode);
// SRC_ALPHA, ONE_MINUS_SRC_ALPHA for colour, with the given alpha factors.
VkPipelineColorBlendAttachmentState alphaBlendState(VkBlendFactor srcAlpha, VkBlendFactor dstAlpha);
VkPipelineColorBlendAttachmentState noBlendState();

struct PipelineDesc {
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    bool depthTest = false;
    bool depthWrite = false;
    VkCompareOp depthCompare = VK_COMPARE_OP_LESS;
    bool dynamicLineWidth = false;
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    // Specialisation constants of the fragment stage (null: the program's defaults).
    const VkSpecializationInfo* fragmentSpecialization = nullptr;
};

// One vkCreateGraphicsPipelines call with the snapshot's cache and the fixed states.
VkResult buildGraphicsPipeline(VkDevice device, const PipelineDesc& desc, VkPipelineCache cache,
                               VkPipeline* pipeline);

// Binding 2 of a 128-byte push device: eight vec4 at locations 4 to 11, stride 0.
void addPushExtInputs(PipelineDesc& desc);

// Destroys the modules that are not null.
void destroyShaderModules(VkDevice device, std::initializer_list<VkShaderModule> modules);

}  // namespace tolm::detail

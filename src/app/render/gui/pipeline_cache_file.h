// The Vulkan pipeline cache kept between runs in "shadercache/pipeline.bin": read at start-up
// once the device exists, written back at shutdown after every pipeline user has gone.
#pragma once

#include <string>

#include <vulkan/vulkan.h>

namespace tolm {

// Creates the pipeline cache from the file: its bytes are used only when they begin with a
// cache header of this GPU (a missing, empty, unreadable, foreign or damaged file gives an
// empty cache). False, with *cache null, when vkCreatePipelineCache fails: run without one.
bool createPipelineCacheFromFile(VkPhysicalDevice physicalDevice, VkDevice device, const std::string& path,
                                 VkPipelineCache* cache, std::string* error);

// Writes the cache's data to path through "<path>.tmp" (making the folder); false when the
// driver gives no data or the write fails, which leaves the old file as it was.
bool savePipelineCacheToFile(VkDevice device, VkPipelineCache cache, const std::string& path,
                             std::string* error);

// Shutdown in one call: stops the factory using the cache, saves it, destroys it and nulls the
// handle. Does nothing for a null cache. False when saving failed (the cache is destroyed).
bool releasePipelineCache(VkDevice device, VkPipelineCache* cache, const std::string& path,
                          std::string* error);

}  // namespace tolm

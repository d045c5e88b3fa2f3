/*
 * Carries the driver's compiled pipeline data from one run to the next. Loading passes the file's
 * bytes to the driver only after a size and header check, and otherwise starts with an empty
 * cache. Releasing detaches the cache from the factory, saves it and destroys it, in that order.
 */
#include "render/gui/pipeline_cache_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"
#include "render/gui/pipeline_factory.h"
#include "render/pipeline_cache_header.h"

namespace tolm {

namespace {

// Returns an empty string for every kind of unusable file, so the caller needs no error path. The
// UUID is compared too because a driver update can change the data format on the same GPU.
std::string pipelineCacheFileData(VkPhysicalDevice physicalDevice, const std::string& path) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physicalDevice, &props);
    PipelineCacheIdentity gpu;
    gpu.vendorId = props.vendorID;
    gpu.deviceId = props.deviceID;
    std::memcpy(gpu.uuid, props.pipelineCacheUUID, sizeof gpu.uuid);
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    std::string data;
    // The size is checked before reading, so an oversized file is never loaded; ec comes first
    // because the size means nothing after an error.
    if (ec || size == 0 || size > kPipelineCacheMaxBytes || !readFileAll(path, data)) return {};
    if (!pipelineCacheHeaderMatches(data, gpu)) return {};
    return data;
}

}  // namespace

bool createPipelineCacheFromFile(VkPhysicalDevice physicalDevice, VkDevice device, const std::string& path,
                                 VkPipelineCache* cache, std::string* error) {
    std::string data = pipelineCacheFileData(physicalDevice, path);
    VkPipelineCacheCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    ci.initialDataSize = data.size();
    ci.pInitialData = data.empty() ? nullptr : data.data();
    VkResult r = vkCreatePipelineCache(device, &ci, nullptr, cache);
    if (r == VK_SUCCESS) return true;
    *cache = VK_NULL_HANDLE;
    if (error) *error = "vkCreatePipelineCache failed (VkResult=" + std::to_string(static_cast<int>(r)) + ")";
    return false;
}

bool savePipelineCacheToFile(VkDevice device, VkPipelineCache cache, const std::string& path,
                             std::string* error) {
    size_t size = 0;
    // The first call only asks for the size, the second fills the buffer.
    VkResult r = vkGetPipelineCacheData(device, cache, &size, nullptr);
    if (r != VK_SUCCESS || size == 0) {
        if (error)
            *error =
                "vkGetPipelineCacheData gave no data (VkResult=" + std::to_string(static_cast<int>(r)) + ")";
        return false;
    }
    std::string data(size, '\0');
    r = vkGetPipelineCacheData(device, cache, &size, data.data());
    if (r != VK_SUCCESS) {
        if (error)
            *error = "vkGetPipelineCacheData failed (VkResult=" + std::to_string(static_cast<int>(r)) + ")";
        return false;
    }
    // The second call sets size to the bytes really written, which may be fewer.
    data.resize(size);
    std::error_code ec;
    // The error code only keeps this from throwing; the write below decides the result.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return writeFileAtomic(path, data, error);
}

bool releasePipelineCache(VkDevice device, VkPipelineCache* cache, const std::string& path,
                          std::string* error) {
    if (!*cache) return true;
    // Must precede the destruction, or later builds would get a dead handle. A different cache set
    // in the meantime stays.
    if (pipelineCache() == *cache) setPipelineCache(VK_NULL_HANDLE);
    bool saved = savePipelineCacheToFile(device, *cache, path, error);
    vkDestroyPipelineCache(device, *cache, nullptr);
    *cache = VK_NULL_HANDLE;
    return saved;
}

}  // namespace tolm

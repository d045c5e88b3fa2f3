/*
 * Takes a Vulkan pipeline cache through its whole life on the headless device: created from a
 * file, filled by building a pipeline, written back on release and loaded again. One handle passes
 * between createPipelineCacheFromFile, the factory's module-wide setPipelineCache and
 * releasePipelineCache, which nulls it even when the save fails. The other tests feed in unusable
 * files and block the save, and expect to lose no more than the cached data.
 */
#include <cstring>
#include <filesystem>

#include "gpu_fixture.h"
#include "platform/atomic_file.h"
#include "render/gui/pipeline_cache_file.h"
#include "render/gui/pipeline_factory.h"
#include "render/pipeline_cache_header.h"
#include "render/render_test_util.h"

using namespace tolm;

namespace {

PipelineCacheIdentity identityOf(const VkPhysicalDeviceProperties& props) {
    PipelineCacheIdentity id;
    id.vendorId = props.vendorID;
    id.deviceId = props.deviceID;
    std::memcpy(id.uuid, props.pipelineCacheUUID, 16);
    return id;
}

// One pipeline through the module's cache, so that the cache has something to keep.
void useCache(VkDevice device, VkPipelineCache cache) {
    // The factory keeps this handle after the function returns, so the caller must release the
    // cache or reset the factory before destroying it.
    setPipelineCache(cache);
    VkRenderPass pass = gputest::createTestRenderPass(device, {VK_FORMAT_R8G8B8A8_UNORM}, true);
    VkPipeline p;
    VkPipelineLayout l;
    EXPECT_TRUE(createSkyPipeline(device, pass, &p, &l, nullptr));
    // The pipeline itself can go at once: the cache keeps its own copy of what it needs.
    vkDestroyPipeline(device, p, nullptr);
    vkDestroyPipelineLayout(device, l, nullptr);
    vkDestroyRenderPass(device, pass, nullptr);
}

}  // namespace

using PipelineCacheGpu = GpuTest;

TEST_F(PipelineCacheGpu, StartWithoutFileSaveAtShutdownStartFromFile) {
    rtest::TempDir dir("pipecache");
    // The shadercache folder does not exist at the start, so the save succeeds only if the folder
    // gets created on the way.
    std::string path = (dir.path / "shadercache" / "pipeline.bin").string();
    VkPipelineCache cache = VK_NULL_HANDLE;
    std::string error;
    ASSERT_TRUE(createPipelineCacheFromFile(gpu.physicalDevice, gpu.device, path, &cache, &error)) << error;
    ASSERT_NE(cache, nullptr);
    useCache(gpu.device, cache);
    ASSERT_TRUE(releasePipelineCache(gpu.device, &cache, path, &error)) << error;
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(pipelineCache(), nullptr);  // the factory no longer uses it
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::string data;
    ASSERT_TRUE(readFileAll(path, data));
    EXPECT_TRUE(pipelineCacheHeaderMatches(data, identityOf(gpu.properties)));
    ASSERT_TRUE(createPipelineCacheFromFile(gpu.physicalDevice, gpu.device, path, &cache, &error)) << error;
    useCache(gpu.device, cache);
    // This path skips releasePipelineCache, so the factory has to be unhooked by hand before the
    // handle it holds is destroyed.
    setPipelineCache(VK_NULL_HANDLE);
    vkDestroyPipelineCache(gpu.device, cache, nullptr);
}

TEST_F(PipelineCacheGpu, ForeignOrBrokenFilesGiveAnEmptyCache) {
    rtest::TempDir dir("pipebad");
    std::string path = (dir.path / "pipeline.bin").string();
    // A well-formed 32-byte cache header in little-endian order: length 32 at byte 0, header
    // version 1 at byte 4, vendor ID at byte 8.
    std::string foreign(32, '\0');
    foreign[0] = 32;
    foreign[4] = 1;
    foreign[8] = 0x12;  // another vendor
    // Three ways to be unusable: no bytes, fewer bytes than a header, and a complete header of
    // another device followed by 4096 bytes of data.
    for (const std::string& content :
         {std::string(), std::string("garbage"), foreign + std::string(4096, '\x7f')}) {
        ASSERT_TRUE(writeFileAtomic(path, content));
        VkPipelineCache cache = VK_NULL_HANDLE;
        std::string error;
        // A rejected file is not an error for the caller: the call still returns true with a
        // usable cache.
        EXPECT_TRUE(createPipelineCacheFromFile(gpu.physicalDevice, gpu.device, path, &cache, &error))
            << error;
        ASSERT_NE(cache, nullptr);
        vkDestroyPipelineCache(gpu.device, cache, nullptr);
    }
}

TEST_F(PipelineCacheGpu, AFailedSaveLeavesTheOldFile) {
    rtest::TempDir dir("pipesave");
    // The folder of the cache file is a plain file: nothing can be written there.
    std::string blocker = (dir.path / "shadercache").string();
    ASSERT_TRUE(writeFileAtomic(blocker, "not a folder"));
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_TRUE(createPipelineCacheFromFile(gpu.physicalDevice, gpu.device, blocker + "/pipeline.bin", &cache,
                                            nullptr));
    std::string error;
    EXPECT_FALSE(releasePipelineCache(gpu.device, &cache, blocker + "/pipeline.bin", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(cache, nullptr);
    std::string still;
    ASSERT_TRUE(readFileAll(blocker, still));
    EXPECT_EQ(still, "not a folder");

    // An existing good file stays when the new data cannot replace it.
    std::string path = (dir.path / "pipeline.bin").string();
    ASSERT_TRUE(writeFileAtomic(path, "old cache"));
    ASSERT_TRUE(createPipelineCacheFromFile(gpu.physicalDevice, gpu.device, path, &cache, nullptr));
    // With a folder under the temporary name the new data cannot be written there, so the step
    // that would replace the good file is not reached.
    std::filesystem::create_directory(path + ".tmp");  // the temporary name is taken by a folder
    EXPECT_FALSE(releasePipelineCache(gpu.device, &cache, path, &error));
    std::string old;
    ASSERT_TRUE(readFileAll(path, old));
    EXPECT_EQ(old, "old cache");
}

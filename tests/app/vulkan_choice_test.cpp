/*
 * Checks the pure choices made when a Vulkan device is set up, feeding them hand-made property
 * arrays so that no instance or device is created here. The feature test also writes the shared
 * gVulkan, because usableLineWidth reads its features and line width range from there, and it
 * clears the features again at the end.
 */
#include <gtest/gtest.h>

#include "render/gui/vulkan_context.h"

TEST(VulkanChoice, DiscreteGpuFirstElseTheFirstListed) {
    const VkPhysicalDeviceType integratedThenDiscrete[] = {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                                                           VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU};
    EXPECT_EQ(tolm::choosePhysicalDevice(integratedThenDiscrete, 2), 1);
    // Neither entry is discrete, so the first listed wins, even a CPU ahead of an integrated GPU.
    const VkPhysicalDeviceType cpuOnly[] = {VK_PHYSICAL_DEVICE_TYPE_CPU,
                                            VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU};
    EXPECT_EQ(tolm::choosePhysicalDevice(cpuOnly, 2), 0);
    EXPECT_EQ(tolm::choosePhysicalDevice(nullptr, 0), -1);
}

TEST(VulkanChoice, FirstGraphicsFamilyOrNone) {
    VkQueueFamilyProperties fams[3]{};
    fams[0].queueFlags = VK_QUEUE_TRANSFER_BIT;
    fams[1].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    fams[2].queueFlags = VK_QUEUE_GRAPHICS_BIT;
    EXPECT_EQ(tolm::chooseGraphicsFamily(fams, 3), 1u);
    // A count of 1 leaves only the transfer family in sight, so UINT32_MAX stands for none.
    EXPECT_EQ(tolm::chooseGraphicsFamily(fams, 1), UINT32_MAX);
}

// Wide lines are asked for only where the device has them; without them every width is 1.
TEST(VulkanChoice, OptionalFeaturesFollowTheDevice) {
    VkPhysicalDeviceFeatures offered{};
    offered.wideLines = VK_TRUE;
    offered.geometryShader = VK_TRUE;
    tolm::DeviceFeatureSet chosen;
    VkPhysicalDeviceFeatures f = tolm::chooseDeviceFeatures(offered, &chosen);
    EXPECT_EQ(f.wideLines, VK_TRUE);
    EXPECT_EQ(f.geometryShader, VK_FALSE);  // only what the renderer draws with
    EXPECT_TRUE(chosen.wideLines);
    EXPECT_FALSE(chosen.largePoints);

    tolm::gVulkan.features = chosen;
    tolm::gVulkan.lineWidthRange[0] = 1.0f;
    tolm::gVulkan.lineWidthRange[1] = 4.0f;
    EXPECT_FLOAT_EQ(tolm::usableLineWidth(3.0f), 3.0f);
    EXPECT_FLOAT_EQ(tolm::usableLineWidth(8.0f), 4.0f);
    EXPECT_FLOAT_EQ(tolm::usableLineWidth(0.5f), 1.0f);
    // The range still reaches 4, so the width of 1 comes from the flag alone.
    tolm::gVulkan.features.wideLines = false;
    EXPECT_FLOAT_EQ(tolm::usableLineWidth(3.0f), 1.0f);
    tolm::gVulkan.features = {};
}

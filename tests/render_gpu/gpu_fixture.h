// One headless device for a test program, registered for the push-constant path.
#pragma once

#include <gtest/gtest.h>

#include "render/gui/push_device.h"
#include "support/headless_gpu.h"

class GpuTest : public ::testing::Test {
protected:
    static gputest::HeadlessGpu gpu;
    static std::string gpuError;

    static void SetUpTestSuite() {
        // A failure is not reported here: gpu.device stays null, and SetUp then fails each test
        // with the saved error text.
        if (!gputest::createHeadlessGpu(gpu, &gpuError)) return;
        tolm::registerPushDevice(gpu.physicalDevice, gpu.device);
    }
    static void TearDownTestSuite() {
        if (!gpu.device) return;
        // The registration goes first, while the device handle it refers to still exists.
        tolm::forgetPushDevice(gpu.device);
        gputest::destroyHeadlessGpu(gpu);
    }
    void SetUp() override { ASSERT_NE(gpu.device, nullptr) << "no Vulkan device: " << gpuError; }
};

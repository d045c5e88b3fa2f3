// The reason a headset session gives before it starts: no runtime at all is not a runtime that
// lacks the Vulkan extension.
#include <gtest/gtest.h>

#include "vr/input/xr_runtime_text.h"

namespace {

TEST(XrRuntimeText, NoRuntimePointsToVirtualVr) {
    const std::string none = tolm::xrRuntimeProblem(true, false);
    EXPECT_EQ(none.rfind("no OpenXR runtime is installed", 0), 0u) << none;
    EXPECT_NE(none.find("Start VIRTUAL VR (no headset)"), std::string::npos) << none;
    EXPECT_EQ(none.find("XR_KHR_vulkan_enable2"), std::string::npos) << none;
    EXPECT_EQ(tolm::xrRuntimeProblem(false, false),
              "the active OpenXR runtime does not support XR_KHR_vulkan_enable2. Use the SteamVR OpenXR runtime for "
              "the Reverb G2 with Vulkan.");
    EXPECT_EQ(tolm::xrRuntimeProblem(false, true), "");
}

}  // namespace

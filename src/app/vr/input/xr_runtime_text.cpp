#include "vr/input/xr_runtime_text.h"

namespace tolm {

std::string xrRuntimeProblem(bool listFailed, bool hasVulkan2) {
    // The loader answers the list itself only when it has a runtime to ask.
    if (listFailed)
        return "no OpenXR runtime is installed, so no headset can be reached. Install the OpenXR runtime of your "
               "headset (SteamVR for the Reverb G2), or try VR without a headset: Start VIRTUAL VR (no headset).";
    if (!hasVulkan2)
        return "the active OpenXR runtime does not support XR_KHR_vulkan_enable2. Use the SteamVR OpenXR runtime "
               "for the Reverb G2 with Vulkan.";
    return {};
}

}  // namespace tolm

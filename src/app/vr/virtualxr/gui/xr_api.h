// OpenXR with its Vulkan binding, included the one way every VR file does.
#pragma once

#include <vulkan/vulkan.h>
#define XR_USE_GRAPHICS_API_VULKAN 1
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

namespace tolm {
// A zeroed OpenXR record with its type set (the records' other fields have no initialisers).
template <class T>
T xrTyped(XrStructureType type) {
    T v{};
    v.type = type;
    return v;
}
}  // namespace tolm

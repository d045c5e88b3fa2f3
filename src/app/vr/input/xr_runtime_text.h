// Why a headset session cannot start before any OpenXR object exists: no runtime at all, or a
// runtime without the Vulkan extension the viewer draws through.
#pragma once

#include <string>

namespace tolm {

// The failure text from asking the runtime for its instance extensions: listFailed when the
// loader could not list them (it found no runtime to load); empty when the session may go on.
std::string xrRuntimeProblem(bool listFailed, bool hasVulkan2);

}  // namespace tolm

// The version text comes from the build (the project's version), defined for this file only.
#include "shell/version.h"

#ifndef NIRPO_VERSION
#error "NIRPO_VERSION is set by the build from the project's version"
#endif

namespace tolm {
const char kVersion[] = NIRPO_VERSION;
}  // namespace tolm

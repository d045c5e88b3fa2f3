// The program's name and version. The version is the build's project version, so that every
// place that names it (window title, crash reports, files the program writes) says the same.
#pragma once

namespace tolm {
extern const char kVersion[];
inline constexpr const char* kProductName = "NIRPO";
}  // namespace tolm

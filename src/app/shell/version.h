#pragma once

namespace tolm {
inline constexpr const char* kVersion = "2.8.3";
inline constexpr const char* kProductName = "NIRPO";
}  // namespace tolm

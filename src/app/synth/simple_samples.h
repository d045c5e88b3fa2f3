// The two smallest generators: a coloured helix and a 2.5D height field. No seed, no noise:
// one count always gives one file.
#pragma once

#include <cstdint>
#include <string>

namespace tolm {

// Counts above this are refused: the whole list is held in memory before it is written.
constexpr uint32_t kMaxSampleCount = 50000000;

bool writeHelixLas(const std::string& path, uint32_t n, std::string* error);
bool writeHeightFieldLas(const std::string& path, uint32_t n, std::string* error);

bool synthHelix(const std::string& path, uint32_t n, std::string* summary, std::string* error);
bool synthHeightField(const std::string& path, uint32_t n, std::string* summary, std::string* error);

}  // namespace tolm

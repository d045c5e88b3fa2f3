// The recent-projects thumbnails kept beside the program: one "thumbcache/<key>.thumb" file
// per project, valid while the project file keeps the time stamp and size recorded in it, so
// the Open panel reads a project file for its picture only once per change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// FNV-1a over the lower-cased path bytes, from 0x14650FB0739D0383.
uint64_t thumbCacheKey(const std::string& projectPath);
std::string thumbCachePath(const std::string& projectPath);

// True with the stored picture (possibly empty) when the entry matches the project file.
bool readThumbCache(const std::string& projectPath, std::vector<uint8_t>& bytes);
// Writes or replaces the entry through a temporary file; failures leave the old entry.
void writeThumbCache(const std::string& projectPath, const std::vector<uint8_t>& bytes);
void removeThumbCache(const std::string& projectPath);

inline constexpr uint32_t kThumbCacheMaxBytes = 33554432;

}  // namespace tolm

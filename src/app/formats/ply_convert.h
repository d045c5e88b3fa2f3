// PLY to LAS: the vertices of a PLY file (a mesh's vertices too) written as the converted LAS
// inside the octree folder (converter.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/converter.h"

namespace ply {

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress);

// The older layout's LAS beside the source: "<folder>/<stem>.ply.las".
std::filesystem::path convertedLasPath(const std::filesystem::path& source);
// What an open loads for the source (converter.h).
std::filesystem::path convertedTarget(const std::filesystem::path& source);
// The vertex count the header declares; 0 when the file cannot be converted.
uint64_t countPoints(const std::filesystem::path& source);

}  // namespace ply

// PTS and PTX to LAS: every point of the file (a PTX scan placed by its transform, its cells
// without a return left out) written as the converted LAS inside the octree folder
// (converter.h). A source whose extension is ".ptx" is read as PTX, any other as PTS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/converter.h"

namespace pts {

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress);

// The older layout's LAS beside the source: "<folder>/<stem>.ptx.las" for a PTX source,
// "<folder>/<stem>.pts.las" for any other.
std::filesystem::path convertedLasPath(const std::filesystem::path& source);
// What an open loads for the source (converter.h).
std::filesystem::path convertedTarget(const std::filesystem::path& source);
// PTS: the count line or an estimate from the first line's length; PTX: the grid cells of
// every scan. 0 when the file cannot be read.
uint64_t countPoints(const std::filesystem::path& source);

}  // namespace pts

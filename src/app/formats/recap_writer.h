// Writing a cloud as a ReCap project without Autodesk software: one ".rcs" scan (thinned to one
// point a leaf voxel, paged on a grid of cells refined where dense) and the ".rcp" project, a
// ZIP archive holding one stored XML document that names the scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/recap_page.h"

namespace recap {

using WriteProgress = std::function<void(float, const char*)>;

// Writes the scan at path (through "<path>.tmp"; its folder must exist). spacing: the leaf voxel
// aim in whole millimetres. The identifier (underscored), the bounds relative to the centre and
// the centre (metres) are filled before the file is opened.
bool writeRcsScan(const std::filesystem::path& path, const std::vector<WPt>& points, int spacing, std::string* error,
                  std::string& scanId, double minOffset[3], double maxOffset[3], double centre[3],
                  const WriteProgress& progress);

uint64_t packCellKey(int level, uint64_t x, uint64_t y, uint64_t z);
// floor(((coordinate - centre) / 1000 + h) / (R / 16)) clamped to 0..15.
int pageGridIndex(int64_t coordinate, int64_t centre, double h, double R);
std::vector<uint8_t> buildRcsPropertyBlock();

// A random version-4 identifier, underscored and dashed.
void makeUuid(std::string& underscored, std::string& dashed);

// A ZIP archive with one stored entry, written through "<path>.tmp".
bool writeStoredZip(const std::filesystem::path& path, const std::string& name, const std::string& data,
                    std::string* error);
uint32_t zipCrc32(const std::string& data);

// The ".rcp" naming one scan "<stem> Support/<scanName>.rcs" beside it.
bool writeRecapProject(const std::filesystem::path& path, const std::string& scanName, uint64_t points,
                       const std::string& scanId, const double centre[3], const double minOffset[3],
                       const double maxOffset[3], std::string* error);
// The XML document itself (names and paths escaped for XML).
std::string recapProjectXml(const std::filesystem::path& path, const std::string& scanName, uint64_t points,
                            const std::string& scanId, const double centre[3], const double minOffset[3],
                            const double maxOffset[3]);

}  // namespace recap

// ReCap scans (".rcs", magic "ADOCT", version 3) and the projects (".rcp") whose support folder
// holds them: the header, section table and node table checked before a point is read, then
// the pages decoded one at a time into the converted LAS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/converted_las.h"

namespace recap {

constexpr uint32_t kRcsHeaderBytes = 512;
constexpr uint32_t kRcsNodeEntry = 368;
constexpr uint32_t kRcsSectionTable = 309;

struct RcsInfo {
    std::filesystem::path path;
    double translation[3] = {0, 0, 0};
    double rotation[3] = {0, 0, 0};  // radians about x, y, z
    double scale[3] = {1, 1, 1};
    uint32_t declaredPoints = 0;
    uint64_t pointCount = 0;  // sum of the node entries' counts
    bool hasColour = false;
    bool ok = false;    // the structure is usable
    std::string error;  // why not
    uint64_t nodeTableOffset = 0, nodeCount = 0;
    uint64_t payloadOffset = 0, payloadEnd = 0;
};

// The scans of a source: a ".rcs" itself, else the ".rcs" entries of "<stem> Support" beside a
// project, in path order. Empty with a reason when there are none or the folder cannot be
// listed.
std::vector<std::filesystem::path> listRecapScans(const std::filesystem::path& source, std::string* error);

// False when the file is no scan at all (cannot be opened, too small, wrong magic or version).
// True once the header is read; info.ok and info.error then say whether its structure is usable.
bool readRcsHeader(const std::filesystem::path& path, RcsInfo& info, std::string* error);

// Appends the points of a scan whose header was read with ok set. progress gets the points of
// this scan handled so far.
bool readRcsPoints(const RcsInfo& info, tolm::ConvertedLas& las, std::string* error,
                   const std::function<void(uint64_t)>& progress);

// The world position of a record's key offsets in a page whose cell minimum is cellMin.
void rcsDecodePosition(const RcsInfo& info, const double cellMin[3], uint64_t key, double out[3]);

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress);
std::filesystem::path convertedLasPath(const std::filesystem::path& source);
std::filesystem::path convertedTarget(const std::filesystem::path& source);
// The declared point counts of every scan whose header reads; 0 without scans.
uint64_t countPoints(const std::filesystem::path& source);

}  // namespace recap

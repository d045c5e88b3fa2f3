// Files that travel with a converted or saved LAS: per-point normals (".normals"), scanner
// stations (".station.txt"), scan times (".time.txt") and point names (".names"). Each is written under a temporary
// name and renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/packed_normal.h"

namespace tolm {

// One ".normals" entry is a PackedNormal: flag 1 when the point has a normal (all four bytes
// are 0 when it has none).

constexpr char kNormalsMagic[9] = "TOLMNRM1";
constexpr uint64_t kNormalsHeaderSize = 16;

// Each component times 127, rounded to nearest and clamped to -127..127; flag 1.
PackedNormal packNormal(double nx, double ny, double nz);
// The normal an entry stands for (components / 127).
glm::dvec3 unpackNormal(const PackedNormal& n);

// "TOLMNRM1", the uint64 count, one entry per LAS point in record order.
bool writeNormalsSidecar(const std::filesystem::path& path, const std::vector<PackedNormal>& normals,
                         std::string* error = nullptr);
// Reads a ".normals" file; false when it cannot be read, its magic differs or its count is
// not expectedCount (such a file belongs to another LAS and is not used).
bool readNormalsSidecar(const std::filesystem::path& path, uint64_t expectedCount,
                        std::vector<PackedNormal>& out);

// One "%.6f %.6f %.6f\n" line per scanner station (the file may be empty).
std::string stationFileText(const std::vector<glm::dvec3>& stations);
bool writeStationSidecar(const std::filesystem::path& lasPath, const std::vector<glm::dvec3>& stations,
                         std::string* error = nullptr);
// Reads every station of lasPath's ".station.txt" (three numbers a line, "C" locale). False
// when the file cannot be read or a line is not three finite numbers; an empty file holds none.
bool readStationSidecar(const std::filesystem::path& lasPath, std::vector<glm::dvec3>& out);

// One scan's line of a ".time.txt" file: "%.3f %.3f %d %s %s\n" of start and end (E57
// date-time seconds), 1 for an atomic clock, "scan" (the scan's own times) or "file" (the
// file's creation time), and the start's UTC text.
std::string timeSidecarLine(double start, double end, bool atomicClock, bool ownTimes);
// Writes lasPath's ".time.txt" with text; empty text removes an older one instead.
bool writeTimeSidecar(const std::filesystem::path& lasPath, const std::string& text, std::string* error = nullptr);

struct NamedPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    std::string name;
};

// "# NIRPO point names for <cloud file name>  (x y z name)\n", then one "%.4f %.4f %.4f name\n"
// line per point.
std::string namesFileText(const std::string& cloudFileName, const std::vector<NamedPoint>& points);
bool writeNamesFile(const std::filesystem::path& path, const std::string& cloudFileName,
                    const std::vector<NamedPoint>& points, std::string* error = nullptr);

}  // namespace tolm

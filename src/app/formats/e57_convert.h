// E57 to LAS: every usable scan of the file, moved into the file's frame by its pose, written
// one after another into the converted LAS inside the octree folder (converter.h), with the
// per-point normals of gridded scans and the station and scan-time sidecars.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/converter.h"
#include "formats/e57_catalogue.h"

namespace e57 {

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress);

// The older layout's LAS beside the source: "<folder>/<stem>.e57.las".
std::filesystem::path convertedLasPath(const std::filesystem::path& source);
// What an open loads for the source (converter.h).
std::filesystem::path convertedTarget(const std::filesystem::path& source);

// Whether a sample of the LAS's records carries a non-zero intensity (true when the file
// cannot be read, so that such a file is not converted again for this reason).
bool lasHasIntensity(const std::filesystem::path& las);

// "<las>.station.txt": the pose translation of each usable scan.
bool writeStationFile(const std::filesystem::path& las, const FileInfo& info);
// "<las>.time.txt": one line per usable scan with a start time above 0; no file when there is
// none (an older one is removed).
bool writeTimeFile(const std::filesystem::path& las, const FileInfo& info);
// The text of the time sidecar ("" when no scan has a time).
std::string timeFileText(const FileInfo& info);

// UTC text "%Y-%m-%dT%H:%M:%SZ" of an E57 date-time (seconds since 1980-01-06 00:00:00 UTC,
// no leap seconds); empty when not above 0 or out of range.
std::string gpsTimeText(double seconds);

// "<las>.conversion.txt": written last by a conversion, it says the LAS is complete as this
// version writes it (with or without normals), so later opens do not take it for an older
// conversion.
std::filesystem::path conversionRecordPath(const std::filesystem::path& las);

}  // namespace e57

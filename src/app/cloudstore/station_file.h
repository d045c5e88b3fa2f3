// Where the scanner stood for a cloud: the ".station.txt" file beside the cloud that the E57
// converter and the simulated scan job write (for an E57 path, beside its converted LAS).
#pragma once

#include <string>

namespace tolm {

// A cloud's station file is its path with this appended.
constexpr const char* kStationFileSuffix = ".station.txt";

// The station file as messages and tooltips name it: the file, where it lies and what it holds.
std::string stationFileAbout();

// The scanner position in the file's own coordinates. False when the file is missing or
// unreadable, or does not hold exactly one complete x y z triple.
bool readStationFile(const std::string& path, double out[3]);

// True when a cloud's source E57 (the path itself, or the E57 its ".las" or ".octree" was made
// from) was written by "blk_convert" with every scan pose unrotated: its scans still carry the
// scanner's tilt. False when there is no such E57 or it cannot be read.
bool sourceE57Unlevelled(const std::string& slotPath);

}  // namespace tolm

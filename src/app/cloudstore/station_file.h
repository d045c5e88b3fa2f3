// Where the scanner stood for a cloud: the ".station.txt" file beside the cloud that the E57
// converter writes (for an E57 path, beside its converted LAS).
#pragma once

#include <string>

namespace tolm {

// The scanner position in the file's own coordinates. False when the file is missing or
// unreadable, or does not hold exactly one complete x y z triple.
bool readStationFile(const std::string& path, double out[3]);

}  // namespace tolm

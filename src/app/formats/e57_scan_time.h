// When a cloud was scanned, for ordering several scans of one job: from the ".time.txt"
// sidecar of its converted LAS when there is one, else from the E57 catalogue (which then
// writes the sidecar, so that the next question is cheap).
#pragma once

#include <filesystem>
#include <string>

namespace e57 {

// seconds: E57 date-time (seconds since 1980-01-06 00:00:00 UTC); label: its UTC text. Both
// optional; untouched when the answer is false.
bool scanTimeOf(const std::filesystem::path& path, double* seconds, std::string* label);

}  // namespace e57

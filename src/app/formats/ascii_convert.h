// Delimited text to LAS: every line decoded with the confirmed decoder settings and written as
// the converted LAS inside the text cloud's own octree folder (ascii_settings.h), with the
// point names of a Name column in a names file beside it. Also the reader of point-names
// files, which every cloud's names use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ascii_guess.h"
#include "formats/ascii_settings.h"
#include "formats/converter.h"
#include "formats/range_modes.h"
#include "formats/sidecars.h"

namespace ascii {

using NamedPoint = tolm::NamedPoint;

// On success err (may be null) receives the note: "N point names kept; M line(s) could not be
// read and were skipped", either part left out when its number is 0.
bool convertToLas(const std::filesystem::path& source, const DecoderSettings& settings,
                  std::filesystem::path* out, std::string* err, const tolm::ConvertProgress& progress);

// The name the octree folder and the converted LAS derive from: "<folder>/<file name>.ascii.las"
// (ascii_settings.h tells why the whole file name).
std::filesystem::path convertedLasPath(const std::filesystem::path& source);
// The converted LAS when it exists, else an older version's LAS beside the source when it
// belongs to this source, else the converted LAS path.
std::filesystem::path convertedTarget(const std::filesystem::path& source);

// Reads a point-names file: "#" lines are comments, other lines "x y z name". False only when
// the file cannot be opened.
bool readNamesFile(const std::filesystem::path& path, std::vector<NamedPoint>& points);
// The names file of a text cloud: in its octree folder, else an older one beside it.
bool loadPointNames(const std::filesystem::path& source, std::vector<NamedPoint>& points);

}  // namespace ascii

// Saves the visible points of a loaded cloud as a LAS 1.2 file (point format 2), with a
// ".normals" sidecar when the cloud has normals. Hidden points (x NaN) are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Writes path through "<path>.tmp" and a rename, so the file at path (often the cloud's own
// source) is replaced only by a complete file. colours, when it holds three bytes per point,
// replaces the points' own colours. Class bytes keep their low five bits (the upper three are
// flags in LAS 1.2). Fails before touching anything with "no visible points to save", and with
// "cannot open the file for writing" or "write failed", each followed by ": " and the system's
// reason when it is known ("write failed (disk full?)" when not).
bool writeVisibleLas(const std::string& path, const LoadedOctree& cloud, std::string* error,
                     const std::vector<uint8_t>* colours = nullptr,
                     const std::function<void(float)>& progress = {});

}  // namespace tolm

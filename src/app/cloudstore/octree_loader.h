// Loads an octree folder into a cloud: every node down to a level, in file order, until the
// point cap would be passed, with classes and normals when the folder has them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cloudstore/loaded_octree.h"

namespace tolm {

using LoadProgress = std::function<void(float, const char*)>;

// Fills a fresh cloud from the folder dir. The node list, the bounds of the loaded points, the
// origin ("cloudMin"), the lattice resolution and the scan grid (when the folder has a valid
// one) are set too. Every node range is checked against the files before a byte is read; a
// damaged folder fails with a clear message instead of loading zeros. A cap above 4294967295
// points is lowered to it (point indices are 32-bit).
bool loadOctree(const std::string& dir, int level, uint64_t cap, LoadedOctree* octree, std::string* error,
                LoadProgress progress = {});

}  // namespace tolm

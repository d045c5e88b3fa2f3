// The scan grid of an octree folder ("grid.txt" header, "grid.bin" cell per point) attached to
// a loaded cloud: the cells of exactly the loaded points.
#pragma once

#include <string>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Reads "grid.txt" of the folder: eleven whitespace-separated values, the magic "TOLMGRID1",
// rows and columns both 1..65535. False otherwise (a folder without a grid is normal).
bool readGridInfo(const std::string& dir, GridInfo& info);

// Attaches the folder's scan grid to a cloud whose points and nodes are loaded. Before each
// attempt the cloud's grid is cleared; a grid that does not belong to the folder's points, or
// whose cells lie outside its rows and columns, is refused with a reason in error (when
// given). No grid files: false without a reason.
bool loadScanGrid(LoadedOctree* octree, std::string* error);

}  // namespace tolm

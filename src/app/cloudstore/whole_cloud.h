// What a job reads of a cloud: every point of its octree folder, whatever the view holds. The view
// may hold a reduced overview (the memory guard, the point budget, a coarse level); a job that
// worked on it would give a result that depends on what happened to be loaded. The whole cloud
// is read from the folder, moved the way the view's points were moved, and the view's own
// changes to the points it holds (deleted points, classes, colours) are laid over it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// True when the cloud holds fewer points than its octree folder (and the folder is its source).
bool cloudIsReduced(const LoadedOctree& cloud);

// The cloud a job reads: the view itself when it holds every point; else a fresh cloud of every
// point of its folder in the view's frame (same origin, same moves, the view's points exactly
// where the view holds them). Call it with the view's display filters lifted, as jobs read
// them. Null with the reason when the folder cannot be read or the view's points no longer
// follow one move of the folder's (a caller may then fall back to the view).
// viewColours (r, g, b a held point, as a save passes the true colours while a derived colouring
// shows) gives wholeColours the same for every point: the folder's colours where the view holds
// none.
std::shared_ptr<LoadedOctree> wholeCloudOf(const std::shared_ptr<LoadedOctree>& view, std::string* error = nullptr,
                                           const std::vector<uint8_t>* viewColours = nullptr,
                                           std::vector<uint8_t>* wholeColours = nullptr);

// wholeCloudOf, falling back to the view when the folder cannot give it (the reason goes to the
// crash notes); never null for a non-null view.
std::shared_ptr<LoadedOctree> wholeCloudOrView(const std::shared_ptr<LoadedOctree>& view);

}  // namespace tolm

// What a job reads of a cloud: every point of its octree folder, whatever the view holds. The view
// may hold a reduced overview (the memory guard, the point budget, a coarse level); a job that
// worked on it would give a result that depends on what happened to be loaded. The whole cloud
// is read from the folder, moved the way the view's points were moved, and the view's own
// changes to the points it holds (deleted points, classes, colours) are laid over it, and the
// records an edit took out that it does not hold (folderTaken) are left out, and those an edit
// gave a class (folderClasses) take it. Held points an edit rewrote (a resample) stand on no fit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_format.h"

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

// Every stride-th point of the cloud a job reads (whole indices 0, stride, 2 stride, ...), each
// exactly as wholeCloudOf gives it, read from the folder in one pass without holding it whole (a
// job that thins the cloud needs no more). wholeCount gets the whole cloud's point count. A view
// that holds every point gives its own every stride-th point. False with the reason as
// wholeCloudOf fails.
bool wholeSampleOf(const LoadedOctree& view, uint64_t stride, std::vector<OctreePoint>& out, uint64_t* wholeCount,
                   std::string* error = nullptr);

// wholeSampleOf in two halves, so the folder is read on a job's thread: the seed takes what the
// read needs of the view now (its held points at the fit's pairs and at the samples it holds, a
// few hundred thousand points), quickly; wholeSampleFrom then reads the folder, on any thread.
struct WholeSampleSeed {
    bool reduced = false;
    std::string dir;
    std::shared_ptr<const std::vector<uint64_t>> taken;  // the view's folderTaken
    uint64_t stride = 1, total = 0;
    LoadedOctree bounds;  // the view's bounds (the fit's slack follows its size)
    std::vector<OctreePoint> own;  // not reduced: the samples themselves
    struct Node {
        uint64_t fileFirst = 0, wholeFirst = 0;
        uint32_t count = 0;
    };
    std::vector<Node> held;                       // the view's nodes, in its order
    std::vector<std::pair<uint64_t, OctreePoint>> pairs;  // file place, the view's point
    std::vector<std::pair<uint64_t, OctreePoint>> heldSamples;  // sample slot, the view's point
    std::vector<OctreeNode> records;              // the folder's nodes
};
bool seedWholeSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed, std::string* error = nullptr);
// seedWholeSample as a job reads the view, on any thread under the view's shared lock: the points
// its display filters hide at their saved places (read from a copy; the view is not touched).
// Where the folder cannot give the samples, the view's own points thinned, as a whole read falls
// back to them (the reason goes to error, and false).
bool seedShownSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed, std::string* error = nullptr);
bool wholeSampleFrom(const WholeSampleSeed& seed, std::vector<OctreePoint>& out, std::string* error = nullptr);
// seedWholeSample whatever the view holds: every stride-th point of the folder in the folder's
// order, whether the view holds a reduced overview or every point in the order it loaded them,
// so a job that thins a scan (registration's samples) takes the same points either way. A cloud
// with no folder (made by an edit) gives its own every stride-th point.
bool seedFolderOrderSample(const LoadedOctree& view, uint64_t stride, WholeSampleSeed& seed,
                           std::string* error = nullptr);

// wholeCloudOf, falling back to the view when the folder cannot give it (the reason goes to the
// crash notes); never null for a non-null view.
std::shared_ptr<LoadedOctree> wholeCloudOrView(const std::shared_ptr<LoadedOctree>& view);

// What wholeCloudOf reads of a reduced view, copied now (the held points, their nodes, where the
// folder is), so a job thread can read the whole cloud later while the view goes on changing.
// Positions only (16 bytes a point), with the normals and the classes when asked (a job that
// reads them): otherwise classes, colours and grid cells are the folder's. Null for a view that
// is not reduced (a job reads such a view itself).
std::shared_ptr<LoadedOctree> heldPointsOf(const LoadedOctree& view, bool withNormals = false,
                                           bool withClasses = false);

// Where the held points sit in a whole cloud of the view (wholeCloudOf): whole indices
// [wholeFirst, wholeFirst + count) are view indices [viewFirst, viewFirst + count), in the order of
// both. Empty when whole is the view.
struct HeldRun {
    uint32_t wholeFirst = 0, viewFirst = 0, count = 0;
};
std::vector<HeldRun> heldRunsOf(const LoadedOctree& view, const LoadedOctree& whole);

// A per-point result of a job on the whole cloud (ascending whole indices) brought back to the
// view: the view's index of each held one, in order; the points the view does not hold have no
// place there and are left out. kept (when given) gets the positions in wholeIndices of those
// brought back, for results that carry something a point.
std::vector<uint32_t> viewIndicesOf(const std::vector<HeldRun>& runs, const std::vector<uint32_t>& wholeIndices,
                                    std::vector<size_t>* kept = nullptr);

// The places in the folder's "points.bin" of points of a whole cloud (wholeCloudOf of a reduced
// view; whole indices, ascending), one a point in their order.
std::vector<uint64_t> folderPlacesOf(const LoadedOctree& whole, const std::vector<uint32_t>& wholeIndices);

// A value a point of the whole cloud (a normal, a measure) brought back to the view's points:
// each held point takes its own; the view's other entries keep fill.
template <class T>
std::vector<T> heldValuesOf(const std::vector<HeldRun>& runs, const std::vector<T>& wholeValues, size_t viewPoints,
                            const T& fill = T()) {
    std::vector<T> out(viewPoints, fill);
    for (const HeldRun& r : runs)
        for (uint32_t j = 0; j < r.count; ++j)
            if (size_t(r.viewFirst) + j < viewPoints && size_t(r.wholeFirst) + j < wholeValues.size())
                out[size_t(r.viewFirst) + j] = wholeValues[size_t(r.wholeFirst) + j];
    return out;
}

// The move taking a view's folder onto its held points: file[i] is the folder's record of the
// held point view[i]. Fitted and checked as a job's read checks it (a largest miss within a few
// millimetres); false with the reason. identity tells a move that changes nothing.
bool fitFolderMove(const LoadedOctree& cloud, const std::vector<glm::dvec3>& file, const std::vector<glm::dvec3>& view,
                   glm::dmat4& D, bool& identity, std::string* why);

// True when an edit wrote the held point at this place of "points.bin" (the view's heldRewritten):
// its record no longer shows where the view holds it, so no fit of the folder stands on it.
bool heldPointRewritten(const LoadedOctree& view, uint64_t place);
// Marks the held points (view indices) written by an edit, or, with rewritten false, gives back
// one such mark of each (its undo). The caller holds the view's exclusive lock.
void markHeldRewritten(LoadedOctree& view, const std::vector<uint32_t>& viewIndices, bool rewritten);

// A byte a point of the view (a selection) for every point of its whole cloud (wholeCloudOf of
// that view): a held point keeps its own; one the view does not hold takes its nearest held
// point's, as a selection drawn on the overview covers the points between. The view's own flags
// when whole is the view.
std::vector<uint8_t> wholeFlagsOf(const LoadedOctree& view, const LoadedOctree& whole,
                                  const std::vector<uint8_t>& viewFlags);

}  // namespace tolm

// Geometric features of a reduced view on every point of its folder. The steps chain through
// per-point stores (the normal confidence and the density's make the global confidence, which
// picks the points the groups and complex surfaces use; the planes read the groups), so a job on
// the folder needs those stores for every point of it, not only for the ones the view holds. Each
// job's result on every point is kept per cloud and handed to the next step; the view keeps its
// held points' share, as before. A kept store is trusted only while it agrees with the view's at
// every held point; else the view's store is spread to the points it lacks (nearest held point).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"

namespace tolm {

// What the jobs left on every point of a reduced view's folder (whole indices), for one load.
struct GeoWholeStores {
    uint64_t loadSerial = 0, points = 0;
    std::vector<uint8_t> density, normalConf, groups;
};

// A job's read of the folder: what the start copied of the view, and what the thread leaves.
struct GeoWholeInput {
    std::shared_ptr<LoadedOctree> held;  // null: the job runs on the view's copies (a whole view)
    GeoWholeStores kept;
    std::vector<uint8_t> viewDensity, viewNormalConf, viewGroups;  // the view's stores at the start
    bool hasScanner = false;
    double scanner[3] = {0, 0, 0};  // the cloud's float frame
    double nearLimit = 0, farLimit = 0;
    float minGroupPct = 0;
    // Left by the thread: the points read, the job's result on each (a measure byte or label;
    // empty when the job has none a point), where the held ones sit, and why the view was read
    // instead of its folder (empty when the folder was read).
    uint64_t wholePoints = 0, wholeUsed = 0;
    std::vector<uint8_t> out;
    std::vector<HeldRun> runs;
    std::string readView;
};

// On the GUI thread, before a job's start: a reduced view's held points (hidden ones at their
// saved places, with normals) and stores copied, with what earlier jobs kept for this load of it.
// Nothing for a view that holds every point (in.held stays null).
void seedGeoWhole(const LoadedOctree& view, const GeoWholeStores* kept, GeoWholeInput& in);

// On the job's thread: the cloud the job's gather reads, with the stores the job needs: every
// point of the folder, else (the folder unreadable, or normals needed that only the view has) the
// held copy with the view's own stores, the reason in in.readView.
std::shared_ptr<LoadedOctree> geoWholeCloud(GeoWholeInput& in, bool needsNormals);

// The kept store when it is one byte (or value) a point of whole and agrees with the view's at
// every held point, else the view's spread over (wholeFlagsOf).
std::vector<uint8_t> wholeStoreOf(const LoadedOctree& held, const LoadedOctree& whole, const std::vector<HeldRun>& runs,
                                  const std::vector<uint8_t>& kept, const std::vector<uint8_t>& view);

// A byte store of n points: kNotMeasured everywhere, then each used point's value (0..1) x 250.
std::vector<uint8_t> measureBytesOf(size_t n, const std::vector<uint32_t>& indices, const std::vector<float>& values);

}  // namespace tolm

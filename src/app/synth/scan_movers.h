// People who walk about the site while the job is scanned: at every station each stands
// somewhere else, so that each scan holds them where the other scanners saw empty ground -- the
// known answer for the moving-object detection.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/scan_stations.h"

namespace tolm {

constexpr int32_t kMaxScanMovers = 50;

// One mover where one station saw it: an upright body and a head on the ground.
struct ScanMover {
    int32_t index = 0;           // which mover (0 .. movers - 1)
    double x = 0, y = 0, z = 0;  // its foot, site frame: z is the ground there
    double radius = 0.22, height = 1.75;
};

// The movers of the station placed at placedIndex: each 3 to 15 m from it on a free spot of
// the site (outside the house, clear of trees and bushes, 1.2 m from the others); one that
// finds no spot in 40 tries is missing from that scan. Drawn from their own engine (the job's
// seed and placedIndex), so that a job without movers and the walking order change nothing.
std::vector<ScanMover> placeScanMovers(const ScanModel& model, const ScanJobParams& params,
                                       const ScanStation& station, size_t placedIndex);

// Appends each mover's body (a capped cylinder) and head (an ellipsoid) in fabric.
void meshScanMovers(std::vector<ScanTriangle>& tris, const std::vector<ScanMover>& movers);

}  // namespace tolm

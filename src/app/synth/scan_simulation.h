// One simulated terrestrial scan: a grid of azimuth columns by elevation rows cast into the
// model from the station's true pose, with glass, range noise, a range scale, outliers,
// dropouts, beam angle noise, intensity and colour noise.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/scan_stations.h"
#include "synth/tri_bvh.h"

namespace tolm {

struct ScanPoint {
    double x = 0, y = 0, z = 0;  // site frame
    uint16_t intensity = 0;
    uint8_t r = 0, g = 0, b = 0;
    uint8_t cls = 0;  // the material's class, or 7 for an outlier
};

struct ScanCounters {
    uint64_t rays = 0, hits = 0, outliers = 0, dropouts = 0;
};

// The number of scan workers: the hardware threads, at most 16 and at least 1.
int scanWorkerCount();

// points is replaced, counters added to. workers <= 0 takes scanWorkerCount(). The points, and
// their order, depend on the seed and the settings only, not on the number of workers.
void scanStation(const TriBvh& tree, const ScanJobParams& params, const ScanStation& station, int32_t columns,
                 int32_t rows, double rangeScale, uint64_t scanSeed, std::vector<ScanPoint>& points,
                 ScanCounters& counters, int workers = 0);

}  // namespace tolm

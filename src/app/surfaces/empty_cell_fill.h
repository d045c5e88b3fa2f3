// Filling the empty cells a resample leaves inside its data: fully rejected cells are
// recovered, level-shored holes become water, the rest is seeded from the rim and relaxed
// (membrane or thin plate). Cells connected to the outside are never filled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "surfaces/cloud_points.h"
#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"

namespace tolm {

struct FillInput {
    const OctreePoint* points = nullptr;
    const CellIndex* cells = nullptr;  // every selected point by cell
    GridFrame frame;
    const std::vector<LimitSegment>* limits = nullptr;
    const ResampleSettings* settings = nullptr;
    uint64_t freeBytes = 0;  // available memory; 0 when unknown
};

// Appends recovered, water and filled samples to out and writes the counters (and, when the
// grid is too large for the memory, the status message) into progress. False only when
// cancelled.
bool fillEmptyCells(const FillInput& in, std::vector<ResPoint>& out, JobProgress& progress);

// Bytes the fill holds per grid cell and per hole (state, index, flood stack; hole records,
// values, flags, queues), for its memory guard.
constexpr uint64_t kFillBytesPerCell = 9;
constexpr uint64_t kFillBytesPerHole = 40;

}  // namespace tolm

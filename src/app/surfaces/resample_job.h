// The resample of selected cloud points onto a cell grid on the work plane: robust reduction
// of every occupied cell to one sample, optional plane and crease fitting, crest samples on
// vertical cells, empty-cell fill and water, edge merge and the limit points of the selected
// lines. Runs on a job's thread (or the GUI thread for an in-place resample).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"
#include "surfaces/cloud_points.h"
#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"

namespace tolm {

class VrShared;

struct ResampleInput {
    const OctreePoint* points = nullptr;  // relative to the cloud origin; x NaN = hidden
    size_t pointCount = 0;
    const uint8_t* selection = nullptr;  // one flag per point, nonzero = selected
    size_t selectionCount = 0;
    std::vector<LimitSegment> limits;  // selected drawing lines (empty for an in-place resample)
    // The locked work plane, relative to the cloud origin; horizontal when not active.
    bool planeActive = false;
    glm::vec3 planeOrigin{0.0f};
    glm::vec3 planeU{1, 0, 0}, planeV{0, 1, 0}, planeN{0, 0, 1};
    int64_t freeBytes = -1;  // memory for the fill's guard; -1 asks the system
    unsigned threads = 0;    // worker threads of the fitting stage; 0 = hardware threads
};

// Clears out and fills it with the samples: cell samples in key order, crest samples, the
// recovered, water and filled samples, then the limit points. False with "cancelled" when the
// progress record's cancel flag stopped it, or with the failure text when it failed (out of
// memory included); out is then to be discarded. The progress record may be null.
bool resampleJob(const ResampleInput& in, const ResampleSettings& settings, std::vector<ResPoint>& out,
                 JobProgress* progress, std::string* error = nullptr);

// The selected drawing lines as limit segments relative to the cloud origin (indices out of
// range are skipped).
std::vector<LimitSegment> limitSegmentsFromLines(const std::vector<LineSeg>& lines,
                                                 const std::vector<int32_t>& selected,
                                                 const double origin[3]);

// The same from the shared drawing, locking the line selection before the lines.
std::vector<LimitSegment> collectLimitLines(const VrShared& shared, const double origin[3]);

// A private copy of the shared point selection flags.
std::vector<uint8_t> copySelectionFlags(const VrShared& shared);

}  // namespace tolm

// The last stages of the resample: samples pulled onto detected edges and onto open limit
// lines (Edges V2), and the limit points laid along the selected lines.
#pragma once

#include <cstdint>
#include <vector>

#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"

namespace tolm {

// Moves every plain sample within edgeMergeRad cells (in plan) of an edge sample onto the
// local edge line (through that sample and its nearest edge partner). Returns the count.
uint32_t mergeOntoDetectedEdges(std::vector<ResPoint>& out, const GridFrame& f, const ResampleSettings& st);

// Open limit lines act as edges: samples nearer than edgeMergeRad cells move onto them.
void mergeOntoOpenLimitLines(std::vector<ResPoint>& out, const std::vector<LimitSegment>& limits,
                             const GridFrame& f, const ResampleSettings& st);

// Points along every limit segment at the grid spacing, flagged as limit points, or as edge
// points when the lines are open edges.
void appendLimitPoints(std::vector<ResPoint>& out, const std::vector<LimitSegment>& limits,
                       const GridFrame& f, bool asEdges);

}  // namespace tolm

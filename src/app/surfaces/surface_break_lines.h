// The geometric link between a surface's break and boundary lines and the drawing's lines (ends
// equal within 0.001 m, either way round; there are no line ids), and the per-surface edits that
// keep it when lines are added, split or moved. Every rebuild is guarded by a copy.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "surfaces/surface_model.h"

namespace tolm {

// Index of the break line with ends a and b in either order, or -1.
int findBreakLine(const Surface3D& s, const glm::dvec3& a, const glm::dvec3& b);

// Moves the base vertices (before breakStart) lying on segment a-b to the same parameter on c-e;
// returns how many moved.
int moveSurfacePointsOnSegment(Surface3D& s, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c,
                               const glm::dvec3& e);

// Indices of the drawing lines that match a segment of the list (six values a segment), in line
// order.
std::vector<int> linesOfSegments(const std::vector<LineSeg>& lines, const std::vector<double>& segments);

// Adds the segments (a, b) that are not break lines yet and rebuilds; returns how many were
// added, 0 with the surface as it was when none was new or the rebuild failed.
int addSurfaceBreakLines(Surface3D& s, const std::vector<std::pair<glm::dvec3, glm::dvec3>>& segments,
                         double spacing);

// Splits the break line a-b at p (keeping its orientation) and rebuilds; false when the surface
// has no such break line or the rebuild failed (the split segments stay then).
bool splitSurfaceBreakLine(Surface3D& s, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p,
                           double spacing);

// Follows moved line ends (old and new positions, same length): boundary segments drag the
// points on them, break segments take their new ends; true when a rebuild succeeded.
bool followMovedLines(Surface3D& s, const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to,
                      double spacing);

}  // namespace tolm

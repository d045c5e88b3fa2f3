// Edits that keep faces and lines tied together: Create Face from the selected lines (the
// connectors become lines), a line along every edge of a cut face, and a line split in two with
// the faces and surfaces that use it. Each user action is one undo step. GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"

namespace tolm {

// The surfaces' side of line edits, given by the caller (the surfaces build on the drawing).
struct SurfaceLinks {
    // Ends moved from -> to: the surfaces' break and boundary lines follow; true when one changed.
    std::function<bool(const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to)> followBreakLines;
    // Line a-b was split at p; true when a surface changed.
    std::function<bool(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p)> splitBreakLine;
    // New lines (base, far end) grown from vertices: those that start on a surface's break line
    // join it; true when a surface changed.
    std::function<bool(const std::vector<Seg3d>& sprouts)> extendBreakLines;
};

// The end points of the selected lines (selection locked first, then lines); indices beyond
// the line list are skipped.
std::vector<Seg3d> selectedLineSegments(VrShared& shared);

// The status text of the result. Adds only connector indices not selected yet, so a later
// Delete never erases an index twice.
std::string createFaceFromSelection(DrawingUndo& u, VrShared& shared);

enum EdgeLineResult : int { kEdgeReused = 0, kEdgeSplit = 1, kEdgeCreated = 2, kEdgeDegenerate = 3 };
const char* edgeLineWord(int result);
// A line along P-Q: reused, split out of a longer line (faces on the old edge gain the split
// point), or appended in the colour and layer given.
int ensureEdgeLine(VrShared& shared, const glm::dvec3& p, const glm::dvec3& q, const uint8_t rgba[4],
                   const std::string& layer);
// Line i ends at its point t and a new line from there to its old end is inserted at i + 1;
// false for an index outside the list or t outside [0.0001, 0.9999]. No revision is raised.
bool splitLineAt(std::vector<LineSeg>& lines, int32_t i, double t);

// "Split line here": line i at parameter t, with its faces and surfaces; one undo step and the
// two halves selected. Nothing happens for a gone line or t within 0.0001 of an end.
bool splitLineAtParam(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, int32_t i, double t,
                      const SurfaceLinks& links);

}  // namespace tolm

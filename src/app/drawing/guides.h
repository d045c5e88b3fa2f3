// Construction guides: straight lines long enough to cross the whole cloud, cast along the view
// ray, from the selected lines (extend, parallel, perpendicular at their ends) and along the
// intersections of saved work planes. They live only in the shared list (no undo, no file).
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "shell/view_picking.h"

namespace tolm {

class VrShared;

// What a guide needs of the current cloud: its origin and its float bounds (cloud-local).
struct GuideCloud {
    glm::dvec3 origin{0.0};
    glm::vec3 boundsMin{0.0f}, boundsMax{0.0f};
};

// A guide through p along direction, centred on the point nearest the box centre, of half
// length 0.55 x the box diagonal + 1 m. A direction shorter than 1e-12 adds nothing.
void addSpanningGuide(const GuideCloud& cloud, const glm::dvec3& p, const glm::dvec3& direction,
                      std::vector<Seg3d>& out);

// The unit sideways direction of a line in the plane of normal n.
glm::dvec3 guideSideDirection(const glm::dvec3& n, const glm::dvec3& dir);

// Which guide line i's end casts (selection and lines given, held by the caller): 0 along the
// sideways direction, 1 along *out (perpendicular to a crossing line), 2 none (another line
// casts it).
int endGuideDirection(const std::vector<int32_t>& selection, const std::vector<LineSeg>& lines, int i,
                      const glm::dvec3& end, const glm::dvec3& dir, glm::dvec3* out);

// A guide along the view ray through pixel (x, y) of a view (top-left origin).
void castGuideAtCursor(VrShared& s, const GuideCloud& cloud, const ViewMatrices& vm, float x, float y);

// Guides of the selected lines: mode 0 extend, 1 parallel at +/- distance, else perpendicular
// at the ends.
void castGuidesFromLines(VrShared& s, const GuideCloud& cloud, int mode, double distance);

// One guide along the line of every intersecting pair of saved planes; their number.
int castPlaneIntersectionGuides(VrShared& s, const GuideCloud& cloud);

}  // namespace tolm

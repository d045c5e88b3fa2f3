// Where a point placed with the mouse in a desktop 3D view lands: on a line end, middle or
// apparent crossing, a construction guide, a line's body, a 3D-surface point, the cloud point
// under the cursor or the work plane (optionally on its grid). The kinds are tried in a fixed
// order and the first that finds a target wins. GUI thread; reads the shared blocks only.
#pragma once

#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

#include "drawing/view_picks.h"

namespace tolm {

class VrShared;

// Result codes of a snap; -1 for a point that was not snapped.
enum SnapCode : int32_t {
    kSnapEnd = 0,
    kSnapMid = 1,
    kSnapCrossing = 2,
    kSnapGuide = 3,
    kSnapOnLine = 4,
    kSnapPlane = 5,
    kSnapCloud = 6,
    kSnapGrid = 7,
    kSnapSurface = 8,
};

// The view's enable flag of each kind.
struct SnapSettings {
    bool ends = true, mid = false, xsec = false, surfPts = false, guides = true, onLine = true, plane = true,
         cloud = false, grid = false;
};

// The cloud point under the cursor within a pixel radius, in world coordinates.
using CloudPointPick = std::function<bool(float x, float y, float radiusPx, glm::dvec3* world)>;

// The crossing finder tests pairs among at most this many lines, the nearest to the cursor.
constexpr size_t kCrossingLineCap = 256;

bool findLineEndSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findLineMidSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findLineCrossingSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findGuideCrossingSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findGuideSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findOnLineSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
bool findSurfacePointSnap(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out);
// The cursor ray's hit on the active work plane, quantised to its grid when grid is set;
// code 5 or 7. False when the plane is off or the ray misses it.
bool findWorkPlaneSnap(const VrShared& s, const DrawView& v, bool grid, float x, float y, glm::dvec3* out,
                       int32_t* code);

// Where the cursor ray first meets a shown 3D surface (layers shown, inside the section), and
// how far along the ray (metres); false when it meets none.
bool findSurfaceFaceHit(const VrShared& s, const DrawView& v, float x, float y, glm::dvec3* out, float* along);

// On success writes the point and, when asked, the code; on failure writes nothing.
// A click for the work plane that meets a shown 3D surface before the plane lands on the surface
// (code 8): a line drawn over a surface lies on it, not hidden under it on a plane below.
// objectsOnly stops after the drawing's own kinds (no plane, grid or cloud).
bool snapPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, float x, float y, glm::dvec3* out,
               int32_t* code, bool objectsOnly, const CloudPointPick& cloudPick = {});

// The chip-table row of a result code (grid and surface swap rows); -1 for no snap.
int snapChipRowOfCode(int32_t code);
// The word the hover marker writes beside its glyph ("END" .. "SURF"), the code clamped.
const char* snapMarkerWord(int32_t code);

}  // namespace tolm

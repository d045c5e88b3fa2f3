// The frames and the end of a grab of 3D-surface points (started by the surface tools): the
// grabbed points move with the drag's offset, in the smooth edit their neighbours follow with a
// smooth falloff to nothing at the sculpt radius (pinned outline points stay), and the surface
// is re-smoothed after every move. Like the line gestures, it writes only while the surface
// list is as it left it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"
#include "drawing/gestures.h"
#include "surfaces/height_smoothing.h"
#include "surfaces/surface_grab_start.h"

namespace tolm {

struct SurfaceGrabMotion {
    std::vector<std::vector<std::pair<int32_t, float>>> falloff;  // per grabbed surface: vertex, weight
    float falloffRadius = -1.0f;
    std::vector<SmoothCache> caches;  // per grabbed surface
    bool changed = false;
    uint64_t surfacesRev = 0;  // the revision the grab's own writes left
};

// The smooth falloff f(t) = 1 - (3t^2 - 2t^3) for t = distance / radius below 1, else 0.
float grabFalloffWeight(double distance, double radius);
void computeGrabFalloff(const VrShared& shared, const SurfaceGrabStart& grab, SurfaceGrabMotion& m, double radius);
// Remembers the surfaces revision at the start.
void beginSurfaceGrabMotion(const VrShared& shared, SurfaceGrabMotion& m);
// False (nothing written) when the surfaces changed elsewhere.
bool moveGrabbedSurfacePoints(VrShared& shared, const SurfaceGrabStart& grab, SurfaceGrabMotion& m,
                              const glm::dvec3& offset, bool smoothEdit, float smoothRadius);
// The drag of a surface-point grab uses the line grab's drag (locks, typed distances, snaps):
// anchored at the grabbed points' centre, N locks along the grab's lock direction.
void startSurfaceDrag(GrabState& drag, const SurfaceGrabStart& grab, const VrShared& shared, const GestureView& gv,
                      float mx, float my);
// Commit records one surfaces step; cancel puts the surfaces back. Returns the status text.
std::string finishSurfaceGrab(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const SurfaceGrabStart& grab,
                              SurfaceGrabMotion& m, bool commit);

}  // namespace tolm

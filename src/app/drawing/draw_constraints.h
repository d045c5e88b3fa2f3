// What shapes a point the snap gave while drawing in a desktop 3D view: the ortho step (Shift),
// the axis lock (X / Y / Z) of the next point and of the two-click move placement, and the
// direction and vector of a dimension's offset. GUI thread; reads the work plane only.
#pragma once

#include <glm/vec3.hpp>

#include "drawing/snapping.h"

namespace tolm {

class VrShared;

// Unit axis k (0 u, 1 v, 2 n) of the active work plane, world X, Y, Z when none is active.
glm::dvec3 workPlaneAxis(const VrShared& s, int k);

// Screen geometry of the active work plane's gizmo: its centre and the ends of its u, v and n
// arrows (n shorter), gizmoSize metres long; false when no plane is active or a point does not
// project. The gizmo's clicks are hit-tested on it.
bool pickPlaneGizmo(const VrShared& s, const ViewMatrices& vm, float gizmoSize, glm::vec2* centre, glm::vec2 ends[3]);

// Shift: 15-degree steps from the previous point in the active work plane (the in-plane length
// kept, the normal part dropped), else the dominant world axis.
glm::dvec3 orthoConstrain(const VrShared& s, const glm::dvec3& previous, const glm::dvec3& point);

// The point on the locked axis line through the anchor: the projection of an object snap, else
// the axis point nearest the cursor ray. False, nothing written, when axisLock < 0.
bool axisLockPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, int axisLock, float x, float y,
                   const glm::dvec3& anchor, glm::dvec3* out, const CloudPointPick& cloudPick = {});

// The two-click move placement: the snapped point, or with an origin and an axis lock the point
// on that axis through the origin (always found). code receives the snap code or -1.
bool moveToolPoint(const VrShared& s, const DrawView& v, const SnapSettings& on, bool hasOrigin,
                   const glm::dvec3& origin, int axisLock, float x, float y, glm::dvec3* out, int32_t* code,
                   const CloudPointPick& cloudPick = {});

// Unit direction of a typed dimension offset: the locked axis (turned toward the cursor when
// asked), else the cursor's side of a-b; false when none can be given.
bool dimensionOffsetDir(const VrShared& s, int axisLock, const glm::dvec3& a, const glm::dvec3& b,
                        bool towardCursor, const glm::dvec3& cursor, glm::dvec3* dir);
// The live offset of a dimension from the middle of a and b toward the cursor.
glm::dvec3 dimensionOffset(const VrShared& s, int axisLock, const glm::dvec3& a, const glm::dvec3& b,
                           const glm::dvec3& cursor);

// The view ray's nearest point on the line through anchor along axis (world).
glm::dvec3 axisPointNearRay(const DrawView& v, const glm::dvec3& anchor, const glm::dvec3& axis, float x, float y);

}  // namespace tolm

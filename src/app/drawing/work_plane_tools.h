// The work plane's operations that the drawing owns: its axis 3 (the grab or extrude normal),
// setting it from the selected lines, the normal of the selected lines' plane, the extrude
// direction and turning the section slab off when the last plane that cast it goes.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"

namespace tolm {

class VrShared;

// Axis k of the active work plane (0 u, 1 v, 2 n) or, for k = 3, grabNormal made unit
// ((0, 0, 1) when it has no length); the work plane is then not read.
glm::dvec3 workPlaneAxis(const VrShared& s, int k, const glm::dvec3& grabNormal);

// The plane through the selected lines (six samples per valid line, cloud-local): false with
// fewer than two valid lines or collinear lines, the reason in message (may be null); the
// caller then stores nothing. On success message holds the confirmation.
bool fitPlaneToSelectedLines(const VrShared& s, const glm::dvec3& cloudOrigin, glm::vec3& centroid,
                             glm::vec3& normal, std::string* message);

// The unit normal of the plane the selected lines lie in: needs four or more valid lines (the
// fit takes at least 8 points); normal is written only on success.
bool planeFromSelectedLines(const VrShared& s, glm::dvec3& normal);

// N's lock of an extrude: the first cap face's normal, else the active work plane's, else up.
glm::dvec3 extrudeDirection(const VrShared& s, const std::vector<Face>& capFaces);

// Tilt (0 level up, 90 plumb, 180 level down) and azimuth (heading of the level u axis, 0 = +X,
// 0 .. 360) of a plane, and back: the roll that keeps u on the azimuth at any tilt.
void workPlaneTiltAzimuth(const glm::vec3& n, float roll, float& tiltDeg, float& azimuthDeg);
void planeFromTiltAzimuth(float tiltDeg, float azimuthDeg, glm::vec3& n, float& roll);

// Stores the active work plane as given (point cloud-local) and switches it on.
void storeWorkPlane(VrShared& s, const glm::vec3& n, const glm::vec3& p, float roll);

// After the last saved plane casting a slab was erased: a plane-cast slab is turned off.
void dropSlabOfDeletedPlane(VrShared& s);

}  // namespace tolm

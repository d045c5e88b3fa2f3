// Planes fitted to cloud points: the least-squares fit, the orientation rule of the active
// work plane, tilt and azimuth, the refinement onto a surface and the slab island that the
// auto-plane tool selects. Positions are in the cloud's float frame, Z up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Least-squares plane through at least 8 points; false for fewer or a degenerate set (all on
// a line). The normal's sign is whatever the fit gives.
bool fitPlane(const std::vector<glm::vec3>& pts, glm::vec3& centroid, glm::vec3& normal);

// The normal a new active work plane takes (asGiven false): agrees with the old one when they
// are within |dot| > 0.9, else points up (then +Y, then +X on ties). resetRoll tells whether a
// tilted plane must drop its roll. A normal of 1e-6 or less is returned as given.
glm::vec3 orientWorkPlaneNormal(const glm::vec3& normal, bool oldActive, const glm::vec3& oldNormal, bool* resetRoll);

// Tilt (0 level up, 90 plumb, 180 level down) and azimuth of a plane's level X axis to a
// normal, and back.
glm::vec3 normalFromTiltAzimuth(float tiltDeg, float azimuthDeg);
float tiltOfNormal(const glm::vec3& normal);

// Four rounds of fitting the candidates within a shrinking band about the plane; centre and
// normal are replaced only on success (at least 50 points in every band).
bool refinePlaneToPoints(const std::vector<glm::vec3>& candidates, glm::vec3& centre, glm::vec3& normal, float halfBand);

// The plane-sample tool's fit modes (the three "Match ... work plane here" items).
enum SampleFitMode { SampleFitFree = 0, SampleFitLevel = 1, SampleFitPlumb = 2 };

// The radius of the sample sphere that follows the cursor: the distance from the sphere's
// centre to the ray under the mouse (unit direction), at least 0.05 m.
float sampleRadiusFromRay(const glm::vec3& centre, const glm::vec3& rayOrigin, const glm::vec3& rayDir);

// The plane the plane-sample tool sets from the points in its sphere (radius r about sample,
// section filter applied by the caller). Free: the fit, refined on the points that
// `within(centre, 3r)` returns with a half band of r; level: normal +Z; plumb: the fitted
// normal without its z, or viewDir's (cloud frame) when the fit is level. In the level and
// plumb modes the centre is the sample projected onto the plane through the fit's centroid.
// False (outputs untouched) when the points give no plane.
using RadiusQuery = std::function<std::vector<glm::vec3>(const glm::vec3& centre, float radius)>;
bool fitSamplePlane(const std::vector<glm::vec3>& inSphere, const glm::vec3& sample, float r, int mode,
                    const glm::vec3& viewDir, const RadiusQuery& within, glm::vec3& centre, glm::vec3& normal);

// Every stride-th visible point of a cloud, stride max(n / 200000, 1).
std::vector<glm::vec3> strideSamples(const std::vector<OctreePoint>& points);

// The island of points in the slab of thickness `thickness` about the plane that is connected
// (8-neighbour raster of cell `cellSize` in the plane) to the cell under the centre, without
// a rim of `ignoredEdge` metres. False when no occupied cell lies within four of the centre.
bool slabIsland(const std::vector<OctreePoint>& points, glm::vec3 normal, const glm::vec3& centre, float cellSize,
                float thickness, float ignoredEdge, std::vector<uint32_t>& island);

}  // namespace tolm

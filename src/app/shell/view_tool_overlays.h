// Geometry of the tool overlays drawn over a 3D view: the VR avatar (headset box, its view
// frustum, controllers), the work plane's grid and gizmo sizes, and the rings of the sample
// tools. Pure geometry in the view frame or the cloud frame; the window draws it.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// Gizmo and avatar sizes follow the orbit distance but never shrink below a floor.
float workPlaneGizmoSize(float orbitDistance);  // max(0.13 d, 0.5)
float vrAvatarScale(float orbitDistance);       // max(0.16 d, 0.05)

// A pose's axes normalised (an axis shorter than 1e-8 becomes zero), its position kept.
glm::mat4 poseMatrix(const glm::mat4& pose);
// Position + X s x + Y s y + Z s z of a (normalised) pose.
glm::vec3 poseLocalPoint(const glm::mat4& pose, float s, const glm::vec3& local);

// The eight corners of the headset box at scale s, and its twelve edges as corner indices.
std::array<glm::vec3, 8> headsetBoxCorners(const glm::mat4& pose, float s);
extern const int kHeadsetBoxEdges[12][2];
// The four far corners of the headset's view frustum (apex at the headset), for the angle
// pairs (a1, a3), (a2, a3), (a2, a4), (a1, a4).
std::array<glm::vec3, 4> headsetFrustumCorners(const glm::mat4& pose, float s, const float fov[4]);
// The edges of the follow-headset cull cube drawn by the preview.
extern const int kCullCubeEdges[12][2];

// The plane grid as segments in the cloud frame: offsets from -half in steps of the spacing
// while within half, at most 4000 steps; each offset gives one segment along V and one along
// U. Size, spacing clamped to 0.5..200 and 0.02..20.
std::vector<std::pair<glm::vec3, glm::vec3>> planeGridSegments(const glm::vec3& p, const glm::vec3& u,
                                                                const glm::vec3& v, float size, float spacing);
inline constexpr int kPlaneGridMaxSteps = 4000;

// segments + 1 points of the circle centre + r (cos t u + sin t v), t = 2 pi k / segments.
std::vector<glm::vec3> ringPoints(const glm::vec3& centre, const glm::vec3& u, const glm::vec3& v, float radius,
                                  int segments);
// The in-view axes of a ring facing the eye: n = normalise(eye - p); u = normalise(n x up)
// unless n is nearly vertical, then (1, 0, 0); v = n x u.
void facingRingAxes(const glm::vec3& p, const glm::vec3& eye, glm::vec3* u, glm::vec3* v);

}  // namespace tolm

// Tool overlay geometry; see view_tool_overlays.h.
#include "shell/view_tool_overlays.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tolm {

// The indices follow the corner order of headsetBoxCorners: a ring at negative z (0..3), a ring at
// positive z (4..7), then the four edges joining them. Reordering the corners there breaks the
// box.
const int kHeadsetBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Here the two ends of an edge differ in a single bit of the index: by 1, then 2, then 4. The
// corners must be numbered with one bit per axis, so this table and the headset's cannot be
// exchanged.
const int kCullCubeEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The floor takes over below a distance of about 3.85; at distance 10 the size is 1.3.
float workPlaneGizmoSize(float d) {
    return std::max(0.13f * d, 0.5f);
}

float vrAvatarScale(float d) {
    return std::max(0.16f * d, 0.05f);
}

glm::mat4 poseMatrix(const glm::mat4& pose) {
    glm::mat4 m = pose;
    for (int i = 0; i < 3; ++i) {
        const glm::vec3 a(pose[i]);
        const float len = glm::length(a);
        // Normalising removes any scale in the pose, leaving s as the only scale in
        // poseLocalPoint. A vanishing axis becomes zero rather than a division by nearly nothing,
        // which flattens the shape instead of spreading NaN.
        m[i] = len < 1e-8f ? glm::vec4(0.0f) : glm::vec4(a / len, 0.0f);
    }
    m[3] = glm::vec4(glm::vec3(pose[3]), 1.0f);
    return m;
}

glm::vec3 poseLocalPoint(const glm::mat4& m, float s, const glm::vec3& l) {
    return glm::vec3(m[3]) + glm::vec3(m[0]) * (s * l.x) + glm::vec3(m[1]) * (s * l.y) + glm::vec3(m[2]) * (s * l.z);
}

std::array<glm::vec3, 8> headsetBoxCorners(const glm::mat4& pose, float s) {
    // Half extents in the pose's own axes: at scale 1 the box is 0.18 wide and 0.10 in the other
    // two directions.
    static const glm::vec3 local[8] = {{-0.09f, -0.05f, -0.05f}, {0.09f, -0.05f, -0.05f}, {0.09f, 0.05f, -0.05f},
                                       {-0.09f, 0.05f, -0.05f},  {-0.09f, -0.05f, 0.05f}, {0.09f, -0.05f, 0.05f},
                                       {0.09f, 0.05f, 0.05f},    {-0.09f, 0.05f, 0.05f}};
    const glm::mat4 m = poseMatrix(pose);
    std::array<glm::vec3, 8> out;
    for (int i = 0; i < 8; ++i) out[size_t(i)] = poseLocalPoint(m, s, local[i]);
    return out;
}

std::array<glm::vec3, 4> headsetFrustumCorners(const glm::mat4& pose, float s, const float fov[4]) {
    const glm::mat4 m = poseMatrix(pose);
    // Each pair picks a horizontal angle (fov 0 or 1) and a vertical one (fov 2 or 3), in radians.
    // Neighbouring pairs change one angle, so the corners run round the outline without crossing.
    const int pairs[4][2] = {{0, 2}, {1, 2}, {1, 3}, {0, 3}};
    std::array<glm::vec3, 4> out;
    for (int i = 0; i < 4; ++i) {
        // Forward is -Z. Normalising puts each corner at the same distance, 0.7 s, from the
        // headset whatever the angles, so a wide field of view does not stretch the drawing.
        const glm::vec3 d = glm::normalize(glm::vec3(std::tan(fov[pairs[i][0]]), std::tan(fov[pairs[i][1]]), -1.0f));
        out[size_t(i)] = poseLocalPoint(m, 0.7f * s, d);
    }
    return out;
}

// Size 2 and spacing 0.5 give the offsets -1, -0.5, 0, 0.5 and 1, hence ten segments. With the cap
// on steps the list never exceeds 8000 segments.
std::vector<std::pair<glm::vec3, glm::vec3>> planeGridSegments(const glm::vec3& p, const glm::vec3& u,
                                                                const glm::vec3& v, float size, float spacing) {
    const float half = std::clamp(size, 0.5f, 200.0f) / 2;
    const float step = std::clamp(spacing, 0.02f, 20.0f);
    std::vector<std::pair<glm::vec3, glm::vec3>> out;
    for (int k = 0; k < kPlaneGridMaxSteps; ++k) {
        const float o = -half + float(k) * step;
        // The small slack keeps the line on the far border when rounding puts its offset just past
        // half.
        if (o > half + 0.0001f) break;
        out.emplace_back(p + u * o - v * half, p + u * o + v * half);
        out.emplace_back(p + v * o - u * half, p + v * o + u * half);
    }
    return out;
}

// The last point repeats the first, up to rounding, so joining consecutive points closes the ring:
// 4 segments give 5 points. Fewer than 1 segment gives an empty list, which also avoids dividing
// by zero.
std::vector<glm::vec3> ringPoints(const glm::vec3& c, const glm::vec3& u, const glm::vec3& v, float r, int segments) {
    std::vector<glm::vec3> out;
    if (segments < 1) return out;
    out.reserve(size_t(segments) + 1);
    for (int k = 0; k <= segments; ++k) {
        const float t = 6.28318530718f * float(k) / float(segments);
        out.push_back(c + r * (std::cos(t) * u + std::sin(t) * v));
    }
    return out;
}

void facingRingAxes(const glm::vec3& p, const glm::vec3& eye, glm::vec3* u, glm::vec3* v) {
    const glm::vec3 n = glm::normalize(eye - p);
    // The cross product shrinks towards zero as n nears the vertical, and normalising it would
    // give an erratic direction; hence the fixed axis below. The eye must not coincide with p,
    // since n is their normalised difference.
    const glm::vec3 c = glm::cross(n, glm::vec3(0, 1, 0));
    *u = glm::length(c) > 0.0001f ? glm::normalize(c) : glm::vec3(1, 0, 0);
    *v = glm::cross(n, *u);
}

}  // namespace tolm

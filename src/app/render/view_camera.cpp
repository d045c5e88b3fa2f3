/*
 * Moves one ViewCamera between two ways of viewing: an orbit, described by target, distance, yaw
 * and pitch, and a free first-person eye. The angles are shared, but the orbit eye is computed on
 * demand while cam.eye is stored. So updateOrbitEye has to run on entering first person and
 * orbitFromEye on leaving it: flyMove changes the eye alone, and orbitDrag and panDrag do not
 * touch it.
 */
#include "render/view_camera.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace tolm {

namespace {

float camClampUnit(float v) {
    return std::clamp(v, -1.0f, 1.0f);
}

// Yaw and pitch of a unit direction from the target towards the eye.
void camAnglesOfDir(const glm::vec3& d, float& yaw, float& pitch) {
    yaw = std::atan2(d.x, d.z);
    // Rounding can push d.y a little past 1, where asin gives NaN.
    pitch = std::asin(camClampUnit(d.y));
}

}  // namespace

glm::vec3 levelDir(float a) {
    return {std::cos(a), 0.0f, -std::sin(a)};
}

glm::vec3 orbitEye(const ViewCamera& cam) {
    return cam.target + cam.distance * orbitDirection(cam.yaw, cam.pitch);
}

void updateOrbitEye(ViewCamera& cam) {
    cam.eye = orbitEye(cam);
}

void orbitFromEye(ViewCamera& cam) {
    cam.target = cam.eye + cam.distance * lookDirection(cam);
    cam.pitch = std::clamp(cam.pitch, -kOrbitPitchLimit, kOrbitPitchLimit);
}

void flyMove(ViewCamera& cam, float forward, float right, float up, float scale) {
    glm::vec3 d = lookDirection(cam);
    glm::vec3 r(-d.z, 0.0f, d.x);
    // Looking straight up or down leaves no right vector: take it from the heading.
    r = glm::length(r) > 1e-6f ? glm::normalize(r) : levelDir(cam.yaw);
    cam.eye += (forward * d + right * r + up * glm::vec3(0.0f, 1.0f, 0.0f)) * scale;
}

void setOrthographic(ViewSettings& s, bool on) {
    // Acts on the change from orthographic to perspective, so switching off twice keeps a point
    // size chosen in between.
    if (s.ortho && !on) {
        s.pointSize = 1.0f;
        s.biggerWhenClose = true;
        s.baseDistance = 8.0f;
    }
    s.ortho = on;
}

void turntableStep(ViewCamera& cam, float speedDegrees, float dt) {
    if (!std::isfinite(speedDegrees) || !(dt > 0.0f)) return;
    cam.yaw = std::remainder(cam.yaw + speedDegrees * 0.017453292f * std::min(dt, 0.1f), 6.2831855f);
}

void lookAlong(ViewCamera& cam, const glm::vec3& direction, const glm::vec3* hint) {
    float len = glm::length(direction);
    if (!(len > 0.0f)) return;  // no direction: the camera stays as it is
    glm::vec3 d = direction / len;
    float yaw = 0, pitch = 0;
    camAnglesOfDir(d, yaw, pitch);
    pitch = std::clamp(pitch, -1.5707963f, 1.5707963f);
    if (hint && std::fabs(d.y) >= 0.999f) {
        float hx = hint->x, hz = hint->z;
        float hl = std::sqrt(hx * hx + hz * hz);
        if (hl >= 1e-5f) {
            hx /= hl;
            hz /= hl;
            float s = d.y >= 0.0f ? 1.0f : -1.0f;
            // Seen from above, levelDir(yaw) becomes the hint's normalised level part, and from
            // below its opposite: the hint (1, 0, 0) gives yaw 0 or pi.
            yaw = std::atan2(-s * hz, s * hx);
        }
    }
    cam.yaw = yaw;
    cam.pitch = pitch;
}

void orbitToViewPoint(ViewCamera& cam, const glm::vec3& point) {
    glm::vec3 eye = cam.firstPerson ? cam.eye : orbitEye(cam);
    glm::vec3 e = eye - point;
    // The floor avoids a division by zero when the eye sits on the point: d is then zero and both
    // angles come out 0.
    float dist = std::max(glm::length(e), 0.05f);
    glm::vec3 d = e / dist;
    float yaw = 0, pitch = 0;
    camAnglesOfDir(d, yaw, pitch);
    cam.distance = dist;
    cam.yaw = yaw;
    cam.pitch = std::clamp(pitch, -1.5707963f, 1.5707963f);
    cam.target = point;
    cam.framed = true;
}

void frameBox(ViewCamera& cam, const glm::mat4& model, const glm::vec3& mn, const glm::vec3& mx) {
    glm::vec3 k = glm::vec3(model * glm::vec4((mn + mx) * 0.5f, 1.0f));
    float r = 0.3f;
    for (int i = 0; i < 8; ++i) {
        glm::vec3 c((i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, i > 3 ? mx.z : mn.z);
        // r becomes the distance from the centre to the farthest corner after the model matrix. An
        // unscaled 2 x 2 x 2 box gives 1.73, so distance 3.81 and speed 1.04; a single point keeps
        // 0.3, so 0.66 and 0.3.
        r = std::max(r, glm::length(glm::vec3(model * glm::vec4(c, 1.0f)) - k));
    }
    cam.framed = true;
    cam.flySpeed = std::max(0.6f * r, 0.3f);
    cam.target = k;
    cam.distance = std::max(2.2f * r, 0.3f);
}

void orbitDrag(ViewCamera& cam, float dx, float dy) {
    cam.yaw -= dx * 0.01f;
    cam.pitch = std::clamp(cam.pitch + dy * 0.01f, -kOrbitPitchLimit, kOrbitPitchLimit);
}

void panDrag(ViewCamera& cam, float dx, float dy) {
    glm::vec3 right = levelDir(cam.yaw);
    glm::vec3 up = dirFromAngles(cam.yaw, cam.pitch);
    // Scaled by the distance: at 10 units, 100 pixels sideways move the target 1.8 units, against
    // the cursor.
    cam.target += (up * dy - right * dx) * (cam.distance * 0.0018f);
}

void firstPersonLook(ViewCamera& cam, bool invertX, bool invertY, float dx, float dy) {
    if (invertX) dx = -dx;
    if (invertY) dy = -dy;
    // The look runs opposite to the orbit direction: its yaw turns with the orbit yaw and its
    // pitch against the orbit pitch.
    cam.yaw += dx * 0.0022f;
    // Stopping at 1.5 rad, about 86 degrees, keeps a level part in the look direction, from which
    // flyMove takes its right vector.
    cam.pitch = std::clamp(cam.pitch + dy * 0.0022f, -1.5f, 1.5f);
}

float firstPersonWheel(float speed, float wheel) {
    // Equal notches up and down cancel out unless a limit was hit; two notches up from 1 give
    // 1.3225.
    return std::clamp(speed * std::pow(1.15f, wheel), 0.05f, 50.0f);
}

}  // namespace tolm

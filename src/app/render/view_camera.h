// Moving the camera of a desktop 3D view window (tolm::ViewCamera): orbit and first person,
// framing, drags and the wheel's zoom. In first person the eye looks the way the orbit camera
// looked (minus the orbit direction of yaw and pitch), so switching keeps the picture and the
// mouse look turns yaw and pitch.
//
// The view frame is a float, Y-up frame centred on the bounding-box centre c of the view's
// current cloud: a point p relative to the cloud origin maps to (p.x - c.x, p.z - c.z,
// -(p.y - c.y)). A yaw a and pitch b give the direction (sin a cos b, sin b, cos a cos b); the
// orbit eye sits at target + distance times the direction of (yaw, pitch).
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/frame_plan.h"
#include "render/view_settings.h"

namespace tolm {

// The pitch limit of the orbit: the float just below pi/2.
inline constexpr float kOrbitPitchLimit = 1.5707962513f;

// (cos a, 0, -sin a): the level direction at angle a about +y (the orbit camera's right).
glm::vec3 levelDir(float a);
glm::vec3 orbitEye(const ViewCamera& cam);
// Places the first-person eye at the orbit eye, looking at the target.
void updateOrbitEye(ViewCamera& cam);
// Turns the first-person camera back into an orbit around the point it looks at.
void orbitFromEye(ViewCamera& cam);
// Moves the first-person eye; up is always the view frame's +y.
void flyMove(ViewCamera& cam, float forward, float right, float up, float scale);
// Leaving orthographic mode puts the point size back to perspective values.
void setOrthographic(ViewSettings& settings, bool on);

// Turns the orbit so that the eye lies on the direction's side of the target. With a hint and
// a (nearly) vertical direction the heading comes from the hint.
void lookAlong(ViewCamera& cam, const glm::vec3& direction, const glm::vec3* hint);
// One frame of the auto orbit: the yaw turns by speed (degrees per second) over dt, a frame
// counting at most 0.1 s so a stall never jumps the view; the yaw stays within [-pi, pi].
void turntableStep(ViewCamera& cam, float speedDegrees, float dt);
// Aims the orbit at a view-frame point, keeping the eye where it is.
void orbitToViewPoint(ViewCamera& cam, const glm::vec3& point);
// Frames a box given in cloud-origin-relative coordinates, through the model matrix.
void frameBox(ViewCamera& cam, const glm::mat4& model, const glm::vec3& mn, const glm::vec3& mx);

// Mouse drags of the orbit camera; dx and dy in pixels.
void orbitDrag(ViewCamera& cam, float dx, float dy);
void panDrag(ViewCamera& cam, float dx, float dy);
// The first-person mouse look: the look follows the cursor motion.
void firstPersonLook(ViewCamera& cam, bool invertX, bool invertY, float dx, float dy);
// The first-person wheel: the move speed grows or shrinks by 15 % a notch.
float firstPersonWheel(float speed, float wheel);

}  // namespace tolm

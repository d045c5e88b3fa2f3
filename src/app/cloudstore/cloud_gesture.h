// The modal gestures that move an open cloud in the 3D view (move along an axis or in the
// view plane, rotate about an axis, scale, slowed tenfold while Alt is held) and the screen
// layout of the pivot gizmo they work with. Pure maths on the view's camera as the gestures
// see it; starting, ending and cancelling gestures belong to the view's tools.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_pose.h"

namespace tolm {

// The 3D view's camera: M maps frame coordinates (the common frame, as floats) into the
// Y-up view frame, PV maps the view frame to clip space (depth 0 near, 1 far); pixels grow
// right and down over an image of width x height.
struct GestureCamera {
    glm::mat4 model{1.0f};
    glm::mat4 projView{1.0f};
    glm::vec3 eye{0.0f};  // the camera's eye in the view frame
    float width = 1.0f, height = 1.0f;
    float orbitDistance = 10.0f;
    float yaw = 0.0f, pitch = 0.0f;  // radians
};

// clip = PV * (q, 1); false when clip.w <= 1e-5 (behind the camera).
bool cameraViewToPixel(const GestureCamera& cam, const glm::vec3& q, float* x, float* y);
// The ray under a pixel, in the view frame: origin on the near plane, unit direction.
void cameraScreenRay(const GestureCamera& cam, float x, float y, glm::vec3* origin, glm::vec3* dir);
// Where the ray under a pixel meets the plane (p, n); false when it runs along the plane.
bool cameraRayPlaneHit(const GestureCamera& cam, float x, float y, const glm::vec3& p, const glm::vec3& n,
                       glm::vec3* out);

struct PivotGizmoLayout {
    bool valid = false;  // the pivot and every tip lie in front of the camera
    glm::vec2 centre{0.0f};
    glm::vec2 tip[3]{};
    glm::vec2 cube[3]{};
    glm::vec2 ring[3][32]{};
    bool ringVisible[3][32]{};
    glm::vec3 pivotView{0.0f};
    glm::vec3 axisView[3]{};  // unit view-frame directions of frame axes X, Y, Z
    float size = 0.0f;        // arm length in metres
};
PivotGizmoLayout pivotGizmoLayout(const GestureCamera& cam, const glm::dvec3& pivot);

// How far along axis a of the layout the pixel (x, y) lies, in metres from the pivot. An axis
// that points almost along the view ray measures the vertical mouse position instead.
double gestureAxisOffset(const GestureCamera& cam, const PivotGizmoLayout& L, int axis, float x, float y);

enum GestureMode : int { kGestureMove = 1, kGestureRotate = 2, kGestureScale = 3, kGestureMoveInView = 4 };

struct CloudGesture {
    CloudPose startPose;                        // the pose when the gesture began
    glm::dmat4 startTransform{1.0};             // its matrix about the slot's pivot
    glm::dvec3 pivot{0.0};                      // fixed point of rotate and scale, frame coordinates
    double startValue = 0.0;                    // axis offset (move) or radius (scale) at hold
    double lastAngle = 0.0, turnedAngle = 0.0;  // radians (rotate)
    bool started = false;
    double shownAngle = 0.0;   // degrees, for the status line
    double shownFactor = 1.0;  // for the status line
    // Kept by the view's tools: the pose saved at the start, the recorded mouse position and
    // whether the cursor starts there.
    CloudPose savedPose;
    glm::vec2 recordedMouse{0.0f};
    bool startAtRecordedMouse = false;
    glm::vec2 virtualCursor{0.0f}, lastMouse{0.0f};
    bool cursorInitialised = false;
    bool fine = false;
    bool customCentreSet = false;
    glm::dvec3 customCentre{0.0};
    bool startPointSet = false;
    glm::dvec3 startPoint{0.0};
};

void beginCloudGesture(CloudGesture& g, const CloudPose& pose, const glm::dvec3& slotPivot);

// One step of a gesture: sets pose and returns true when it changed. altHeld slows the
// cursor (and, when rotating, the angle steps) to a tenth.
bool applyCloudGesture(CloudGesture& g, CloudPose& pose, const glm::dvec3& slotPivot,
                       const GestureCamera& cam, int mode, int axis, const glm::vec2& mouse, bool altHeld);

}  // namespace tolm

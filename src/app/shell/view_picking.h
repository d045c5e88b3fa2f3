// Conversions between screen pixels of a 3D view window, its view frame and world
// coordinates, and the small rules the view's tools share (pixel radii, selection operation).
//
// Pixels are relative to the top-left corner of the view image, y growing downwards. Clip
// space y points down too, so pixel y maps to clip y without a flip.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// The matrices of a view window's last frame: M (cloud-origin-relative coordinates to the view
// frame) and PV (view frame to clip space, depth 0 near to 1 far), and the image size.
struct ViewMatrices {
    glm::mat4 model{1.0f};
    glm::mat4 viewProj{1.0f};
    int width = 0;
    int height = 0;
};

struct ViewRay {
    glm::vec3 origin{0.0f};
    glm::vec3 dir{0.0f, 0.0f, -1.0f};
};

// The ray through a pixel, in the view frame: from the near plane, unit direction.
ViewRay screenRay(const ViewMatrices& vm, float x, float y);
// The direction of the ray through the centre of the image.
glm::vec3 viewCentreDir(const ViewMatrices& vm);
// Pixel of a point relative to the cloud origin; false behind the camera (clip w <= 1e-5).
bool localToScreen(const ViewMatrices& vm, const glm::dvec3& local, glm::vec2* pixel);
// Pixel of a view-frame point; false behind the camera.
bool viewToScreen(const ViewMatrices& vm, const glm::vec3& viewPoint, glm::vec2* pixel);
// Pixel of a world point of a cloud with the given origin; false behind the camera.
bool worldToScreen(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& world,
                   glm::vec2* pixel);

glm::vec3 worldToEye(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& world);
glm::dvec3 eyeToWorld(const ViewMatrices& vm, const glm::dvec3& origin, const glm::vec3& viewPoint);
// The world point under a pixel at a depth along its ray (the orbit distance in orthographic
// views, the pick depth otherwise: the caller chooses).
glm::dvec3 screenToWorldAtDepth(const ViewMatrices& vm, const glm::dvec3& origin, float x, float y,
                                float depth);
// The pixel ray's hit on a view-frame plane; false when the ray runs parallel to it. Hits
// behind the camera are returned too.
bool rayPlaneHit(const ViewMatrices& vm, float x, float y, const glm::vec3& planePoint,
                 const glm::vec3& planeNormal, glm::vec3* out);

// The orbit target (view frame) of a world point, for a cloud with that origin and float
// bounding-box centre.
glm::vec3 orbitTargetFromWorld(const glm::dvec3& world, const glm::dvec3& origin, const glm::vec3& centre);

// Axis k (0..2) of the navigation widget and the gizmos in the view frame: planeAxis, when
// given, is the active work plane's axis k in world coordinates (views relative to the work
// plane); otherwise, or when it turns to nothing, the view frame's unit axis.
glm::vec3 gizmoAxis(const glm::mat4& model, const glm::dvec3* planeAxis, int k);

// Pick, snap and handle radii grow with the GUI text: v times the font scale clamped to
// 0.6..2.5.
float uiScaled(float v, float fontScale);

// The selection operation of a gesture: 0 replace, 1 add, 2 remove. Shift adds, else Ctrl
// removes, else the tool's own mode, which sticky selection turns from replace into add.
int selectionMode(bool shift, bool ctrl, int current, bool sticky);
bool selectionAdds(bool shift, bool sticky);

// The depth at which a pixel's world point is taken: the orbit distance in an orthographic view,
// the pick depth otherwise.
float pickDepthFor(bool orthographic, float orbitDistance, float pickDepth);

// One selected sample point of a 3D surface.
struct SurfacePointRef {
    uint32_t surface = 0;
    int32_t point = 0;
    bool operator==(const SurfacePointRef& o) const { return surface == o.surface && point == o.point; }
};
// Mode 0 replaces the selection with the point, 1 adds it, 2 removes it; never listed twice.
void selectSurfacePoint(std::vector<SurfacePointRef>& selection, uint32_t surface, int32_t point, int mode);

}  // namespace tolm

/*
 * Converts between pixels, the view frame and world coordinates with the matrices of one frame,
 * and settles the selection rules of the view's tools. Going out, a world point loses the cloud
 * origin in doubles, passes through model and viewProj, and pickClipToPixel turns the clip
 * position into a pixel. Coming back, screenRay unprojects a pixel at two depths, and the depth,
 * plane and view-centre functions build on that ray. No state is kept between calls, so the
 * matrices and the image size passed in must belong together. The mode number from selectionMode
 * is the one selectSurfacePoint expects.
 */
#include "shell/view_picking.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

namespace tolm {

namespace {

// The inverse of a perspective matrix yields a homogeneous point, so the division by w is needed
// to get a position.
glm::vec3 pickUnprojectNdc(const glm::mat4& inv, float nx, float ny, float z) {
    glm::vec4 h = inv * glm::vec4(nx, ny, z, 1.0f);
    return glm::vec3(h) / h.w;
}

bool pickClipToPixel(const ViewMatrices& vm, const glm::vec4& q, glm::vec2* pixel) {
    // Written as a negated comparison so that a NaN w is rejected too. On false the caller's pixel
    // keeps its old value; on true it may still lie outside the image, since nothing is clipped to
    // the borders.
    if (!(q.w > 1e-5f)) return false;
    if (pixel)
        *pixel = glm::vec2(((q.x / q.w) * 0.5f + 0.5f) * float(vm.width),
                           ((q.y / q.w) * 0.5f + 0.5f) * float(vm.height));
    return true;
}

}  // namespace

// Pixel 200 of a width of 800 becomes nx = 2 * 200 / 800 - 1 = -0.5. Width and height are raised
// to at least 1, so an image without a size does not divide by zero.
ViewRay screenRay(const ViewMatrices& vm, float x, float y) {
    float w = float(std::max(vm.width, 1));
    float h = float(std::max(vm.height, 1));
    float nx = 2.0f * x / w - 1.0f;
    float ny = 2.0f * y / h - 1.0f;
    glm::mat4 inv = glm::inverse(vm.viewProj);
    glm::vec3 nearP = pickUnprojectNdc(inv, nx, ny, 0.0f);
    glm::vec3 farP = pickUnprojectNdc(inv, nx, ny, 1.0f);
    ViewRay r;
    r.origin = nearP;
    glm::vec3 d = farP - nearP;
    float len = glm::length(d);
    // When the two points coincide or the length is not finite, the ray keeps its default
    // direction (0, 0, -1) instead of receiving NaN.
    if (len > 0.0f && std::isfinite(len)) r.dir = d / len;
    return r;
}

glm::vec3 viewCentreDir(const ViewMatrices& vm) {
    return screenRay(vm, float(vm.width) * 0.5f, float(vm.height) * 0.5f).dir;
}

bool localToScreen(const ViewMatrices& vm, const glm::dvec3& local, glm::vec2* pixel) {
    return pickClipToPixel(vm, vm.viewProj * vm.model * glm::vec4(glm::vec3(local), 1.0f), pixel);
}

bool viewToScreen(const ViewMatrices& vm, const glm::vec3& viewPoint, glm::vec2* pixel) {
    return pickClipToPixel(vm, vm.viewProj * glm::vec4(viewPoint, 1.0f), pixel);
}

// The origin is subtracted in doubles before localToScreen narrows to float. Near 5,000,000
// neighbouring floats are 0.5 apart, so narrowing first would make points jump.
bool worldToScreen(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& world,
                   glm::vec2* pixel) {
    return localToScreen(vm, world - origin, pixel);
}

glm::vec3 worldToEye(const ViewMatrices& vm, const glm::dvec3& origin, const glm::dvec3& world) {
    glm::vec3 p(world - origin);
    return glm::vec3(vm.model * glm::vec4(p, 1.0f));
}

glm::dvec3 eyeToWorld(const ViewMatrices& vm, const glm::dvec3& origin, const glm::vec3& viewPoint) {
    glm::vec3 local(glm::inverse(vm.model) * glm::vec4(viewPoint, 1.0f));
    return glm::dvec3(local) + origin;
}

// The depth counts along the unit ray from its start on the near plane, not from the eye and not
// along the view axis.
glm::dvec3 screenToWorldAtDepth(const ViewMatrices& vm, const glm::dvec3& origin, float x, float y,
                                float depth) {
    ViewRay r = screenRay(vm, x, y);
    return eyeToWorld(vm, origin, r.origin + r.dir * depth);
}

// For a ray from (0, 0, 0) along (0, 0, -1) and a plane through (0, 0, -5) with normal (0, 0, 1),
// den is -1 and t is -5 / -1 = 5. The normal's length cancels out of t but not out of the parallel
// test, which expects roughly unit normals.
bool rayPlaneHit(const ViewMatrices& vm, float x, float y, const glm::vec3& planePoint,
                 const glm::vec3& planeNormal, glm::vec3* out) {
    ViewRay r = screenRay(vm, x, y);
    float den = glm::dot(planeNormal, r.dir);
    if (std::fabs(den) < 1e-6f) return false;
    float t = glm::dot(planePoint - r.origin, planeNormal) / den;
    if (out) *out = r.origin + t * r.dir;
    return true;
}

// Besides subtracting in doubles, this swaps axes: an offset (1, 2, 3) from the centre becomes (1,
// 3, -2).
glm::vec3 orbitTargetFromWorld(const glm::dvec3& w, const glm::dvec3& o, const glm::vec3& c) {
    return glm::vec3(float(w.x - o.x - c.x), float(w.z - o.z - c.z), float(-(w.y - o.y - c.y)));
}

glm::vec3 gizmoAxis(const glm::mat4& model, const glm::dvec3* planeAxis, int k) {
    if (k < 0 || k > 2) return glm::vec3(0.0f);
    if (planeAxis) {
        // The 3x3 part leaves out the translation, which must not act on a direction.
        glm::vec3 a = glm::mat3(model) * glm::vec3(*planeAxis);
        float len = glm::length(a);
        if (len > 1e-6f) return a / len;
    }
    glm::vec3 unit(0.0f);
    unit[k] = 1.0f;
    return unit;
}

float uiScaled(float v, float fontScale) {
    // std::clamp passes NaN through, so a scale that is not finite is replaced by 1 first. A scale
    // of 3 is held at 2.5, turning a radius of 12 into 30.
    if (!std::isfinite(fontScale)) fontScale = 1.0f;
    return v * std::clamp(fontScale, 0.6f, 2.5f);
}

int selectionMode(bool shift, bool ctrl, int current, bool sticky) {
    if (shift) return 1;
    if (ctrl) return 2;
    if (!sticky) return current;
    return current == 0 ? 1 : current;
}

bool selectionAdds(bool shift, bool sticky) {
    return shift || sticky;
}

float pickDepthFor(bool orthographic, float orbitDistance, float pickDepth) {
    return orthographic ? orbitDistance : pickDepth;
}

void selectSurfacePoint(std::vector<SurfacePointRef>& selection, uint32_t surface, int32_t point, int mode) {
    SurfacePointRef ref{surface, point};
    auto it = std::find(selection.begin(), selection.end(), ref);
    if (mode == 2) {
        if (it != selection.end()) selection.erase(it);
        return;
    }
    if (mode == 0) {
        selection.clear();
        // clear() invalidates the iterator found above; resetting it to the new end is what lets
        // the test below add the point.
        it = selection.end();
    }
    if (it == selection.end()) selection.push_back(ref);
}

}  // namespace tolm

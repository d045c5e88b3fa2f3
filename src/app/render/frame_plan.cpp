/*
 * Computes the matrices and constants of a view frame, without keeping state of its own. The
 * results build on each other: the view from cameraPose times the model matrix gives the depth
 * range, the range gives the clip z, and the clip sets the near plane in frameProjection. That
 * near plane then goes to addFrameCuts and depthScale, and the projection to the post constants,
 * from which postFeatureMask reads the stages. View space looks down -z throughout, so nearer
 * points have larger z.
 */
#include "render/frame_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "render/view_settings.h"

namespace tolm {

namespace {

constexpr float kHalfPi = 1.5707963f;

// Bits 0, 1 and 2 of i pick hi over lo in x, y and z: i = 5 gives (hi.x, lo.y, hi.z).
glm::vec3 boxCorner(const glm::vec3& lo, const glm::vec3& hi, int i) {
    return {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
}

float flag(bool b) {
    return b ? 1.0f : 0.0f;
}


}  // namespace

void setProjectionFields(PostPushConstants& pc, const glm::mat4& p) {
    pc.projA[0] = p[0][0];
    pc.projA[1] = p[1][1];
    pc.projA[2] = p[2][0];
    pc.projA[3] = p[2][1];
    pc.projB[0] = p[2][2];
    pc.projB[1] = p[2][3];
    pc.projB[2] = p[3][2];
    pc.projB[3] = p[3][3];
}

// Perpendicular to orbitDirection at the same angles, and still defined looking straight down,
// where a fixed world up would be parallel to the view.
glm::vec3 dirFromAngles(float a, float b) {
    return {-std::sin(a) * std::sin(b), std::cos(b), -std::cos(a) * std::sin(b)};
}

glm::vec3 orbitDirection(float yaw, float pitch) {
    return {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

glm::vec3 lookDirection(const ViewCamera& cam) {
    return -orbitDirection(cam.yaw, cam.pitch);
}

CameraPose cameraPose(const ViewCamera& cam) {
    CameraPose pose;
    if (cam.firstPerson) {
        pose.eye = cam.eye;
        // First person ignores target, distance and roll. Up is fixed here, so pitch has to stay
        // short of a quarter turn either way.
        pose.view = glm::lookAtRH(cam.eye, cam.eye + lookDirection(cam), glm::vec3(0, 1, 0));
        return pose;
    }
    glm::vec3 d = orbitDirection(cam.yaw, cam.pitch);
    pose.eye = cam.target + cam.distance * d;
    glm::vec3 up = dirFromAngles(cam.yaw, cam.pitch);
    // Turns up about the viewing direction, the same axis and sense in which followHeadset
    // measures roll.
    if (cam.roll != 0.0f) up = glm::vec3(glm::rotate(glm::mat4(1.0f), cam.roll, -d) * glm::vec4(up, 0.0f));
    pose.view = glm::lookAtRH(pose.eye, cam.target, up);
    return pose;
}

glm::mat4 viewModelMatrix(const glm::vec3& boundsMin, const glm::vec3& boundsMax) {
    glm::mat4 rot = glm::rotate(glm::mat4(1.0f), -kHalfPi, glm::vec3(1, 0, 0));
    // translate multiplies on the right, so the centre is subtracted in cloud coordinates before
    // the turn, which takes (x, y, z) to (x, z, -y).
    return glm::translate(rot, -(boundsMin + boundsMax) * 0.5f);
}

void frameBoundingBox(ViewCamera& cam, const glm::mat4& model, const glm::vec3& lo, const glm::vec3& hi) {
    cam.target = glm::vec3(model * glm::vec4((lo + hi) * 0.5f, 1.0f));
    // Measured on transformed corners, so any scale in model counts. A radius of 5 gives distance
    // 11 and fly speed 3; a box of no size falls back to 0.3 for both.
    float r = 0.0f;
    for (int i = 0; i < 8; ++i)
        r = std::max(r, glm::length(glm::vec3(model * glm::vec4(boxCorner(lo, hi, i), 1.0f)) - cam.target));
    cam.distance = std::max(0.3f, 2.2f * r);
    cam.flySpeed = std::max(0.3f, 0.6f * r);
    cam.framed = true;
}

void followHeadset(ViewCamera& cam, const glm::mat4& head, bool matchX, bool matchY, bool matchZ) {
    cam.target = glm::vec3(head[3]);
    glm::mat3 rot(head);
    glm::vec3 f = glm::normalize(rot * glm::vec3(0, 0, -1));
    // b points from target to eye like orbitDirection, so the atan2 and asin below invert that
    // function. The inner clamp keeps asin from returning NaN when rounding takes b.y just past 1.
    glm::vec3 b = -f;
    glm::vec3 u = glm::normalize(rot * glm::vec3(0, 1, 0));
    if (matchY) cam.yaw = std::atan2(b.x, b.z);
    if (matchX) cam.pitch = std::clamp(std::asin(std::clamp(b.y, -1.0f, 1.0f)), -kHalfPi, kHalfPi);
    if (!matchZ) {
        cam.roll = 0.0f;
        return;
    }
    // p is world up with its part along f removed, the up of an unrolled camera; roll is the
    // signed angle from p to the headset's up about f. Looking straight up or down p vanishes, and
    // the previous roll is kept.
    glm::vec3 p = glm::vec3(0, 1, 0) - f * glm::dot(glm::vec3(0, 1, 0), f);
    if (glm::length(p) > 0.0001f) {
        p = glm::normalize(p);
        cam.roll = std::atan2(glm::dot(glm::cross(f, p), u), glm::dot(p, u));
    }
}

// The cube is centred on c, with its diagonal along the line to h, so corner 0 lands on h. The
// angle spins the cube about that diagonal and leaves this corner in place.
FollowCube followCube(const glm::vec3& c, const glm::vec3& h, float cubeAngleDegrees) {
    FollowCube cube;
    float len = glm::length(c - h);
    // Written as a negation so that a NaN length also returns the invalid cube.
    if (!(len > 0.0001f)) return cube;
    glm::vec3 u = (c - h) / len;
    glm::vec3 s = glm::cross(glm::vec3(0, 0, 1), u);
    // With u along z the first cross product vanishes, so the x axis stands in.
    if (glm::dot(s, s) < 1e-8f) s = glm::cross(glm::vec3(1, 0, 0), u);
    s = glm::normalize(s);
    glm::vec3 t = glm::cross(u, s);
    float a = cubeAngleDegrees * 0.017453292f;
    glm::vec3 v = std::cos(a) * s + std::sin(a) * t;
    glm::vec3 w = glm::cross(u, v);
    glm::vec3 diag = glm::vec3(1.0f) / std::sqrt(3.0f);
    glm::vec3 e = glm::normalize(glm::vec3(1, -1, 0));
    glm::mat3 target(u, v, w), own(diag, e, glm::cross(diag, e));
    // Both frames are orthonormal and right-handed, so the transpose is the inverse and r is a
    // pure rotation taking the cube's own diagonal to u.
    glm::mat3 r = target * glm::transpose(own);
    glm::quat q = glm::normalize(glm::quat_cast(r));
    // A corner lies half x sqrt(3) from the centre, which has to equal len: len 3 gives half
    // 1.732.
    float half = len / std::sqrt(3.0f);
    cube.valid = true;
    cube.q = {q.x, q.y, q.z, q.w};
    cube.c = {c, half};
    for (int i = 0; i < 8; ++i) {
        glm::vec3 local((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half);
        cube.corners[i] = c + r * local;
    }
    return cube;
}

DepthRange measureDepthRange(const PointVertex* points, size_t count, const glm::mat4& viewModel,
                             const glm::vec3& lo, const glm::vec3& hi) {
    float nearest = -std::numeric_limits<float>::infinity();
    float farthest = std::numeric_limits<float>::infinity();
    const glm::vec4 zRow(viewModel[0][2], viewModel[1][2], viewModel[2][2], viewModel[3][2]);
    // Integer division: below 400000 points each one is read, while 1000000 points give a stride
    // of 5 and 200000 samples.
    const size_t stride = std::max<size_t>(1, count / 200000);
    size_t measured = 0;
    for (size_t i = 0; i < count; i += stride) {
        const PointVertex& p = points[i];
        if (std::isnan(p.x)) continue;
        float z = zRow.x * p.x + zRow.y * p.y + zRow.z * p.z + zRow.w;
        nearest = std::max(nearest, z);
        farthest = std::min(farthest, z);
        ++measured;
    }
    // Also taken when the measured points share a single z, since depthClipZ needs a range with
    // some depth.
    if (measured == 0 || !(nearest > farthest)) {
        nearest = -std::numeric_limits<float>::infinity();
        farthest = std::numeric_limits<float>::infinity();
        for (int i = 0; i < 8; ++i) {
            float z = glm::dot(zRow, glm::vec4(boxCorner(lo, hi, i), 1.0f));
            nearest = std::max(nearest, z);
            farthest = std::min(farthest, z);
        }
    }
    return {nearest, farthest};
}

float depthClipValue(int mode, float percent, float metres) {
    return mode == 1 ? metres : percent;
}

float depthClipZ(int mode, float value, const DepthRange& r) {
    float depth = r.nearest - r.farthest;
    // The cap leaves the last 0.1 percent of the depth uncut however many metres are asked for.
    // With nearest -2 and farthest -12, 3 m gives z -5 and 25 m gives -11.99; 30 percent also
    // gives -5.
    if (mode == 1) return r.nearest - std::min(value, 0.999f * depth);
    return r.nearest - value * 0.01f * depth;
}

void addFrameCuts(SectionFilter& f, const glm::mat4& viewModel, const DepthClip& clip, float nearPlane,
                  const FollowCube& cube) {
    if (clip.active) {
        // A point is drawn when its view z lies at or behind the near plane (z <= -near).
        f.nearCut = true;
        f.depthRow = glm::vec4(viewModel[0][2], viewModel[1][2], viewModel[2][2], viewModel[3][2]);
        // Takes the projection's near plane and not clip.clipZ, because frameProjection may have
        // raised it to kPerspectiveNear; the two tests have to agree.
        f.nearZ = -nearPlane;
    }
    if (cube.valid) {
        f.cubeQ = cube.q;
        f.cubeC = cube.c;
    }
}

std::string nearClipNote(const DepthClip& clip) {
    if (!clip.active) return "";
    // nearest is the largest view z (the view looks down -z): the depth runs from it down to
    // farthest, and the clip plane lies that far behind the nearest point.
    const double depth = std::max(0.0, double(clip.range.nearest) - double(clip.range.farthest));
    // A clip plane in front of the nearest point cuts 0. Nearest -2, farthest -12 and clip z -5
    // report a depth of 10 m and a cut of 3 m.
    const double cut = std::clamp(double(clip.range.nearest) - double(clip.clipZ), 0.0, depth);
    char buf[128];
    std::snprintf(buf, sizeof buf, "  depth in view %.2f m -> cutting %.2f m off the front", depth, cut);
    return buf;
}

FrameProjection frameProjection(bool ortho, float orbitDistance, float aspect, const DepthClip& clip) {
    FrameProjection fp;
    fp.ortho = ortho;
    if (!ortho) {
        // A perspective near plane must be positive, so a clip z at or behind the eye falls back
        // to kPerspectiveNear; clip z -5 gives 5.
        fp.nearPlane = clip.active ? std::max(kPerspectiveNear, -clip.clipZ) : kPerspectiveNear;
        fp.farPlane = kPerspectiveFar;
        fp.proj = glm::perspectiveRH_ZO(kViewFovYRadians, aspect, fp.nearPlane, fp.farPlane);
    } else {
        float h = std::max(0.001f, orbitDistance * kOrthoHeightPerDistance);
        // An orthographic near plane may be negative: without a clip the range runs from -8000 to
        // 8000 and takes in points behind the eye.
        fp.nearPlane = clip.active ? -clip.clipZ : -kPerspectiveFar;
        fp.farPlane = fp.nearPlane + kOrthoDepthRange;
        fp.proj = glm::orthoRH_ZO(-h * aspect, h * aspect, -h, h, fp.nearPlane, fp.farPlane);
        // The distance at which the perspective camera would show the same half height h: orbit
        // distance 10 gives h 4.2 and about 9.0 here.
        fp.orthoDistance = h / kTanHalfFovY;
    }
    fp.proj[1][1] = -fp.proj[1][1];
    return fp;
}

// In perspective, 1 - depth is k x (far / z - 1), so moving the near plane scales depth
// differences by k. The result brings them back to those of a near plane at 0.02: near 5 and far
// 8000 give about 0.004. Orthographic depth is linear and needs no correction.
float depthScale(bool ortho, float nearPlane, float farPlane) {
    if (ortho) return 1.0f;
    if (!(farPlane > 0.02f) || !(farPlane > nearPlane) || !(nearPlane > 0.0f)) return 1.0f;
    float k = nearPlane / (farPlane - nearPlane);
    if (!(k > 1e-20f)) return 1.0f;
    return std::clamp((0.02f / (farPlane - 0.02f)) / k, 1e-6f, 1.0f);
}

int pyramidLevelSize(int size, int level) {
    return std::max(size >> level, 1);
}

PostPushConstants postPushConstants(const ViewSettings& s, const PostSharedValues& sh, int width, int height,
                                    const glm::mat4& proj, float depthScaleValue, bool pyramidRan) {
    PostPushConstants pc;
    pc.resolution[0] = float(width);
    pc.resolution[1] = float(height);
    pc.edlStrength = s.edlStrength;
    pc.edlRadius = s.edlRadius;
    pc.enableEDL = flag(s.edl);
    pc.enableSSAO = flag(s.ssao);
    pc.ssaoStrength = s.ssaoStrength;
    pc.ssaoRadius = s.ssaoRadius;
    pc.enableSSNE = flag(s.ssne);
    pc.enableSobel = flag(s.sobel);
    pc.enableGapFill = flag(sh.gapFill);
    pc.gapFillRadius = std::clamp(sh.gapFillRadius, 1.0f, 64.0f);
    pc.enableCurv = flag(sh.curv);
    pc.curvStrength = std::clamp(sh.curvStrength, 0.0f, 3.0f);
    pc.curvRadius = std::clamp(sh.curvRadius, 1.0f, 16.0f);
    pc.depthScale = depthScaleValue;
    setProjectionFields(pc, proj);
    pc.gapInterp = flag(sh.gapInterp);
    pc.gapLocalShade = flag(sh.gapLocalShade);
    // Follows whether the pyramid was really built, not a setting, so the pull-push stage is not
    // turned on without it.
    pc.gapPullPush = flag(pyramidRan);
    pc.keepAlpha = 0.0f;
    return pc;
}

PostPushConstants compositePushConstants(const ViewSettings& s, int width, int height, const glm::mat4& proj,
                                         float depthScaleValue) {
    // Fields not assigned here keep the defaults of PostPushConstants; the shading values come
    // from the line settings, not the cloud's.
    PostPushConstants pc;
    pc.resolution[0] = float(width);
    pc.resolution[1] = float(height);
    pc.edlStrength = s.lineEdlStrength;
    pc.edlRadius = s.lineEdlRadius;
    pc.enableEDL = flag(s.lineEdl);
    pc.depthScale = depthScaleValue;
    setProjectionFields(pc, proj);
    pc.keepAlpha = 1.0f;
    return pc;
}

uint32_t postFeatureMask(const PostPushConstants& pc) {
    const std::pair<float, uint32_t> flags[] = {
        {pc.enableSSNE, kPostSsne},   {pc.enableCurv, kPostCurvature},   {pc.enableEDL, kPostEdl},
        {pc.enableSSAO, kPostSsao},   {pc.enableSobel, kPostSobel},      {pc.enableGapFill, kPostGapFill},
        {pc.gapPullPush, kPostPullPush},
    };
    uint32_t mask = 0;
    for (const auto& [flag, bit] : flags)
        if (flag > 0.5f) mask |= bit;
    return mask;
}

bool frameLogDue(FrameLogMemory& m, int width, int height, int samples) {
    // Remembered values change only when a line is due, so after the first three a resize logs
    // once and then stays quiet until the size or sample count changes again.
    if (m.count >= 3 && width == m.width && height == m.height && samples == m.samples) return false;
    ++m.count;
    m.width = width;
    m.height = height;
    m.samples = samples;
    return true;
}

}  // namespace tolm

// The arithmetic of one 3D view frame: camera and model matrices, framing, following the
// headset, the follow cube, the depth clip, the projection and the values the screen-space
// passes are given. Plain functions of plain values, so the frame itself only records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/push_blocks.h"
#include "render/section_slabs.h"

namespace tolm {

struct ViewSettings;

// Vertical field of view of the perspective camera and tan of its half.
constexpr float kViewFovYRadians = 0.8726646f;
constexpr float kTanHalfFovY = 0.46630767f;
constexpr float kPerspectiveNear = 0.02f;
constexpr float kPerspectiveFar = 8000.0f;
constexpr float kOrthoDepthRange = 16000.0f;
constexpr float kOrthoHeightPerDistance = 0.42f;

// The camera of one view window.
struct ViewCamera {
    float yaw = 0.7f, pitch = 0.4f, distance = 3.0f, roll = 0.0f;
    glm::vec3 target{0.0f};
    bool framed = false;
    bool firstPerson = false;
    glm::vec3 eye{0.0f};  // first-person eye
    float flySpeed = 1.0f;
};

// (-sin a sin b, cos b, -cos a sin b): the up vector of the orbit camera at yaw a, pitch b.
glm::vec3 dirFromAngles(float a, float b);
// Unit direction from the orbit target to the eye.
glm::vec3 orbitDirection(float yaw, float pitch);
// The first-person look direction: towards the orbit target.
glm::vec3 lookDirection(const ViewCamera& cam);

// Eye and view matrix of a camera (orbit or first person, roll about the view axis).
struct CameraPose {
    glm::vec3 eye{0.0f};
    glm::mat4 view{1.0f};
};
CameraPose cameraPose(const ViewCamera& cam);

// The model matrix of a view: the cloud's z up becomes the view's y up, centred on the float
// bounding box.
glm::mat4 viewModelMatrix(const glm::vec3& boundsMin, const glm::vec3& boundsMax);

// Frames a bounding box: target its centre in model space, distance 2.2 x the largest corner
// distance (at least 0.3), fly speed 0.6 x that radius (at least 0.3). Marks the camera framed.
void frameBoundingBox(ViewCamera& cam, const glm::mat4& model, const glm::vec3& boundsMin,
                      const glm::vec3& boundsMax);

// Following the headset: the orbit target goes to the headset (pose in model space), and the
// matched axes take the headset's yaw, pitch and roll. Without Z the roll is 0.
void followHeadset(ViewCamera& cam, const glm::mat4& headInModel, bool matchX, bool matchY, bool matchZ);

// The cube that hides the points between the desktop camera and the headset, in the cloud's
// own coordinates; valid only when the two are apart.
struct FollowCube {
    bool valid = false;
    glm::vec4 q{0.0f, 0.0f, 0.0f, 1.0f};  // rotation quaternion (x, y, z, w)
    glm::vec4 c{0.0f};                    // centre and half edge
    glm::vec3 corners[8] = {};
};
FollowCube followCube(const glm::vec3& eyeInCloud, const glm::vec3& headInCloud, float cubeAngleDegrees);

// The view-space z range of a cloud (nearest = largest z), measured on at most about 200000
// points, or from the bounding box when no point is visible.
struct DepthRange {
    float nearest = 0.0f, farthest = 0.0f;
};
DepthRange measureDepthRange(const PointVertex* points, size_t count, const glm::mat4& viewModel,
                             const glm::vec3& boundsMin, const glm::vec3& boundsMax);

// The near-clip state of a frame. mode 1 clips by metres, else by percent of the depth range.
struct DepthClip {
    bool active = false;
    float clipZ = 0.0f;
    DepthRange range;
};
float depthClipValue(int mode, float percent, float metres);
float depthClipZ(int mode, float value, const DepthRange& range);

// Adds a frame's own cuts to a view's point test for a cloud drawn with viewModel (view matrix
// times the cloud's model): the near clip as the projection's near plane applies it, and the
// follow cube. Nothing is added for a clip that is off or a cube that is not valid.
void addFrameCuts(SectionFilter& f, const glm::mat4& viewModel, const DepthClip& clip, float nearPlane,
                  const FollowCube& cube);

// The note under the Near clip setting: the depth of the cloud in view (nearest to farthest) and
// how much of it the clip cuts off in front of the nearest point ("" while the clip is off).
std::string nearClipNote(const DepthClip& clip);

// Projection of a frame, with Vulkan's downward y.
struct FrameProjection {
    glm::mat4 proj{1.0f};
    float nearPlane = kPerspectiveNear, farPlane = kPerspectiveFar;
    bool ortho = false;
    float orthoDistance = 0.0f;  // equivalent viewing distance of an orthographic view; 0 in perspective
};
FrameProjection frameProjection(bool ortho, float orbitDistance, float aspect, const DepthClip& clip);

// The factor that keeps screen-space shading independent of the near plane.
float depthScale(bool ortho, float nearPlane, float farPlane);

// Sizes of pyramid level L (1..4): max(W >> L, 1) by max(H >> L, 1).
int pyramidLevelSize(int size, int level);

// The shared render values the post pass reads besides the view's own settings.
struct PostSharedValues {
    bool gapFill = false;
    float gapFillRadius = 6.0f;
    bool gapInterp = false, gapLocalShade = false;
    bool curv = false;
    float curvStrength = 0.6f, curvRadius = 2.0f;
};
// The post program's projection terms (projA: P00, P11, P20, P21; projB: P22, P23, P32, P33).
void setProjectionFields(PostPushConstants& pc, const glm::mat4& p);
PostPushConstants postPushConstants(const ViewSettings& s, const PostSharedValues& shared, int width,
                                    int height, const glm::mat4& proj, float depthScaleValue,
                                    bool pyramidRan);
PostPushConstants compositePushConstants(const ViewSettings& s, int width, int height, const glm::mat4& proj,
                                         float depthScaleValue);

// The post program's optional stages, one bit each. A pipeline is built for the stages a frame
// turns on and the others are compiled out: a CPU rasteriser pays for every branch it carries.
enum PostFeature : uint32_t {
    kPostSsne = 1,
    kPostCurvature = 2,
    kPostEdl = 4,
    kPostSsao = 8,
    kPostSobel = 16,
    kPostGapFill = 32,
    kPostPullPush = 64,
    kPostAllFeatures = 127,
};
// The stages a frame's constants turn on.
uint32_t postFeatureMask(const PostPushConstants& pc);

// The process-wide memory of the frame log line: the first three frames, then changes only.
struct FrameLogMemory {
    int count = 0;
    int width = -1, height = -1, samples = -1;
};
bool frameLogDue(FrameLogMemory& m, int width, int height, int samples);

}  // namespace tolm

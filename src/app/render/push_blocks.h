// The push-constant blocks and vertex layouts the GPU programs read, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolm {

// Per-draw parameters of every point-program draw (clouds, overlay points, lines, triangles,
// octahedron splats, text). On a device with only 128 bytes of push constants the first 128
// bytes are pushed and the rest (gradient and follow cube) travels as vertex inputs.
struct PointPushConstants {
    float mvp[16] = {};        // model-view-projection, column-major
    float pointSize = 0.0f;    // pixels; octahedron half-size in cloud units
    float attenuation = 0.0f;  // > 0: size = pointSize * attenuation / clip w
    float uiFlatten = 0.0f;    // > 0.5: moved onto the far plane
    float roundPoints = 0.0f;  // 0 square, > 0.5 circles, > 1.5 soft splats
    float tint[4] = {};        // w selects the colour source; x opacity, y blend form
    float clipN[4] = {};       // section normal, w > 0.5 slab on
    float clipInfo[4] = {};    // slab d, half thickness or alpha, brightness, contrast - 1
    float grad[6][4] = {};     // custom gradient stops: rgb and position
    float cubeQ[4] = {};       // follow cube rotation quaternion (xyz, w)
    float cubeC[4] = {};       // follow cube centre and half edge (0 = off)
};
static_assert(sizeof(PointPushConstants) == 256);
static_assert(offsetof(PointPushConstants, pointSize) == 64);
static_assert(offsetof(PointPushConstants, tint) == 80);
static_assert(offsetof(PointPushConstants, clipN) == 96);
static_assert(offsetof(PointPushConstants, clipInfo) == 112);
static_assert(offsetof(PointPushConstants, grad) == 128);
static_assert(offsetof(PointPushConstants, cubeQ) == 224);
static_assert(offsetof(PointPushConstants, cubeC) == 240);

// Bytes of the point block that are push constants on a 128-byte device; the rest is the
// extension part, copied unchanged into a vertex-input slot.
constexpr uint32_t kPointPushSmall = 128;
constexpr uint32_t kPointPushFull = 256;
constexpr uint32_t kPointPushExtBytes = kPointPushFull - kPointPushSmall;

// The full-screen post pass (flags are 0.0 or 1.0).
struct PostPushConstants {
    float resolution[2] = {};
    float edlStrength = 0.0f;
    float edlRadius = 0.0f;
    float enableEDL = 0.0f;
    float enableSSAO = 0.0f;
    float ssaoStrength = 0.0f;
    float ssaoRadius = 0.0f;
    float enableSSNE = 0.0f;
    float enableSobel = 0.0f;
    float enableGapFill = 0.0f;
    float gapFillRadius = 0.0f;
    float enableCurv = 0.0f;
    float curvStrength = 0.0f;
    float curvRadius = 0.0f;
    float depthScale = 1.0f;
    float projA[4] = {};  // P00, P11, P20, P21; all zero = no projection
    float projB[4] = {};  // P22, P23, P32, P33
    float gapInterp = 0.0f;
    float gapLocalShade = 0.0f;
    float gapPullPush = 0.0f;
    float keepAlpha = 0.0f;
};
static_assert(sizeof(PostPushConstants) == 112);
static_assert(offsetof(PostPushConstants, projA) == 64);
static_assert(offsetof(PostPushConstants, gapInterp) == 96);

// The pull and push passes of the gap-fill pyramid.
struct PyramidPushConstants {
    float resolution[2] = {};  // pull: source size; push: this level's, x negated on the final push
    float coarseSize[2] = {};  // push: the coarser level's size
};
static_assert(sizeof(PyramidPushConstants) == 16);

// The sky gradient: exactly the 128 bytes every device guarantees.
struct SkyPushConstants {
    float right[4] = {};     // camera right; w = tan(fovY / 2)
    float up[4] = {};        // camera up; w = aspect
    float fwd[4] = {};       // camera forward; w = stop count 1 to 5
    float stops[5][4] = {};  // rgb and position, ascending
};
static_assert(sizeof(SkyPushConstants) == 128);

// Textured quads (plane images).
struct TexQuadPushConstants {
    float mvp[16] = {};
    float params[4] = {};  // x = output alpha
};
static_assert(sizeof(TexQuadPushConstants) == 80);

// The vertex of the point pipelines: the 16 bytes of an octree point, positions relative to
// the cloud origin, then red, green, blue and intensity.
struct PointVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint8_t r = 0, g = 0, b = 0, intensity = 0;
};
static_assert(sizeof(PointVertex) == 16);

struct TextVertex {
    float pos[3] = {};
    float uv[2] = {};
    uint8_t rgba[4] = {};
};
static_assert(sizeof(TextVertex) == 24);

struct TexQuadVertex {
    float pos[3] = {};
    float uv[2] = {};
};
static_assert(sizeof(TexQuadVertex) == 20);

// The 128-byte decision for a device: its push-constant limit is below 256 bytes, or the
// environment text (NIRPO_PUSH128, may be null) begins with the digit 1.
bool decidePush128(uint32_t maxPushConstantsSize, const char* forceEnv);

}  // namespace tolm

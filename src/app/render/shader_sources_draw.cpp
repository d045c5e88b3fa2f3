// The drawing programs: points, octahedra, sky, text and textured quads.
#include "render/shader_sources.h"

#include "render/glsl_join.h"

namespace tolm {

namespace {

// The point push block as the vertex programs see it. On a device with 128 bytes of push
// constants (TOLM_PC_EXT_ATTR) the gradient and follow-cube values arrive as vertex inputs
// with stride 0 instead, at locations 4 to 11.
constexpr char kGlslPointBlock[] = R"(
layout(push_constant) uniform PC {
    mat4 mvp;
    float pointSize;
    float attenuation;
    float uiFlatten;
    float roundPoints;
    vec4 tint;
    vec4 clipN;
    vec4 clipInfo;
#ifndef TOLM_PC_EXT_ATTR
    vec4 grad[6];
    vec4 cubeQ;
    vec4 cubeC;
#endif
} pc;

#ifdef TOLM_PC_EXT_ATTR
layout(location = 4) in vec4 extGrad[6];
layout(location = 10) in vec4 extCubeQ;
layout(location = 11) in vec4 extCubeC;
vec4 gradStop(int i) {
    vec4 g[6] = vec4[6](extGrad[0], extGrad[1], extGrad[2], extGrad[3], extGrad[4], extGrad[5]);
    return g[i];
}
vec4 cubeQuat() { return extCubeQ; }
vec4 cubeCentre() { return extCubeC; }
#else
vec4 gradStop(int i) { return pc.grad[i]; }
vec4 cubeQuat() { return pc.cubeQ; }
vec4 cubeCentre() { return pc.cubeC; }
#endif
)";

// Colour of a vertex by tint.a, the intensity ramps, brightness and contrast, sRGB decoding,
// and the section-slab and follow-cube culling tests.
constexpr char kGlslPointColour[] = R"(
vec3 polyRamp(float t, vec3 c0, vec3 c1, vec3 c2, vec3 c3, vec3 c4, vec3 c5, vec3 c6) {
    return c0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * (c5 + t * c6)))));
}

vec3 customRamp(float t) {
    vec3 c = gradStop(0).rgb;
    for (int i = 0; i < 5; ++i) {
        vec4 s0 = gradStop(i);
        vec4 s1 = gradStop(i + 1);
        if (s1.w > s0.w && t > s0.w) c = mix(s0.rgb, s1.rgb, clamp((t - s0.w) / (s1.w - s0.w), 0.0, 1.0));
    }
    return c;
}

vec3 intensityRamp(int m, float t) {
    t = clamp(t, 0.0, 1.0);
    vec3 c;
    if (m == 1) {
        c = polyRamp(t, vec3(0.11408901, 0.06288341, 0.22483372), vec3(6.71641950, 3.18228675, 7.57158159),
                     vec3(-66.09402360, -4.92798270, -10.09439368), vec3(228.76607915, 25.04986700, -91.54105330),
                     vec3(-334.83515658, -69.31749713, 288.58588506), vec3(218.76372184, 67.52150568, -305.20457722),
                     vec3(-52.88903478, -21.54527365, 110.51746477));
    } else if (m == 2) {
        c = polyRamp(t, vec3(0.27772733, 0.00540734, 0.33409981), vec3(0.10509304, 1.40461353, 1.38459016),
                     vec3(-0.33086183, 0.21484756, 0.09509516), vec3(-4.63423050, -5.79910097, -19.33244096),
                     vec3(6.22826994, 14.17993337, 56.69055260), vec3(4.77638500, -13.74514538, -65.35303263),
                     vec3(-5.43545586, 4.64585261, 26.31243525));
    } else if (m == 3) {
        c = vec3(t);
    } else if (m == 4) {
        c = vec3(3.0 * t, 3.0 * t - 1.0, 3.0 * t - 2.0);
    } else if (m == 5) {
        c = customRamp(t);
    } else {
        c = vec3(1.5 - abs(4.0 * t - 3.0), 1.5 - abs(4.0 * t - 2.0), 1.5 - abs(4.0 * t - 1.0));
    }
    return clamp(c, 0.0, 1.0);
}

vec4 sourceColour(vec4 vertexColour) {
    float ta = pc.tint.a;
    if (ta > 0.0) return pc.tint;
    if (ta > -0.5) return vertexColour;
    if (ta > -1.5) return vec4(vertexColour.rgb, 1.0);
    // The fourth byte of a cloud point is its intensity.
    return vec4(intensityRamp(int(-ta - 1.5), vertexColour.a), 1.0);
}

vec3 brightnessContrast(vec3 c) {
    return clamp((c - 0.5) * (1.0 + pc.clipInfo.w) + 0.5 + pc.clipInfo.z, 0.0, 1.0);
}

vec3 linearFromSrgb(vec3 c) {
    vec3 lo = c / 12.92;
    vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(hi, lo, lessThan(c, vec3(0.04045)));
}

bool outsideSlab(vec3 p) {
    return pc.clipN.w > 0.5 && abs(dot(p, pc.clipN.xyz) - pc.clipInfo.x) > pc.clipInfo.y;
}

bool insideFollowCube(vec3 p) {
    vec4 cq = cubeQuat();
    vec4 cc = cubeCentre();
    if (cc.w <= 0.0) return false;
    vec3 q = p - cc.xyz;
    vec3 a = -cq.xyz;
    vec3 l = q + 2.0 * cross(a, cq.w * q + cross(a, q));
    return max(abs(l.x), max(abs(l.y), abs(l.z))) < cc.w;
}
)";

// The version line must precede every other token in GLSL, so this piece has to come first in the
// join. The inputs stop at location 1, which leaves 4 to 11 free for the values that the shared
// block may take as vertex inputs. The fragment program reads vColor at the same location 0.
constexpr char kPointVertHead[] = R"(
#version 450
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec4 inColor;
layout(location = 0) out vec4 vColor;
)";

constexpr char kPointVertMain[] = R"(
void main() {
    vec4 clip = pc.mvp * vec4(inPos, 1.0);
    float size = pc.pointSize;
    if (pc.attenuation > 0.0 && clip.w > 0.0001) {
        float lo = 1.0;
        float hi = 64.0;
        if (pc.clipN.w < 0.5 && pc.clipN.y > 0.0) {
            lo = pc.clipN.x;
            hi = pc.clipN.y;
        }
        size = clamp(pc.pointSize * pc.attenuation / clip.w, lo, hi);
    }
    if (outsideSlab(inPos) || insideFollowCube(inPos)) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        gl_PointSize = 0.0;
        vColor = vec4(0.0);
        return;
    }
    if (pc.uiFlatten > 0.5) clip.z = clip.w;
    vec4 c = sourceColour(inColor);
    c.rgb = brightnessContrast(c.rgb);
    if (pc.clipN.w < 0.5 && pc.clipInfo.y > 0.0) c.a *= pc.clipInfo.y;
    if (pc.tint.a < -0.5 && pc.tint.x > 0.0) c.a *= pc.tint.x;
#ifdef LINEARIZE_SRGB
    c.rgb = linearFromSrgb(c.rgb);
#endif
    gl_Position = clip;
    gl_PointSize = size;
    vColor = c;
}
)";

// The corner offset takes location 0, so position and colour sit one location higher than in the
// point program and the two need different vertex layouts. The shared functions still work because
// they take the position and colour as arguments and never name an input.
constexpr char kOctaVertHead[] = R"(
#version 450
layout(location = 0) in vec3 octaLocal;
layout(location = 1) in vec3 inPos;
layout(location = 2) in vec4 inColor;
layout(location = 0) out vec4 vColor;
)";

// Here pointSize is a length in the units of inPos, not pixels: it scales the corner before mvp,
// so perspective shrinks the splat and attenuation is not read. With pointSize 0.05 the corner (1,
// 0, 0) lies 0.05 along x from the centre. Both culling tests use the centre, so the corners of
// one splat agree, and a culled splat collapses to a single point outside the clip volume instead
// of being cut open.
constexpr char kOctaVertMain[] = R"(
void main() {
    if (outsideSlab(inPos) || insideFollowCube(inPos)) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        vColor = vec4(0.0);
        return;
    }
    vec4 c = sourceColour(inColor);
    c.rgb = brightnessContrast(c.rgb);
#ifdef LINEARIZE_SRGB
    c.rgb = linearFromSrgb(c.rgb);
#endif
    gl_Position = pc.mvp * vec4(inPos + octaLocal * pc.pointSize, 1.0);
    vColor = c;
}
)";

// The order matters: the colour functions call gradStop, cubeQuat and cubeCentre from the block,
// and main calls the colour functions. The block takes 256 bytes, or 128 with TOLM_PC_EXT_ATTR.
// The sign of tint.a selects the colour: above 0 is the tint itself, 0 the vertex colour, -1 the
// vertex colour made opaque, and from -2 down a ramp numbered int(-a - 1.5), so -2 gives 0, the
// final else branch, and -7 gives 5, the custom gradient.
constexpr auto kPointVertText = glslJoin(kPointVertHead, kGlslPointBlock, kGlslPointColour, kPointVertMain);
// Shares the block and colour pieces with the point program, so a change to either piece alters
// both, and the push constant offsets stay equal between them.
constexpr auto kOctaVertText = glslJoin(kOctaVertHead, kGlslPointBlock, kGlslPointColour, kOctaVertMain);

}  // namespace

// Points into the joined array above, which has static storage, so the text stays valid for the
// whole run; a joined text held in a local variable would leave this pointer dangling.
const char* const kPointVertSource = kPointVertText.data();
// A const pointer at namespace scope has internal linkage by default. The extern declaration in
// the included header is what lets other source files link to it.
const char* const kOctaVertSource = kOctaVertText.data();

const char* const kPointFragSource = R"(
#version 450
layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform PC {
    mat4 mvp;
    float pointSize;
    float attenuation;
    float uiFlatten;
    float roundPoints;
    vec4 tint;
} pc;

void main() {
    vec4 c = vColor;
    if (pc.roundPoints > 0.5) {
        vec2 d = gl_PointCoord - vec2(0.5);
        float r2 = dot(d, d);
        if (r2 > 0.25) discard;
        if (pc.roundPoints > 1.5) {
            // Soft splat: opaque up to r2 = 0.12, then a smooth fall to the rim.
            float s = clamp((r2 - 0.25) / (0.12 - 0.25), 0.0, 1.0);
            outColor = vec4(c.rgb, s * s * (3.0 - 2.0 * s));
            return;
        }
    }
    if (pc.tint.a < -0.5 && pc.tint.x > 0.0) {
        if (pc.tint.y >= 0.0) {
            // Premultiplied: tint.y = 0 is plain transparency, 1 adds onto the destination.
            outColor = vec4(c.rgb * c.a, c.a * (1.0 - clamp(pc.tint.y, 0.0, 1.0)));
        } else {
            // Darken and multiply: a transparent point is white, the identity of both.
            outColor = vec4(mix(vec3(1.0), c.rgb, c.a), c.a);
        }
        return;
    }
    outColor = c;
}
)";

// Needs no vertex buffer, only a draw of three vertices. Indices 0, 1 and 2 give uv (0, 0), (2, 0)
// and (0, 2), hence positions (-1, -1), (3, -1) and (-1, 3): one triangle that covers the screen,
// with uv running from 0 to 1 over the visible part. A single triangle has no diagonal seam across
// the image, as a quad of two would.
const char* const kFullscreenUvSource = R"(
#version 450
layout(location = 0) out vec2 vUv;

void main() {
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    vUv = p;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// The same oversized triangle, but the output is the clip position itself, from -1 to 1 across the
// screen with (0, 0) in the centre. The sky program needs this centred range because it scales x
// and y by the view's extents to tilt a ray away from the forward axis. The triangle lies at depth
// 0, the near end of Vulkan's range, so whether it covers geometry depends on the pipeline's depth
// state and draw order.
const char* const kFullscreenNdcSource = R"(
#version 450
layout(location = 0) out vec2 vNdc;

void main() {
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    vNdc = 2.0 * p - 1.0;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Five stops, not six: the block is exactly the 128 bytes every device offers.
const char* const kSkyFragSource = R"(
#version 450
layout(location = 0) in vec2 vNdc;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform SkyPC {
    vec4 right;
    vec4 up;
    vec4 fwd;
    vec4 stops[5];
} pc;

void main() {
    float th = pc.right.w;
    // NDC y points down on screen.
    vec3 ray = normalize(pc.fwd.xyz + pc.right.xyz * (vNdc.x * th * pc.up.w) + pc.up.xyz * (-vNdc.y * th));
    float t = clamp(ray.y * 0.5 + 0.5, 0.0, 1.0);
    int n = clamp(int(floor(pc.fwd.w + 0.5)), 1, 5);
    vec3 c = pc.stops[n - 1].rgb;
    if (t <= pc.stops[0].w) {
        c = pc.stops[0].rgb;
    } else {
        for (int i = 1; i < 5; ++i) {
            if (i >= n) break;
            if (t <= pc.stops[i].w) {
                float p0 = pc.stops[i - 1].w;
                float p1 = pc.stops[i].w;
                float u = p1 > p0 ? clamp((t - p0) / (p1 - p0), 0.0, 1.0) : 1.0;
                c = mix(pc.stops[i - 1].rgb, pc.stops[i].rgb, u);
                break;
            }
        }
    }
    outColor = vec4(c, 1.0);
}
)";

// The block is the first 128 bytes of the point block, so the same leading push data fits both.
// Unlike the point program, this one reads clipInfo.y as an opacity without testing clipN.w, so it
// must hold an opacity or 0 when text is drawn. A vertex alpha of 0.8 with clipInfo.y 0.5 gives
// 0.4, while 0 leaves it at 0.8. A positive tint.a replaces the whole vertex colour, alpha
// included.
const char* const kTextVertSource = R"(
#version 450
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec4 vColor;
layout(push_constant) uniform PC {
    mat4 mvp;
    float pointSize;
    float attenuation;
    float uiFlatten;
    float roundPoints;
    vec4 tint;
    vec4 clipN;
    vec4 clipInfo;
} pc;

void main() {
    vec4 clip = pc.mvp * vec4(inPos, 1.0);
    if (pc.uiFlatten > 0.5) clip.z = clip.w;
    vec4 c = pc.tint.a > 0.0 ? pc.tint : inColor;
    if (pc.clipInfo.y > 0.0) c.a *= pc.clipInfo.y;
    gl_Position = clip;
    vUv = inUv;
    vColor = c;
}
)";

// Glyph coverage is read from the red channel alone and scales only the alpha, so the output is
// not premultiplied and needs ordinary source-alpha blending. Texels below 0.02 are discarded
// rather than blended at almost nothing, so the empty parts of a glyph's quad write no depth that
// could hide what is drawn behind them later.
const char* const kTextFragSource = R"(
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vColor;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D atlas;

void main() {
    float coverage = texture(atlas, vUv).r;
    if (coverage < 0.02) discard;
    outColor = vec4(vColor.rgb, vColor.a * coverage);
}
)";

// params is not used here, but both stages declare the whole 80-byte block so that params stays at
// offset 64, right after the matrix, for the fragment program. A change to one declaration has to
// be made in the other too.
const char* const kTexQuadVertSource = R"(
#version 450
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec2 inUv;
layout(location = 0) out vec2 vUv;
layout(push_constant) uniform QuadPC {
    mat4 mvp;
    vec4 params;
} pc;

void main() {
    gl_Position = pc.mvp * vec4(inPos, 1.0);
    vUv = inUv;
}
)";

// The image's alpha is only a mask, and the opacity comes from params.x. With params.x at 0.25, a
// texel of alpha 0.6 is written with alpha 0.25, while one of alpha 0.4 is dropped and writes
// neither colour nor depth. The colour is not premultiplied.
const char* const kTexQuadFragSource = R"(
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
layout(set = 0, binding = 0) uniform sampler2D img;
layout(push_constant) uniform QuadPC {
    mat4 mvp;
    vec4 params;
} pc;

void main() {
    vec4 t = texture(img, vUv);
    if (t.a < 0.5) discard;
    outColor = vec4(t.rgb, pc.params.x);
}
)";

}  // namespace tolm

// The full-screen post-processing programs: the post pass (depth shading and gap filling) and
// the pull and push passes of the gap-fill pyramid.
#include "render/shader_sources.h"

namespace tolm {

// Out-of-range texels of a multisampled image are undefined, so the fetch is clamped to the
// image as a clamp-to-edge sampler would read it.
const char* const kDepthDeclSingle = R"(layout(set = 0, binding = 1) uniform sampler2D tDepth;
#define SD(uv) (texture(tDepth, (uv)).r))";

// The macro expands where it is used, so a program using it must have declared a push block named
// pc whose resolution is the size of the depth image in texels. At a width of 800, uv 0.5 reads
// texel 400, and uv 1.0 would give 800 and is clamped to 799. The pull pass passes texel centres,
// (s + 0.5) / resolution, so truncation returns exactly texel s. Taking one sample keeps a depth
// that was really rendered; an average across an edge would lie between two surfaces, where there
// is none.
const char* const kDepthDeclMulti = R"(layout(set = 0, binding = 1) uniform sampler2DMS tDepth;
#define SD(uv) (texelFetch(tDepth, clamp(ivec2((uv) * pc.resolution), ivec2(0), ivec2(pc.resolution) - 1), 0).r))";

// Depth 1 means nothing was drawn. Such a pixel takes the pyramid's fill or the ring search, else
// keeps its colour; a drawn pixel is first tested for a nearer enclosing surface, then shaded.
// Every path writes gl_FragDepth, since a shader that assigns it on some paths leaves it undefined
// on the others. Ring r has 4 + 4r taps, 16 at r = 3, capped at 64 from r = 15. Each hit sets one
// of four quadrant bits, and three are required. behindLayer compares distances from 1: with m =
// 0.90, d = 0.91 is behind, as 0.1 exceeds 0.0927.
const char* const kPostFragSource = R"(
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform PostPC {
    vec2 resolution;
    float edlStrength;
    float edlRadius;
    float enableEDL;
    float enableSSAO;
    float ssaoStrength;
    float ssaoRadius;
    float enableSSNE;
    float enableSobel;
    float enableGapFill;
    float gapFillRadius;
    float enableCurv;
    float curvStrength;
    float curvRadius;
    float depthScale;
    vec4 projA;
    vec4 projB;
    float gapInterp;
    float gapLocalShade;
    float gapPullPush;
    float keepAlpha;
} pc;
// The stages this pipeline carries (bits as in PostFeature); the push constants switch them
// within it. A stage left out is compiled out.
layout(constant_id = 0) const int kFeatures = 127;
bool stageOn(int bit, float flag) { return (kFeatures & bit) != 0 && flag > 0.5; }
layout(set = 0, binding = 0) uniform sampler2D tColor;
//__DEPTH__
layout(set = 0, binding = 2) uniform sampler2D tFillC;
layout(set = 0, binding = 3) uniform sampler2D tFillD;

bool hasProjection() { return pc.projA.x != 0.0; }

// View-space position of a pixel from its depth, for any perspective or orthographic frustum.
vec3 viewPos(vec2 uv, float d) {
    float z = (pc.projB.z - d * pc.projB.w) / (d * pc.projB.y - pc.projB.x);
    float w = pc.projB.y * z + pc.projB.w;
    vec2 n = 2.0 * uv - 1.0;
    return vec3((n.x * w - pc.projA.z * z) / pc.projA.x, (n.y * w - pc.projA.w * z) / pc.projA.y, z);
}

// More than 3 % farther away than the nearest sample m.
bool behindLayer(float d, float m) { return (1.0 - m) > (1.0 - d) * 1.03; }

float sceneD(vec2 uv) {
    float d = SD(uv);
    if (d >= 1.0 && stageOn(64, pc.gapPullPush)) d = texture(tFillD, uv).r;
    return d;
}

// A background neighbour counts as missing data, not as infinitely far.
float tapD(vec2 uv, float centre) {
    float d = sceneD(uv);
    return d >= 1.0 ? centre : d;
}

int quadrantBit(vec2 dir) { return 1 << ((dir.x >= 0.0 ? 1 : 0) + (dir.y >= 0.0 ? 2 : 0)); }

// Validity-aware bilinear sample of the pushed half-resolution pyramid; depth in w, 1 = empty.
vec4 fillSample(vec2 uv) {
    vec2 s = max(vec2(1.0), floor(pc.resolution * 0.5));
    vec2 p = uv * s - 0.5;
    vec2 f = fract(p);
    vec2 b = (floor(p) + 0.5) / s;
    vec2 tuv[4] = vec2[4](b, b + vec2(1.0 / s.x, 0.0), b + vec2(0.0, 1.0 / s.y), b + 1.0 / s);
    float w[4] = float[4]((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
    float td[4];
    float m = 1.0;
    for (int i = 0; i < 4; ++i) {
        td[i] = texture(tFillD, tuv[i]).r;
        m = min(m, td[i]);
    }
    if (m >= 1.0) return vec4(0.0, 0.0, 0.0, 1.0);
    vec3 c = vec3(0.0);
    float dsum = 0.0;
    float wsum = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (td[i] >= 1.0 || behindLayer(td[i], m)) continue;
        c += w[i] * texture(tFillC, tuv[i]).rgb;
        dsum += w[i] * td[i];
        wsum += w[i];
    }
    if (wsum <= 0.0) return vec4(0.0, 0.0, 0.0, 1.0);
    return vec4(c / wsum, dsum / wsum);
}

vec3 normalShade(vec2 uv, float d, vec3 c, vec2 texel) {
    vec2 uR = uv + vec2(texel.x, 0.0);
    vec2 uL = uv - vec2(texel.x, 0.0);
    vec2 uD = uv + vec2(0.0, texel.y);
    vec2 uU = uv - vec2(0.0, texel.y);
    vec3 n;
    if (hasProjection()) {
        vec3 p0 = viewPos(uv, d);
        float dR = tapD(uR, d);
        float dL = tapD(uL, d);
        float dD = tapD(uD, d);
        float dU = tapD(uU, d);
        vec3 tx = abs(dR - d) <= abs(dL - d) ? viewPos(uR, dR) - p0 : p0 - viewPos(uL, dL);
        vec3 ty = abs(dD - d) <= abs(dU - d) ? viewPos(uD, dD) - p0 : p0 - viewPos(uU, dU);
        n = cross(tx, ty);
        float len = length(n);
        n = len > 1e-12 ? n / len : vec3(0.0, 0.0, 1.0);
        if (n.z < 0.0) n = -n;
    } else {
        float dx = (sceneD(uR) - sceneD(uL)) * pc.depthScale;
        float dy = (sceneD(uD) - sceneD(uU)) * pc.depthScale;
        n = normalize(vec3(-1000.0 * dx, -1000.0 * dy, 1.0));
    }
    return c * (0.7 * max(0.0, dot(n, normalize(vec3(0.5, 0.5, 1.0)))) + 0.3);
}

// Ridges brighten, valleys darken; the gate uses the scaled spread, k the unscaled ratio.
vec3 curvatureShade(vec2 uv, float d, vec3 c, vec2 texel) {
    vec2 o = texel * max(1.0, pc.curvRadius);
    vec2 offs[8] = vec2[8](vec2(o.x, 0.0), vec2(-o.x, 0.0), vec2(0.0, o.y), vec2(0.0, -o.y), o, -o,
                           vec2(o.x, -o.y), vec2(-o.x, o.y));
    float mx = -1e30;
    float mn = 1e30;
    float sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        float t = sceneD(uv + offs[i]);
        mx = max(mx, t);
        mn = min(mn, t);
        sum += t;
    }
    float spreadRaw = mx - mn;
    float spread = spreadRaw * pc.depthScale;
    if (mx < 1.0 && spread > 1e-9 && spread < 0.02) {
        float k = clamp((sum / 8.0 - d) / spreadRaw, -1.0, 1.0);
        c *= clamp(1.0 + k * pc.curvStrength, 0.0, 4.0);
    }
    return c;
}

// A background neighbour gives a negative difference, so a hole never darkens its rim.
vec3 edlShade(vec2 uv, float d, vec3 c, vec2 texel) {
    vec2 r = texel * pc.edlRadius;
    float sum = max(0.0, (d - sceneD(uv + vec2(r.x, 0.0))) * pc.depthScale);
    sum += max(0.0, (d - sceneD(uv - vec2(r.x, 0.0))) * pc.depthScale);
    sum += max(0.0, (d - sceneD(uv + vec2(0.0, r.y))) * pc.depthScale);
    sum += max(0.0, (d - sceneD(uv - vec2(0.0, r.y))) * pc.depthScale);
    return c * exp(-sum * pc.edlStrength * 3000.0);
}

vec3 occlusionShade(vec2 uv, float d, vec3 c, vec2 texel) {
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        float a = float(i) * 0.785398;
        float dd = (d - sceneD(uv + vec2(cos(a), sin(a)) * texel * pc.ssaoRadius)) * pc.depthScale;
        if (dd > 0.00005 && dd < 0.005) ++count;
    }
    return c * (1.0 - (float(count) / 8.0) * pc.ssaoStrength);
}

vec3 outlineShade(vec2 uv, float d, vec3 c, vec2 texel) {
    float tl = tapD(uv + vec2(-texel.x, -texel.y), d);
    float tc = tapD(uv + vec2(0.0, -texel.y), d);
    float tr = tapD(uv + vec2(texel.x, -texel.y), d);
    float lc = tapD(uv + vec2(-texel.x, 0.0), d);
    float rc = tapD(uv + vec2(texel.x, 0.0), d);
    float bl = tapD(uv + vec2(-texel.x, texel.y), d);
    float bc = tapD(uv + vec2(0.0, texel.y), d);
    float br = tapD(uv + vec2(texel.x, texel.y), d);
    float gx = (tl + 2.0 * lc + bl - tr - 2.0 * rc - br) * pc.depthScale;
    float gy = (tl + 2.0 * tc + tr - bl - 2.0 * bc - br) * pc.depthScale;
    return sqrt(gx * gx + gy * gy) > 0.0005 ? vec3(0.0) : c;
}

vec3 shadeAt(vec2 uv, float d, vec3 c) {
    vec2 texel = 1.0 / pc.resolution;
    if (stageOn(1, pc.enableSSNE)) c = normalShade(uv, d, c, texel);
    if (stageOn(2, pc.enableCurv)) c = curvatureShade(uv, d, c, texel);
    if (stageOn(4, pc.enableEDL)) c = edlShade(uv, d, c, texel);
    if (stageOn(8, pc.enableSSAO)) c = occlusionShade(uv, d, c, texel);
    if (stageOn(16, pc.enableSobel)) c = outlineShade(uv, d, c, texel);
    return c;
}

vec2 ringTap(int r, int k, int n, out vec2 dir) {
    float a = float(k) / float(n) * 6.2831853;
    dir = vec2(cos(a), sin(a));
    return vUv + dir * float(r) / pc.resolution;
}

// Background pixel: the nearest hit of the ring search, when hits enclose it on three sides.
bool fillBackground(int radius) {
    bool proj = hasProjection();
    int mask = 0;
    bool found = false;
    float bestDist = 0.0;
    vec2 bestUv = vUv;
    float bestD = 1.0;
    for (int r = 1; r <= 64; ++r) {
        if (r > radius) break;
        int n = min(4 + 4 * r, 64);
        for (int k = 0; k < 64; ++k) {
            if (k >= n) break;
            vec2 dir;
            vec2 uv = ringTap(r, k, n, dir);
            float sd = SD(uv);
            if (sd >= 1.0) continue;
            mask |= quadrantBit(dir);
            float dist = proj ? abs(viewPos(uv, sd).z) : sd;
            if (!found || dist < bestDist) {
                found = true;
                bestDist = dist;
                bestUv = uv;
                bestD = sd;
            }
        }
    }
    if (!found || bitCount(mask) < 3) return false;
    vec3 fc = texture(tColor, bestUv).rgb;
    float fd = bestD;
    if (pc.gapInterp > 0.5 && proj) {
        float margin = max(0.02 * bestDist, 0.05);
        vec3 csum = vec3(0.0);
        float dsum = 0.0;
        float wsum = 0.0;
        for (int r = 1; r <= 64; ++r) {
            if (r > radius) break;
            int n = min(4 + 4 * r, 64);
            for (int k = 0; k < 64; ++k) {
                if (k >= n) break;
                vec2 dir;
                vec2 uv = ringTap(r, k, n, dir);
                float sd = SD(uv);
                if (sd >= 1.0) continue;
                if (abs(abs(viewPos(uv, sd).z) - bestDist) > margin) continue;
                float w = 1.0 / float(r);
                csum += w * texture(tColor, uv).rgb;
                dsum += w * sd;
                wsum += w;
            }
        }
        if (wsum > 0.0) {
            fc = csum / wsum;
            fd = dsum / wsum;
        }
    }
    outColor = vec4(shadeAt(pc.gapLocalShade > 0.5 ? vUv : bestUv, fd, fc), 1.0);
    gl_FragDepth = fd;
    return true;
}

// Rendered pixel: a nearer surface that encloses it on three sides shows through a sparse
// far one. A nearer surface on one side only is a silhouette and never fills.
bool fillHiddenSurface(int radius, float depth) {
    float zc = abs(viewPos(vUv, depth).z);
    float margin = max(0.02 * zc, 0.05);
    bool interp = pc.gapInterp > 0.5;
    int mask = 0;
    bool anchor = false;
    float aDist = 0.0;
    vec2 aUv = vUv;
    float aD = depth;
    vec3 csum = vec3(0.0);
    float dsum = 0.0;
    float wsum = 0.0;
    for (int r = 1; r <= 64; ++r) {
        if (r > radius || (mask == 15 && !interp)) break;
        int n = min(4 + 4 * r, 64);
        for (int k = 0; k < 64; ++k) {
            if (k >= n || (mask == 15 && !interp)) break;
            vec2 dir;
            vec2 uv = ringTap(r, k, n, dir);
            float sd = SD(uv);
            if (!(sd < depth)) continue;
            float zn = abs(viewPos(uv, sd).z);
            if (!(zn < zc - margin)) continue;
            mask |= quadrantBit(dir);
            if (!anchor || zn < aDist) {
                if (!anchor || zn < aDist - margin) {
                    csum = vec3(0.0);
                    dsum = 0.0;
                    wsum = 0.0;
                }
                anchor = true;
                aDist = zn;
                aUv = uv;
                aD = sd;
            }
            if (interp && abs(zn - aDist) <= margin) {
                float w = 1.0 / float(r);
                csum += w * texture(tColor, uv).rgb;
                dsum += w * sd;
                wsum += w;
            }
        }
    }
    if (!anchor || bitCount(mask) < 3) return false;
    vec3 fc = texture(tColor, aUv).rgb;
    float fd = aD;
    if (interp && wsum > 0.0) {
        fc = csum / wsum;
        fd = dsum / wsum;
    }
    outColor = vec4(shadeAt(pc.gapLocalShade > 0.5 ? vUv : aUv, fd, fc), 1.0);
    gl_FragDepth = fd;
    return true;
}

void main() {
    float depth = SD(vUv);
    vec4 colour = texture(tColor, vUv);
    int radius = int(pc.gapFillRadius);
    bool gapFill = stageOn(32, pc.enableGapFill);
    if (depth >= 1.0) {
        if (gapFill && stageOn(64, pc.gapPullPush)) {
            vec4 fs = fillSample(vUv);
            if (fs.w < 1.0) {
                outColor = vec4(pc.gapLocalShade > 0.5 ? shadeAt(vUv, fs.w, fs.rgb) : fs.rgb, 1.0);
                gl_FragDepth = fs.w;
                return;
            }
        } else if (gapFill) {
            if (fillBackground(radius)) return;
        }
        outColor = vec4(colour.rgb, pc.keepAlpha > 0.5 ? colour.a : 1.0);
        gl_FragDepth = 1.0;
        return;
    }
    if (gapFill && hasProjection() && fillHiddenSurface(radius, depth)) return;
    outColor = vec4(shadeAt(vUv, depth, colour.rgb), 1.0);
    gl_FragDepth = depth;
}
)";

// One output texel per 2 x 2 block of the source level, keeping only the nearest surface.
const char* const kPyrPullFragSource = R"(
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 oC;
layout(location = 1) out float oD;
layout(push_constant) uniform PyrPC {
    vec2 resolution;
    vec2 coarseSize;
} pc;
layout(set = 0, binding = 0) uniform sampler2D tColor;
//__DEPTH__

bool behindLayer(float d, float m) { return (1.0 - m) > (1.0 - d) * 1.03; }

void main() {
    ivec2 dst = ivec2(gl_FragCoord.xy);
    vec2 suv[4];
    float sd[4];
    float m = 1.0;
    for (int i = 0; i < 4; ++i) {
        vec2 s = vec2(2 * dst + ivec2(i & 1, i / 2));
        suv[i] = (s + 0.5) / pc.resolution;
        sd[i] = SD(suv[i]);
        m = min(m, sd[i]);
    }
    if (m >= 1.0) {
        oC = vec4(0.0);
        oD = 1.0;
        return;
    }
    vec3 c = vec3(0.0);
    float d = 0.0;
    float n = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (sd[i] >= 1.0 || behindLayer(sd[i], m)) continue;
        c += texture(tColor, suv[i]).rgb;
        d += sd[i];
        n += 1.0;
    }
    oC = vec4(c / n, 1.0);
    oD = d / n;
}
)";

// Coarse depths have three states: real data in [0, 1), a fill of an earlier push stored as
// -1 - d, and empty (1.0). resolution.x < 0 marks the final push.
const char* const kPyrPushFragSource = R"(
#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 oC;
layout(location = 1) out float oD;
layout(push_constant) uniform PyrPC {
    vec2 resolution;
    vec2 coarseSize;
} pc;
layout(set = 0, binding = 0) uniform sampler2D tOwnC;
layout(set = 0, binding = 1) uniform sampler2D tOwnD;
layout(set = 0, binding = 2) uniform sampler2D tCoarseC;
layout(set = 0, binding = 3) uniform sampler2D tCoarseD;

bool isReal(float x) { return x >= 0.0 && x < 1.0; }
float decodeDepth(float x) { return x >= 0.0 ? x : -1.0 - x; }
bool behindLayer(float d, float m) { return (1.0 - m) > (1.0 - d) * 1.03; }

// The pyramid never paints past a cloud's outline: real data must lie on three sides.
bool enclosedByCoarse() {
    int mask = 0;
    for (int k = 0; k < 8; ++k) {
        float a = (float(k) + 0.5) * 0.7853982;
        vec2 dir = vec2(cos(a), sin(a));
        int bit = 1 << ((dir.x >= 0.0 ? 1 : 0) + (dir.y >= 0.0 ? 2 : 0));
        if ((mask & bit) != 0) continue;
        for (int r = 1; r <= 8; ++r) {
            vec4 g = textureGather(tCoarseD, vUv + dir * float(r) / pc.coarseSize, 0);
            if (isReal(g.x) || isReal(g.y) || isReal(g.z) || isReal(g.w)) {
                mask |= bit;
                break;
            }
        }
    }
    return bitCount(mask) >= 3;
}

void main() {
    bool finalPush = pc.resolution.x < 0.0;
    ivec2 own = ivec2(gl_FragCoord.xy);
    vec3 ownC = texelFetch(tOwnC, own, 0).rgb;
    float od = texelFetch(tOwnD, own, 0).r;
    bool ownValid = od < 1.0;
    if (ownValid && !finalPush) {
        oC = vec4(ownC, 1.0);
        oD = od;
        return;
    }
    if (!ownValid && finalPush && !enclosedByCoarse()) {
        oC = vec4(0.0);
        oD = 1.0;
        return;
    }
    vec2 s = pc.coarseSize;
    vec2 p = vUv * s - 0.5;
    vec2 f = fract(p);
    vec2 b = (floor(p) + 0.5) / s;
    vec2 tuv[4] = vec2[4](b, b + vec2(1.0 / s.x, 0.0), b + vec2(0.0, 1.0 / s.y), b + 1.0 / s);
    float w[4] = float[4]((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
    float td[4];
    bool empty[4];
    float m = 1.0;
    for (int i = 0; i < 4; ++i) {
        float raw = texture(tCoarseD, tuv[i]).r;
        empty[i] = raw >= 1.0;
        td[i] = decodeDepth(raw);
        if (!empty[i]) m = min(m, td[i]);
    }
    vec3 cc = vec3(0.0);
    float cd = 0.0;
    float wsum = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (empty[i] || behindLayer(td[i], m)) continue;
        cc += w[i] * texture(tCoarseC, tuv[i]).rgb;
        cd += w[i] * td[i];
        wsum += w[i];
    }
    if (wsum > 0.0) {
        cc /= wsum;
        cd /= wsum;
    }
    if (ownValid) {
        // Final push: a texel more than 5 % behind the surface its neighbourhood agrees on
        // takes that surface; a nearer one keeps its own value.
        if (wsum > 0.0 && (1.0 - cd) > (1.0 - od) * 1.05) {
            oC = vec4(cc, 1.0);
            oD = cd;
        } else {
            oC = vec4(ownC, 1.0);
            oD = od;
        }
        return;
    }
    if (wsum > 0.0) {
        oC = vec4(cc, 1.0);
        oD = finalPush ? cd : -1.0 - cd;
    } else {
        oC = vec4(0.0);
        oD = 1.0;
    }
}
)";

}  // namespace tolm

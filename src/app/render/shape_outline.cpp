// Outlines are built in floats, cloud-local, as both the desktop and the VR tools keep them.
#include "render/shape_outline.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

namespace tolm {

namespace {

constexpr float kShapeTwoPi = 6.283185307179586f;

float shapeClamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Appends the segment from the end of the outline (or from `from` when it is empty) to p.
void shapeChainTo(std::vector<Seg3f>& out, const glm::vec3& from, const glm::vec3& p) {
    glm::vec3 a = out.empty() ? from : out.back().b;
    out.push_back({a, p});
}

// The shortest-arc rotation taking +Z to the (normalised) normal.
glm::quat shapeFrame(glm::vec3 n) {
    float len = glm::length(n);
    n = len < 1e-5f ? glm::vec3(0, 0, 1) : n / len;
    const glm::vec3 z(0, 0, 1);
    float c = glm::dot(z, n);
    if (c >= 0.9999999f) return glm::quat(1, 0, 0, 0);
    // Opposite to +Z the cross product vanishes and s below tends to zero, so a half turn about an
    // axis in the plane stands in.
    if (c < -0.9999999f) return glm::angleAxis(3.14159265358979f, glm::vec3(0, -1, 0));
    glm::vec3 axis = glm::cross(z, n);
    // Half-angle form: s is twice the cosine of half the angle, so w is s / 2 and the vector part
    // axis / s. For n = +X, c is 0 and s 1.414, which gives a quarter turn about +Y.
    float s = std::sqrt((1.0f + c) * 2.0f);
    return glm::quat(s * 0.5f, axis.x / s, axis.y / s, axis.z / s);
}

void shapeCircle(const glm::vec3& centre, float radius, const glm::vec3& n, std::vector<Seg3f>& out) {
    if (!(radius > 1e-5f)) return;
    glm::quat q = shapeFrame(n);
    glm::vec3 prev = centre + q * glm::vec3(radius, 0, 0);
    for (int k = 1; k <= 32; ++k) {
        float th = float(k) / 32.0f * kShapeTwoPi;
        glm::vec3 p = centre + q * glm::vec3(radius * std::cos(th), radius * std::sin(th), 0);
        out.push_back({prev, p});
        prev = p;
    }
}

// Centre of the circle through three points; false when n.n is at most minNN.
bool shapeCircumcentre(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, float minNN, glm::vec3* centre,
                       glm::vec3* normal) {
    glm::vec3 a = p1 - p0, b = p2 - p0;
    glm::vec3 n = glm::cross(a, b);
    float nn = glm::dot(n, n);
    if (!(nn > minNN)) return false;
    *centre = p0 + glm::cross(glm::dot(a, a) * b - glm::dot(b, b) * a, n) / (2.0f * nn);
    *normal = n;
    return true;
}

// Brings an angle into [0, 2 pi). The order of the loops matters: a tiny negative such as -1e-9
// rounds to a full turn in the first one, and the second takes that back to 0.
float shapeWrap(float a) {
    while (a < 0) a += kShapeTwoPi;
    while (a >= kShapeTwoPi) a -= kShapeTwoPi;
    return a;
}

void shapeArc(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, std::vector<Seg3f>& out) {
    glm::vec3 c, n;
    if (!shapeCircumcentre(p0, p1, p2, 1e-9f, &c, &n)) return;
    float r = glm::length(p0 - c);
    glm::quat q = shapeFrame(n);
    glm::quat qi = glm::inverse(q);
    auto angleOf = [&](const glm::vec3& p) {
        glm::vec3 l = qi * (p - c);
        return std::atan2(l.y, l.x);
    };
    float a0 = angleOf(p0), a1 = angleOf(p1), a2 = angleOf(p2);
    // Angles run counter-clockwise about n, starting from p0. For points at 0, 90 and 180 degrees
    // sweep is 180 and mid 90, so the arc passes p1 on its way; with mid the larger, turning the
    // other way, by sweep minus a full turn, leads through p1.
    float sweep = shapeWrap(a2 - a0), mid = shapeWrap(a1 - a0);
    if (mid > sweep) sweep -= kShapeTwoPi;
    for (int k = 1; k <= 24; ++k) {
        float th = a0 + float(k) / 24.0f * sweep;
        shapeChainTo(out, p0, c + q * glm::vec3(r * std::cos(th), r * std::sin(th), 0));
    }
}

void shapeSpline(const std::vector<glm::vec3>& p, std::vector<Seg3f>& out) {
    const int n = int(p.size());
    // Clamping the index repeats the end points, which gives the first and last span the outer
    // neighbours they lack.
    auto at = [&](int i) { return p[size_t(std::clamp(i, 0, n - 1))]; };
    for (int i = 0; i + 1 < n; ++i) {
        glm::vec3 P0 = at(i - 1), P1 = at(i), P2 = at(i + 1), P3 = at(i + 2);
        for (int k = 1; k <= 12; ++k) {
            float t = float(k) / 12.0f, t2 = t * t, t3 = t2 * t;
            // Uniform Catmull-Rom: t = 0 gives P1 and t = 1 gives P2, so the curve passes through
            // the clicked points; n points yield 12 (n - 1) segments.
            glm::vec3 q = 0.5f * (2.0f * P1 + (P2 - P0) * t + (2.0f * P0 - 5.0f * P1 + 4.0f * P2 - P3) * t2 +
                                  (3.0f * P1 - P0 - 3.0f * P2 + P3) * t3);
            shapeChainTo(out, p[0], q);
        }
    }
}

}  // namespace

void closestPointsOnLines(const glm::vec3& p1, const glm::vec3& d1, const glm::vec3& p2, const glm::vec3& d2,
                          glm::vec3& on1, glm::vec3& on2) {
    glm::vec3 w = p1 - p2;
    float a = glm::dot(d1, d1), b = glm::dot(d1, d2), c = glm::dot(d2, d2);
    float d = glm::dot(d1, w), e = glm::dot(d2, w);
    float den = a * c - b * b;
    float s = std::fabs(den) > 1e-9f ? (b * e - c * d) / den : 0.0f;
    // t follows from s as the foot of on1 on the second line, so it fits whichever s was chosen
    // above; a d2 of almost no length leaves on2 at p2.
    float t = c > 1e-9f ? (b * s + e) / c : 0.0f;
    on1 = p1 + s * d1;
    on2 = p2 + t * d2;
}

void closestPointsOnSegments(const glm::vec3& a0, const glm::vec3& a1, const glm::vec3& b0, const glm::vec3& b1,
                             glm::vec3& onA, glm::vec3& onB) {
    glm::vec3 d1 = a1 - a0, d2 = b1 - b0, r = a0 - b0;
    float a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
    float s = 0.0f, t = 0.0f;
    if (a <= 1e-9f && e <= 1e-9f) {
        onA = a0;
        onB = b0;
        return;
    }
    if (a <= 1e-9f) {
        t = shapeClamp01(f / e);
    } else {
        float c = glm::dot(d1, r);
        if (e <= 1e-9f) {
            s = shapeClamp01(-c / a);
        } else {
            float b = glm::dot(d1, d2);
            float den = a * e - b * b;
            s = den > 1e-9f ? shapeClamp01((b * f - c * e) / den) : 0.0f;
            t = (b * s + f) / e;
            // When t leaves [0, 1] it is pinned to that end of the second segment and s is solved
            // again for this fixed point, since the old s belonged to the unpinned t.
            if (t < 0.0f) {
                t = 0.0f;
                s = shapeClamp01(-c / a);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = shapeClamp01((b - c) / a);
            }
        }
    }
    onA = a0 + s * d1;
    onB = b0 + t * d2;
}

void buildShapeOutline(int kind, const std::vector<glm::vec3>& p, std::vector<Seg3f>& out) {
    out.clear();
    const size_t n = p.size();
    if (n < 2 || kind < 0 || kind > 7) return;
    // Non-finite input has no outline (a segment with NaN ends would reach every consumer).
    for (const glm::vec3& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
    // Two points are enough for a preview of the other kinds: a plain segment, or for kind 3 a
    // circle facing +Z. Returning here also keeps the cases below that read p[2] from running with
    // two points.
    if (kind == 0 || kind == 5 || n == 2) {
        if (kind == 3)
            shapeCircle(p[0], glm::length(p[1] - p[0]), glm::vec3(0, 0, 1), out);
        else
            out.push_back({p[0], p[1]});
        return;
    }
    switch (kind) {
    case 1: {
        glm::vec3 e = p[1] - p[0];
        const float len = glm::length(e);
        if (!(len > 0.0f)) return;  // coincident first points fix no edge direction
        glm::vec3 u = e / len;
        // Taking away the part of p[2] - p[1] that runs along the first edge makes the second edge
        // perpendicular to it. For (0,0,0), (4,0,0) and (5,3,0) that part is 1, so c is (4,3,0)
        // and d is (0,3,0).
        glm::vec3 c = p[2] - glm::dot(p[2] - p[1], u) * u;
        glm::vec3 d = c - e;
        out.push_back({p[0], p[1]});
        out.push_back({p[1], c});
        out.push_back({c, d});
        out.push_back({d, p[0]});
        break;
    }
    case 2: {
        glm::vec3 c, nrm;
        if (!shapeCircumcentre(p[0], p[1], p[2], 1e-6f, &c, &nrm)) return;
        shapeCircle(c, glm::length(p[0] - c), nrm, out);
        break;
    }
    case 3:
        // The third point sets the plane and not the radius. When it is collinear with the first
        // two, the cross product is zero and shapeFrame falls back to +Z.
        shapeCircle(p[0], glm::length(p[1] - p[0]), glm::cross(p[1] - p[0], p[2] - p[0]), out);
        break;
    case 4:
        shapeArc(p[0], p[1], p[2], out);
        break;
    case 6:
        for (size_t i = 1; i < n; ++i) out.push_back({p[i - 1], p[i]});
        break;
    case 7:
        shapeSpline(p, out);
        break;
    default:
        break;
    }
}

}  // namespace tolm

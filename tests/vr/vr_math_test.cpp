// The VR view's geometry against direct computation and brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "edit/point_grid.h"
#include "vr/geometry/vr_math.h"

namespace {

// Checks the projection, box clipping, slab clipping, plane fit and nearest-point search against a
// second, simpler calculation of the same answer. Random inputs come from generators with fixed
// seeds, so a failure repeats with the same index. Tolerances are used where rounding is expected,
// and exact comparison where the input should come through untouched.
TEST(VrMath, ProjectionAndViewMatchDirectComputation) {
    // An asymmetric field of view, as a headset's inner and outer halves differ.
    const XrFovf fov{-0.9f, 0.7f, 0.8f, -0.6f};
    // Left and down are negative angles, so L and D are negative tangents and need no sign change
    // below.
    const float L = std::tan(fov.angleLeft), R = std::tan(fov.angleRight), U = std::tan(fov.angleUp),
                D = std::tan(fov.angleDown);
    const glm::mat4 P = tolm::xrProjectionMatrix(fov, 0.02f, 5000.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 50; ++i) {
        float z = -(0.1f + 100.0f * unit(rng));
        // u and v are picked as tangents inside the field of view. Multiplying by -z turns them
        // into a position at that depth, so the sampled points all lie inside the frustum.
        float u = L + (R - L) * unit(rng), v = D + (U - D) * unit(rng);
        glm::vec4 c = P * glm::vec4(u * -z, v * -z, z, 1.0f);
        // u = L gives (L - R) / (R - L) = -1 and u = R gives +1. In the next check the divisor is
        // D - U, so v = U gives -1.
        EXPECT_NEAR(c.x / c.w, (2 * u - (R + L)) / (R - L), 1e-4f);
        EXPECT_NEAR(c.y / c.w, (2 * v - (D + U)) / (D - U), 1e-4f) << "y points down: the top edge is -1";
    }
    // At the near plane w is 0.02, so this is the depth after division: 0 at the near plane and 1
    // at the far one.
    EXPECT_NEAR((P * glm::vec4(0, 0, -0.02f, 1)).z / 0.02f, 0.0f, 1e-5f);
    glm::vec4 far = P * glm::vec4(0, 0, -5000.0f, 1);
    EXPECT_NEAR(far.z / far.w, 1.0f, 1e-5f);
    const glm::mat4 S = tolm::xrProjectionMatrix(XrFovf{-0.5f, 0.5f, 0.5f, -0.5f}, 0.02f, 5000.0f);
    // Column 2 holds the off-centre shift, which must vanish exactly when the two halves of the
    // view are equal.
    EXPECT_EQ(S[2][0], 0.0f);
    EXPECT_EQ(S[2][1], 0.0f);

    // The view matrix undoes the pose: a point placed in the eye's frame comes back.
    glm::quat q = glm::normalize(glm::quat(0.9f, 0.1f, -0.3f, 0.2f));
    // XrPosef stores the quaternion as x, y, z, w, while the glm constructor above takes w first.
    XrPosef pose{{q.x, q.y, q.z, q.w}, {1.0f, 1.7f, -3.0f}};
    glm::vec3 local(0.3f, -0.2f, -2.0f);
    glm::vec3 world = glm::vec3(1.0f, 1.7f, -3.0f) + q * local;
    glm::vec4 back = tolm::xrViewMatrix(pose) * glm::vec4(world, 1.0f);
    EXPECT_NEAR(glm::length(glm::vec3(back) - local), 0.0f, 1e-4f);
}

TEST(VrMath, LineClippedToBoxRunsFaceToFace) {
    const glm::vec3 lo(-1, -2, 0), hi(3, 1, 2);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-5.0f, 5.0f);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        glm::vec3 a(any(rng), any(rng), any(rng)), b(any(rng), any(rng), any(rng)), c0, c1;
        bool hit = tolm::clipLineToBox(a, b, lo, hi, c0, c1);
        // Brute force: sample the infinite line far beyond both points.
        glm::vec3 u = glm::normalize(b - a);
        bool sampled = false;
        // Starting points lie within 5 of the origin on each axis, so no part of the box is more
        // than about 13 away and 40 units each way covers it.
        for (float t = -40.0f; t <= 40.0f; t += 0.005f) {
            glm::vec3 p = a + u * t;
            if (glm::all(glm::greaterThanEqual(p, lo)) && glm::all(glm::lessThanEqual(p, hi))) sampled = true;
        }
        // Checked in one direction only. A line that cuts a corner over less than the 0.005 step
        // can be a true hit that no sample sees.
        if (sampled) {
            EXPECT_TRUE(hit) << i;
        }
        if (!hit) continue;
        ++hits;
        for (const glm::vec3& c : {c0, c1}) {
            EXPECT_TRUE(glm::all(glm::greaterThanEqual(c, lo - 1e-3f)) && glm::all(glm::lessThanEqual(c, hi + 1e-3f)));
            // The smallest distance to the six face planes. Together with the bounds check above,
            // a value near zero puts the point on the box's surface.
            float face = 1e9f;  // on the box's surface
            for (int k = 0; k < 3; ++k) face = std::min({face, std::fabs(c[k] - lo[k]), std::fabs(c[k] - hi[k])});
            EXPECT_LT(face, 1e-3f);
        }
        EXPECT_NEAR(glm::length(glm::cross(c1 - c0, u)), 0.0f, 1e-3f) << "on the line";
    }
    // The checks after the continue run only on hits, so this makes sure that enough lines reached
    // them.
    EXPECT_GT(hits, 20);
    glm::vec3 c0, c1, p(0.5f, 0.5f, 0.5f);
    // Two equal points give no direction: the result is false, yet c0 is still set to the point.
    EXPECT_FALSE(tolm::clipLineToBox(p, p, lo, hi, c0, c1));
    EXPECT_EQ(c0, p);
    EXPECT_FALSE(tolm::clipLineToBox({0, 5, 1}, {1, 5, 1}, lo, hi, c0, c1)) << "parallel and outside";
    ASSERT_TRUE(tolm::clipLineToBox({0, 0, 1}, {1, 0, 1}, lo, hi, c0, c1));
    EXPECT_NEAR(c0.x, -1.0f, 1e-5f);
    EXPECT_NEAR(c1.x, 3.0f, 1e-5f) << "a segment inside grows to the faces";
}

// Shoelace area in the xy plane, ignoring z. The modulo joins the last corner to the first, the
// absolute value makes the winding irrelevant, and an empty polygon gives 0.
float vrTestArea(const std::vector<glm::vec3>& p) {
    float a = 0.0f;
    for (size_t i = 0; i < p.size(); ++i) {
        const glm::vec3 &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) * 0.5f;
}

TEST(VrMath, PolygonClippedToSlab) {
    const std::vector<glm::vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    tolm::SectionSlab slab;
    // The slab keeps points within half of the plane x = d, here 0.25 to 0.75, which is half of
    // the unit square.
    slab.nx = 1, slab.ny = 0, slab.nz = 0, slab.d = 0.5f, slab.half = 0.25f;
    std::vector<glm::vec3> cut = tolm::vrClipPolygonToSlab(square, slab);
    EXPECT_NEAR(vrTestArea(cut), 0.5f, 1e-5f);
    for (const glm::vec3& v : cut) {
        EXPECT_GE(v.x, 0.25f - 1e-5f);
        EXPECT_LE(v.x, 0.75f + 1e-5f);
    }
    slab.d = 0.5f, slab.half = 2.0f;
    EXPECT_EQ(tolm::vrClipPolygonToSlab(square, slab), square) << "wholly inside: unchanged";
    slab.d = 5.0f, slab.half = 0.1f;
    EXPECT_TRUE(tolm::vrClipPolygonToSlab(square, slab).empty());
    // Two points are no polygon, so the result is empty although the segment crosses the plane at
    // x = 0.5.
    EXPECT_TRUE(tolm::vrClipPolygonByPlane({{0, 0, 0}, {1, 0, 0}}, {1, 0, 0}, 0.5f).empty());
}

TEST(VrMath, PlaneFitAndNearestPoint) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-2.0f, 2.0f), noise(-0.002f, 0.002f);
    const glm::vec3 n = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));
    // e1 and e2 span the plane, so the points spread up to 2 along it and at most 0.002 off it.
    glm::vec3 e1 = glm::normalize(glm::cross(n, glm::vec3(1, 0, 0))), e2 = glm::cross(n, e1);
    std::vector<glm::vec3> pts;
    for (int i = 0; i < 200; ++i) pts.push_back(glm::vec3(4, 1, 2) + e1 * any(rng) + e2 * any(rng) + n * noise(rng));
    glm::vec3 c, fit;
    ASSERT_TRUE(tolm::fitPlaneToPointsFloat(pts, c, fit));
    // A plane has two opposite normals and the fit may return either, hence the absolute value.
    EXPECT_GT(std::fabs(glm::dot(fit, n)), 0.9999f);
    EXPECT_LT(std::fabs(glm::dot(c - glm::vec3(4, 1, 2), n)), 0.01f);
    EXPECT_FALSE(tolm::fitPlaneToPointsFloat({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, c, fit)) << "collinear";
    EXPECT_FALSE(tolm::fitPlaneToPointsFloat({{0, 0, 0}, {1, 0, 0}}, c, fit));
    ASSERT_TRUE(tolm::fitPlaneToPointsFloat({{0, 0, 1}, {3, 0, 1}, {0, 2, 1}, {5, 5, 1}}, c, fit));
    EXPECT_NEAR(std::fabs(fit.z), 1.0f, 1e-5f);
    // A patch of a few centimetres (a snap neighbourhood) fits as well as a large one.
    ASSERT_TRUE(tolm::fitPlaneToPointsFloat({{0, 0, 0}, {0.05f, 0, 0}, {0, 0.05f, 0}, {0.05f, 0.05f, 0}, {-0.05f, 0, 0}},
                                            c, fit));
    EXPECT_NEAR(std::fabs(fit.z), 1.0f, 1e-5f);

    // Nearest visible point within a radius, against a scan of every point.
    std::vector<tolm::OctreePoint> cloud(3000);
    for (size_t i = 0; i < cloud.size(); ++i) {
        cloud[i].x = any(rng) * 3, cloud[i].y = any(rng) * 3, cloud[i].z = any(rng);
        if (i % 7 == 0) cloud[i].x = std::nanf("");  // hidden
    }
    tolm::PointGrid grid;
    grid.build(cloud, 0.5f);
    for (int q = 0; q < 200; ++q) {
        glm::vec3 p(any(rng) * 3, any(rng) * 3, any(rng));
        float r = q % 2 ? 0.1f : 0.9f;  // below a cell and across several
        // Starting at r squared with a strict comparison makes the radius exclusive. Hidden points
        // drop out by themselves, because a comparison with their NaN distance is false.
        float best = r * r;
        bool want = false;
        for (const auto& o : cloud) {
            float d2 = glm::dot(glm::vec3(o.x, o.y, o.z) - p, glm::vec3(o.x, o.y, o.z) - p);
            if (d2 < best) best = d2, want = true;
        }
        glm::vec3 got;
        ASSERT_EQ(grid.nearestInRadius(p, r, got), want) << q;
        if (want) {
            // Compares distances rather than points, since two points can be equally near.
            EXPECT_NEAR(glm::dot(got - p, got - p), best, 1e-6f);
        }
    }
    // A grid that was never built must answer false.
    tolm::PointGrid empty;
    glm::vec3 got;
    EXPECT_FALSE(empty.nearestInRadius({0, 0, 0}, 1.0f, got));
}

}  // namespace

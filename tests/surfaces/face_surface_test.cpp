// Face -> surface: the sample grid over planar faces and the surface meshed from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "surfaces/face_surface.h"
#include "surfaces/tin_geometry.h"

using namespace tolm;

namespace {

// The face starts at height z0 along x = x0 and rises by dzdx per metre in x, so a corner at x1
// lies at z0 + dzdx * (x1 - x0).
Face rectFace(double x0, double y0, double x1, double y1, double z0, double dzdx = 0.0) {
    Face f;
    auto at = [&](double x, double y) { f.v.insert(f.v.end(), {x, y, z0 + dzdx * (x - x0)}); };
    at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1);
    f.n[0] = f.n[1] = f.n[2] = 0.0;  // no stored normal: the ring's
    f.rgba[0] = 11, f.rgba[1] = 22, f.rgba[2] = 33;
    std::strcpy(f.layer, "Slab");
    return f;
}

FaceWorkPlane level() {
    FaceWorkPlane p;
    p.active = true;
    return p;
}

}  // namespace

TEST(FaceSurfaceSampling, SquareFaceOutlineOnceInteriorClearOfIt) {
    std::vector<FaceSample> samples;
    std::vector<Seg2d> outline;
    // Set to the opposite of what is expected, so the check below proves that the call writes it.
    bool tooMany = true;
    ASSERT_TRUE(faceSamplePoints({rectFace(0, 0, 10, 10, 2.0)}, level(), 1.0, kFaceSurfacePointLimit, samples,
                                 outline, tooMany));
    EXPECT_FALSE(tooMany);
    // 11 x 11 grid positions: 40 on the outline and 81 inside.
    EXPECT_EQ(samples.size(), 121u);
    size_t onOutline = 0;
    for (const FaceSample& s : samples) {
        EXPECT_NEAR(s.world.z, 2.0, 1e-9);
        double d = INFINITY;
        for (const Seg2d& g : outline) d = std::min(d, pointSegmentDistance2d({s.a, s.b}, g.a, g.b));
        if (s.boundary) {
            ++onOutline;
            EXPECT_LT(d, 1e-9);
        } else {
            // Interior samples keep at least 0.35 of the 1 m spacing away from the outline, which
            // avoids sliver triangles along it.
            EXPECT_GE(d, 0.35);
        }
    }
    // Four sides of ten steps each; a corner shared by two sides counts once.
    EXPECT_EQ(onOutline, 40u);

    // Too fine: the limit stops it, and Accept makes nothing.
    ASSERT_TRUE(faceSamplePoints({rectFace(0, 0, 10, 10, 2.0)}, level(), 0.1, kFaceSurfacePointLimit, samples,
                                 outline, tooMany));
    // The sampling call still returns true when it hits the limit, so callers must look at this
    // flag as well; faceToSurface turns the same input down.
    EXPECT_TRUE(tooMany);
    EXPECT_LE(samples.size(), kFaceSurfacePointLimit);
    Surface3D s;
    EXPECT_FALSE(faceToSurface({rectFace(0, 0, 10, 10, 2.0)}, level(), 0.1, s));
}

TEST(FaceSurfaceSampling, RefusalsAndHugeFaces) {
    std::vector<FaceSample> samples;
    std::vector<Seg2d> outline;
    bool tooMany = false;
    Face broken = rectFace(0, 0, 1, 1, 0);
    // The y of the second corner; one bad coordinate is enough to refuse the face.
    broken.v[4] = NAN;
    Face line;
    // Two vertices enclose no area.
    line.v = {0, 0, 0, 1, 0, 0};
    for (const Face& f : {broken, line})
        EXPECT_FALSE(faceSamplePoints({f}, level(), 1.0, kFaceSurfacePointLimit, samples, outline, tooMany));
    EXPECT_FALSE(faceSamplePoints({}, level(), 1.0, kFaceSurfacePointLimit, samples, outline, tooMany));
    // A grid of 2.5e9 candidates (beyond 32 bits): too many, not a wrapped count.
    ASSERT_TRUE(faceSamplePoints({rectFace(0, 0, 500, 500, 0)}, level(), 0.01, 1u << 20, samples, outline,
                                 tooMany));
    EXPECT_TRUE(tooMany);
    // The 2000 m outline at 0.01 m gives 200000 samples, which fit under the limit of 1048576; the
    // interior grid does not and adds none.
    EXPECT_NEAR(double(samples.size()), 200000.0, 4.0);
}

TEST(FaceSurface, TwoFacesOnASharedEdgeGiveOneSurfaceWithEachFacesHeight) {
    // Left face level at 1, right face rising 0.1 per metre from 1; they share x = 4.
    std::vector<Face> faces = {rectFace(0, 0, 4, 4, 1.0), rectFace(4, 0, 8, 4, 1.0, 0.1)};
    std::vector<FaceSample> samples;
    std::vector<Seg2d> outline;
    bool tooMany = false;
    ASSERT_TRUE(faceSamplePoints(faces, level(), 1.0, kFaceSurfacePointLimit, samples, outline, tooMany));
    for (const FaceSample& p : samples) {
        // At the shared edge both faces give 1.0, so it does not matter which of them a sample
        // there came from.
        double expect = p.world.x <= 4.0 ? 1.0 : 1.0 + 0.1 * (p.world.x - 4.0);
        EXPECT_NEAR(p.world.z, expect, 1e-9) << p.world.x << " " << p.world.y;
    }
    Surface3D s;
    ASSERT_TRUE(faceToSurface(faces, level(), 1.0, s));
    // 9 x 5 distinct grid positions: the shared edge's samples survive once.
    EXPECT_EQ(s.vertices.size() / 3, 45u);
    // 8 x 4 cells with two triangles each, 64 in all, so no gap or overlap is left along the
    // shared edge.
    EXPECT_EQ(s.triangles.size() / 3, 2u * 8 * 4);
    EXPECT_EQ(std::string(s.layer), "Slab");
    EXPECT_EQ(s.rgba[2], 33);
    EXPECT_EQ(s.rgba[3], 255);
    EXPECT_EQ(s.gridSpacing, 1.0);
}

TEST(FaceSurface, TiltedSingleFaceUsesItsOwnFrame) {
    // A wall: the plane x = 3, from y 0..4 and z 0..2.
    Face wall;
    wall.v = {3, 0, 0, 3, 4, 0, 3, 4, 2, 3, 0, 2};
    wall.n[0] = wall.n[1] = wall.n[2] = 0.0;
    Surface3D s;
    // Seen in the level plane passed here the wall would collapse to a line; meshing works only
    // because a single face is gridded in its own plane.
    ASSERT_TRUE(faceToSurface({wall}, level(), 0.5, s));
    for (size_t k = 0; k < s.vertices.size(); k += 3) EXPECT_NEAR(s.vertices[k], 3.0, 1e-9);
    // Either sign will do, since the normal's direction depends on the ring's winding.
    EXPECT_NEAR(std::fabs(s.planeNormal.x), 1.0, 1e-12);
}

TEST(FaceSurface, StartSpacingRule) {
    struct Case {
        double size;
        float spacing;
    };
    // The rule is the diagonal over 12, held between 0.02 and 5: a 1.2 m diagonal gives 0.1, 0.141
    // m would give 0.012 and is raised, 141 m would give 11.8 and is cut.
    for (Case c : {Case{1.2 / std::sqrt(2.0), 0.1f}, Case{0.1, 0.02f}, Case{100.0, 5.0f}})
        EXPECT_FLOAT_EQ(faceSurfaceSpacing({rectFace(0, 0, c.size, c.size, 0)}), c.spacing) << c.size;
}

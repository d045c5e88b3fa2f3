// Face heights, sample vertices and extrusion inserts of Face -> surface, on small known faces.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "drawing/face_height.h"

using namespace tolm;

namespace {

std::vector<glm::dvec2> fhSquare(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

}  // namespace

TEST(FaceHeight, InsideAndEdgeDistance) {
    const auto sq = fhSquare(0, 0, 2);
    struct Case {
        glm::dvec2 p;
        bool inside;
        double d2;
    } cases[] = {{{1, 1}, true, 1.0}, {{3, 1}, false, 1.0}, {{-1, -1}, false, 2.0}, {{1, 2.5}, false, 0.25}};
    for (const auto& c : cases) {
        EXPECT_EQ(uvInsidePolygon(c.p, sq), c.inside) << c.p.x << "," << c.p.y;
        EXPECT_NEAR(uvPolygonDistance2(c.p, sq), c.d2, 1e-12);
    }
    EXPECT_FALSE(uvInsidePolygon({0, 0}, {}));
    EXPECT_EQ(uvPolygonDistance2({0, 0}, {}), 1e300);
    // A degenerate edge measures to its start.
    EXPECT_NEAR(uvPolygonDistance2({3, 4}, {{0, 0}, {0, 0}}), 25.0, 1e-12);
}

TEST(FaceHeight, HeightComesFromTheFaceUnderTheSampleElseTheNearest) {
    FaceFrame f;  // level frame at the origin, heights along +Z
    const std::vector<std::vector<glm::dvec2>> outlines = {fhSquare(0, 0, 1), fhSquare(5, 0, 1)};
    const std::vector<FacePlaneOf> planes = {{{0, 0, 2}, {0, 0, 1}}, {{5, 0, 3}, {0, 0, 1}}};
    struct Case {
        glm::dvec2 uv;
        double h;
    } cases[] = {{{0.5, 0.5}, 2.0}, {{5.5, 0.5}, 3.0}, {{1.4, 0.5}, 2.0}, {{4.2, 0.5}, 3.0}};
    for (const auto& c : cases) EXPECT_NEAR(faceHeightAt(f, outlines, planes, c.uv), c.h, 1e-12) << c.uv.x;
    // A face plane containing D gives 0, as do no faces and lists that disagree.
    EXPECT_EQ(faceHeightAt(f, {fhSquare(0, 0, 1)}, {{{0, 0, 2}, {1, 0, 0}}}, {0.5, 0.5}), 0.0);
    EXPECT_EQ(faceHeightAt(f, {}, {}, {0.5, 0.5}), 0.0);
    EXPECT_EQ(faceHeightAt(f, outlines, {planes[0]}, {0.5, 0.5}), 0.0);
    // A tilted face: z = x through the origin, sampled from a frame raised by 1.
    f.O = {0, 0, 1};
    const glm::dvec3 n = glm::normalize(glm::dvec3(-1, 0, 1));
    EXPECT_NEAR(faceHeightAt(f, {fhSquare(0, 0, 4)}, {{{0, 0, 0}, n}}, {3, 1}), 2.0, 1e-12);
}

TEST(FaceHeight, ExtrudeInsertPointsChecksItsCounts) {
    const std::vector<double> base = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    struct Case {
        size_t n, k, m;
        std::vector<uint8_t> flags;
        bool ok;
        std::vector<double> expect;
    } cases[] = {
        {4, 2, 2, {0, 1, 0, 1}, true, {0, 0, 0, 1, 1, 1, 1, 1, 1, 3, 3, 3, 2, 2, 2, 3, 3, 3}},
        {4, 1, 4, {1, 0, 0, 0}, true, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}},  // m = n appends
        {4, 0, 1, {0, 0, 0, 0}, true, base},                                           // nothing flagged
        {4, 1, 2, {0, 1, 0, 1}, false, base},                                          // k miscounts
        {4, 1, 2, {0, 1, 0}, false, base},                                             // flags too short
        {4, 1, 5, {0, 1, 0, 0}, false, base},                                          // m past n
        {5, 1, 2, {0, 1, 0, 0, 0}, false, base},                                       // array too short
    };
    for (const auto& c : cases) {
        std::vector<double> coords = base;
        EXPECT_EQ(extrudeInsertPoints(c.n, c.k, c.m, c.flags, coords), c.ok)
            << c.n << " " << c.k << " " << c.m;
        EXPECT_EQ(coords, c.expect);
    }
    // An empty second array stays empty.
    std::vector<double> none;
    EXPECT_FALSE(extrudeInsertPoints(4, 1, 0, {1, 0, 0, 0}, none));
    EXPECT_TRUE(none.empty());
}

TEST(FaceHeight, PushFaceSurfaceVertexPlacesTheSampleWithinTheLimit) {
    // A frame raised to z = 1 and turned a quarter about Z: u runs along +Y, v along -X.
    FaceHeightSource one;
    one.frame = {{10, 20, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    one.constantHeight = 0.5;
    FaceHeightSource two = one;
    two.several = true;
    two.outlines = {fhSquare(0, 0, 1), fhSquare(5, 0, 1)};
    two.planes = {{{0, 0, 3}, {0, 0, 1}}, {{0, 0, 4}, {0, 0, 1}}};
    FaceHeightSource noOutlines = two;  // several faces but nothing to sample: the constant
    noOutlines.outlines.clear();
    noOutlines.planes.clear();
    struct Case {
        const FaceHeightSource* src;
        glm::dvec2 uv;
        glm::dvec3 world;
    } cases[] = {
        {&one, {2, 3}, {7, 22, 1.5}},
        {&two, {0.5, 0.5}, {9.5, 20.5, 3}},
        {&two, {5.5, 0.5}, {9.5, 25.5, 4}},
        {&noOutlines, {5.5, 0.5}, {9.5, 25.5, 1.5}},
    };
    for (const Case& c : cases) {
        std::vector<FaceSample> out;
        bool hit = false;
        ASSERT_TRUE(pushFaceSurfaceVertex(out, 8001, hit, *c.src, c.uv, 1));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FALSE(hit);
        EXPECT_NEAR(glm::length(out[0].world - c.world), 0.0, 1e-12) << c.uv.x;
        EXPECT_EQ(out[0].a, c.uv.x);
        EXPECT_EQ(out[0].b, c.uv.y);
        EXPECT_EQ(out[0].boundary, 1);
    }
    // The 8002nd vertex is refused and flagged; the list keeps 8001.
    std::vector<FaceSample> out;
    bool hit = false;
    for (int i = 0; i < 8001; ++i) ASSERT_TRUE(pushFaceSurfaceVertex(out, 8001, hit, one, {double(i), 0}, 0));
    EXPECT_FALSE(hit);
    EXPECT_FALSE(pushFaceSurfaceVertex(out, 8001, hit, one, {0, 0}, 0));
    EXPECT_TRUE(hit);
    EXPECT_EQ(out.size(), 8001u);
}

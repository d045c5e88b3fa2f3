/*
 * Feeds small hand-made lines, guides, boxes, faces and surfaces to the overlay builders and
 * checks the vertices that come out. Lines, guides, boxes and faces go through a VertexSink into a
 * buffer of fixed size, so the tests read both its count and the stored vertices. Surfaces and
 * contours fill build structs that hold vectors and are passed in again for the next build.
 * Expected counts follow from two vertices for a segment and three for a triangle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/overlay_geometry.h"
#include "render/polygon_tools.h"
#include "shell/vr_shared.h"

namespace {

tolm::LineSeg line(glm::dvec3 a, glm::dvec3 b, const char* layer = "0") {
    tolm::LineSeg l;
    for (int i = 0; i < 3; ++i) {
        l.a[i] = a[i];
        l.b[i] = b[i];
    }
    l.rgba[0] = 10;
    l.rgba[1] = 20;
    l.rgba[2] = 30;
    tolm::setFixedText(l.layer, layer);
    return l;
}

tolm::LayerLookup layersWith(bool hiddenVisible) {
    tolm::LayerView a{"0", 200, 100, 50, true}, b{"hidden", 1, 2, 3, hiddenVisible};
    return tolm::LayerLookup({a, b});
}

// The sink points into store, so the two belong together: a copy of this struct would still write
// into the original's vector.
struct Sink {
    std::vector<tolm::PointVertex> store;
    tolm::VertexSink sink;
    explicit Sink(uint32_t cap) : store(cap) { sink = {store.data(), cap, 0}; }
    const tolm::PointVertex& operator[](size_t i) const { return store[i]; }
};

// The camera looks down -z from z = 0: depth = -z.
const glm::mat4 kView(1.0f);

}  // namespace

TEST(OverlayLines, HiddenLayersAndOrderFarthestFirst) {
    // Depths 1, 5, 50 and 3 in list order. With the line at 50 hidden, the draw order is 5, 3, 1,
    // starting at vertices 0, 2 and 4.
    std::vector<tolm::LineSeg> lines = {line({0, 0, -1}, {1, 0, -1}), line({0, 0, -5}, {1, 0, -5}),
                                        line({0, 0, -50}, {1, 0, -50}, "hidden"),
                                        line({0, 0, -3}, {1, 0, -3}, "no such layer")};
    Sink s(100);
    tolm::LineStyle style;
    tolm::addLineVertices(s.sink, lines, {}, layersWith(false), style, kView, {}, {});
    ASSERT_EQ(s.sink.count, 6u);
    EXPECT_EQ(s[0].z, -5.0f);  // farthest first
    EXPECT_EQ(s[2].z, -3.0f);
    EXPECT_EQ(s[4].z, -1.0f);
    EXPECT_EQ(s[0].r, 200);  // the layer's colour
    EXPECT_EQ(s[2].r, 10);   // no layer: the line's own
    EXPECT_EQ(s[0].intensity, 255);

    // Depth colours: the hidden line does not stretch the range; nearest gets the top of the scale.
    style.depthColours = true;
    style.depthScale = 4;  // "Hot": nearest white, farthest black
    Sink d(100);
    tolm::addLineVertices(d.sink, lines, {0}, layersWith(false), style, kView, {}, {});
    EXPECT_EQ(d[0].r, 0);
    EXPECT_EQ(d[0].g, 0);
    EXPECT_EQ(d[4].r, 0);  // the selected line keeps its colour
    EXPECT_EQ(d[4].g, 230);
    EXPECT_EQ(d[4].b, 255);

    style.showLines = false;
    Sink none(100);
    tolm::addLineVertices(none.sink, lines, {}, layersWith(true), style, kView, {}, {});
    EXPECT_EQ(none.sink.count, 0u);
}

TEST(OverlayLines, OneDepthTakesTheTopColourAndFullBuffersStop) {
    // Both lines lie at depth 2, so the range has zero length and gives nothing to divide by, yet
    // both need a defined colour.
    std::vector<tolm::LineSeg> lines = {line({0, 0, -2}, {1, 0, -2}), line({0, 1, -2}, {1, 1, -2})};
    tolm::LineStyle style;
    style.depthColours = true;
    style.depthScale = 3;  // grey
    Sink s(100);
    tolm::addLineVertices(s.sink, lines, {}, layersWith(true), style, kView, {}, {});
    for (uint32_t i = 0; i < s.sink.count; ++i) EXPECT_EQ(s[i].r, 255);

    // The first line takes two of the three places; the second is left out whole, since one vertex
    // makes no segment.
    Sink small(3);
    tolm::addLineVertices(small.sink, lines, {}, layersWith(true), tolm::LineStyle{}, kView, {}, {});
    EXPECT_EQ(small.sink.count, 2u);
}

TEST(OverlayLines, TwoSlabsDrawALineTwice) {
    std::vector<tolm::LineSeg> lines = {line({0, 0, -2}, {0, 0, 2})};
    std::vector<tolm::SectionSlab> slabs = {{0, 0, 1, 0, 0.5f}, {0, 0, 1, 0.5f, 0.5f}};
    Sink s(100);
    // The cloud origin moves the world line into the cloud's frame.
    tolm::addLineVertices(s.sink, {line({5, 5, 8}, {5, 5, 12})}, {}, layersWith(true), {}, kView, {5, 5, 10},
                          slabs);
    // World z 8 to 12 less the origin's 10 gives -2 to 2. Each slab adds its own piece in slab
    // order, so the shared part from 0 to 0.5 is drawn twice, not merged.
    ASSERT_EQ(s.sink.count, 4u);
    EXPECT_FLOAT_EQ(s[0].z, -0.5f);
    EXPECT_FLOAT_EQ(s[1].z, 0.5f);
    EXPECT_FLOAT_EQ(s[2].z, 0.0f);
    EXPECT_FLOAT_EQ(s[3].z, 1.0f);
}

TEST(OverlayGuidesAndBoxes, DashesKeepTheirScreenSize) {
    tolm::Seg3d g10{{0, 0, 0}, {10, 0, 0}}, g1000{{0, 0, 0}, {1000, 0, 0}}, tiny{{0, 0, 0}, {0, 0, 0}};
    const uint8_t white[3] = {255, 255, 255};
    Sink s(10000);
    tolm::addGuideVertices(s.sink, {g10}, white, 50.0f, {});
    EXPECT_EQ(s.sink.count, 10u);  // five dashes of 1 m every 2 m
    EXPECT_EQ(s[1].x, 1.0f);
    EXPECT_EQ(s[2].x, 2.0f);
    // At the short guide's 2 m period, 1000 m would need 500 dashes; the result is 400, one every
    // 1000 / 400 = 2.5 m. The zero-length guide adds none.
    Sink l(10000);
    tolm::addGuideVertices(l.sink, {g1000, tiny}, white, 50.0f, {});
    EXPECT_EQ(l.sink.count, 800u);
    EXPECT_FLOAT_EQ(l[2].x, 2.5f);

    tolm::CloudBox box;
    Sink b(100);
    tolm::addBoxVertices(b.sink, {box, box});
    EXPECT_EQ(b.sink.count, 48u);
}

TEST(OverlayFaces, TriangulatedShadedAndCut) {
    tolm::Face square;
    square.v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    tolm::Face two;
    two.v = {0, 0, 0, 1, 0, 0};
    Sink s(100);
    // The square gives two triangles and the two-cornered face none. The factor 0.5 is stored as
    // 0.5 * 255 = 127.5, cut down to 127.
    tolm::addFaceVertices(s.sink, {square, two}, layersWith(true), 0.5f, {}, {});
    ASSERT_EQ(s.sink.count, 6u);
    EXPECT_EQ(s[0].intensity, 127);
    const float shade = tolm::overlayShade({0, 0, 1});
    EXPECT_EQ(s[0].r, uint8_t(200 * shade));  // the face's layer "0"

    // A tilted face cut by a slab, and a buffer too small for the whole polygon.
    tolm::Face tilted;
    tilted.v = {0, 0, -1, 1, 0, -1, 1, 0, 1, 0, 0, 1};
    Sink cut(100);
    tolm::addFaceVertices(cut.sink, {tilted}, layersWith(true), 1.0f, {{0, 0, 1, 0, 0.25f}}, {});
    ASSERT_EQ(cut.sink.count, 6u);
    for (uint32_t i = 0; i < cut.sink.count; ++i) EXPECT_LE(std::fabs(cut[i].z), 0.25f + 1e-6f);
    // The square needs six vertices. With room for five not even its first triangle is written.
    Sink small(5);
    tolm::addFaceVertices(small.sink, {square}, layersWith(true), 1.0f, {}, {});
    EXPECT_EQ(small.sink.count, 0u);
}

TEST(OverlayPolygons, NormalAndConcaveTriangulation) {
    std::vector<glm::dvec3> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    glm::dvec3 n = tolm::polygonNormal(l);
    EXPECT_NEAR(n.z, 1.0, 1e-12);
    // Six corners give 6 - 2 = 4 triangles, 12 indices. The L is a 2 x 1 bar plus a 1 x 1 square,
    // hence area 3.
    std::vector<int> tris = tolm::triangulatePolygon3d(l, n);
    ASSERT_EQ(tris.size(), 12u);
    double area = 0;
    for (size_t t = 0; t < tris.size(); t += 3) {
        glm::dvec3 a = l[size_t(tris[t])], b = l[size_t(tris[t + 1])], c = l[size_t(tris[t + 2])];
        area += 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    }
    EXPECT_NEAR(area, 3.0, 1e-12);  // the L shape, no triangle across its notch
    EXPECT_EQ(tolm::polygonNormal({{0, 0, 0}, {1, 0, 0}}), glm::dvec3(0, 0, 1));
    // Clockwise seen along the normal works as well.
    std::reverse(l.begin(), l.end());
    EXPECT_EQ(tolm::triangulatePolygon3d(l, n).size(), 12u);
}

TEST(OverlaySurfaces, MeshCullsLargeMeshesAndStopsAtItsLimit) {
    tolm::Surface3D s;
    s.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 100, 100, 0, 101, 100, 0, 100, 101, 0};
    // Vertices 0 to 5 exist, so index 9 keeps the third triangle out of the result, but its
    // indices still count towards the limit below, 9 in all.
    s.triangles = {0, 1, 2, 3, 4, 5, 0, 1, 9};  // the last triangle names a missing vertex
    tolm::MeshBuild m;
    glm::mat4 mvp(0.1f);  // sees [-10, 10]
    // With w kept at 1, x = 100 lands at 10 in clip space, far outside -1 to 1.
    mvp[3][3] = 1.0f;
    tolm::buildSurfaceMesh(m, {s}, layersWith(true), 1.0f, {}, {}, mvp);
    EXPECT_EQ(m.vertices.size(), 6u);
    EXPECT_FALSE(m.culledToView);
    tolm::buildSurfaceMesh(m, {s}, layersWith(true), 1.0f, {}, {}, mvp, 8);  // 9 > 8: culled
    EXPECT_TRUE(m.culledToView);
    EXPECT_EQ(m.vertices.size(), 3u);  // the far triangle is out of view
    // The first triangle uses 3 of the 4 allowed and a second would make 6, so the build ends
    // there. Each build replaces what m held before.
    tolm::buildSurfaceMesh(m, {s, s, s}, layersWith(true), 1.0f, {}, {}, glm::mat4(1.0f), 4);
    EXPECT_TRUE(m.overBudget);
    EXPECT_EQ(m.vertices.size(), 3u);
}

TEST(OverlaySurfaces, ContourBatchesByWidthAndMarkers) {
    tolm::Surface3D s;
    s.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    s.triangles = {0, 1, 2};
    s.majorThickness = 20.0f;
    s.minorThickness = 0.2f;
    s.rgba[0] = s.rgba[1] = s.rgba[2] = 0;
    tolm::setFixedText(s.layer, "nowhere");
    s.edgePoints = {1.0004, 0, 0};
    tolm::ContourLine major{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.0, true};
    tolm::ContourLine minor{{{0, 0, 1}, {1, 0, 1}}, 1.0, false};
    tolm::ContourBuild b;
    std::vector<std::vector<uint8_t>> flags = {tolm::flagSurfaceEdgePoints(s)};
    // Of the indices 0, 5 and -1 only 0 names a surface in the list; the others are ignored, and
    // surface 0 gets one marker for each of its three vertices.
    tolm::buildContoursAndMarkers(b, {s}, {{major, minor}}, {0, 5, -1}, layersWith(true), true, {}, {},
                                  flags);
    ASSERT_EQ(b.batches.size(), 2u);
    // Batches run from thin to thick, so the minor contour comes first although it is second in
    // the list. Its one segment takes vertices 0 and 1, the two major segments take 2 to 5, and
    // the markers follow from 6.
    EXPECT_EQ(b.batches[0].width, 0.5f);  // 0.2 is drawn in the 0.5 batch
    EXPECT_EQ(b.batches[0].count, 2u);
    EXPECT_EQ(b.batches[1].width, 12.0f);  // 20 in the 12 batch
    EXPECT_EQ(b.batches[1].first, 2u);
    EXPECT_EQ(b.contourCount, 6u);
    EXPECT_EQ(b.vertices[0].intensity, 165);  // minor contour without own colours
    ASSERT_EQ(b.markerCount, 3u);
    const tolm::PointVertex& m0 = b.vertices[6];
    EXPECT_EQ(m0.r, 90);  // a black surface gets grey markers
    // Vertex 1 lies at x = 1 and the edge point at 1.0004, so the match allows a small distance.
    const tolm::PointVertex& m1 = b.vertices[7];
    EXPECT_EQ(m1.r, 255);  // an edge point is magenta
    EXPECT_EQ(m1.g, 0);

    // Whole batches are kept while they fit: the minor one ends at vertex 2, the major one would
    // end at 6, past the limit of 4.
    tolm::trimContourBuild(b, 4);
    EXPECT_EQ(b.markerCount, 0u);
    ASSERT_EQ(b.batches.size(), 1u);
    tolm::buildContoursAndMarkers(b, {s}, {{major}}, {}, layersWith(true), false, {}, {}, {});
    EXPECT_TRUE(b.vertices.empty());
}

TEST(OverlaySurfaces, FixedEdgeVerticesEndOutlineEdges) {
    tolm::Surface3D s;
    s.vertices = {0, 0, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0.2, 0.1, 0};
    s.breakLines = {0, 0, 0, 1, 0, 0};  // break lines pin nothing
    // Pairs of vertex indices. Vertex 3 is in no pair and stays 0; index 99 is past the end and is
    // ignored, while its partner 2 is marked.
    s.boundaryEdges = {0, 1, 1, 2, 0, 2, 2, 99};
    EXPECT_EQ(tolm::fixedEdgeVertexMask(s), (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(tolm::selectedSurfacesHash({}), 0x14650fb0739d0383ull);
    EXPECT_NE(tolm::selectedSurfacesHash({1}), tolm::selectedSurfacesHash({2}));
}

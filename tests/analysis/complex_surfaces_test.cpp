// Complex surfaces of a column, an edge and a corner, near and far from the origin.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/geometry/complex_surfaces.h"
#include "geometry_test_clouds.h"

namespace {

enum Shape { kColumn, kEdge, kCorner };

// Points of one shape with unit normals, shifted by (ox, oy, oz).
void shape(Shape s, double ox, double oy, double oz, std::vector<float>& pts, std::vector<float>& nrm) {
    const double st = 0.02;
    if (s == kColumn) {
        for (double z = 0; z < 1.0; z += st)
            for (int a = 0; a < 60; ++a) {
                const double t = a * 2 * M_PI / 60;
                geo_test::addPoint(pts, ox + 0.2 * std::cos(t), oy + 0.2 * std::sin(t), oz + z);
                geo_test::addPoint(nrm, std::cos(t), std::sin(t), 0);
            }
    } else {
        // Floor z = 0 and wall x = 0 meeting along y (edge); with a wall y = 0 too (corner).
        for (double a = st / 2; a < 0.5; a += st)
            for (double b = st / 2; b < 0.5; b += st) {
                geo_test::addPoint(pts, ox + a, oy + b, oz);
                geo_test::addPoint(nrm, 0, 0, 1);
                geo_test::addPoint(pts, ox, oy + b, oz + a);
                geo_test::addPoint(nrm, 1, 0, 0);
                if (s == kCorner) {
                    geo_test::addPoint(pts, ox + a, oy, oz + b);
                    geo_test::addPoint(nrm, 0, 1, 0);
                }
            }
    }
}

TEST(FindComplexSurfaces, KindsOfColumnEdgeAndCorner) {
    struct Case {
        Shape s;
        int kind;
        double ox;
    };
    // Far from the origin too: indices counted from the lowest corner never alias.
    const Case cases[] = {{kColumn, 1, 0}, {kEdge, 2, 0}, {kCorner, 0, 0}, {kCorner, 0, 2.0e5}, {kColumn, 1, -1.5e5}};
    for (const Case& c : cases) {
        std::vector<float> pts, nrm;
        shape(c.s, c.ox, 0, 0, pts, nrm);
        std::vector<uint8_t> labels;
        std::vector<tolm::ComplexSurface> surf;
        std::string error;
        ASSERT_TRUE(tolm::findComplexSurfaces(pts, nrm, 0.1f, 50, 0.1f, 250, &labels, &surf, nullptr, &error)) << error;
        ASSERT_EQ(surf.size(), 1u) << c.s << " at " << c.ox;
        EXPECT_EQ(surf[0].kind, c.kind) << c.s;
        EXPECT_NEAR(surf[0].e1 + surf[0].e2 + surf[0].e3, 1.0f, 1e-4f);
        EXPECT_EQ(labels[0], 0);
    }
}

TEST(FindComplexSurfaces, FlatScrapLoneVoxelsClampsAndRefusals) {
    std::vector<float> pts, nrm;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            geo_test::addPoint(pts, i * 0.02, j * 0.02, 0);
            geo_test::addPoint(nrm, 0, 0, 1);
        }
    geo_test::addPoint(pts, 5, 5, 5);  // alone in its voxel
    geo_test::addPoint(nrm, 1, 0, 0);
    std::vector<uint8_t> labels;
    std::vector<tolm::ComplexSurface> surf;
    std::string error;
    ASSERT_TRUE(tolm::findComplexSurfaces(pts, nrm, 0.1f, 5, 0.1f, 0, &labels, &surf, nullptr, &error));
    EXPECT_TRUE(surf.empty());  // flat: e2 near 0
    EXPECT_EQ(labels.back(), 254);

    EXPECT_FALSE(tolm::findComplexSurfaces({}, {}, 0.1f, 50, 0.1f, 250, &labels, &surf, nullptr, &error));
    EXPECT_EQ(error, "no candidate points");
    nrm.pop_back();
    EXPECT_FALSE(tolm::findComplexSurfaces(pts, nrm, 0.1f, 50, 0.1f, 250, &labels, &surf, nullptr, &error));
    EXPECT_EQ(error, "no candidate points");
    EXPECT_EQ(labels.size(), pts.size() / 3);

    // Points 20 km apart at the smallest voxel: more than a key can hold, refused.
    std::vector<float> far{0, 0, 0, 0, 0, 0, 20000, 0, 0, 20000, 0, 0}, fn(12, 0.0f);
    EXPECT_FALSE(tolm::findComplexSurfaces(far, fn, 0.001f, 10, 0.1f, 250, &labels, &surf, nullptr, &error));
    EXPECT_NE(error.find("larger voxel"), std::string::npos);

    tolm::GeoCtl ctl;
    ctl.cancel = true;
    std::vector<float> cp, cn;
    shape(kCorner, 0, 0, 0, cp, cn);
    EXPECT_FALSE(tolm::findComplexSurfaces(cp, cn, 0.1f, 50, 0.1f, 250, &labels, &surf, &ctl, &error));
    EXPECT_EQ(error, "cancelled");
}

}  // namespace

// Known answers on the synthetic dam: its truth file gives the crest and the faces; the TIN
// resampled from its cloud must reproduce them in a section profile, in area and in volume.
#include <gtest/gtest.h>

#include <cstring>

#include "surfaces/delaunay.h"
#include "surfaces/quantities.h"
#include "surfaces/resample_job.h"
#include "surfaces/section_profiles.h"
#include "surfaces/surface_build.h"
#include "synth/dam.h"

using namespace tolm;

namespace {

// The dam's cross-section in y (metres downstream of the upstream face) as its truth file
// describes it: crest at 24 m to y = 6, the face down at 0.8 m per metre of slope to y = 24,
// then the apron at 0.
double damHeight(double y) {
    if (y <= 6) return 24.0;
    if (y <= 24) return 24.0 - (y - 6) / 0.75;
    return 0.0;
}

struct DamSurface {
    Surface3D surface;
    std::vector<DamTruth> truth;
};

// The clean dam (no defects) between x = 5 and 55, downstream of y = 1, resampled at 0.5 m
// (robust rejection, adaptive planes) and meshed.
const DamSurface& damSurface() {
    static DamSurface d = [] {
        DamSurface out;
        DamParams p;
        p.spacing = 0.15;
        p.defects = false;
        std::vector<Pt> pts;
        std::string err;
        EXPECT_TRUE(sampleDam(p, pts, out.truth, &err)) << err;
        std::vector<OctreePoint> cloud;
        for (const Pt& q : pts) {
            if (q.x < 5 || q.x > 55 || q.y < 1) continue;
            OctreePoint o;
            o.x = float(q.x), o.y = float(q.y), o.z = float(q.z);
            cloud.push_back(o);
        }
        std::vector<uint8_t> sel(cloud.size(), 1);
        ResampleInput in;
        in.points = cloud.data();
        in.pointCount = cloud.size();
        in.selection = sel.data();
        in.selectionCount = sel.size();
        ResampleSettings st;
        st.resSpacing = 0.5f;
        st.resPlace = kPlaceAdaptive;
        std::vector<ResPoint> samples;
        EXPECT_TRUE(resampleJob(in, st, samples, nullptr, &err)) << err;
        Surface3D& s = out.surface;
        std::vector<glm::dvec2> p2;
        for (const ResPoint& r : samples) {
            s.vertices.insert(s.vertices.end(), {double(r.x), double(r.y), double(r.z)});
            p2.push_back({-double(r.y), double(r.x)});  // the horizontal surface frame
        }
        s.triangles = delaunay2d(p2);
        s.gridSpacing = 0.5;
        surfaceBoundaryEdges(s);
        EXPECT_TRUE(buildSurface(s, 0.5));
        return out;
    }();
    return d;
}

}  // namespace

TEST(DamKnownAnswer, TruthFileDescribesTheSection) {
    const auto& truth = damSurface().truth;
    size_t crest = 0, downstream = 0;
    for (const DamTruth& t : truth) {
        if (std::strcmp(t.kind, "crest") == 0) {
            ++crest;
            EXPECT_EQ(t.z, 24.0);
            EXPECT_LE(t.y, 6.0 + 1e-9);
        } else if (std::strcmp(t.kind, "face") == 0 && t.y > 1) {
            ++downstream;
            EXPECT_NEAR(t.z, damHeight(t.y), 1e-9);
        }
    }
    EXPECT_GT(crest, 1000u);
    EXPECT_GT(downstream, 10000u);
}

TEST(DamKnownAnswer, ProfileFollowsTheCrestAndTheFace) {
    const Surface3D& s = damSurface().surface;
    ProfileSurface ps;
    ps.vertices = s.vertices;
    ps.triangles = s.triangles;
    std::vector<SurfaceProfile> prof;
    ASSERT_TRUE(sectionProfiles({ps}, {{30.2, 1.1, 0}, {30.2, 39.6, 0}}, prof));
    ASSERT_EQ(prof[0].runs.size(), 1u);
    size_t checked = 0;
    for (const glm::dvec2& q : prof[0].runs[0]) {
        double y = 1.1 + q.x;
        if (std::abs(y - 6) < 1.0 || std::abs(y - 24) < 1.0 || y > 39.0) continue;  // the folds round off
        EXPECT_NEAR(q.y, damHeight(y), 0.05) << "y " << y;
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

TEST(DamKnownAnswer, AreasAndVolumeOfTheDam) {
    const Surface3D& s = damSurface().surface;
    SurfaceIndex idx;
    ASSERT_TRUE(buildSurfaceIndex(idx, s.vertices, s.triangles));
    double width = idx.maxX - idx.minX, depth = idx.maxY - idx.minY;
    // Plan area: the whole rectangle; true area: crest 5 m, face 30 m, apron from y = 24 on.
    EXPECT_NEAR(idx.planArea, width * depth, 0.01 * width * depth);
    double profileLength = (6 - idx.minY) + 30.0 + (idx.maxY - 24);
    EXPECT_NEAR(idx.trueArea, width * profileLength, 0.01 * width * profileLength);
    VolumeResult r;
    ASSERT_TRUE(volumeToDatum(idx, 0.0, 0.0, &r));
    double section = (6 - idx.minY) * 24 + 18 * 24 / 2.0;  // m2 above the datum
    EXPECT_NEAR(r.cut, width * section, 0.01 * width * section);
    EXPECT_NEAR(r.fill, 0.0, 1.0);
    EXPECT_NEAR(r.cut2x, r.cut, 0.005 * r.cut);
}

// A surface made on a grid finer than its points covers a scatter of patches: it says so when it
// is made, with the grid that covers the selection, and its volume's check at twice the spacing
// calls the figures untrustworthy. Judged over point spacings, grids and seeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_undo.h"
#include "shell/vr_shared.h"
#include "surfaces/quantities.h"
#include "surfaces/resample_job.h"
#include "surfaces/surface_coverage.h"
#include "surfaces/surface_jobs.h"
#include "surfaces/surface_mesh_body.h"

using namespace tolm;

namespace {

// Rolling ground about Z = 0, a few metres up and down.
double groundHeight(double x, double y) {
    return 4.0 * std::sin(x / 13.0) * std::cos(y / 17.0) + 0.6 * std::sin((x + 2.0 * y) / 5.0);
}

// A side x side m height field of points about `spacing` apart: a grid whose points wander by a
// quarter of the spacing, as a thinned scan's do, or as many points strewn at random.
std::shared_ptr<LoadedOctree> heightField(double side, double spacing, unsigned seed, bool strewn = false) {
    auto c = std::make_shared<LoadedOctree>();
    c->origin = {350000.0, 5800000.0, 0.0};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> wander(-0.25 * spacing, 0.25 * spacing), anywhere(0.0, side);
    const int n = int(side / spacing);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double x = (i + 0.5) * spacing + wander(rng), y = (j + 0.5) * spacing + wander(rng);
            if (strewn) x = anywhere(rng), y = anywhere(rng);
            OctreePoint p;
            p.x = float(x), p.y = float(y), p.z = float(groundHeight(x, y));
            c->points.push_back(p);
        }
    return c;
}

// Volume of the ground against Z = 0 over the field by a fine midpoint sum: cut, fill.
std::pair<double, double> trueVolume(double side) {
    const double g = 0.05;
    double cut = 0, fill = 0;
    for (double y = g / 2; y < side; y += g)
        for (double x = g / 2; x < side; x += g) {
            const double z = groundHeight(x, y);
            (z > 0 ? cut : fill) += std::abs(z) * g * g;
        }
    return {cut, fill};
}

// The surface the Transform job makes of every point, as its thread makes it.
struct Made {
    bool ok = false;
    Surface3D surface;
    SurfaceCoverage coverage;
};
Made makeSurface(const LoadedOctree& c, float grid) {
    std::vector<uint8_t> all(c.points.size(), 1);
    ResampleInput in;
    in.points = c.points.data();
    in.pointCount = c.points.size();
    in.selection = all.data();
    in.selectionCount = all.size();
    in.freeBytes = int64_t(8e9);
    ResampleSettings st;
    st.resSpacing = grid;
    std::vector<ResPoint> pts;
    Made m;
    if (!resampleJob(in, st, pts, nullptr)) return m;
    MeshBodyInput mb;
    mb.cloudOrigin = c.origin;
    mb.spacing = grid;
    m.ok = meshResampledPoints(mb, pts, nullptr, m.surface);
    const GridFrame f = horizontalGridFrame(grid);
    if (!m.ok) return m;
    m.coverage = surfaceCoverage(pts, f, surfacePlanArea(m.surface, {0, 0, 1}));
    if (m.coverage.partial())
        m.coverage.advice = coverageAdvice(c.points.data(), c.points.size(), all.data(), all.size(), f,
                                           m.coverage.footprint);
    return m;
}

// Its volume against Z = 0 at a spacing (0: the automatic one).
VolumeResult volumeToZero(const Surface3D& s, double spacing = 0.0) {
    SurfaceIndex index;
    VolumeResult r;
    EXPECT_TRUE(buildSurfaceIndex(index, s.vertices, s.triangles));
    EXPECT_TRUE(volumeToDatum(index, 0.0, spacing, &r));
    return r;
}

}  // namespace

// The fault as met: points 0.45 m apart, the default 0.25 m grid. The job's message says how
// little the surface covers and which grid to set; the volume says its figures are not to be
// trusted; the advised grid gives a surface over the whole field and a volume that is.
TEST(SurfaceCoverage, ASurfaceOfPatchesSaysSoAndItsVolumeIsNotTrusted) {
    const double side = 200.0;
    VrShared shared;
    DrawingUndo undo;
    SurfaceJobs jobs;
    auto cloud = heightField(side, 0.45, 84);
    shared.pointFlags.replace(std::vector<uint8_t>(cloud->points.size(), 1));
    auto transform = [&](float grid) {
        ResampleSettings st;
        st.resSpacing = grid;
        EXPECT_TRUE(startSurfaceJob(jobs, shared, cloud, st, false));
        for (int k = 0; k < 120000 && !finishSurfaceJob(jobs, shared, undo) && jobs.main.running; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<Surface3D> list = shared.surfaces.copy();
        return list.empty() ? Surface3D{} : list.back();
    };
    const Surface3D patches = transform(0.25f);
    const std::string& made = jobs.main.message;
    EXPECT_EQ(made.rfind("3D surface created: ", 0), 0u) << made;
    EXPECT_NE(made.find("It covers only "), std::string::npos) << made;
    const size_t at = made.find("-- set Grid spacing to ");
    ASSERT_NE(at, std::string::npos) << made;
    const float advice = std::stof(made.substr(at + 23));
    EXPECT_EQ(shared.statusText(), made);
    const VolumeResult bad = volumeToZero(patches);
    EXPECT_TRUE(bad.untrusted) << bad.checkChange;
    EXPECT_EQ(volumeStatus(bad).rfind("Volume computed but NOT to be trusted", 0), 0u) << volumeStatus(bad);
    EXPECT_NE(bad.note.find("NOT TO BE TRUSTED"), std::string::npos) << bad.note;

    const Surface3D whole = transform(advice);
    EXPECT_EQ(jobs.main.message.find("covers only"), std::string::npos) << jobs.main.message;
    const VolumeResult good = volumeToZero(whole);
    EXPECT_FALSE(good.untrusted) << good.checkChange;
    EXPECT_EQ(volumeStatus(good), "Volume computed");
    const auto [cut, fill] = trueVolume(side);
    EXPECT_NEAR(good.cut, cut, 0.02 * cut);
    EXPECT_NEAR(good.fill, fill, 0.02 * fill);
    EXPECT_NE(volumePlanLine(good).find(" heights sampled over 19"), std::string::npos) << volumePlanLine(good);
    shutdownSurfaceJobs(jobs);
}

// The rules on data no test picked: point spacings from 0.1 to 1 m on a grid or strewn at
// random, grids from a third of the spacing to twice it, two seeds each. A grid at or beyond 1.5
// spacings (2.2 for strewn points, which leave cells empty longer) covers the field; a grid at or
// below 0.6 spacings makes a partial surface (or none), and the grid it advises covers the
// field. Volumes sampled at twice the grid: a whole surface's check agrees, a partial one's,
// whose patches are smaller than the samples, does not. The figures are printed as a table.
TEST(SurfaceCoverage, SweepOfSpacingsGridsAndSeeds) {
    std::printf("layout spacing grid/spacing seed | covered%% advice | cut%% change%%(auto) change%%(2 grids) "
                "untrusted\n");
    for (bool strewn : {false, true})
        for (double spacing : {0.1, 0.45, 1.0})
            for (double ratio : {0.35, 0.55, 0.8, 1.0, 1.5, 2.2})
                for (unsigned seed : {3u, 11u}) {
                    const double side = std::min(80.0, 170.0 * spacing);
                    const float grid = float(ratio * spacing);
                    SCOPED_TRACE(testing::Message() << (strewn ? "strewn" : "grid") << " spacing " << spacing
                                                    << " grid " << grid << " seed " << seed);
                    auto cloud = heightField(side, spacing, seed, strewn);
                    const Made m = makeSurface(*cloud, grid);
                    const bool partialExpected = ratio <= 0.6, wholeExpected = ratio >= (strewn ? 2.2 : 1.5);
                    if (!m.ok) {
                        // Nothing meshed at all: the job says why in its own words.
                        std::printf("%s %.2f %.2f %u | unmeshed\n", strewn ? "strewn" : "grid", spacing, ratio,
                                    seed);
                        EXPECT_FALSE(wholeExpected);
                        continue;
                    }
                    const SurfaceCoverage& c = m.coverage;
                    const VolumeResult v = volumeToZero(m.surface);
                    const VolumeResult coarse = volumeToZero(m.surface, 2.0 * grid);
                    const double cut = trueVolume(side).first;
                    std::printf("%s %.2f %.2f %u | %.1f %.2f | %.1f %.1f %.1f %d\n", strewn ? "strewn" : "grid",
                                spacing, ratio, seed, 100.0 * c.covered / c.footprint, double(c.advice),
                                100.0 * v.cut / cut, 100.0 * v.checkChange, 100.0 * coarse.checkChange,
                                coarse.untrusted ? 1 : 0);
                    if (wholeExpected) {
                        EXPECT_FALSE(c.partial());
                        EXPECT_FALSE(v.untrusted);
                        EXPECT_FALSE(coarse.untrusted);
                        // Strewn points leave the odd hole even then: only the grid's volume is exact.
                        if (!strewn) {
                            EXPECT_NEAR(v.cut, cut, 0.05 * cut);
                        }
                    }
                    if (partialExpected) {
                        EXPECT_TRUE(c.partial());
                        // Patches there are to measure: the check cannot agree on them.
                        if (c.covered >= 0.01 * c.footprint) {
                            EXPECT_TRUE(coarse.untrusted);
                        }
                        ASSERT_GT(c.advice, 0.0f);
                        const Made advised = makeSurface(*cloud, c.advice);
                        ASSERT_TRUE(advised.ok);
                        EXPECT_FALSE(advised.coverage.partial());
                        EXPECT_FALSE(volumeToZero(advised.surface).untrusted);
                    }
                }
}

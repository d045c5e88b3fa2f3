// Foliage on simulated outside scans: two sparse scans of a small site with trees and bushes,
// normals as Compute normals makes them, the points found against the simulated classes
// (4 and 5: the bushes, the crowns and the trunks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "analysis/detect/detect_types.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/scan_stations.h"
#include "synth/tri_bvh.h"

namespace {

// Compute normals' default radius on these scans: three times their typical spacing (0.13 to
// 0.24 m on outside scans of this density).
constexpr double kNormalRadius = 0.2;
// Beyond this range the scans' points lie farther apart than that radius: no normals there.
constexpr double kFarRange = 12.0;

struct FsScan {
    tolm::LoadedOctree cloud;
    std::vector<uint8_t> cls;
    double station[3] = {0, 0, 0};
};

struct FsTally {
    size_t vegetation = 0, found = 0, foundVegetation = 0;
    size_t farVegetation = 0, farFound = 0;  // beyond kFarRange of the scanner
    double recall() const { return vegetation ? double(foundVegetation) / double(vegetation) : 0.0; }
    double precision() const { return found ? double(foundVegetation) / double(found) : 0.0; }
    double farRecall() const { return farVegetation ? double(farFound) / double(farVegetation) : 0.0; }
};

bool fsVegetation(uint8_t c) { return c == 4 || c == 5; }

// The first outside stations of a small site, about 90,000 points each (a 0.75 degree step),
// in the site frame.
std::vector<FsScan> fsScans(uint32_t seed, size_t stations) {
    tolm::ScanJobParams p;
    p.seed = seed;
    p.siteW = 40;
    p.siteD = 36;
    p.trees = 6;
    p.bushes = 10;
    p.stationsRooms = p.stationsDoors = false;
    tolm::ScanModel model;
    std::mt19937_64 engine(p.seed);
    tolm::buildScanModel(model, p, engine);
    std::vector<tolm::ScanStation> placed;
    tolm::placeScanStations(model, p, engine, placed);
    tolm::TriBvh tree;
    tolm::buildTriBvh(tree, model.triangles);
    std::vector<FsScan> out(std::min(stations, placed.size()));
    for (size_t k = 0; k < out.size(); ++k) {
        std::vector<tolm::ScanPoint> pts;
        tolm::ScanCounters counters;
        tolm::scanStation(tree, p, placed[k], 480, 210, 1.0, p.seed + k, pts, counters, 2);
        FsScan& s = out[k];
        for (const tolm::ScanPoint& q : pts) {
            tolm::OctreePoint o;
            o.x = float(q.x), o.y = float(q.y), o.z = float(q.z);
            s.cloud.points.push_back(o);
            s.cls.push_back(q.cls);
        }
        s.station[0] = placed[k].x, s.station[1] = placed[k].y, s.station[2] = placed[k].z;
    }
    return out;
}

// withStation: the scanner known, as a station file or an E57 gives it (normals turned to it,
// the detection's ranges from it); else normals turned up and ranges from the points' mean.
void fsDetect(std::vector<FsScan>& scans, bool withStation, FsTally& tally) {
    std::vector<std::vector<int8_t>> packed(scans.size());
    std::vector<tolm::FoliageCloudInput> in(scans.size());
    for (size_t k = 0; k < scans.size(); ++k) {
        FsScan& s = scans[k];
        const glm::dvec3 scanner(s.station[0], s.station[1], s.station[2]);
        ASSERT_TRUE(tolm::estimatePackedNormals(s.cloud, kNormalRadius, withStation ? &scanner : nullptr));
        for (const tolm::PackedNormal& n : s.cloud.normals)
            packed[k].insert(packed[k].end(), {n.x, n.y, n.z, int8_t(n.valid)});
        in[k].points = &s.cloud.points[0].x;
        in[k].count = s.cloud.points.size();
        in[k].stride = sizeof(tolm::OctreePoint);
        in[k].normals = packed[k].data();
        if (withStation)
            for (int a = 0; a < 3; ++a) in[k].station[a] = s.station[a];
    }
    std::vector<tolm::FoliageCloudResult> r;
    ASSERT_TRUE(tolm::detectFoliage(in, tolm::FoliageParams(), nullptr, nullptr, &r, nullptr));
    for (size_t k = 0; k < scans.size(); ++k) {
        const FsScan& s = scans[k];
        std::vector<uint8_t> hit(s.cls.size(), 0);
        for (uint32_t i : r[k].pointIndices) hit[i] = 1;
        tally.found += r[k].pointIndices.size();
        for (size_t i = 0; i < s.cls.size(); ++i) {
            if (!fsVegetation(s.cls[i])) continue;
            const tolm::OctreePoint& q = s.cloud.points[i];
            const bool far = std::hypot(q.x - s.station[0], q.y - s.station[1], q.z - s.station[2]) > kFarRange;
            ++tally.vegetation;
            tally.foundVegetation += hit[i];
            tally.farVegetation += far;
            tally.farFound += far && hit[i];
        }
    }
}

}  // namespace

// What the detection missed on such scans: a neighbourhood's normals, all turned to one side
// (up, or to the scanner), averaged to a consistent direction over leaves too; cells fixed in
// metres held a handful of a sparse scan's points, too few to give a shape; and the far
// crowns, without normals, were never judged. These two seeds gave a recall of 0 to 0.14 and
// none beyond 12 m (seeds 1, 2 and 5 of this layout nothing at all). The bounds lie below the
// least of seeds 1 to 8 now: recall 0.54, precision 0.77, recall beyond 12 m 0.69. An edge's
// or a trunk's normals lie in one plane, which keeps them out.
TEST(FoliageScanJob, SparseOutsideScansGiveUpTheirTreesAndBushes) {
    for (uint32_t seed : {4u, 6u}) {
        std::vector<FsScan> scans = fsScans(seed, 2);
        ASSERT_EQ(scans.size(), 2u);
        for (bool withStation : {false, true}) {
            FsTally t;
            fsDetect(scans, withStation, t);
            ASSERT_GT(t.vegetation, 2000u);
            ASSERT_GT(t.farVegetation, 500u);
            const std::string what = "seed " + std::to_string(seed) + " station " + std::to_string(withStation);
            EXPECT_GT(t.recall(), 0.5) << what << ": " << t.foundVegetation << " of " << t.vegetation;
            EXPECT_GT(t.precision(), 0.75) << what << ": " << t.found << " found";
            EXPECT_GT(t.farRecall(), 0.6) << what << ": " << t.farFound << " of " << t.farVegetation << " far";
        }
    }
}

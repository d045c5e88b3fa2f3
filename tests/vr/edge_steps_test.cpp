// Edge Finder steps and their frame service on synthetic planar clouds: refine, project,
// island, and the counters the desktop drives them by, auto run and commit included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include <glm/geometric.hpp>

#include "vr/edgefinder/edge_finder.h"

namespace {

using tolm::EdgeCloud;
using tolm::EdgeFinder;
using tolm::PointVertex;

PointVertex pv(float x, float y, float z) {
    PointVertex p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

// A grid of points on z = slope x + lift over [x0, x1] x [y0, y1].
std::vector<PointVertex> planeGrid(float x0, float x1, float y0, float y1, float step, float slope = 0,
                                   float lift = 0) {
    std::vector<PointVertex> out;
    for (float y = y0; y <= y1 + 1e-4f; y += step)
        for (float x = x0; x <= x1 + 1e-4f; x += step) out.push_back(pv(x, y, slope * x + lift));
    return out;
}

EdgeCloud cloudOf(const std::vector<PointVertex>& pts) { return {pts.data(), pts.size()}; }

EdgeFinder lockedAt(const glm::vec3& p, const glm::vec3& n) {
    EdgeFinder ef;
    ef.workPlaneLocked = true;
    ef.workPlanePoint = p;
    ef.workPlaneNormal = n;
    return ef;
}

TEST(EdgeSteps, PlaneBasisAndRefineOnATiltedPlane) {
    glm::vec3 u, v;
    tolm::edgePlaneBasis(glm::normalize(glm::vec3(0, std::sqrt(1 - 0.81f), 0.9f)), u, v);
    EXPECT_NEAR(u.x, 0.0f, 1e-6f) << "|n.z| = 0.9 takes the X-axis rule";
    EXPECT_NEAR(glm::length(u), 1.0f, 1e-6f);
    EXPECT_NEAR(glm::length(v), 1.0f, 1e-6f);

    const std::vector<PointVertex> tilted = planeGrid(-1, 1, -1, 1, 0.05f, 0.05f, 0.02f);
    EdgeFinder ef = lockedAt({0, 0, 0}, {0, 0, 1});
    ASSERT_TRUE(tolm::edgeRefinePlane(ef, cloudOf(tilted), 0.2f));
    const glm::vec3 want = glm::normalize(glm::vec3(-0.05f, 0, 1));
    EXPECT_NEAR(glm::dot(ef.workPlaneNormal, want), 1.0f, 1e-6f);
    EXPECT_NEAR(ef.workPlanePoint.z - 0.05f * ef.workPlanePoint.x, 0.02f, 1e-4f) << "the point lies on the plane";
    EXPECT_NE(ef.toast.find("tilt 2.86 deg, shift 0.020 m"), std::string::npos) << ef.toast;

    // Too few points near the plane: the plane stays exactly as it was.
    const std::vector<PointVertex> few = planeGrid(0, 0.3f, 0, 0.3f, 0.1f);
    EdgeFinder small = lockedAt({0, 0, 0.001f}, {0, 0, 1});
    EXPECT_FALSE(tolm::edgeRefinePlane(small, cloudOf(few), 0.2f));
    EXPECT_EQ(small.workPlanePoint, glm::vec3(0, 0, 0.001f));
    EXPECT_EQ(small.toast, "Edge Finder 1: not enough points near the plane to refine");
}

TEST(EdgeSteps, ProjectSkipsHiddenPointsAndShadesBySlabDepth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Thickness 0.004 gives the half-width floor 0.005.
    const std::vector<PointVertex> pts = {pv(0, 0, 0), pv(1, 0, 0.005f), pv(2, 0, 0.0051f), pv(nan, nan, nan),
                                          pv(3, 0, nan), pv(4, 0, -0.0025f)};
    EdgeFinder ef = lockedAt({0, 0, 0}, {0, 0, 1});
    ef.edgeSegments.push_back({});
    ASSERT_TRUE(tolm::edgeProjectSlab(ef, cloudOf(pts), 0.004f));
    ASSERT_EQ(ef.edgePoints.size(), 3u) << "hidden (NaN) points are never projected";
    EXPECT_TRUE(ef.edgeSegments.empty());
    EXPECT_EQ(ef.projectedCount, 3);
    struct Want {
        float x;
        uint8_t g;
    };
    const Want want[] = {{0, 255}, {1, 0}, {4, 128}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ef.edgePoints[i].x, want[i].x);
        EXPECT_EQ(ef.edgePoints[i].z, 0.0f) << "flattened onto the plane";
        EXPECT_EQ(ef.edgePoints[i].r, 255);
        EXPECT_EQ(ef.edgePoints[i].g, want[i].g);
        EXPECT_EQ(ef.edgePoints[i].b, want[i].g);
    }
    EXPECT_EQ(ef.toast, "Edge Finder 2: projected 3 pts (slab 0.01 m)");
}

TEST(EdgeSteps, IslandUnderThePlanePoint) {
    // Clusters of 3 x 3 cells of points, cell 0.125 (exact in floats): the plane point in the first.
    struct Case {
        const char* name;
        glm::vec3 planePoint;
        std::vector<std::pair<float, float>> secondOffset;  // where the second cluster starts
        bool ok;
        size_t kept;
    };
    const auto cluster = [](float x0, float y0) {
        std::vector<PointVertex> out;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) out.push_back(pv(0, x0 + 0.125f * float(i) + 0.0625f, y0 + 0.125f * float(j) + 0.0625f));
        return out;
    };
    const Case cases[] = {
        {"a gap column keeps the seed's island", {0.1875f, 0.1875f, 0}, {{0.5f, 0.0f}}, true, 10},
        {"corner-touching islands both stay", {0.1875f, 0.1875f, 0}, {{0.375f, 0.375f}}, true, 19},
        {"four cells off diagonally seeds", {-0.4375f, -0.4375f, 0}, {{2.0f, 2.0f}}, true, 10},
        {"five cells off fails", {-0.5625f, 0.1875f, 0}, {{2.0f, 2.0f}}, false, 19},
    };
    for (const Case& c : cases) {
        // The anchor at (0, 0) fixes the raster's cells: cell (1, 1) is [0, 0.125) x [0, 0.125).
        std::vector<PointVertex> pts = cluster(0, 0);
        pts.insert(pts.begin(), pv(0, 0, 0));
        // On the plane x = 0 the plane coordinates are (y, z).
        for (auto [x, y] : c.secondOffset) {
            const auto more = cluster(x, y);
            pts.insert(pts.end(), more.begin(), more.end());
        }
        EdgeFinder ef = lockedAt({0, c.planePoint.x, c.planePoint.y}, {1, 0, 0});
        ef.edgePoints = pts;
        EXPECT_EQ(tolm::edgeKeepIsland(ef, 0.125f), c.ok) << c.name << ": " << ef.toast;
        EXPECT_EQ(ef.edgePoints.size(), c.kept) << c.name;
    }
}

// A session's view of the shared block: plane, settings, counters.
struct EdgeRig {
    tolm::VrShared shared;
    EdgeFinder ef;
    tolm::EdgeRequestWatch watch;
    std::vector<PointVertex> cloud;
    std::vector<std::vector<tolm::Seg3f>> commits;
    tolm::EdgeCommitFn commit = [this](const std::vector<tolm::Seg3f>& s) {
        commits.push_back(s);
        return s.size();
    };

    EdgeRig() {
        // A 2 x 1 m grid of points on z = 0 with one hidden point, and the desktop's plane on it.
        cloud = planeGrid(0, 2, 0, 1, 0.01f);
        cloud.push_back(pv(std::nanf(""), std::nanf(""), std::nanf("")));
        {
            std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
            shared.workPlane.p[0] = 1.0f;
            shared.workPlane.p[1] = 0.5f;
        }
        shared.workPlaneOn = true;
        shared.betaEdgeFinder = true;
        shared.betaEdgeAlgo = 1;  // grid alpha shape: quick on 20,000 points
        shared.betaSimpOrtho = true;
    }
    void start() { tolm::edgeSessionStart(ef, watch, shared); }
    void frame() { tolm::edgeServeFrame(ef, watch, shared, {cloud.data(), cloud.size()}, commit); }
    void step(int s) {
        shared.betaStep = s;
        shared.betaStepRequests.fetch_add(1);
        frame();
    }
};

TEST(EdgeService, StepsCountsAutoRunAndTheNextSession) {
    EdgeRig rig;
    rig.shared.betaAutoRequests = 5;  // raised before any session: never served
    rig.start();
    EXPECT_TRUE(rig.ef.workPlaneLocked);
    EXPECT_TRUE(rig.shared.planeLocked.load());
    EXPECT_EQ(rig.shared.betaProjectedPoints.load(), -1);
    rig.frame();
    EXPECT_TRUE(rig.commits.empty());

    // Step 3 or 4 before step 2: a toast, nothing changes.
    for (int s : {3, 4}) {
        rig.step(s);
        EXPECT_EQ(rig.ef.toast, "Edge Finder: run step 2 first");
        EXPECT_EQ(rig.shared.betaProjectedPoints.load(), -1);
    }
    rig.step(2);
    const int finite = int(rig.cloud.size()) - 1;
    EXPECT_EQ(rig.shared.betaProjectedPoints.load(), finite) << "every point but the hidden one";
    rig.step(4);
    EXPECT_GT(rig.shared.betaPreviewEdges.load(), 0);
    EXPECT_EQ(rig.shared.betaProjectedPoints.load(), finite);

    // Two step requests between two frames run the later one once.
    rig.shared.betaStep = 1;
    rig.shared.betaStepRequests.fetch_add(1);
    rig.step(5);
    EXPECT_EQ(rig.ef.toast.rfind("Edge Finder 5: ", 0), 0u) << rig.ef.toast;

    // Commit twice adds the preview twice; the preview stays.
    rig.shared.betaCommitRequests.fetch_add(1);
    rig.frame();
    rig.shared.betaCommitRequests.fetch_add(1);
    rig.frame();
    ASSERT_EQ(rig.commits.size(), 2u);
    EXPECT_FALSE(rig.ef.edgeSegments.empty());

    // Clear, then the auto run: lines along the grid's outer sides, one commit, counts reset.
    rig.shared.betaClearRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.shared.betaProjectedPoints.load(), -1);
    EXPECT_EQ(rig.shared.betaPreviewEdges.load(), 0);
    rig.commits.clear();
    rig.shared.betaAutoRequests.fetch_add(1);
    rig.frame();
    ASSERT_EQ(rig.commits.size(), 1u) << rig.ef.toast;
    const auto& lines = rig.commits[0];
    EXPECT_EQ(rig.ef.toast, "Auto Edge Finder: committed " + std::to_string(lines.size()) + " CAD lines");
    EXPECT_GE(lines.size(), 4u);
    float covered = 0;
    for (const tolm::Seg3f& s : lines) {
        for (const glm::vec3& p : {s.a, s.b}) {
            const float toSide = std::min(std::min(std::fabs(p.x), std::fabs(p.x - 2)), std::min(std::fabs(p.y), std::fabs(p.y - 1)));
            EXPECT_LT(toSide, 0.06f) << p.x << "," << p.y << " lies on an outer side";
            EXPECT_NEAR(p.z, 0.0f, 1e-4f);
        }
        covered += glm::length(s.b - s.a);
    }
    EXPECT_NEAR(covered, 6.0f, 0.3f) << "the whole outline";
    EXPECT_EQ(rig.shared.betaProjectedPoints.load(), -1);
    EXPECT_EQ(rig.shared.betaPreviewEdges.load(), 0);

    // The next session does not repeat the run.
    rig.start();
    rig.frame();
    EXPECT_EQ(rig.commits.size(), 1u);
}

TEST(EdgeService, RefusalsAndUnwiredCommit) {
    EdgeRig rig;
    rig.shared.workPlaneOn = false;
    rig.start();
    EXPECT_FALSE(rig.ef.workPlaneLocked);
    rig.step(2);
    EXPECT_EQ(rig.ef.toast, "Edge Finder: lock a work plane first (PLAN)");
    rig.shared.betaAutoRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.ef.toast, "Auto Edge Finder: lock a work plane first (PLAN)");
    EXPECT_TRUE(rig.ef.edgePoints.empty());
    EXPECT_TRUE(rig.commits.empty());

    // A step request while the tool is off is dropped for good.
    rig.shared.workPlaneOn = true;
    rig.start();
    rig.shared.betaEdgeFinder = false;
    const uint64_t serial = rig.ef.toastSerial;
    rig.step(2);
    rig.shared.betaEdgeFinder = true;
    rig.frame();
    EXPECT_EQ(rig.ef.toastSerial, serial);
    EXPECT_TRUE(rig.ef.edgePoints.empty());

    // A commit with no preview does nothing and shows nothing; without a way to add lines the
    // auto run keeps its preview and says so.
    rig.shared.betaCommitRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.ef.toastSerial, serial);
    rig.commit = nullptr;
    rig.shared.betaAutoRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(rig.ef.toast, "Auto Edge Finder: no CAD lines can be added in this session");
    EXPECT_FALSE(rig.ef.edgeSegments.empty());
}

}  // namespace

// The surface jobs end to end on a synthetic ground sheet: Transform to 3D surface, cancel,
// the live preview and its surface, failures, and the in-place resample with its undo.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/drawing_undo.h"
#include "shell/vr_shared.h"
#include "surfaces/quantities.h"
#include "surfaces/surface_jobs.h"
#include "synth/dam.h"

using namespace tolm;

namespace {

// The ground sheet: z = 0.1 x + 0.05 y over 20 m x 20 m, a point every 0.1 m, far from the
// world origin like a survey.
double sheetHeight(double x, double y) {
    return 0.1 * x + 0.05 * y;
}

std::shared_ptr<LoadedOctree> groundSheet() {
    auto c = std::make_shared<LoadedOctree>();
    c->origin = {500000.0, 6000000.0, 100.0};
    for (int iy = 0; iy < 200; ++iy)
        for (int ix = 0; ix < 200; ++ix) {
            OctreePoint p;
            p.x = float(ix) * 0.1f + 0.05f;
            p.y = float(iy) * 0.1f + 0.05f;
            p.z = float(sheetHeight(p.x, p.y));
            p.r = uint8_t(ix), p.g = uint8_t(iy), p.b = 7, p.intensity = uint8_t(ix + iy);
            c->points.push_back(p);
        }
    return c;
}

void selectAll(VrShared& shared, size_t n) {
    shared.pointFlags.replace(std::vector<uint8_t>(n, 1));
    shared.selectedPointCount.store(int32_t(n));
}

ResampleSettings spacing(float s) {
    ResampleSettings st;
    st.resSpacing = s;
    return st;
}

// Polls a condition the way the frame loop does, with a generous limit.
template <class Fn>
bool within(Fn&& fn) {
    for (int k = 0; k < 60000; ++k) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct JobRig {
    VrShared shared;
    DrawingUndo undo;
    SurfaceJobs jobs;
    std::shared_ptr<LoadedOctree> cloud = groundSheet();
    JobRig() { selectAll(shared, cloud->points.size()); }
    ~JobRig() { shutdownSurfaceJobs(jobs); }
    bool finishMain() {
        return within([&] {
            finishSurfaceJob(jobs, shared, undo);
            return !jobs.main.running;
        });
    }
    // Pumps the preview until a pass is collected and its meshing stage (if any) published.
    int pumpPreview(const ResampleSettings& st, bool mesh, uint32_t* shown = nullptr) {
        int collected = 0;
        within([&] {
            auto r = resamplePreviewPump(jobs, shared, cloud, st, true, mesh, [&](const std::vector<ResPoint>& p) {
                if (shown) *shown = uint32_t(p.size());
            });
            collected += r.collected ? 1 : 0;
            finishSurfaceJob(jobs, shared, undo);
            return collected > 0 && !jobs.preview.running && !jobs.main.running;
        });
        return collected;
    }
};

}  // namespace

TEST(SurfaceJobs, TransformGivesOneSurfaceOneUndoStepAndTheTrueHeights) {
    JobRig rig;
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false));
    std::string again;
    EXPECT_FALSE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false, &again));
    ASSERT_TRUE(rig.finishMain());
    auto list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(rig.undo.undoStack.size(), 1u);
    EXPECT_EQ(rig.jobs.main.message.rfind("3D surface created: ", 0), 0u) << rig.jobs.main.message;
    const Surface3D& s = list[0];
    EXPECT_EQ(s.previewTag, 0u);
    ASSERT_GE(s.vertices.size() / 3, 1000u);
    double worst = 0.0;
    for (size_t k = 0; k < s.vertices.size(); k += 3) {
        double x = s.vertices[k] - rig.cloud->origin.x, y = s.vertices[k + 1] - rig.cloud->origin.y;
        worst = std::max(worst, std::fabs(s.vertices[k + 2] - rig.cloud->origin.z - sheetHeight(x, y)));
    }
    EXPECT_LT(worst, 0.01);
    SurfaceIndex index;
    ASSERT_TRUE(buildSurfaceIndex(index, s.vertices, s.triangles));
    // The sheet's plan area less at most half a cell along each side.
    EXPECT_GT(index.planArea, 19.5 * 19.5 - 1e-6);
    EXPECT_LE(index.planArea, 400.0 + 1e-6);
    DrawingSelection sel;
    undoStep(rig.undo, rig.shared, sel);
    EXPECT_TRUE(snapshotSurfaces(rig.shared).empty());
}

// The clean synthetic dam through Transform to 3D surface: crest at 24 m to 6 m downstream,
// the face down 0.75 in 1 to 24 m, then the apron at 0 (its truth file's cross-section).
TEST(SurfaceJobs, TransformOnTheDamFollowsItsCrossSection) {
    DamParams p;
    p.spacing = 0.15;
    p.defects = false;
    std::vector<Pt> pts;
    std::vector<DamTruth> truth;
    std::string err;
    ASSERT_TRUE(sampleDam(p, pts, truth, &err)) << err;
    JobRig rig;
    rig.cloud->points.clear();
    rig.cloud->origin = {0.0, 0.0, 0.0};
    for (const Pt& q : pts) {
        if (q.x < 5 || q.x > 55 || q.y < 1) continue;
        OctreePoint o;
        o.x = float(q.x), o.y = float(q.y), o.z = float(q.z);
        rig.cloud->points.push_back(o);
    }
    selectAll(rig.shared, rig.cloud->points.size());
    ResampleSettings st = spacing(0.5f);
    st.resPlace = kPlaceAdaptive;
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, st, false));
    ASSERT_TRUE(rig.finishMain());
    auto list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 1u) << rig.jobs.main.message;
    auto height = [](double y) { return y <= 6 ? 24.0 : y <= 24 ? 24.0 - (y - 6) / 0.75 : 0.0; };
    size_t checked = 0;
    for (size_t k = 0; k < list[0].vertices.size(); k += 3) {
        const double y = list[0].vertices[k + 1];
        if (std::fabs(y - 6) < 1.0 || std::fabs(y - 24) < 1.0) continue;  // away from the kinks
        EXPECT_NEAR(list[0].vertices[k + 2], height(y), 0.15) << y;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

TEST(SurfaceJobs, TheMeshKeepsToTheLinesSelectedAtTheStart) {
    JobRig rig;
    const glm::dvec3 o = rig.cloud->origin;
    auto line = [&](double ax, double ay, double bx, double by) {
        LineSeg l;
        l.a[0] = o.x + ax, l.a[1] = o.y + ay, l.a[2] = o.z, l.b[0] = o.x + bx, l.b[1] = o.y + by, l.b[2] = o.z;
        return l;
    };
    rig.shared.lines.replace({line(5, 5, 15, 5), line(15, 5, 15, 15), line(15, 15, 5, 15), line(5, 15, 5, 5)});
    rig.shared.selection.replace({0, 1, 2, 3});
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false));
    rig.shared.selection.replace({});  // changed while the job runs
    ASSERT_TRUE(rig.finishMain());
    auto list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].boundaryLines.size(), 4u * 6);
    for (size_t k = 0; k < list[0].vertices.size(); k += 3) {
        EXPECT_GE(list[0].vertices[k] - o.x, 5.0 - 1e-3);
        EXPECT_LE(list[0].vertices[k] - o.x, 15.0 + 1e-3);
    }
}

TEST(SurfaceJobs, CancelPublishesNothingAndFailuresEndAsMessages) {
    JobRig rig;
    rig.jobs.main.message = "before";
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.1f), false));
    stopSurfaceJob(rig.jobs);
    EXPECT_FALSE(rig.jobs.main.running);
    ASSERT_TRUE(within([&] {
        finishSurfaceJob(rig.jobs, rig.shared, rig.undo);
        return rig.jobs.main.retired.empty();
    }));
    EXPECT_TRUE(snapshotSurfaces(rig.shared).empty());
    EXPECT_TRUE(rig.undo.undoStack.empty());
    EXPECT_EQ(rig.jobs.main.message, "before");

    for (const char* stage : {"resample", "mesh"}) {
        rig.jobs.faultHook = [stage](const char* at) {
            if (std::string(at) == stage) throw std::bad_alloc();
        };
        ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false));
        ASSERT_TRUE(rig.finishMain());
        EXPECT_NE(rig.jobs.main.message.find("not enough memory"), std::string::npos) << stage;
        EXPECT_TRUE(snapshotSurfaces(rig.shared).empty());
    }

    // The system refuses the thread: the block stays idle and says so.
    rig.jobs.faultHook = [](const char* at) {
        if (std::string(at) == "thread") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    std::string why;
    EXPECT_FALSE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false, &why));
    EXPECT_FALSE(rig.jobs.main.running);
    EXPECT_EQ(why, "the job's thread could not be started");
    EXPECT_EQ(rig.jobs.main.message, "Transform: the job's thread could not be started.");

    rig.jobs.faultHook = nullptr;
    rig.shared.pointFlags.replace(std::vector<uint8_t>(rig.cloud->points.size(), 0));
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, spacing(0.5f), false));
    ASSERT_TRUE(rig.finishMain());
    EXPECT_EQ(rig.jobs.main.message,
              "Transform: nothing could be meshed from the selection. No selected point could be resampled "
              "(nothing selected, or deleted or hidden).");
}

// 223 points 0.5 m apart (a sparse scan, or a cloud thinned before) under the default 0.25 m
// grid: every other cell is empty, so the grid meshes nothing and the resample thins nothing.
// Both say why and what to change, and the advice works.
TEST(SurfaceJobs, PointsSparserThanTheGridSayWhyAndWhatToChange) {
    JobRig rig;
    LoadedOctree& c = *rig.cloud;
    c.points.clear();
    for (int iy = 0; iy < 15; ++iy)
        for (int ix = 0; ix < 15; ++ix) {
            if (iy == 14 && ix >= 13) continue;
            OctreePoint p;
            // Rows and columns wander a little, as a scanner's do.
            p.x = 0.5f * float(ix) + 0.13f + 0.004f * float((iy * 7) % 5);
            p.y = 0.5f * float(iy) + 0.11f + 0.004f * float((ix * 3) % 5);
            p.z = float(sheetHeight(p.x, p.y));
            c.points.push_back(p);
        }
    ASSERT_EQ(c.points.size(), 223u);
    selectAll(rig.shared, c.points.size());
    const ResampleSettings defaults;
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, defaults, false));
    ASSERT_TRUE(rig.finishMain());
    EXPECT_EQ(rig.jobs.main.message,
              "Transform: nothing could be meshed from the selection. Its points lie about 0.50 m apart, farther "
              "than the 0.25 m grid, so no grid square has samples at its corners -- set Grid spacing to 0.75 m "
              "or more.");
    EXPECT_TRUE(snapshotSurfaces(rig.shared).empty());

    ResampleSettings coarser = defaults;
    coarser.resSpacing = 0.75f;
    ASSERT_TRUE(startSurfaceJob(rig.jobs, rig.shared, rig.cloud, coarser, false));
    ASSERT_TRUE(rig.finishMain());
    EXPECT_EQ(rig.jobs.main.message.rfind("3D surface created: ", 0), 0u) << rig.jobs.main.message;
    EXPECT_EQ(snapshotSurfaces(rig.shared).size(), 1u);

    std::vector<uint32_t> changed, restored;
    ASSERT_TRUE(resampleSelected(rig.jobs, rig.shared, c, 11, defaults, changed));
    EXPECT_EQ(rig.jobs.resampleMessage,
              "Resample selected: 223 points into 223 cells of 0.25 m, 0 deleted. Nothing was thinned: the points "
              "lie about 0.50 m apart, so no two share a cell -- a Grid spacing of 0.75 m or more thins them.");
    ASSERT_TRUE(undoResample(rig.jobs, rig.shared, c, 11, restored));
    ASSERT_TRUE(resampleSelected(rig.jobs, rig.shared, c, 11, coarser, changed));
    const std::string& thinned = rig.jobs.resampleMessage;
    EXPECT_EQ(thinned.rfind("Resample selected: 223 points into ", 0), 0u) << thinned;
    EXPECT_EQ(thinned.find("Nothing was thinned"), std::string::npos) << thinned;
    EXPECT_EQ(thinned.find(" 0 deleted"), std::string::npos) << thinned;
}

TEST(SurfaceJobs, PreviewShowsOnlyTheLastPassAndItsSurfaceIsFoundByIdentity) {
    JobRig rig;
    // Two quick spacing changes: the first pass is abandoned, the last one shown.
    resamplePreviewPump(rig.jobs, rig.shared, rig.cloud, spacing(0.25f), true, false, nullptr);
    uint32_t shown = 0;
    EXPECT_EQ(rig.pumpPreview(spacing(1.0f), false, &shown), 1);
    EXPECT_EQ(shown, 400u);
    EXPECT_EQ(rig.jobs.preview.pointCount, 400u);
    EXPECT_TRUE(snapshotSurfaces(rig.shared).empty());

    // Preview mesh on: one temporary surface beside a real one, no undo step.
    rig.shared.surfaces.edit([](std::vector<Surface3D>& l) { l.resize(2); });
    rig.pumpPreview(spacing(0.5f), true);
    auto list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(list[2].previewTag, 0u);
    EXPECT_TRUE(rig.undo.undoStack.empty());

    // Another tool deletes the first real surface: the next pass replaces the preview, not
    // whatever now sits at its old index.
    rig.shared.surfaces.edit([](std::vector<Surface3D>& l) { l.erase(l.begin()); });
    rig.pumpPreview(spacing(0.8f), true);
    list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].previewTag, 0u);
    EXPECT_TRUE(list[0].vertices.empty());
    EXPECT_NE(list[1].previewTag, 0u);

    // The preview gone (an undo put an older list back): the next pass appends, erasing nothing.
    rig.shared.surfaces.replace({Surface3D{}});
    rig.pumpPreview(spacing(0.6f), true);
    list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].previewTag, 0u);

    // Before a save: the preview goes, the real surfaces stay.
    EXPECT_TRUE(dropPreviewSurface(rig.jobs, rig.shared));
    list = snapshotSurfaces(rig.shared);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].previewTag, 0u);
    EXPECT_FALSE(dropPreviewSurface(rig.jobs, rig.shared));
}

TEST(SurfaceJobs, ResampleSelectedThenUndoRestoresExactlyOnItsOwnCloud) {
    JobRig rig;
    LoadedOctree& c = *rig.cloud;
    const std::vector<OctreePoint> before = c.points;
    std::vector<uint32_t> changed;
    ASSERT_TRUE(resampleSelected(rig.jobs, rig.shared, c, 11, spacing(1.0f), changed));
    EXPECT_EQ(changed.size(), before.size());
    EXPECT_EQ(resampleOperations(rig.jobs), 1u);
    EXPECT_EQ(rig.shared.selectedPointCount.load(), 0);
    size_t kept = 0;
    for (const OctreePoint& p : c.points) kept += std::isnan(p.x) ? 0 : 1;
    EXPECT_EQ(kept, 400u);

    // Another cloud is current: its undo does nothing.
    std::vector<uint32_t> restored;
    LoadedOctree other;
    other.points.resize(5);
    EXPECT_FALSE(undoResample(rig.jobs, rig.shared, other, 12, restored));
    EXPECT_TRUE(undoResample(rig.jobs, rig.shared, c, 11, restored));
    EXPECT_EQ(restored.size(), before.size());
    ASSERT_EQ(c.points.size(), before.size());
    for (size_t k = 0; k < before.size(); ++k) {
        ASSERT_EQ(std::memcmp(&c.points[k], &before[k], sizeof(OctreePoint)), 0) << k;
        ASSERT_EQ(rig.shared.pointFlags.items[k], 1);
    }
    EXPECT_EQ(rig.shared.selectedPointCount.load(), int32_t(before.size()));
    EXPECT_EQ(resampleOperations(rig.jobs), 0u);

    // A selection of deleted points changes nothing and stays selected.
    for (OctreePoint& p : c.points) p.x = NAN;
    EXPECT_FALSE(resampleSelected(rig.jobs, rig.shared, c, 11, spacing(1.0f), changed));
    EXPECT_EQ(rig.shared.selectedPointCount.load(), int32_t(before.size()));

    // A log of a closed cloud goes with it.
    c.points = before;
    selectAll(rig.shared, c.points.size());
    ASSERT_TRUE(resampleSelected(rig.jobs, rig.shared, c, 11, spacing(1.0f), changed));
    forgetResampleLog(rig.jobs, 11);
    EXPECT_FALSE(undoResample(rig.jobs, rig.shared, c, 11, restored));
}

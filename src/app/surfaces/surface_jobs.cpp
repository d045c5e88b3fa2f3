// Starting, stopping and publishing the surface jobs of the 3D view. Inputs are copied on the
// GUI thread at the start (flags, lines, layer, plane), so a run never reads the shared drawing.
#include "surfaces/surface_jobs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <system_error>

#include <glm/geometric.hpp>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/point_filters.h"
#include "cloudstore/whole_cloud.h"
#include "drawing/drawing_add.h"
#include "drawing/drawing_snapshots.h"
#include "drawing/drawing_undo.h"
#include "drawing/work_plane_axes.h"
#include "shell/vr_shared.h"
#include "surfaces/resample_job.h"
#include "surfaces/sample_gaps.h"
#include "surfaces/surface_coverage.h"

namespace tolm {

namespace {

// Runs resampling and meshing on worker threads and brings the results back to the GUI thread. The
// main job makes a surface, the preview block makes points, and those points can go on to a
// meshing pass in the main block. A worker writes its results into the run, then stores done,
// which lets the GUI thread collect them, and finally stores finished, which means that joining
// will not wait long. Stopping sets the cancel flag and moves the thread to a retired list, where
// later calls join it.
const char* const kSurfaceJobMemory = "not enough memory -- use a coarser spacing or a smaller selection";

// What a run's thread needs, copied or shared at its start.
struct SurfaceTask {
    std::shared_ptr<SurfaceRun> run;
    std::shared_ptr<LoadedOctree> cloud;
    // One byte per point of cloud, nonzero for selected. The two belong together: when the folder
    // is read, both are exchanged.
    std::shared_ptr<std::vector<uint8_t>> flags;
    std::shared_ptr<std::vector<ResPoint>> points;  // the meshing stage's input
    ResampleSettings settings;
    ResampleInput input;
    MeshBodyInput mesh;
    SurfaceFaultHook hook;
    // A reduced view, read whole on the run's thread (cloud is the view until then).
    std::shared_ptr<LoadedOctree> readFolderOf;
    // Both flags set is the full job, resample alone is the preview's points pass, and mesh_ alone
    // meshes points that a preview pass has already made.
    bool resample = true;  // run the resample first
    bool mesh_ = true;     // then mesh
};

void surfaceJobsResetRun(SurfaceRun& r) {
    r.progress.cancel = false;
    r.progress.progress = 0.0f;
    r.progress.status.clear();
    r.progress.base = 0.0f;
    r.progress.span = 1.0f;
}

// The resample stage under the cloud's shared lock; false when it failed or was cancelled.
bool surfaceJobsResample(SurfaceTask& t, std::vector<ResPoint>& out) {
    SurfaceRun& run = *t.run;
    if (t.hook) t.hook("resample");
    std::string err;
    bool ok;
    {
        // Held for the whole resample, because the input carries raw pointers into the cloud's
        // points; a writer that moved them meanwhile would leave the pointers dangling. The
        // pointer is cleared before the lock goes.
        std::shared_lock<std::shared_mutex> lk(t.cloud->positionsLock.mutex);
        t.input.points = t.cloud->points.data();
        t.input.pointCount = t.cloud->points.size();
        t.input.selection = t.flags->data();
        t.input.selectionCount = t.flags->size();
        ok = resampleJob(t.input, t.settings, out, &run.progress, &err);
        t.input.points = nullptr;
    }
    // A cancelled run reports neither an error nor done. For a real failure the text is written
    // before done is stored, as the GUI thread reads it once it sees done.
    if (!ok && !run.progress.cancelled()) {
        run.error = err;
        run.done.store(true);
    }
    return ok && !run.progress.cancelled();
}

// The points a run reads and how many of them are selected, told to the GUI thread.
void surfaceJobsTellInput(SurfaceRun& run, size_t points, const std::vector<uint8_t>& flags) {
    run.inputPoints.store(points);
    run.inputSelected.store(uint64_t(std::count_if(flags.begin(), flags.end(), [](uint8_t f) { return f != 0; })));
    // Stored last, so that whoever sees inputRead finds both counts in place.
    run.inputRead.store(true);
}

// A reduced view read whole here, not at the start (a folder of 20 M points takes the better
// part of a second): its held points copied under its lock with the points its display filters
// hide at their saved places, as every job reads; the selection drawn on the view carries over to
// the points it does not hold (never to a point the view hides, nor from one). The view stays
// the input when its folder cannot be read.
void surfaceJobsReadFolder(SurfaceTask& t) {
    const std::shared_ptr<LoadedOctree> view = std::move(t.readFolderOf);
    std::shared_ptr<LoadedOctree> held;
    {
        std::shared_lock<std::shared_mutex> lk(view->positionsLock.mutex);
        held = heldPointsOf(*view);
        // On this return t.cloud is still the view and t.flags still fit it, so the stages go on
        // with the view's own points.
        if (!held) return;
        held->horizontalHidden = view->horizontalHidden;
        held->confidenceHidden = view->confidenceHidden;
        showFilteredIn(*view, *held);
    }
    std::shared_ptr<LoadedOctree> whole = wholeCloudOrView(held);
    if (whole == held) return;  // the view's own points, read under its lock by the stages
    // The filtered points are hidden again before the flags carry over, because wholeFlagsOf tells
    // from this copy which points the view hides.
    rehidePointFilters(*held);
    *t.flags = wholeFlagsOf(*held, *whole, *t.flags);
    t.cloud = std::move(whole);
}

// Takes the task by value, so the inputs live as long as the thread. Exceptions end here as an
// error text, since one that left a thread function would terminate the program. Each way out
// stores finished last, also after a cancel, or the reaping without waiting would never pick the
// thread up.
void surfaceJobsBody(SurfaceTask t) {
    SurfaceRun& run = *t.run;
    try {
        if (t.readFolderOf) surfaceJobsReadFolder(t);
        if (t.resample) surfaceJobsTellInput(run, t.cloud->points.size(), *t.flags);
        std::vector<ResPoint> pts;
        if (t.resample) {
            run.progress.base = 0.0f;
            // With meshing to follow, the resample is given the first 0.7 of the progress range; a
            // points pass on its own gets the whole range.
            run.progress.span = t.mesh_ ? 0.7f : 1.0f;
            bool ok = surfaceJobsResample(t, pts);
            run.progress.base = 0.0f;
            run.progress.span = 1.0f;
            if (ok && !t.mesh_) {
                // The points are in the run before ok and done are stored. The GUI thread touches
                // them after done, so the order makes the handover work without a mutex.
                run.points.swap(pts);
                run.progress.progress.store(1.0f);
                run.ok.store(true);
                run.done.store(true);
            }
            if (!ok || !t.mesh_) {
                run.finished.store(true);
                return;
            }
            run.progress.progress.store(0.7f);
        } else {
            // The meshing pass has no resample of its own and takes over the points handed in at
            // its start; the reset then drops the emptied holder.
            pts.swap(*t.points);
            t.points.reset();
        }
        if (t.hook) t.hook("mesh");
        Surface3D s;
        bool outlined = false;
        bool ok = meshResampledPoints(t.mesh, pts, &run.progress, s, &outlined);
        // Asked while pts still holds the samples, which are released further down, and skipped
        // for a cancelled run, whose result nobody collects.
        if (!ok && !run.progress.cancelled())
            run.unmeshed = unmeshedReason(pts, t.mesh.spacing, t.mesh.u, t.mesh.v);
        // A surface the grid joined is measured against the selection it came from (an outline
        // bounds a mesh on purpose).
        if (ok && t.resample && !outlined) {
            const GridFrame f = t.input.planeActive ? makeGridFrame(t.input.planeOrigin, t.input.planeU,
                                                                    t.input.planeV, t.input.planeN, t.mesh.spacing)
                                                    : horizontalGridFrame(t.mesh.spacing);
            // The comparison uses the grid frame of the plane or, without one, the horizontal
            // frame, and the surface's area is measured along that frame's normal, so both sides
            // lie in the same projection. A meshing pass alone has no flags to compare with, which
            // is why t.resample is tested first.
            SurfaceCoverage c = surfaceCoverage(pts, f, surfacePlanArea(s, glm::dvec3(f.n)));
            if (c.partial()) {
                // The resample released its lock long ago, so reading the cloud again for the
                // advice needs a new one.
                std::shared_lock<std::shared_mutex> lk(t.cloud->positionsLock.mutex);
                c.advice = coverageAdvice(t.cloud->points.data(), t.cloud->points.size(), t.flags->data(),
                                          t.flags->size(), f, c.footprint);
            }
            run.coverage = surfaceCoverageNote(c);
        }
        // Swapping with an empty vector gives the memory back at once; clear() would keep the
        // capacity.
        std::vector<ResPoint>().swap(pts);
        if (!run.progress.cancelled()) {
            // The surface and the notes come first, then ok, then done: finishSurfaceJob looks at
            // done before it reads the others.
            if (ok) run.surface = std::move(s);
            run.ok.store(ok);
            run.done.store(true);
        }
    } catch (const std::bad_alloc&) {
        if (!run.progress.cancelled()) {
            run.error = kSurfaceJobMemory;
            run.ok.store(false);
            run.done.store(true);
        }
    } catch (const std::exception& e) {
        if (!run.progress.cancelled()) {
            run.error = std::string("failed: ") + e.what();
            run.ok.store(false);
            run.done.store(true);
        }
    } catch (...) {
        if (!run.progress.cancelled()) {
            run.error = "failed";
            run.ok.store(false);
            run.done.store(true);
        }
    }
    run.finished.store(true);
}

// Starts a run's thread; false when the system gave none (nothing is left attached then).
bool surfaceJobsLaunch(SurfaceThread& slot, SurfaceTask task) {
    // The task is moved into the thread, so the slot needs its own reference to the run, taken
    // beforehand.
    std::shared_ptr<SurfaceRun> run = task.run;
    try {
        // Called inside the try, so a hook that throws std::system_error takes the same path as a
        // thread the system refused.
        if (task.hook) task.hook("thread");
        slot.thread = std::thread(surfaceJobsBody, std::move(task));
    } catch (const std::system_error&) {
        return false;
    }
    slot.run = std::move(run);
    return true;
}

// Asks the thread to stop but does not wait, which keeps the GUI responsive. The thread object has
// to move to the retired list, because overwriting or destroying a joinable std::thread terminates
// the program.
void surfaceJobsRetire(SurfaceThread& active, std::vector<SurfaceThread>& retired) {
    if (active.run) active.run->progress.cancel.store(true);
    if (active.thread.joinable()) retired.push_back(std::move(active));
    active = SurfaceThread{};
}

// Without wait, threads that are still busy stay in the list for a later call; with wait, each is
// joined however long it takes. The index stands still after an erase, since the next entry has
// moved into its place.
void surfaceJobsReap(std::vector<SurfaceThread>& retired, bool wait) {
    for (size_t k = 0; k < retired.size();) {
        SurfaceThread& t = retired[k];
        if (wait || !t.run || t.run->finished.load()) {
            if (t.thread.joinable()) t.thread.join();
            retired.erase(retired.begin() + std::ptrdiff_t(k));
        } else {
            ++k;
        }
    }
}

// The lines selected now (line selection before lines), as world ends and as limit segments.
void surfaceJobsSelectedLines(const VrShared& shared, const double origin[3], std::vector<double>& ends,
                              std::vector<LimitSegment>& limits) {
    std::lock_guard<RankedMutex> gs(shared.selection.mutex);
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    ends.clear();
    for (int32_t k : shared.selection.items) {
        if (k < 0 || size_t(k) >= shared.lines.items.size()) continue;
        const LineSeg& l = shared.lines.items[size_t(k)];
        // Six numbers per line, so two selected lines give 12. Indices that no longer fit the line
        // list were passed over above.
        ends.insert(ends.end(), {l.a[0], l.a[1], l.a[2], l.b[0], l.b[1], l.b[2]});
    }
    limits = limitSegmentsFromLines(shared.lines.items, shared.selection.items, origin);
}

// The mesh body's copy of the frame, layer and plane, with the start-time lines.
MeshBodyInput surfaceJobsMeshInput(const VrShared& shared, const LoadedOctree& cloud, const ResampleSettings& st,
                                   std::vector<LimitSegment> lines) {
    MeshBodyInput mb;
    mb.cloudOrigin = cloud.origin;
    // The axes are filled in either way: with the plane off they are the x, y and z directions
    // about a zero origin.
    mb.planeActive = workPlaneAxesF(shared, mb.o, mb.u, mb.v, mb.n);
    mb.lines = std::move(lines);
    mb.spacing = st.resSpacing;
    mb.place = st.resPlace;
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        int32_t i = activeLayerIndex(shared, shared.layers.items.size());
        if (i >= 0) {
            const Layer& l = shared.layers.items[size_t(i)];
            mb.hasLayer = true;
            std::memcpy(mb.rgb, l.rgba, 3);
            std::memcpy(mb.layer, l.name, sizeof mb.layer);
            // The name is copied as a block of fixed size, so the last byte is set to zero to end
            // the text whatever was copied.
            mb.layer[sizeof mb.layer - 1] = 0;
        }
    }
    if (mb.planeActive) {
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        const auto& w = shared.workPlane;
        // The stored plane point is relative to the cloud origin; adding the origin gives the
        // world position, while mb.o stays relative.
        mb.planePoint = glm::dvec3(w.p[0], w.p[1], w.p[2]) + cloud.origin;
        mb.planeNormal = glm::dvec3(w.n[0], w.n[1], w.n[2]);
    }
    return mb;
}

// Both stages must work on the same plane, so the resample gets the frame already read for the
// mesh instead of reading the shared one again, which could have changed in between.
void surfaceJobsPlane(ResampleInput& in, const MeshBodyInput& mb) {
    in.planeActive = mb.planeActive;
    in.planeOrigin = mb.o;
    in.planeU = mb.u, in.planeV = mb.v, in.planeN = mb.n;
}

}  // namespace

// With the plane off it returns false and leaves the default axes in the outputs, so callers can
// use them without a test. The plane's values are copied under the lock and the axes computed
// after it is released.
bool workPlaneAxesF(const VrShared& shared, glm::vec3& o, glm::vec3& u, glm::vec3& v, glm::vec3& n) {
    o = glm::vec3(0.0f), u = {1, 0, 0}, v = {0, 1, 0}, n = {0, 0, 1};
    if (!shared.workPlaneOn.load()) return false;
    glm::dvec3 normal;
    double roll;
    {
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        const auto& w = shared.workPlane;
        o = glm::vec3(w.p[0], w.p[1], w.p[2]);
        normal = glm::dvec3(w.n[0], w.n[1], w.n[2]);
        roll = double(w.roll);
    }
    u = glm::normalize(glm::vec3(workPlaneAxisOf(normal, roll, 0)));
    v = glm::normalize(glm::vec3(workPlaneAxisOf(normal, roll, 1)));
    n = glm::normalize(glm::vec3(workPlaneAxisOf(normal, roll, 2)));
    return true;
}

// Folds the plane into one number for the preview key, so that moving, tilting or rolling it shows
// as a change. Point (1, 2, 0) with normal (0, 0, 1) and roll 0 gives 2 * 3.13 + 1 + 23.3 = 30.56;
// with the plane off it is -1.
float workPlaneNumber(const VrShared& shared) {
    if (!shared.workPlaneOn.load()) return -1.0f;
    std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
    const auto& w = shared.workPlane;
    float k = w.p[1] * 3.13f + w.p[0];
    k += w.p[2] * 7.31f;
    k += w.n[0] * 13.7f;
    k += w.n[1] * 17.9f;
    k += w.n[2] * 23.3f;
    k += w.roll * 0.7771f;
    return k;
}

// Gathers what a points pass depends on. The pump starts a new pass when this key differs from the
// last, so a setting that shapes the points has to enter here or in surfaceParamsHash; otherwise
// changing it would leave the old preview standing.
PreviewKey previewKeyOf(const VrShared& shared, const ResampleSettings& s) {
    PreviewKey k;
    k.selectionRevision = shared.pointFlags.revision.load();
    k.spacing = s.resSpacing;
    k.keep = s.resKeep;
    k.place = s.resPlace;
    k.workPlane = workPlaneNumber(shared);
    k.reject = s.resReject ? 1 : 0;
    k.interp = s.resInterp ? 1 : 0;
    k.lineSelectionRevision = shared.selection.revision.load();
    k.params = surfaceParamsHash(s);
    return k;
}

// Refuses while a main job runs instead of replacing it. Flags, lines, layer and plane are copied
// before the launch, so later changes to the drawing do not reach the run. The running flag is set
// once the thread exists.
bool startSurfaceJob(SurfaceJobs& jobs, VrShared& shared, const std::shared_ptr<LoadedOctree>& viewCloud,
                     const ResampleSettings& settings, bool preview, std::string* error) {
    SurfaceJobBlock& b = jobs.main;
    if (b.running) {
        if (error) *error = "a surface job is running";
        return false;
    }
    if (!viewCloud || viewCloud->points.empty()) {
        if (error) *error = "no cloud points";
        return false;
    }
    // Empties the slot before a thread is put in: assigning to a std::thread that is still
    // joinable would terminate the program.
    stopSurfaceJob(jobs);
    b.preview = preview;
    // The surface is built from every point of the cloud's folder, whatever the view holds: a
    // reduced view is read whole on the run's thread.
    const std::shared_ptr<LoadedOctree>& cloud = viewCloud;
    std::vector<uint8_t> flags = copySelectionFlags(shared);
    SurfaceTask t;
    t.run = std::make_shared<SurfaceRun>();
    surfaceJobsResetRun(*t.run);
    t.cloud = cloud;
    if (cloudIsReduced(*cloud)) t.readFolderOf = cloud;
    t.settings = settings;
    t.hook = jobs.faultHook;
    const double origin[3] = {cloud->origin.x, cloud->origin.y, cloud->origin.z};
    std::vector<LimitSegment> limits;
    // The line ends stay in the block until the job is collected, because the finished surface
    // records the lines of the start, not those selected by then.
    surfaceJobsSelectedLines(shared, origin, b.selectedLines, limits);
    // Copied for the resample first, since the next call moves the list into the mesh input.
    t.input.limits = limits;
    t.mesh = surfaceJobsMeshInput(shared, *cloud, settings, std::move(limits));
    surfaceJobsPlane(t.input, t.mesh);
    t.flags = std::make_shared<std::vector<uint8_t>>(std::move(flags));
    if (!surfaceJobsLaunch(b.active, std::move(t))) {
        b.running = false;
        b.preview = false;
        b.message = "Transform: the job's thread could not be started.";
        if (error) *error = "the job's thread could not be started";
        return false;
    }
    b.running = true;
    return true;
}

// Turns the points of a preview pass into the preview surface, using that pass's settings. Once
// past the first test the points are taken from the caller, whose vector is left empty even if the
// thread does not start. Fewer than 3 points cannot make a triangle and are refused untouched.
bool startPreviewMesh(SurfaceJobs& jobs, VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud,
                      std::vector<ResPoint>& points) {
    SurfaceJobBlock& b = jobs.main;
    if (b.running || !cloud || points.size() < 3) return false;
    stopSurfaceJob(jobs);
    SurfaceTask t;
    t.run = std::make_shared<SurfaceRun>();
    surfaceJobsResetRun(*t.run);
    t.cloud = cloud;
    t.settings = jobs.preview.settings;
    t.hook = jobs.faultHook;
    t.resample = false;
    const double origin[3] = {cloud->origin.x, cloud->origin.y, cloud->origin.z};
    std::vector<double> ends;
    std::vector<LimitSegment> limits;
    surfaceJobsSelectedLines(shared, origin, ends, limits);
    t.mesh = surfaceJobsMeshInput(shared, *cloud, t.settings, std::move(limits));
    t.points = std::make_shared<std::vector<ResPoint>>(std::move(points));
    points.clear();
    if (!surfaceJobsLaunch(b.active, std::move(t))) return false;
    b.preview = true;
    b.running = true;
    return true;
}

void stopSurfaceJob(SurfaceJobs& jobs) {
    surfaceJobsRetire(jobs.main.active, jobs.main.retired);
    jobs.main.running = false;
}

void stopPreviewJob(SurfaceJobs& jobs) {
    surfaceJobsRetire(jobs.preview.active, jobs.preview.retired);
    jobs.preview.running = false;
}

void reapSurfaceThreads(SurfaceJobs& jobs) {
    surfaceJobsReap(jobs.preview.retired, false);
    surfaceJobsReap(jobs.main.retired, false);
}

// Each stop comes before the waiting reap, since it moves the active thread into the list that the
// reap joins. Afterwards neither block has a thread left.
void shutdownSurfaceJobs(SurfaceJobs& jobs) {
    stopPreviewJob(jobs);
    surfaceJobsReap(jobs.preview.retired, true);
    stopSurfaceJob(jobs);
    surfaceJobsReap(jobs.main.retired, true);
}

bool surfaceJobRunning(const SurfaceJobs& jobs) {
    return jobs.main.running;
}

float surfaceJobProgress(const SurfaceJobs& jobs) {
    return jobs.main.active.run ? jobs.main.active.run->progress.progress.load() : 0.0f;
}

// Meant to be called repeatedly: it returns false while nothing is done, and also when the run
// failed. True means that a surface was added or a preview replaced. A cancelled run has left the
// active slot and is not seen here.
bool finishSurfaceJob(SurfaceJobs& jobs, VrShared& shared, DrawingUndo& undo) {
    reapSurfaceThreads(jobs);
    SurfaceJobBlock& b = jobs.main;
    if (!b.active.run || !b.active.run->done.load()) return false;
    // done is stored just before the thread's last steps, so this wait is short.
    if (b.active.thread.joinable()) b.active.thread.join();
    std::shared_ptr<SurfaceRun> run = std::move(b.active.run);
    b.active = SurfaceThread{};
    b.running = false;
    const bool preview = b.preview;
    b.preview = false;
    if (!run->ok.load()) {
        // A failed meshing pass leaves the previous preview surface in place.
        if (!preview) {
            if (!run->error.empty())
                b.message = "Transform: " + run->error;
            else
                b.message = "Transform: nothing could be meshed from the selection." +
                            (run->unmeshed.empty() ? std::string() : " " + run->unmeshed);
            shared.setStatus(b.message);
        }
        return false;
    }
    Surface3D& s = run->surface;
    if (preview) {
        bool replaced = false;
        shared.surfaces.edit([&](std::vector<Surface3D>& list) {
            // The preview with the current tag is exchanged in its place, so repeated passes do
            // not pile up in the list. If there is none, because it is the first or the entry has
            // gone, the surface gets a fresh tag and is appended. Previews record no undo step.
            for (Surface3D& e : list)
                if (b.previewTag != 0 && e.previewTag == b.previewTag) {
                    s.previewTag = b.previewTag;
                    e = std::move(s);
                    replaced = true;
                    return;
                }
            b.previewTag = jobs.nextPreviewTag++;
            s.previewTag = b.previewTag;
            list.push_back(std::move(s));
        });
        (void)replaced;
        return true;
    }
    s.boundaryLines = b.selectedLines;
    // Tag 0 marks a lasting surface; dropPreviewSurface removes entries with another tag.
    s.previewTag = 0;
    // Counted before the surface is moved into the list, which leaves s without usable contents.
    const size_t nv = s.vertices.size() / 3, nt = s.triangles.size() / 3;
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    shared.surfaces.edit([&](std::vector<Surface3D>& list) { list.push_back(std::move(s)); });
    pushSurfacesUndo(undo, shared, std::move(before));
    b.message = "3D surface created: " + std::to_string(nv) + " points, " + std::to_string(nt) + " triangles.";
    if (!run->progress.status.empty()) b.message += " " + run->progress.status;
    if (!run->coverage.empty()) b.message += " " + run->coverage;
    shared.setStatus(b.message);
    return true;
}

// The revision rises only when something was removed, so a call with no preview in the list causes
// no redraw or rebuild in readers that compare it.
bool dropPreviewSurface(SurfaceJobs& jobs, VrShared& shared) {
    bool erased = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        auto& list = shared.surfaces.items;
        // Every tagged entry is a preview: undo can bring back an older one.
        auto it = std::remove_if(list.begin(), list.end(), [](const Surface3D& e) { return e.previewTag != 0; });
        erased = it != list.end();
        list.erase(it, list.end());
    }
    if (erased) shared.surfaces.revision.fetch_add(1);
    jobs.main.previewTag = 0;
    return erased;
}

// One frame of the live preview, in a fixed order: collect a pass that is done, drop the preview
// surface if it is no longer wanted, then start a new pass if the key has changed. Collecting
// first matters, because the stale test compares with the key of the pass that ran, and the start
// overwrites it.
PreviewPumpResult resamplePreviewPump(SurfaceJobs& jobs, VrShared& shared,
                                      const std::shared_ptr<LoadedOctree>& cloud, const ResampleSettings& live,
                                      bool livePreview, bool previewMesh, const PreviewPointsSink& show) {
    PreviewPumpResult r;
    reapSurfaceThreads(jobs);
    PreviewBlock& p = jobs.preview;
    if (p.active.run && p.active.run->done.load()) {
        if (p.active.thread.joinable()) p.active.thread.join();
        std::shared_ptr<SurfaceRun> run = std::move(p.active.run);
        p.active = SurfaceThread{};
        p.running = false;
        const JobProgress& pr = run->progress;
        p.status = pr.status;
        const uint32_t c[7] = {pr.recoveredCells, pr.interpolatedPoints, pr.waterPoints, pr.waterBodies,
                               pr.rimCells, pr.topEdgeSamples, pr.mergedSamples};
        std::copy(c, c + 7, p.counters);
        // A pass whose settings were changed while it ran is dropped unseen: the preview only
        // ever shows the pass of the settings in force.
        const bool stale = livePreview && cloud && !cloud->points.empty() && previewKeyOf(shared, live) != p.key;
        if (run->ok.load() && !stale) {
            std::vector<ResPoint>& pts = run->points;
            r.collected = true;
            p.pointCount = uint32_t(std::min<size_t>(pts.size(), UINT32_MAX));
            // Rounds up so that at most 2,000,000 points remain when every stride-th is taken:
            // 5,000,000 points give 6,999,999 / 2,000,000 = 3, and 2,000,001 give 2.
            p.stride = pts.size() > 2000000 ? uint32_t((pts.size() + 1999999) / 2000000) : 1;
            // Shown before the meshing pass starts, since startPreviewMesh takes the points out of
            // the vector.
            if (show) show(pts);
            if (livePreview && previewMesh && !jobs.main.running) startPreviewMesh(jobs, shared, cloud, pts);
            std::vector<ResPoint>().swap(pts);
        } else if (!run->error.empty()) {
            p.status = run->error;
        }
    }
    if ((!livePreview || !previewMesh) && jobs.main.previewTag != 0)
        r.droppedSurface = dropPreviewSurface(jobs, shared);
    if (!livePreview || !cloud || cloud->points.empty()) return r;
    PreviewKey key = previewKeyOf(shared, live);
    // A pass that ran and failed keeps its key, so it is not repeated each frame but waits for a
    // change of settings, selection or plane.
    if (key == p.key) return r;
    stopPreviewJob(jobs);
    p.key = key;
    p.settings = live;
    SurfaceTask t;
    t.run = std::make_shared<SurfaceRun>();
    surfaceJobsResetRun(*t.run);
    // readFolderOf stays empty, so a preview works on the points the view holds, without the
    // folder read that startSurfaceJob asks for with a reduced view.
    t.cloud = cloud;
    t.settings = live;
    t.hook = jobs.faultHook;
    t.mesh_ = false;
    const double origin[3] = {cloud->origin.x, cloud->origin.y, cloud->origin.z};
    std::vector<double> ends;
    surfaceJobsSelectedLines(shared, origin, ends, t.input.limits);
    // Serves only to carry the plane into the input; a points pass does not mesh and needs no
    // layer or spacing here.
    MeshBodyInput frame;
    frame.planeActive = workPlaneAxesF(shared, frame.o, frame.u, frame.v, frame.n);
    surfaceJobsPlane(t.input, frame);
    t.flags = std::make_shared<std::vector<uint8_t>>(copySelectionFlags(shared));
    if (surfaceJobsLaunch(p.active, std::move(t))) {
        p.running = true;
    } else {
        p.key = PreviewKey{};  // try again next frame
        p.status = "Preview: the job's thread could not be started.";
    }
    return r;
}

}  // namespace tolm

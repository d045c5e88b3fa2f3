// The background surface jobs of the desktop 3D view: "Transform to 3D surface", the live
// preview's resample and its meshing stage, and the in-place "Resample selected" with its undo.
// The GUI thread starts, pumps and finishes them; each run owns its record, so a cancelled run
// ends on its own time without holding up the GUI thread or touching the next run's result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "surfaces/cloud_points.h"
#include "surfaces/resample_records.h"
#include "surfaces/resample_settings.h"
#include "surfaces/surface_mesh_body.h"
#include "surfaces/surface_model.h"

namespace tolm {

class VrShared;
struct LoadedOctree;
struct DrawingUndo;

// One run of a job, shared by the GUI thread and the run's thread. The thread writes its result,
// then ok, then done; finished is set last, when the body has returned.
struct SurfaceRun {
    JobProgress progress;
    std::atomic<bool> done{false}, ok{false}, finished{false};
    Surface3D surface;            // main job and meshing stage
    std::vector<ResPoint> points;  // preview resample
    std::string error;            // why a run failed (read after done)
    std::string unmeshed;         // why its samples meshed into nothing, when they did
    std::string coverage;         // what a surface covering a small part of its selection says
    // The points the run reads (every point of the folder of a reduced view, read on the run's
    // thread) and of them selected; inputRead is set once both are known.
    std::atomic<uint64_t> inputPoints{0}, inputSelected{0};
    std::atomic<bool> inputRead{false};
};

struct SurfaceThread {
    std::thread thread;
    std::shared_ptr<SurfaceRun> run;
};

// Tests: called at the named stage: "thread" on the GUI thread just before a run's thread is
// made (a std::system_error there stands for a refused thread), "resample" and "mesh" on the
// run's thread; may throw.
using SurfaceFaultHook = std::function<void(const char* stage)>;

struct SurfaceJobBlock {
    SurfaceThread active;
    std::vector<SurfaceThread> retired;  // cancelled runs still ending
    bool running = false;
    bool preview = false;            // the run is the live preview's meshing stage
    std::string message;              // the last outcome, shown under the panel's button
    std::vector<double> selectedLines;  // six values a line selected at the start
    uint64_t previewTag = 0;            // tag of the preview surface in the shared list; 0 none
};

// What decides that the preview must run again.
struct PreviewKey {
    uint64_t selectionRevision = ~0ull;
    float spacing = 0.0f;
    int32_t keep = 0, place = 0;
    float workPlane = 0.0f;
    int32_t reject = 0, interp = 0;
    uint64_t lineSelectionRevision = 0;
    float params = 0.0f;
    bool operator==(const PreviewKey&) const = default;
};

struct PreviewBlock {
    SurfaceThread active;
    std::vector<SurfaceThread> retired;
    ResampleSettings settings;
    bool running = false;
    std::string status;
    uint32_t pointCount = 0, stride = 1;
    // Recovered cells, interpolated points, water points, water bodies, rim cells, top-edge
    // samples, merged samples.
    uint32_t counters[7] = {};
    PreviewKey key;
};

// The log of in-place resamples; it belongs to the cloud it was taken on.
struct ResampleUndoLog {
    uint64_t cloudId = 0;
    std::vector<uint32_t> indices;
    std::vector<float> positions;   // x, y, z a point
    std::vector<uint8_t> colours;   // r, g, b, intensity a point
    std::vector<uint64_t> sizes;    // points an operation
};

struct SurfaceJobs;
void shutdownSurfaceJobs(SurfaceJobs& jobs);

struct SurfaceJobs {
    SurfaceJobs() = default;
    SurfaceJobs(const SurfaceJobs&) = delete;
    SurfaceJobs& operator=(const SurfaceJobs&) = delete;
    ~SurfaceJobs() { shutdownSurfaceJobs(*this); }
    SurfaceJobBlock main;
    PreviewBlock preview;
    ResampleUndoLog resampleLog;
    std::string resampleMessage;  // the outcome of the last "Resample selected"
    uint64_t nextPreviewTag = 1;
    SurfaceFaultHook faultHook;
};

// The work-plane frame of the resample (cloud-relative floats); false without an active plane
// (the horizontal frame is given then).
bool workPlaneAxesF(const VrShared& shared, glm::vec3& o, glm::vec3& u, glm::vec3& v, glm::vec3& n);
// The work-plane number of the preview key, -1 without an active plane.
float workPlaneNumber(const VrShared& shared);
PreviewKey previewKeyOf(const VrShared& shared, const ResampleSettings& s);

// Starts "Transform to 3D surface" (preview false) or a meshing pass of the preview's points;
// false, with the reason in error, while the main job runs, without points, or when no thread
// could be made (the block then stays idle).
bool startSurfaceJob(SurfaceJobs& jobs, VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud,
                     const ResampleSettings& settings, bool preview, std::string* error = nullptr);
bool startPreviewMesh(SurfaceJobs& jobs, VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud,
                      std::vector<ResPoint>& points);
// Cancel; the run's thread is joined once it has ended (reapSurfaceThreads), never here.
void stopSurfaceJob(SurfaceJobs& jobs);
void stopPreviewJob(SurfaceJobs& jobs);
void reapSurfaceThreads(SurfaceJobs& jobs);
// Exit: cancels and joins the preview, then the main job.
void shutdownSurfaceJobs(SurfaceJobs& jobs);
bool surfaceJobRunning(const SurfaceJobs& jobs);
float surfaceJobProgress(const SurfaceJobs& jobs);

// Once a frame after the preview pump: publishes a finished main run or meshing pass. True when
// the shared surface list changed.
bool finishSurfaceJob(SurfaceJobs& jobs, VrShared& shared, DrawingUndo& undo);

// Removes the preview surface (found by its tag); true when an entry was erased, so that the
// caller clears the surface selections.
bool dropPreviewSurface(SurfaceJobs& jobs, VrShared& shared);

// Once a frame, first of the pumps: collects a finished preview pass (its points go to show,
// then to the meshing stage when the preview mesh is on and the main job is idle), drops the
// preview surface when the preview or its mesh is off (droppedSurface: clear the surface
// selections), and restarts the pass when its key changed.
struct PreviewPumpResult {
    bool collected = false;
    bool droppedSurface = false;
};
using PreviewPointsSink = std::function<void(const std::vector<ResPoint>&)>;
PreviewPumpResult resamplePreviewPump(SurfaceJobs& jobs, VrShared& shared,
                                      const std::shared_ptr<LoadedOctree>& cloud, const ResampleSettings& live,
                                      bool livePreview, bool previewMesh, const PreviewPointsSink& show);

// "Resample selected": thins the selected points of the cloud in place (cloudId names it in the
// undo log). The changed indices go to changed; false when nothing changed. The outcome, also
// when nothing changed, goes to jobs.resampleMessage.
// A cloud the view holds as a reduced overview resamples its selection's region from every
// point of its folder (source: those points and the selection spread over them) and writes the
// samples into the held points of the region (targets: their view indices, ascending); the
// region's other records are the caller's to take out. Refused, nothing changed, when the view
// holds fewer points there than the samples.
struct ResampleSource {
    const OctreePoint* points = nullptr;
    size_t pointCount = 0;
    const uint8_t* selection = nullptr;
    size_t selectionCount = 0;
    const std::vector<uint32_t>* targets = nullptr;
};
bool resampleSelected(SurfaceJobs& jobs, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId,
                      const ResampleSettings& settings, std::vector<uint32_t>& changed,
                      const ResampleSource* source = nullptr);
// "Undo resample": the last operation, on the cloud it was taken on only; false otherwise.
bool undoResample(SurfaceJobs& jobs, VrShared& shared, LoadedOctree& cloud, uint64_t cloudId,
                  std::vector<uint32_t>& restored);
// A cloud closed or reloaded: its log goes.
void forgetResampleLog(SurfaceJobs& jobs, uint64_t cloudId);
inline size_t resampleOperations(const SurfaceJobs& jobs) {
    return jobs.resampleLog.sizes.size();
}

}  // namespace tolm

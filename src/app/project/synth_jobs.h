// The two synthetic-data jobs (clouds, and the simulated scan job) run their generators on a
// worker thread so the window keeps drawing while millions of points are written. The record,
// the start rules and the worker bodies live here, free of any window, so they can be tested.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "synth/dam.h"
#include "synth/ground_sheet.h"
#include "synth/lessons.h"
#include "synth/scan_job_params.h"
#include "synth/synth_point.h"

namespace tolm {

// One record per job kind. busy is cleared only by the GUI thread once it has seen done.
struct SynthJob {
    std::thread thread;
    std::atomic<bool> busy{false};
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards the fields below
    std::string status;
    std::string result;  // empty while running
    bool ok = false;
    std::string folder;
    std::vector<std::string> files;  // scan job: the station files of a successful run
    bool octreesBuilt = false;
};

// The smallest helix and height-field point counts.
inline constexpr int kSynthMinPoints = 100;
// The generator's share of the scan job's progress bar when octrees follow.
inline constexpr float kScanShareWithOctrees = 0.6f;

struct SynthCloudsInput {
    int kind = 0;  // 0 lessons, 1 dam, 2 terrain sheet, 3 helix, other: height field
    LessonOptions lessons;
    DamParams dam;
    GroundSheetParams sheet;
    int helixPoints = 100000;
    int heightPoints = 100000;
    std::string folder;
    std::string fileName;
};

struct ScanJobInput {
    ScanJobParams params;
    std::string folder;
    bool octrees = false;
};

// The folder field without trailing blanks and separators (either slash), one at a time.
std::string trimSynthFolder(const std::string& field);
// The output name of a cloud kind: the field, or the kind's default when empty; ".las" is
// appended unless the name already ends in it (any case).
std::string synthOutputFileName(const std::string& field, int kind);

// Prepares a run (counts raised to the minimum, folder trimmed, file name chosen). False when
// the trimmed folder is empty: nothing is to start.
bool prepareSynthClouds(SynthCloudsInput& in);
bool prepareScanJob(ScanJobInput& in);

// Starts the worker on a copy of the input. Does nothing when the job is busy; joins a
// finished thread first. A thread that cannot start leaves the job idle with its failure.
void startSynthCloudsJob(SynthJob& job, const SynthCloudsInput& in);
void startScanJob(SynthJob& job, const ScanJobInput& in);

// What the scan worker calls; tests put their own in place of the generator and the builder.
struct ScanJobSteps {
    std::function<bool(const std::string& folder, const ScanJobParams&, const SynthHooks&, std::string* message,
                       std::string* error, std::vector<std::string>* files)>
        scan;
    std::function<bool(const std::string& source, const std::string& octreeDir, std::string* error)> octree;
};
ScanJobSteps defaultScanJobSteps();

// The worker bodies: they never throw; they end with progress 1 and done set, the result
// "Failed: " and the reason on any failure.
void synthCloudsWork(SynthJob& job, const SynthCloudsInput& in);
void scanJobWork(SynthJob& job, const ScanJobInput& in, const ScanJobSteps& steps);

// GUI thread: when the worker is done, joins it and makes the job idle. True when it did so.
bool finishSynthJob(SynthJob& job);
// Shutdown: cancels and waits, so no worker writes files while the program ends.
void stopSynthJob(SynthJob& job);

}  // namespace tolm

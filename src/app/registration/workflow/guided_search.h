// The guided pose search on its own thread: a global search of two clouds (mode 0), a fine
// alignment from where they stand (mode 1) or of two bundles near their seam (mode 2). The
// engines do the work; this turns their outcome into the run's ranked pose list.
#pragma once

#include "registration/workflow/guided_state.h"

namespace tolm {

// A seam refinement reads at least this many points of each side near the seam.
inline constexpr size_t kGuidedSeamPoints = 3000;

// The thread body. Reads the job's inputs, writes ok, text, poses and progress, then stores
// running = false and done = true. Catches everything: a failure is a result with no pose.
void guidedAlignWorker(GuidedSearchJob* job, int threads);

// Each of job.jobMoves (where the whole job lays the pair) that no listed pose comes near, refined
// from there and listed with its figures: the pair's own search may list only the alike places.
void guidedAddJobPoses(GuidedSearchJob& job, int threads);
// Where the list is empty, job.readingMoves refined and listed as guidedAddJobPoses does, but
// only where the pair's own alignment holds the reading (no other scan holds it as it lies).
void guidedAddReadingPoses(GuidedSearchJob& job, int threads);

// A twin the scans already joined to either side settle (job.bundleScans; those of the moving
// side carried by each pose): the one pose that agrees with them while every other pose that fits
// as well contradicts them leads, marked settled. Mode 0 only; otherwise nothing changes.
void guidedSettleTwinByBundle(GuidedSearchJob& job);

// The job's inputs into its search frame (frameA, frameB) and, with into false, its poses and
// inputs back into the shared frame.
void guidedIntoSearchFrame(GuidedSearchJob& job, bool into);

// Starts worker on the job's thread with the flags set as the worker expects, the job's reads
// first (GuidedSearchJob::reads); false (flags put
// back, done set with the reason as a result) when the thread cannot start.
bool startGuidedThread(GuidedSearchJob& job, const GuidedWorker& worker, int threads);

}  // namespace tolm

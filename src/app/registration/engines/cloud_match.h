// The feature-based match: registers a source cloud onto a reference with no starting pose
// (keypoints, FPFH descriptors, RANSAC with free-space rejection, point-to-plane ICP, verdict).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

#include "registration/engines/match_support.h"
#include "registration/engines/reg_job.h"

namespace tolm {

struct CloudMatchOptions {
    double coarseVoxel = 0.0;  // <= 0: chosen from the keypoint target
    int32_t targetKeypoints = 4000;
    int32_t normalNeighbours = 24;
    int32_t fpfhNeighbours = 40;
    int32_t ransacIterations = 250000;
    int32_t ransacRetries = 1;
    double inlierDistance = 0.0;  // <= 0: 1.5 x the coarse voxel
    int32_t icpIterations = 40;
    int32_t icpMaxPoints = 40000;
    bool runCoarse = true;
    bool runFine = true;
    bool freeSpaceCheck = true;
    double freeSpaceGate = 0.1;
    bool levelled = false;
    double verticalTolerance = 0.0;
    RigidPose initialPose;
    glm::dvec3 viewpointRef{0.0};
    glm::dvec3 viewpointSrc{0.0};
    const std::atomic<bool>* cancelFlag = nullptr;
    int32_t ransacThreads = 0;  // 0: the hardware's (at most 32)
};

struct CloudMatchResult {
    RigidPose pose;
    int32_t refKeypoints = 0;
    int32_t srcKeypoints = 0;
    int32_t correspondences = 0;
    int32_t bestInliers = 0;
    int32_t hypotheses = 0;
    int32_t fullyEvaluated = 0;
    int32_t candidatesRefined = 0;  // candidates given the full refinement
    int32_t rejectedFreeSpace = 0;
    double coarseOverlap = 0.0;
    double coarseRmse = 0.0;
    double coarseVoxelUsed = 0.0;
    double coarseViolation = 0.0;
    int32_t fineLevels = 0;
    int32_t fineIterations = 0;
    int32_t finePairs = 0;
    double fineRmse = 0.0;
    double fineShare = 0.0;
    double rangeScale = 1.0;  // the source's ranges against the reference's, as the fine levels fitted it
    bool stretchBeyond = false;  // the last fine level's scale read beyond any scanner's error
    double coarseMs = 0.0;
    double fineMs = 0.0;
    double totalMs = 0.0;
    double rmse = 0.0;
    double overlap = 0.0;
    double evalDistance = 0.0;
    double margin = 1.0;
    double violation = 0.0;
    bool confident = true;
    bool done = false;
};

// Why a finished match is not trusted: free space violated beyond the gate, a rival pose
// close behind (without visibility the violation is always 0, so a close rival alone counts),
// almost nothing overlapping.
struct MatchDoubts {
    bool violated = false;
    bool rival = false;
    bool thin = false;
    bool any() const { return violated || rival || thin; }
};
// coarseImpossible: the coarse stage kept a pose that violated free space in every attempt. The
// verdict's dense samples are mostly floor near each scanner, which any level pose fits, so
// its own figure can pass such a pose (a room turned 90 degrees on a doorway's scan did).
MatchDoubts matchDoubts(double violation, double margin, double overlap, bool visibility, double gate,
                        bool coarseImpossible = false);

// Runs the whole match on the calling thread (its loops on worker threads of their own).
CloudMatchResult cloudMatch(const Cloud& reference, const Cloud& source, const CloudMatchOptions& options,
                            const std::function<void(const char*)>& log);

}  // namespace tolm

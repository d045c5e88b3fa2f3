// The coarse pose search of the feature-based match: minimal sets of feature correspondences
// make poses, edge tests and the free-space test throw out impossible ones, and up to 16
// distinct good poses are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "registration/engines/cloud_match.h"
#include "registration/engines/sphere_grid.h"

namespace tolm {

struct KdTree;

struct MatchCandidate {
    RigidPose pose;
    int32_t inliers = 0;
    double rmse = 1e30;
    double violation = 0.0;
    double overlap = 0.0;
};

// Inputs of one search; the pointers may be null where the text says so.
struct RansacInputs {
    const std::vector<float>* refKeys = nullptr;
    const std::vector<float>* srcKeys = nullptr;
    const KdTree* refTree = nullptr;
    const std::vector<int32_t>* srcIdx = nullptr;  // correspondences, pair by pair
    const std::vector<int32_t>* refIdx = nullptr;
    double inlierDistance = 0.0;
    int32_t hypotheses = 0;
    const std::atomic<bool>* cancel = nullptr;
    const SphereRangeGrid* refGrid = nullptr;  // with the source sample
    const std::vector<float>* srcSample = nullptr;
    const RigidPose* refLevelInv = nullptr;    // levelled mode only
    const SphereRangeGrid* srcGrid = nullptr;  // with the reference sample
    const std::vector<float>* refSample = nullptr;
    const RigidPose* srcLevelInv = nullptr;
    double margin = 0.1;
    double gate = 0.1;
    bool levelled = false;
    double expectedShift = 0.0;
    double verticalTolerance = 0.0;
    int32_t threads = 0;  // 0: the hardware's, 4 when unknown, at most 32
};

// Fills the candidate list (best first) and the search figures of result; true when a
// candidate with an inlier was found. A worker's failure reaches the caller after every
// thread has been joined.
bool ransacPoses(const RansacInputs& in, std::vector<MatchCandidate>& candidates, CloudMatchResult& result);

// Horn's closed form: the rigid pose carrying src onto ref (x, y, z doubles each); false for
// fewer than 3 pairs or a degenerate fit.
bool fitRigid(const double* src, const double* ref, int count, RigidPose& pose);

// The two-pair yaw-and-shift pose of the levelled search; false when the edge tests fail.
bool levelledHypothesis(const float* sa, const float* sb, const float* ra, const float* rb, double d,
                        RigidPose& pose);

// Adds c, replaces the first close candidate with it, or drops it (at most 16 entries).
void insertCandidate(std::vector<MatchCandidate>& list, const MatchCandidate& c, double separation);

}  // namespace tolm

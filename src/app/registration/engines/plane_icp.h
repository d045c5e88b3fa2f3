// The refining and measuring tools of the feature-based match: a robust point-to-plane ICP
// whose capture gate shrinks towards an end value, and the overlap score of a pose.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "registration/engines/match_support.h"

namespace tolm {

struct KdTree;
class LazyNormals;

struct OverlapScore {
    int32_t matched = 0;  // sampled points within the distance
    double rmse = 0.0;    // over the matched points
    double share = 0.0;   // matched / tested
    int32_t tested = 0;
};

// Refines pose (source into reference) over at most `iterations` iterations of at most
// maxSamples source points; returns the iterations that updated the pose. Fewer than 10 source
// points or no reference: 0 and the outputs untouched. oneThread keeps every iteration on the
// calling thread, for callers that run several refinements side by side. With scale (starting
// at its value) the source is also stretched about its own origin, q = R (scale p) + t, and
// scale gets the fitted stretch.
int32_t pointToPlaneIcp(const std::vector<float>& refPoints, const std::vector<float>& refNormals,
                        const KdTree& refTree, const std::vector<float>& srcPoints, double startGate,
                        double endGate, int32_t iterations, int32_t maxSamples, RigidPose& pose, double* rmse,
                        double* share, int32_t* pairs, const std::atomic<bool>* cancel, double* finalGate,
                        bool oneThread = false, double* scale = nullptr);

// The same refinement with normals computed as the search meets their points (the same
// result as with kdNormals' normals).
int32_t pointToPlaneIcp(const std::vector<float>& refPoints, const LazyNormals& refNormals,
                        const KdTree& refTree, const std::vector<float>& srcPoints, double startGate,
                        double endGate, int32_t iterations, int32_t maxSamples, RigidPose& pose, double* rmse,
                        double* share, int32_t* pairs, const std::atomic<bool>* cancel, double* finalGate,
                        bool oneThread = false, double* scale = nullptr);

// Share of up to maxSamples source points that land within distance of the reference.
OverlapScore overlapScore(const KdTree& refTree, const std::vector<float>& srcPoints, const RigidPose& pose,
                          double distance, int32_t maxSamples);

// Gaussian elimination with partial pivoting (a and b overwritten); false on a pivot below 1e-14.
bool solveLinear(double* a, double* b, int n, double* x);

}  // namespace tolm

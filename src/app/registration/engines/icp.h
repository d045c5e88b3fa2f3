// The Levelled ICP: levels coarse to fine on prepared clouds, then an evaluation at a fine
// gate. icpRegister is the one-call form that prepares both clouds first.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <glm/mat3x3.hpp>

#include "registration/engines/icp_types.h"

namespace tolm {

// Registers the prepared source onto the prepared reference from the start pose P0. The
// result (may be null) is written at every return; returns its ok. cancel may be null.
bool icpLevels(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P0, const IcpOptions& opt,
               IcpResult* result, const std::atomic<bool>* cancel);

// The levels after opt.lastLevel and the evaluation, on from a run that stopped there (its
// result in res): the same result as one run whole from P0 with opt. With throughLevel 0 or
// more it stops after that level too, without the evaluation, as icpLevels with lastLevel does
// (the last level too: the evaluation alone follows with opt.lastLevel the last).
bool icpLevelsContinue(const IcpPrepared& ref, const IcpPrepared& src, const glm::dmat4& P0, const IcpOptions& opt,
                       IcpResult& res, const std::atomic<bool>* cancel, int32_t throughLevel = -1);

// Prepares both point arrays (stations from the options) and runs the levels from the identity.
bool icpRegister(const std::vector<float>& ref, const std::vector<float>& src, const IcpOptions& opt,
                 IcpResult* result, const std::atomic<bool>* cancel);

// What one step of a level works on.
struct IcpStepData {
    const IcpSample* source = nullptr;
    const IcpSample* reference = nullptr;
    const VoxelHash* hash = nullptr;  // over the reference sample, cell just above the gate
    unsigned workers = 1;
    bool oriented = false;  // both clouds' normals face their scanners
    const IcpOptions* options = nullptr;
    glm::dvec3 centre{0.0};         // the source centroid under the start pose
    glm::dmat3 startRotation{1.0};  // R0
    // When set, the source is also stretched about its station, p -> s + k (p - s), and k is
    // fitted with the pose: a scanner whose ranges read long or short by a few hundred ppm.
    double* stretch = nullptr;
    glm::dvec3 sourceStation{0.0};
    bool measureScale = false;  // fill the figures' residualScale
    // When set (a hash over the source sample, cell just above the gate), the step also fits
    // the reference's points onto the source's planes, horizontal ones weighed by the
    // reference's share of them as the source's are by the source's.
    const VoxelHash* sourceHash = nullptr;
};

struct IcpStepFigures {
    uint64_t correspondences = 0;
    uint64_t tight = 0;
    uint64_t plane = 0;
    double rmse = 0.0;
    double translationStep = 0.0;  // m
    double rotationStep = 0.0;     // rad
    // With a stretch: the jackknife standard error of the step's stretch over sectors of the
    // source around its station (a sector left out at a time); infinite when the rest cannot
    // hold the step. Neighbouring residuals share a surface's error, so the normal equations'
    // own variance reads far too small.
    double stretchError = 0.0;
    // When asked: the residuals' robust spread, 1.4826 x their median absolute value (the
    // standard deviation, were they normal), taken before the step moves the pose.
    double residualScale = 0.0;
};

// One weighted point-to-plane Gauss-Newton iteration; changes pose and returns true, or
// returns false (pose unchanged) with fewer than 30 correspondences or a singular system.
bool icpStep(const IcpStepData& d, glm::dmat4& pose, bool fourDof, double gate, double huber, double w,
             IcpStepFigures& fig);

}  // namespace tolm

// Block adjustment to surveyed control points: every pick pulls its cloud so that the picked
// point lands on the surveyed coordinate, the connections between clouds hold the block's
// shape, all solved together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "registration/adjust/pose_graph.h"

namespace tolm::pg {

struct CpObservation {
    int32_t node = -1;         // the cloud the pick was made in
    glm::dvec3 local{0.0};     // the pick in that cloud's own coordinates
    glm::dvec3 target{0.0};    // the surveyed coordinate in the common frame
    double sigmaH = 0.02;      // x and y, m; 0 or less: unusable
    double sigmaV = 0.04;      // z, m; 0 or less: unusable
    glm::dvec3 residual{0.0};  // out: target minus the adjusted pick
};

struct CpOptions {
    bool levelled = false;  // solve only yaw about each cloud's z and the position
    double connectionSigma = 0.005;
    double rotationScale = 20.0;
    int32_t iterations = 60;
    bool robust = false;  // Huber down-weighting of the observations
    double huberSigmas = 3.0;
};

struct CpReport {
    int32_t iterations = 0;
    int32_t solved = 0;
    int32_t picks = 0;
    int32_t connections = 0;
    double costBefore = 0.0;
    double costAfter = 0.0;
    double rms = 0.0;
    double rmsHorizontal = 0.0;
    double rmsVertical = 0.0;
    double worst = 0.0;
    int32_t worstIndex = -1;
    double connectionRmsM = 0.0;
    double connectionWorstM = 0.0;
    double connectionRmsDeg = 0.0;
    double connectionMaxDeg = 0.0;
    int32_t worstConnection = -1;
    std::string message;
};

// Adjusts the poses of the clouds touched by a usable edge or observation that are not
// fixed. True after an adjustment; false with report->message when nothing could be
// adjusted (then only the report is written).
bool adjustControlPoints(std::vector<Node>& nodes, std::vector<Edge>& edges,
                         std::vector<CpObservation>& observations, const CpOptions& options,
                         CpReport* report);

}  // namespace tolm::pg

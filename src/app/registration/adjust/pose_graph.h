// The robust pose-graph solve: places many clouds from the relative poses of registered
// pairs, surviving wrong pairs through a spanning-tree consensus, a robust loss and
// rejection rounds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm::pg {

struct Node {
    glm::dmat4 pose{1.0};    // in: the cloud's pose; out: the solved pose
    glm::dvec3 pivot{0.0};   // the solve works about this point of the cloud
    bool fixed = false;      // in: stays; out: also set on pinned hubs
    bool connected = false;  // out: fixed, or reached from a fixed or pinned cloud
    int32_t component = -1;  // out: connected group, -1 none
};

struct Edge {
    int32_t from = 0;
    int32_t to = 0;
    glm::dmat4 relative{1.0};  // pose of `to` in the frame of `from`: P_to = P_from * Z
    double weight = 1.0;       // 0 or less: unusable
    bool active = true;        // in: may take part; out: took part to the end
    double residualM = 0.0;  // out: the misfit at the final poses, dropped edges too
    bool rejected = false;  // out: dropped by the consensus or a rejection round
    double residualDeg = 0.0;
    double residualWeighted = 0.0;
    glm::dmat3 information{0.0};  // translation information in world axes; zero: none
    // Rotation information in world axes (Options::useRotationInformation); zero: none. A pair
    // that overlaps on a narrow strip holds its tilt about that strip hardly at all.
    glm::dmat3 rotationInformation{0.0};
    // The share of each scan's points the pair puts where the other scanner saw empty space,
    // and the points each share is of (-1 and 0: not measured).
    std::array<double, 2> freeSpace{-1.0, -1.0};
    std::array<int32_t, 2> freeTested{0, 0};
    // The pair's fine fit read a range scale beyond any scanner's error: its surfaces met
    // only stretched. A right pair reads so only where it barely overlaps.
    bool stretchBeyond = false;
    // Read again from where a solved block stands its two clouds (a tight capture, no search).
    // Met only stretched as well, it is that layout read back, not a place its surfaces found:
    // it casts no vote in the consensus (Options::consensus).
    bool fromSolvedLayout = false;
};

struct Options {
    bool levelled = false;
    int32_t iterations = 30;
    int32_t lossKind = 1;          // 1 Cauchy, else Huber
    double robustThreshold = 0.2;  // 0 or less: least squares
    double rotationScale = 20.0;   // metres per radian of rotation error
    bool greedyPlacement = true;
    double rejectResidual = 0.15;
    double rejectTurnDeg = 1.0;
    // Between rounds an edge is dropped whose residual, or whose turn misfit, exceeds
    // rejectMedianFactor times the median of the active edges', and its floor, or exceeds
    // rejectResidual or rejectTurnDeg: a weak pair off by a tenth of a degree, or by a few
    // centimetres across a yard, among pairs a few thousandths and millimetres off otherwise
    // turns whole rooms by hundredths and shifts a yard by a centimetre. The floors are the band
    // a right station lies in.
    double rejectMedianFactor = 3.0;
    double rejectResidualFloor = 0.01;
    double rejectTurnFloorDeg = 0.02;
    int32_t rejectionRounds = 4;
    bool useInformation = false;
    // Each edge's turn weighed, direction by direction, by its rotation information (its spectrum
    // over its largest, floored at informationFloor, as the translation's).
    bool useRotationInformation = false;
    bool consensus = false;
    int32_t consensusTrials = 300;
    double consensusMaxMove = 0.3;
    double consensusMaxTurnDeg = 2.0;
    double informationFloor = 0.05;
    // The clouds start roughly placed: in the consensus each free cloud that a placement keeps
    // within this move (at its pivot) and turn of where it started counts as one more agreeing
    // edge, so rival sets of pairs are told apart by where the clouds sit. 0: not used.
    double startMaxMove = 0.0;
    double startMaxTurnDeg = 0.0;
};

struct Report {
    int32_t iterations = 0;
    double costBefore = 0.0;
    double costAfter = 0.0;
    double rmsM = 0.0;
    double rmsDeg = 0.0;
    double maxM = 0.0;
    double maxDeg = 0.0;
    int32_t solved = 0;
    int32_t fixed = 0;
    int32_t notConnected = 0;
    int32_t edges = 0;
    int32_t pinnedClusters = 0;
    int32_t rejected = 0;
    int32_t consensusDropped = 0;
    int32_t consensusKept = 0;
    int32_t consensusAmbiguous = 0;  // of the dropped: edges an equally large rival set placed otherwise
    int32_t rounds = 0;
    std::string message;
};

// Solves the poses of the nodes that are not fixed. True when a solve ran or nothing needed
// solving; false with report->message set. The report (may be null) is written at every
// return.
bool solve(std::vector<Node>& nodes, std::vector<Edge>& edges, const Options& options, Report* report);

}  // namespace tolm::pg

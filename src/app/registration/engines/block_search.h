// The global search: registers a set of terrestrial scans that have no start pose at all.
// Wall maps seen from above give start poses per pair, the Levelled ICP runs from the best
// starts, poses that pass every gate are kept, and on request one block grows from an anchor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/icp_types.h"
#include "registration/engines/search_params.h"

namespace tolm {

// One input cloud; nothing is owned.
struct BlockCloud {
    const std::vector<float>* points = nullptr;    // x, y, z a point; null: the cloud is unusable
    const std::vector<uint8_t>* colours = nullptr;  // one grey value a point, else ignored
    std::array<double, 3> station{std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // Where the scanner stood, when known better than the station (the file showed it): what
    // the scanner saw is looked at from here. NaN: from the station.
    std::array<double, 3> scanner{std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::quiet_NaN()};
};

// One start of a pair with what its trial gave.
struct BlockStart {
    glm::dmat4 startPose{1.0};
    glm::dmat4 finalPose{1.0};
    double score = 0.0;
    double preScore = 0.0;
    bool tried = false;
    bool passed = false;
    double overlap = 0.0;
    double structure = 0.0;
    double rmse = 0.0;
    std::array<double, 2> colour{-2.0, -2.0};
    std::array<double, 4> freeSpace{-1.0, -1.0, -1.0, -1.0};
    std::string reason;
    std::array<double, 32> levelFigures{};
    int32_t levelCount = 0;
};

// A passing pose of a pair: b in a's coordinates.
struct PoseHypothesis {
    int32_t startIndex = 0;
    glm::dmat4 pose{1.0};
    IcpResult icp;
    double nearestStation = 1e9;
    int32_t support = 0;
    std::array<double, 3> freeSpace{-1.0, -1.0, -1.0};
};

// The tag of a pair refused because two places fit it nearly as well (alike rooms); users read
// it too, in the notes that quote a pair's doubt.
inline constexpr const char* kTwinAmbiguity = "twin ambiguity";

// Whether a pair's reason names a gate that refuses a fit for how little the pair shares (its
// overlap, its structure overlap or its count of structure points matched).
inline bool isShareGate(const std::string& reason) {
    return reason == "overlap" || reason == "structure overlap" || reason == "structure points";
}

// The tag of a pair of two clouds a registered job placed refused for a pose away from the
// layout's, while the layout's own pose was not refused on what the scans show (too little in
// common, or the ICP slid off it into an alike place): the pair alone cannot overturn the layout.
inline constexpr const char* kAwayFromLayout = "away from the registered layout";

// One pair's outcome; poses map b into a's coordinates.
struct BlockResult {
    int32_t a = 0;
    int32_t b = 0;
    glm::dmat4 startPose{1.0};
    glm::dmat4 pose{1.0};
    IcpResult icp;
    double startScore = 0.0;
    double startPreScore = 0.0;
    int32_t startIndex = 0;  // -1: made by the block
    double nearestStation = 1e9;
    bool ok = false;
    std::string text;  // the reason, or a tag such as kTwinAmbiguity
    std::vector<BlockStart> starts;
    std::array<double, 3> freeSpace{-1.0, -1.0, -1.0};
    std::array<int32_t, 2> freeTested{0, 0};  // the points freeSpace[1] and [2] are shares of
    bool freeSettled = false;  // a pose elsewhere the pair reached was clearly refused by the free space
    bool layoutSettled = false;  // taken by the placed layout across a small share in common
    // A twin's rival pose: its two free-space ways and the points each is a share of.
    std::array<double, 2> rivalFreeSpace{-1.0, -1.0};
    std::array<int32_t, 2> rivalFreeTested{0, 0};
    std::vector<PoseHypothesis> hypotheses;
    // A refused pair's fits the gates refused only for how little the pair shares, on an RMSE its
    // gate passes, best start first: a doorway and its yard share a few per cent at the true pose,
    // and which of them is that pose only the layout can tell.
    std::vector<PoseHypothesis> shareRefused;
    bool confirmed = false;
    int32_t support = 0;
    bool madeByBlock = false;
    bool agreesWithBlock = false;
};

// One verified placement candidate as the report lists it.
struct BlockPair {
    int32_t cloud = 0;
    int32_t partner = 0;
    int32_t startIndex = 0;
    int32_t kind = 0;
    int32_t support = 0;
    int32_t referenceMembers = 0;
    int32_t round = 0;
    glm::dmat4 pose{1.0};
    bool accepted = false;
    bool used = false;
    bool ambiguous = false;
    double overlap = 0.0;
    double structure = 0.0;
    double memberRmse = 0.0;
    double memberColour = -2.0;
    double ratio = 0.0;
    double rmse = 0.0;
    int32_t memberMatched = 0;
    int32_t strongMembers = 0;
    std::string reason;
};

struct BlockReport {
    int32_t clouds = 0;
    int32_t cloudsWithWalls = 0;
    int32_t pairs = 0;
    int32_t results = 0;
    int32_t icpRuns = 0;
    // The pair search's machine seconds (summed over its workers): the ICP's first levels, its
    // levels after them and the evaluation, slid starts' re-runs, and whole trials (those three
    // and the gates); and the trials that ended on a pose an earlier trial of the pair reached.
    double cpuFirstLevels = 0.0, cpuOnward = 0.0, cpuRetries = 0.0, cpuTrials = 0.0;
    int32_t icpRepeats = 0;
    int32_t icpShared = 0;     // runs that took an earlier run's levels from where both stood after a level
    int32_t startsSpared = 0;  // starts left untried once a pose settled the pair
    int32_t slidCut = 0;       // ICP runs given up once they slid far past their start
    int32_t secondSpared = 0;  // slid starts not run again, the pair holding a pose they are too weak to rival
    int32_t usable = 0;
    int32_t widenedPairs = 0;
    int32_t farPairRejects = 0;
    int32_t nearPairRejects = 0;
    int32_t freeSpaceRejects = 0;
    int32_t loopTriangles = 0;
    int32_t loopConfirmed = 0;
    int32_t keptUnconfirmed = 0;
    int32_t unconfirmed = 0;
    double secondsMaps = 0.0;
    double secondsStarts = 0.0;
    double secondsPrepare = 0.0;
    double secondsSearch = 0.0;
    int32_t anchor = -1;
    int32_t unplaced = 0;
    int32_t forcedPlacements = 0;
    int32_t placed = 0;
    int32_t verified = 0;
    int32_t referencesBuilt = 0;
    int32_t rounds = 0;
    double secondsPlacement = 0.0;
    std::vector<BlockPair> blockPairs;
    std::vector<int32_t> placementOrder;
    // Per cloud: its scanner's own noise as the search measured it (m), 0 when not measured.
    std::vector<double> noise;
    std::string error;
};

// Runs the whole search on the caller's thread with workers of its own. True when it ran to
// its end (not that any pair has a usable pose): results (replaced) and report are written and
// progress ends at 1. False with the reason in report->error ("fewer than two clouds", "fewer
// than two clouds with walls in their map", "cancelled", or a worker's failure); results is then
// left untouched. cancel, progress, results and report may each be null.
bool blockSearch(const std::vector<BlockCloud>& clouds, const SearchParams& params, const std::atomic<bool>* cancel,
                 std::atomic<float>* progress, std::vector<BlockResult>* results, BlockReport* report);

// How much of their walls each listed pair of clouds (indices into clouds) shares, as the
// search's first step measures it: the score of the best start their wall maps' correlation
// gives; -1 where either cloud has no walls, or when cancelled.
std::vector<double> wallPairScores(const std::vector<BlockCloud>& clouds,
                                   const std::vector<std::pair<size_t, size_t>>& pairs, const SearchParams& params,
                                   const std::atomic<bool>* cancel);

}  // namespace tolm

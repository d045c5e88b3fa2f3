// A search pair's pose tried in a solved layout: the clouds it would move shifted there and met
// against the fixed cloud's part, as what every scanner saw tells. Global register settles its
// twins and bridges parts apart so at the end of its run; Guided's whole-job evidence bridges
// the same parts, so that it can propose the joins Global register would make.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/block_search.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/layout_check.h"

namespace tolm {

// The solved layout as the trials see it, per search position: its part (-1 not placed), where
// it stands, its move from where its view was made, and whether it is held (locked: no trial
// moves it); the fixed cloud's part.
struct TrialLayout {
    std::vector<int32_t> part;
    std::vector<glm::dmat4> world, fromViews;
    std::vector<uint8_t> held;
    int32_t fixedPart = -1;
};

// Which clouds a trial of pair r moves: the side away from the fixed cloud's part (a cloud not
// placed alone, or a bundle placed apart). Only that part is tried against: a bundle apart is
// aligned among itself, perhaps by one wrong pair, and would settle a twin as wrongly. Empty
// when neither of the pair's clouds is in that part, both are, or the side to move holds a
// held cloud.
std::vector<uint8_t> trialMoving(const TrialLayout& l, const BlockResult& r, bool& movesB);

// Pair r's pose (the search's, b into a in the common frame its clouds started in) tried: the
// moving clouds shifted to it, met against the fixed cloud's part. shift: the moving clouds' move.
// memo: sights kept from earlier trials on the job's views (none: every meeting tested).
TwinPlace trialPlace(const GlobalSearchJob& job, const TrialLayout& l, const BlockResult& r,
                     const glm::dmat4& searchPose, const std::vector<uint8_t>& moving, bool movesB,
                     glm::dmat4& shift, LayoutSightMemo* memo = nullptr);

// Whether pair r was refused for how little it has in common alone (its share or its count of
// structure matched), on a fit the search's RMSE gate passes: a doorway scan sees a yard through
// one opening, and the yard scan sees the house from outside, so what they share is a small part
// of each. Alone that is no evidence; two such pairs that agree, against the layout, are.
bool shareRefused(const GlobalSearchJob& job, const BlockResult& r);
// The search's RMSE gate of a pair of clouds a and b (positions): outdoor where either is, scaled
// by their scanners' own noise where measured.
double searchRmseGate(const GlobalSearchJob& job, size_t a, size_t b);
// The fits of refused pair r its share alone refused: those its search kept, else its own pose
// when its share refused it (shareRefused); empty for an accepted pair.
std::vector<PoseHypothesis> shareRefusedFits(const GlobalSearchJob& job, const BlockResult& r);

// The pairs refused on their share that reach one side apart from the fixed cloud's part, each
// tried in the layout: the results, their places, and the side's clouds (search ids).
struct TrialSide {
    std::vector<size_t> results;
    std::vector<BridgePlace> places;
    std::vector<PoseHypothesis> fits;  // per place, the pair's fit tried there
    std::vector<uint64_t> ids;
};

// Keyed by the side's far part (a cloud alone: -1 - its position). usable(i): whether result i
// may be tried (its clouds still open).
std::map<int64_t, TrialSide> bridgeTrials(const GlobalSearchJob& job, const TrialLayout& l,
                                          const std::function<bool(size_t)>& usable,
                                          LayoutSightMemo* memo = nullptr);

// Pair r taken on its fit h, as the layout placed it across a small share in common.
void takeBridgedFit(BlockResult& r, const PoseHypothesis& h);

// A side apart laid where one pair's fit reads it (layoutReadingPlace): the side, its fit's
// place and the move that lays its clouds there (world to world).
struct ReadingLay {
    TrialSide side;
    int32_t place = -1;
    glm::dmat4 shift{1.0};
    bool throughLaid = false;  // laid in a later round, through what an earlier one laid
};

// The sides laid where one pair's fit reads them, round by round: each round's sides are tried
// against the fixed cloud's part and what earlier rounds laid, as if placed there. A yard's scans
// far apart share little with the house and one another; its far side has fits only to the yard
// scans the doorway fits laid, and tried against the house alone it was never laid, so the
// passes read none of its rows. The first round is the lay against the fixed part alone.
std::vector<ReadingLay> readingLays(const GlobalSearchJob& job, TrialLayout l, const std::function<bool(size_t)>& usable,
                                    LayoutSightMemo* memo = nullptr);

// A side laid where one pair's fit reads it (layoutReadingPlace) stands there for the passes
// to read its rows to the block, not placed by it. Those of its clouds (laid) the run's last
// solve does not place with the fixed cloud go back where the search's solve had them: fixed or
// solved in the fixed cloud's part stay; one held there only until checked, one solved in a
// bundle apart or not connected goes back, for left where it was laid, a run after this one
// starts from the fit no second reading joined and takes it as placed. Their positions in laid.
std::vector<size_t> laidToGoBack(const std::vector<uint64_t>& laid,
                                 const std::unordered_map<uint64_t, int32_t>& states, uint64_t fixedCloud);

// The trials' layout of a solve of the search's clouds, per position: its part (-1 not placed)
// and where it stands; the fixed cloud's position. Nothing is held.
TrialLayout trialLayoutOfSolve(const GlobalSearchJob& job, const std::vector<int32_t>& part,
                               const std::vector<glm::dmat4>& world, int32_t fixedPosition);

}  // namespace tolm

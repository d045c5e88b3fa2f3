// A join of a guided run that alone holds part of the joint solve to its fixed cloud. The run's
// search joins on looser gates than the solve's pairs pass, so such a join is the solve's only
// word on that part, and the end's check of each join against the solved layout cannot
// contradict it (the solve put the part where the join did). What is left to hold it against is
// the solve's own pairs across it that its gates refused, and the run's own doubt of it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"

namespace tolm {

// One row of the joint solve as the check reads it.
struct GuidedHoldRow {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 measured{1.0};  // B in A's frame as the row read it
    bool join = false;         // the run's join (its pose held until the pair is registered)
    bool used = false;         // an edge the solve kept
    bool hasPose = false;      // the registration found a pose, kept by the gates or not
};

// The solved scene: where each solved scan stands and its scanner, the fixed cloud.
struct GuidedHoldScene {
    std::vector<uint64_t> solved;  // the scans the solve calls solved (the fixed cloud apart)
    uint64_t fixed = 0;
    std::map<uint64_t, glm::dmat4> pose;
    std::map<uint64_t, glm::dvec3> scanner;
};

// A join the check does not call placed, and why.
struct GuidedJoinHeldAlone {
    uint64_t idA = 0, idB = 0;     // the join (as its row has it)
    std::vector<uint64_t> behind;  // the solved scans only it holds to the fixed cloud
    int agree = 0, disagree = 0;   // the solve's pairs across it with a pose: within the agreement
                                   // line, and past the wrong line
    double deg = 0.0, shift = 0.0; // the largest disagreement: turn, and shift at its scanner (m)
    bool notSure = false;          // the run was not sure of it when it was made
};

// Where a refused pair across a join must lay its part to speak for the join: half the wrong line.
// The pair is refused, so it may itself be off as far as it is from the join; only then is a join
// it agrees with sure to be within the wrong line. A pair read 0.05-0.1 deg from a join 0.14 deg
// off (it slid part way back from where the join put the part) agreed within the wrong line itself.
inline constexpr double kGuidedHoldAgreeShare = 0.5;

// The joins whose part nothing but the join holds (no kept pair across it) and which the solve's
// pairs across that part contradict (each with a pose beyond the wrong line from where the join
// put it, none within the agreement line), or which the run was not sure of (notSure: its pairs,
// unordered) and no pair across holds where the join put it (within the agreement line). A join
// the user made or checked (trusted) stands.
std::vector<GuidedJoinHeldAlone> guidedJoinsHeldAlone(const std::vector<GuidedHoldRow>& rows,
                                                      const GuidedHoldScene& scene,
                                                      const std::set<std::pair<uint64_t, uint64_t>>& notSure,
                                                      const std::set<std::pair<uint64_t, uint64_t>>& trusted);

// The joins of held (as guidedJoinsHeldAlone found them) whose parts the solve reads again
// without them, their indices: those of little in common as their links keep them
// (guidedLinkOfLittleInCommon). A doorway's join of a yard 0.29 deg off held the yard alone in
// the solve, which put the yard where the join did, while the solve's own pairs across it, read
// from there, laid it 0.003 deg off the truth: refused for how little they share, they joined
// nothing, where beside a yard the solve holds apart they place it as Register and solve's do.
// A join of much in common is what its pairs from there read again (a room turned half round on
// its alike neighbour).
std::vector<size_t> guidedJoinsToReadAgain(const std::vector<GuidedJoinHeldAlone>& held,
                                           const std::vector<CloudLink>& links);

// "  Held by one join alone: ..." naming each join and its scans left out (names: by id), with
// how to check one; empty when none.
std::string guidedHeldAloneNote(const std::vector<GuidedJoinHeldAlone>& held,
                                const std::map<uint64_t, std::string>& names);

// The unordered key of a pair of scans.
inline std::pair<uint64_t, uint64_t> guidedPairKey(uint64_t a, uint64_t b) {
    return a < b ? std::pair<uint64_t, uint64_t>{a, b} : std::pair<uint64_t, uint64_t>{b, a};
}

}  // namespace tolm

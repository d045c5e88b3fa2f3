// The pose-graph solve's side of the pairs table: each accepted row's edge weight, the weight
// cap and robust floor, and the solve's summary line.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "registration/adjust/bundle_refine_job.h"
#include "registration/adjust/pose_graph.h"
#include "registration/workflow/bundle_bridge.h"
#include "registration/workflow/reg_pairs.h"

namespace tolm {

// Edge weight of an accepted row: fitness over squared RMSE, scaled by colour agreement when
// present. 0 (no edge) when RMSE or fitness is not a number.
double pairEdgeWeight(const RegResult& r);

// The translation block of the information a row's fine registration measured: how firmly its
// surfaces hold each direction. A doorway pair may hold across the opening and barely along it;
// the solve then lets the other pairs decide that direction. The pair registered in world axes
// as its clouds stood then; the directions turn with its source cloud to where it stands now
// (bNow), as a solve since may have turned the job. Zero (every direction alike) when none was
// measured.
glm::dmat3 pairTranslationInformation(const RegPair& row, const glm::dmat4& bNow);
// The same for its rotation: how well the pair's surfaces hold each axis of its turn.
glm::dmat3 pairRotationInformation(const RegPair& row, const glm::dmat4& bNow);

// A kept pair that cannot tell its place along one direction (pairCannotTellAlong) holds the
// scans behind it after all where a row refused only for the little it shares joins them to the
// rest across it, holds that direction (its hold along it at least kPairWeakHold of the
// direction it holds best) and reads the solved layout (kLayoutReadM, kLayoutReadDeg: the rule by
// which such rows are taken into the solve, bundle_bridge.h): a slid yard pair stood 40-130 mm
// off along its walls, a tilted yard block 0.3 deg.
// Such a row: its two clouds, its translation information in the axes the frame has now
// (pairTranslationInformation), where the solve puts its source's centre less where the row
// puts it against its reference as solved, m, in those axes, and its turn against the solve's,
// degrees.
struct AcrossRow {
    uint64_t a = 0, b = 0;
    glm::dmat3 information{0.0};
    glm::dvec3 off{0.0};
    double deg = 0.0;
};

// The row as such, its two clouds standing at aNow and bNow (the solve's), centreB its source's
// centre in its own frame.
AcrossRow acrossRowOf(const RegPair& r, const glm::dmat4& aNow, const glm::dmat4& bNow, const glm::dvec3& centreB);

// The direction a row holds least (unit, the frame's axes with its source at bNow).
glm::dvec3 pairWeakestDirection(const RegPair& r, const glm::dmat4& bNow);

// Whether a row of that information holds direction `along` (unit): kPairWeakHold of its best.
bool rowHoldsAlong(const glm::dmat3& information, const glm::dvec3& along);

// The marks of the kept pairs (edges) that cannot tell their place along weakAlong[i] (unit,
// the frame's axes now), with those held across by a row of `across` cleared. A row holds a
// bridge only where its other end lies behind no bridge still marked, so a scan behind a
// bridge holds no other one; a bridge cleared lets the rows to its scans hold the next.
std::vector<char> weakBridgesHeldAcross(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                        std::vector<char> weak, const std::vector<glm::dvec3>& weakAlong,
                                        const std::unordered_set<uint64_t>& anchors,
                                        const std::vector<AcrossRow>& across);

// Along a direction it cannot tell, a pair reads where it started, and Register and solve starts
// its pairs where the clouds were laid roughly: loops of such pairs close however far a yard part
// slid with them (three yard rows read 48-84 mm along their walls and closed their loops). So a
// cloud stands held along weakAlong[e] (each kept pair marked in weak) only where a path of pairs
// that hold that direction joins it to an anchor: kept pairs (information[k], pairTranslation-
// Information; zero, not measured, holds every direction alike) and rows of across that read the
// solved layout. The clouds the kept pairs join to an anchor that no such path reaches, sorted;
// holding: the kept pairs that do not hold the direction and join such a cloud to a held one.
std::vector<uint64_t> cloudsUnheldAlong(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                        const std::vector<glm::dmat3>& information, const std::vector<char>& weak,
                                        const std::vector<glm::dvec3>& weakAlong,
                                        const std::unordered_set<uint64_t>& anchors,
                                        const std::vector<AcrossRow>& across, std::vector<size_t>* holding = nullptr);

// A solved layout that puts a pair's clouds this far from the pair's own pose (shift at the
// source's centre, turn) contradicts the pair.
inline constexpr double kPairContradictM = 0.5;
inline constexpr double kPairContradictDeg = 1.0;

// Register and solve weighs each row's translation along each direction by what its surfaces
// hold there, down to this share of the direction it holds best (pg::Options::informationFloor).
// Doorway and yard pairs hold their place along a house front at 0.006-0.02 of across it and read
// it 15-60 mm off; floored at the solve's 0.05 they outweighed, together, the rows that hold that
// direction, and a yard joined to the house through several such rows slid 12-18 mm along it.
inline constexpr double kRowInformationFloor = 0.01;

// Caps every weight at 3 x the upper median weight.
void capEdgeWeights(std::vector<pg::Edge>& edges);

// The line no robust or rejection threshold of a solve goes below: 4 x the pairs' upper median
// RMSE.
double solveResidualFloor(const std::vector<double>& rmses);

// A cloud's state after a solve (the low four bits of its code; the bundle number above):
// 1 fixed, 2 solved, 3 not connected, solved only among a bundle no fixed cloud reaches, or
// moved by a doubted pair no other pair confirms (not placed until the user checks it).
constexpr int32_t kSolveApart = 4;
constexpr int32_t kSolveUnchecked = 5;

// Whether cloud id stands placed with the fixed cloud by the last solve: fixed or solved (or, with
// orUnchecked, not placed until checked) in the fixed cloud's part. False when either has no state.
bool placedWithFixedCloud(const std::unordered_map<uint64_t, int32_t>& states, uint64_t fixedCloud, uint64_t id,
                          bool orUnchecked = false);

// The word for a cloud's state (its code's low four bits): "fixed" only for the fixed cloud; a
// locked cloud the solve held where it stood is "held where it stood", for it stays only while
// it is locked.
const char* solveStateWord(int32_t state, bool theFixedCloud);

// The marks after a cloud's name in the Batch registration card: "(fixed)", "[locked]" and its
// state of the last solve (stateCode < 0: none), the fixed cloud's "fixed" said once.
std::string batchCloudMarks(bool theFixedCloud, bool locked, int32_t stateCode);

// The Registration panel's first line: the open clouds and how many are in each state, the
// fixed cloud apart from locked clouds the solve held where they stood, as the rows say them.
struct RegStateCounts {
    int open = 0, fixed = 0, held = 0, solved = 0, loose = 0, alone = 0;
};
std::string regStateSummary(const RegStateCounts& c);

struct RegSolveSummaryIn {
    int pass = 0;  // 0 outside Register and solve
    int moved = 0;  // clouds moved with the fixed cloud's bundles
    std::vector<std::string> apart;  // the clouds of bundles no fixed cloud reaches
    std::vector<std::string> notConnected;  // the clouds no accepted pair holds
    std::vector<std::string> unchecked;      // the clouds only a doubted pair holds to the fixed cloud
    std::vector<std::string> uncheckedPairs;  // those pairs, "a - b"
    // The clouds only a join its half-turned twin fits as well holds to the fixed cloud, and
    // those joins, "a - b (why)".
    std::vector<std::string> twinHeld;
    std::vector<std::string> twinPairs;
    // The clouds only a pair that cannot tell its place along one direction holds to the fixed
    // cloud (pairCannotTellAlong), and those pairs, "a - b".
    std::vector<std::string> unheldAlong;
    std::vector<std::string> unheldAlongPairs;
    std::vector<std::string> contradicted;    // the clouds an accepted pair of the search puts elsewhere
    std::vector<std::string> tiltUnheld;      // the clouds whose tilt nothing holds (scansTiltHeldByNothing)
    int apartBundles = 0;
    pg::Report report;
    std::string controlNote;
    double floor = 0.0;
    double rejectResidual = 0.05, huber = 0.05;
};

// "Pose graph ...: N clouds moved ..." with its notes; one Ctrl+Z undoes the whole solve.
std::string poseGraphSummary(const RegSolveSummaryIn& in);

// Whether the final refine, over every overlap of the solved scans, reads a scan where the solve
// put it: its move within the layout-read rule's kLayoutReadM and kLayoutReadDeg. A yard part
// slid 40-66 mm along its walls it would have moved 39-64 mm; a right one about 3 mm.
bool refineReadsSolvedPlace(const RefineRow& r);

// The note naming clouds held only by pairs that cannot tell where along one direction they
// stand, and those pairs ("a - b"); empty without clouds.
std::string unheldAlongNote(const std::vector<std::string>& clouds, const std::vector<std::string>& pairs);

// "a, b, c": every name, however many, so no cloud left out goes unsaid.
std::string cloudNameList(const std::vector<std::string>& names);

// "Not placed with any other cloud: a, b, c." naming every one; empty for none.
std::string unplacedCloudsNote(const std::vector<std::string>& names);

// A refused final refine that would move a scan the solve called solved more than its misfit
// before explains finds it off where the solve put it (a yard's heading built up along a chain of
// sparse pairs, part of a house hung on a pair wrong in tilt): that scan is not placed until
// the user checks it, where they are fewer than half the solved scans the refine read. rows and
// ids in the refine's order; states: the solve's (reg_solve.h's codes), each such scan's set to
// kSolveUnchecked. Returns those scans' ids.
std::vector<uint64_t> unheldByTheRefine(const std::vector<RefineRow>& rows, const std::vector<uint64_t>& ids,
                                        std::unordered_map<uint64_t, int32_t>& states);
// A final refine taken for a block's move (refineBlockMoveRead) still reads each of its scans
// alone: one whose move shows with its partners' more than kRefineMoveShownOverTaken times what
// the refine took out of its misfit traded its place against the rest (yard scans so moved with
// their block stayed 18 mm or 0.035 deg off, the rest of it set right). Such a solved scan is
// not placed until the user checks it, where the refine put it: states as unheldByTheRefine's.
std::vector<uint64_t> unmeasuredInTheBlock(const std::vector<RefineRow>& rows, const std::vector<uint64_t>& ids,
                                           std::unordered_map<uint64_t, int32_t>& states);
// The summary's sentence naming them; empty for none.
std::string unmeasuredInTheBlockNote(const std::vector<std::string>& names);
// Whether the final refine runs once more, without the scans a refusal of it named: the rest of
// the block is then refined rather than left where the solve put it for those few scans' sake (a
// yard grid whose rows each read 5-40 mm off stayed 4-28 mm and 0.02-0.06 deg off while two of
// its scans moved 31 mm on a misfit of 8 mm). Each later refusal names its own scans and the
// refine runs again, so long as the run left keeps half the scans the first run refined
// (scansLeft of scansAtFirst): a yard's second run was refused for one more scan its chained rows
// had put 15-26 mm off, the rest of the block staying where the solve put it. A refusal that
// named none (it moved most of the block) leaves the clouds where the solve put them.
bool finalRefineRunsAgain(size_t namedByTheRefusal, size_t scansLeft, size_t scansAtFirst);
// The scans each later run refines: those of block (the solved scans less the named ones) the kept
// pairs reach from anchors (the fixed and held scans) without passing a scan outside block. The
// rest stays where the solve put it: a yard scan whose one kept pair led to a named scan had no
// surface left to fit, and its free range scale let the whole fit drift 80-400 mm.
std::unordered_set<uint64_t> finalRefineAgainBlock(const std::unordered_set<uint64_t>& block,
                                                   const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
                                                   const std::unordered_set<uint64_t>& anchors);
// The scans the solve left not placed until checked (unchecked) that the final refine holds
// where the solve put them, where the kept pairs join no scan of block to its anchors (the fixed
// and held scans): each one through which alone they would, in turn until none joins more. Left
// out, only the overlaps the refine found itself held the block: a house whose one doorway to the
// fixed room the solve doubted slid 10-23 mm off it, its yard with it. Where kept pairs join part
// of the block to its anchors, none is held: a doubted doorway held mid-house where the solve had
// it turned kept the refine from taking 0.01-0.02 deg out of the rooms around it.
std::unordered_set<uint64_t> finalRefineTies(const std::unordered_set<uint64_t>& block,
                                             const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
                                             const std::unordered_set<uint64_t>& anchors,
                                             const std::unordered_set<uint64_t>& unchecked);
// The final Refine V3's pull of each scan back to where the solve put it, as a share of the
// fit's mean hold (sr::Options::priorWeight). The solve's error lies where the pairs hold the
// block least: a room hung on the rest by one doorway tilts with that doorway's pair. The user's
// Refine V3 pulls at a thousandth; that kept about half of a 0.05 deg tilt of such rooms on a
// simulated 3x3 house. The final refine is there to take that error out, so its pull only
// keeps what nothing sees from wandering.
inline constexpr double kFinalRefineV3Pull = 1e-5;

// The final Refine V3's settings over the user's Refine V3 settings o: every overlap of the
// solved scans joined, the pull above.
sr::Options finalRefineV3Options(sr::Options o);

// The summary's sentence naming them; empty for none.
std::string unheldByTheRefineNote(const std::vector<std::string>& names);

// "N pairs left out: ..." for the pairs a solve dropped as rivals it could not choose between.
std::string ambiguousPairsNote(int pairs);

// "N clouds not placed (a, b): each fits two places ..." for the scans a global run took out as
// alike to a scan it could not place, and "Also N clouds not placed (c): ..." for those only they
// held to the block; empty when none was taken out.
std::string alikeLeftOutNote(const std::vector<std::string>& taken, const std::vector<std::string>& behind);
// The note on the clouds Global register's layout check read two ways (taken), those only they
// held to the block (behind), and the pairs whose choice decides it (each "a - b or c - d").
std::string rivalLeftOutNote(const std::vector<std::string>& taken, const std::vector<std::string>& behind,
                             const std::vector<std::string>& pairs);

// The note on a pair the block hung on alone, left out where it fits turned about as well and
// the rows across it hold only elsewhere (folded, metres from where it put its far side): the
// pair, how many rows, and the clouds behind it, no longer placed.
std::string foldedSideNote(const std::string& bridge, int across, double metres, const std::vector<std::string>& behind);

// "  N pairs the block hangs on ..." for the bridges, names looked up by the caller.
std::string bridgeNote(const std::vector<RegBridge>& bridges, const std::vector<std::string>& namesA,
                       const std::vector<std::string>& namesB);

}  // namespace tolm

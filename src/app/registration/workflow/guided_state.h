// Guided registration walks a scan job pair by pair with the user judging every pair. Its
// whole state is one record; this file holds that record, the record of one background pose
// search, and the pure rules the App's steps share (the project line's guided part, the
// closest pair in time, the sure test and the one-line summary of a pose).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"
#include "common/job_thread.h"
#include "registration/engines/block_search.h"
#include "registration/engines/search_params.h"
#include "registration/workflow/guided_join_hold.h"
#include "registration/workflow/guided_joint.h"
#include "registration/workflow/reg_pairs.h"

namespace tolm {

// One bundle (or single cloud) of a run: its ids, the representative first where it matters.
struct GuidedSide {
    std::vector<uint64_t> ids;
    double earliest = std::numeric_limits<double>::infinity();
};

// One candidate pose of the moving side: new transform = delta x its transform at search start.
struct GuidedPose {
    glm::dmat4 delta{1.0};
    double fit = 0.0;
    double structure = 0.0;
    double rmse = 0.0;
    double colour = -2.0;      // -2: not measured
    double freeSpaceA = -1.0;  // share of B's points in A's seen free space; -1 not measured
    double freeSpaceB = -1.0;
    // Either scanner saw through where the pose puts the other scan's surfaces, as the layout
    // check of a solved job judges it (a room laid on its alike neighbour, a doorway turned about).
    bool clash = false;
    // A twin the scans already joined settle: of the poses that fit as well, only this one makes
    // the pair agree with them, and the others contradict them.
    bool settled = false;
    // Settled so by the pair's own two scanners (guidedTwinSettledBySight), not by scans joined.
    bool settledBySight = false;
    // The scans already joined to either side that this pose makes the pair agree with, and
    // those it contradicts (-1: not tested).
    int32_t bundleAgrees = -1;
    int32_t bundleClashes = -1;
    // The tilt the pair's scanners stand against each other, read with it (degrees); -1: levelled.
    double tiltDeg = -1.0;
};

// Which of a search's poses is on show: poseIndex held to the list; -1 for no pose.
inline int guidedPoseOnShowIndex(const std::vector<GuidedPose>& poses, int poseIndex) {
    return poses.empty() ? -1 : std::clamp(poseIndex, 0, int(poses.size()) - 1);
}
// The pose on show, or a pose of no fit where the search has none.
inline GuidedPose guidedPoseOnShow(const std::vector<GuidedPose>& poses, int poseIndex) {
    const int i = guidedPoseOnShowIndex(poses, poseIndex);
    return i < 0 ? GuidedPose{} : poses[size_t(i)];
}

// The gate a pose's tilt is measured and taken from, m: the pose is already found, and the
// fine levels below it are the ones that solve six freedoms.
inline constexpr double kGuidedTiltCaptureM = 0.3;

// A cloud's look before the guided view changed it.
struct GuidedSavedLook {
    bool visible = true;
    uint8_t colouring = 0;
    uint32_t scale = 0;
    float opacity = 1.0f;
    uint32_t mode = 0;
};

// A link accepted on a pose the search doubted, with "s2 onto s1 (twin ambiguity)".
struct GuidedDoubtedJoin {
    uint64_t idA = 0, idB = 0;
    std::string text;
    bool alike = false;  // doubted for a second pose that fits as well: the scans are alike
    // idB's transform relative to idA's that each other pose of the twin would have given.
    std::vector<glm::dmat4> otherRelatives;
    // Doubted only for its loose fit (an RMSE past the sure line; nothing seen through, no second
    // place, the job laying it no elsewhere): its scans stand near their place, and the joint
    // solve measures them again from their other pairs rather than leaving them out.
    bool looseFit = false;
};

struct GuidedState {
    bool active = false;
    bool growChain = false;
    bool acceptSure = false;
    // The user chose to judge pairs before the whole job's evidence is in (by default the run
    // shows no pair until it is, so that its answer does not hang on when the evidence lands).
    bool judgeWithoutEvidence = false;
    uint32_t round = 0;
    uint32_t phase = 0;  // 0 pairing, 1 the loose ones, 2 the NoPair review, 3 the joins held apart again
    std::unordered_set<uint64_t> clouds;
    std::vector<GuidedSide> queue;
    std::vector<GuidedSide> done;
    std::vector<GuidedSide> loose;
    std::unordered_set<uint64_t> noPair;
    GuidedSide sideA;
    GuidedSide sideB;
    uint64_t idA = 0;
    uint64_t idB = 0;
    bool poseOnShow = false;
    std::vector<GuidedPose> poses;
    int poseIndex = 0;
    // The poses of the list the user has had on show (bit i: pose i), so that a twin the
    // summary asked them to check is known to be checked.
    uint64_t posesSeen = 0;
    // The search's own doubt about its poses ("twin ambiguity", "unconfirmed"); empty when confident.
    std::string searchTag;
    // The joins accepted while the search doubted their pose: their links are no placement.
    std::vector<GuidedDoubtedJoin> doubtedJoins;
    // The joins the user accepted as checked: their word, as a connection made by hand is; the
    // whole job's evidence that comes later does not doubt them.
    std::vector<std::pair<uint64_t, uint64_t>> checkedJoins;
    // The joins accepted on a pose the run was not sure of (an alike place it was not checked
    // against, the whole job not laying the two together), though it did not doubt it.
    std::vector<std::pair<uint64_t, uint64_t>> notSureJoins;
    // The first pair of this run found to fit two ways ("b onto a"), or the global search's alike
    // scans: the job has alike places, and a pose checked against one scan may sit in the wrong one.
    std::string alikeMet;
    // The pose on show agrees with scans already joined beyond the pair (kGuidedSettleAgrees of
    // them at least, and contradicts none).
    bool bundleChecked = false;
    // The pair's own best pose in the list as the whole job's layout ordered it.
    int pairBest = 0;
    glm::dmat4 searchStartB{1.0};
    // The other pairs of the two sides on show (pairing), tried in turn once the pair closest in
    // time found no pose or was refused: the most wall overlap first (ranked once a pair of sides).
    std::vector<std::pair<uint64_t, uint64_t>> otherPairs;
    bool otherPairsRanked = false;
    bool otherPairsAfterRefuse = false;  // ranked after a refusal, not a pair that found nothing
    GuidedSide tested;
    std::vector<GuidedSide> candidates;
    uint64_t candidateIndex = 0;
    // Phase 1: the searches made for the side under test; once its nearest in time found
    // nothing, the rest of its candidates ranked once by the walls they share with it, each
    // with the pair it is tried by (candidatePairs beside candidates; none: the pair by the clock).
    int looseTries = 0;
    bool looseRanked = false;
    // A side walked next to it (more than one scan on either side) that found nothing by the pair
    // the clock gives is tried once more by its pair that shares the most walls with it, where
    // that is another pair (a ring scan beside the one walked two before it): nearRetried is that
    // candidate's index + 1 (0: none yet), nearTried the pair the clock gave it.
    uint64_t nearRetried = 0;
    std::pair<uint64_t, uint64_t> nearTried{0, 0};
    std::vector<std::pair<uint64_t, uint64_t>> candidatePairs;
    std::vector<size_t> rankCandidateOf;  // while ranked: the candidate of each pair of the ranking
    std::vector<uint64_t> reviewIds;
    uint64_t reviewIndex = 0;
    std::unordered_map<uint64_t, GuidedSavedLook> savedLooks;
    std::string message;
    std::vector<std::string> log;
    int pendingKind = -1;
    // The pair on show waits for the search made ahead for it, still running (its kind; -1 none):
    // a user quicker than that search would otherwise start the same search beside it.
    int aheadKind = -1;
    GuidedSide testA;
    GuidedSide testB;
    bool provisionalRow = false;
    bool residualView = false;
    std::shared_ptr<GuidedState> undo;
    uint64_t acceptedA = 0;
    uint64_t acceptedB = 0;
    // The link the last accept overwrote, put back by its undo (none when hadOldLink is false).
    bool acceptAddedLink = false;
    bool hadOldLink = false;
    CloudLink oldLink;
    // The pairs-table rows the provisional row overwrote, put back when the row is dropped.
    std::vector<RegPair> replacedRows;
    uint64_t handA = 0;
    uint64_t handB = 0;
    std::vector<std::pair<uint64_t, uint64_t>> linksSeen;
    // The joint solve that ends a run: 0 none, 1 the pairs registered and solved, 2 the final
    // Refine V3, kGuidedSolveAwaitsEvidence before it; kGuidedCloseReads, kGuidedSolveReads and
    // kGuidedSolveLevels while the scans the close and the solve read are read beside the window.
    // The clouds the user had picked come back after it; the run's closing line (head) gains the
    // solve's note; each join is held against the solved layout.
    int solveStage = 0;
    std::unordered_set<uint64_t> solvePicks;
    std::vector<uint64_t> solveScans;
    // Those of solveScans behind joins held apart (guidedPartsBehindHeldJoins): read by the solve
    // from where their joins put them, placed only where its pairs join them to the block.
    std::vector<uint64_t> solveApart;
    // The joins held apart whose parts the last joint solve placed so ("b onto a"), and whether
    // the solve's head is the run's closing line (said again once they are placed).
    std::vector<std::string> solvePlacedBehind;
    bool solveHeadClosing = false;
    // The joins of little in common the joint solve found holding a part alone against its own
    // pairs (guidedJoinsToReadAgain), as they were found: the close solves once more without them,
    // their parts read from where the joins put them as those behind joins held apart are, and
    // placed only where its own pairs join them to the block. Those parts' scans (solveApart's
    // beyond the doubted joins'), named where that solve leaves them out.
    std::vector<GuidedDoubtedJoin> solveReadAgain;
    std::vector<GuidedJoinHeldAlone> solveReadAgainHeld;
    std::vector<uint64_t> solveReadAgainScans;
    std::vector<GuidedJoinCheck> solveJoins;
    // Each solved scan's floor off the anchor's as the joint solve left it, degrees (NaN: no
    // evidence).
    std::unordered_map<uint64_t, double> solveLevelOff;
    // The scans the whole job's trusted layout holds where their sure joins put them, as the run
    // ended (guidedOutsideSurePart's jobHeld).
    std::unordered_set<uint64_t> jobHeld;
    // The shared frame's up in each scan's own axes as the run began, after its levelling: the
    // tilt it stood at, whatever heading a join gives it later.
    std::unordered_map<uint64_t, glm::dvec3> startUps;
    // The held (locked or fixed) scans off level: the move that reads each levelled about its
    // scanner, and where it stood when that was measured.
    struct HeldLevel {
        glm::dmat4 move{1.0}, at{1.0};
    };
    std::unordered_map<uint64_t, HeldLevel> heldLevel;
    // The run's scanners stand off level (its start turned scans level by their floors, a held
    // scan stands off level, or a join was read not level): every pair is read with its tilt from
    // then on, as Register and solve reads every pair once its first pass measured tilt.
    bool readsTilt = false;
    std::string solveHead;
    // The end's second look at the joins held apart that the whole job lays otherwise (phase 3):
    // the pairs offered (low id first), and the join on show, its links and doubts lifted while
    // the pair is searched again, put back if the user refuses.
    std::vector<std::pair<uint64_t, uint64_t>> checkedAgain;
    std::vector<CloudLink> checkLinks;
    std::vector<GuidedDoubtedJoin> checkDoubts;
};

// The joins no edge of the joint solve: those the run doubts and those it reads again.
inline std::vector<GuidedDoubtedJoin> guidedDoubtedOrReadAgain(const GuidedState& g) {
    std::vector<GuidedDoubtedJoin> out = g.doubtedJoins;
    out.insert(out.end(), g.solveReadAgain.begin(), g.solveReadAgain.end());
    return out;
}

// One guided search on its own thread. The GUI thread fills the inputs before the start and
// reads the outputs only after done; the destructor cancels and joins, so a record never dies
// with a joinable thread.
// A scan joined to one side of a pose search, as it stands (x, y, z) with its scanner (NaN:
// estimated from its points; fileOrigin: its file's origin in the shared frame). moving: of the
// moving side, which the pose carries along.
struct GuidedBundleScan {
    uint64_t id = 0;
    std::vector<float> points;
    glm::dvec3 station{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 fileOrigin{std::numeric_limits<double>::quiet_NaN()};
    bool moving = false;
};

struct GuidedSearchJob : JobThread {
    uint64_t idA = 0, idB = 0;
    glm::dmat4 startA{1.0}, startB{1.0};
    std::vector<float> pointsA, pointsB;
    std::vector<uint8_t> greyA, greyB;
    glm::dvec3 stationA{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 stationB{std::numeric_limits<double>::quiet_NaN()};
    // Set by the worker before it estimates them: either scanner of the pair came without a station.
    bool stationEstimated = false;
    // 0 pose search, 1 refinement from where they stand, 2 seam refinement, 3 the wall overlap
    // of rankPairs (indices into bundleScans) into rankScores, 4 a pose search's list as it
    // landed with the whole job's poses added (jobMoves; the evidence came after it started)
    uint32_t mode = 0;
    int32_t kind = 0;
    // While set a search of the whole job shares the machine and goes first (its evidence is what
    // makes a pose sure): the pose search's starts run one after another, and side by side from
    // when it is cleared, as that search ends.
    std::atomic<bool> machineShared{false};
    bool ok = false;
    std::string text;
    std::vector<GuidedPose> poses;
    // Mode 0: scans joined to either side near the pair, against which a twin is settled.
    std::vector<GuidedBundleScan> bundleScans;
    // Mode 0: B's moves to where the whole job lays the pair. Each that no pose of the search
    // comes near is refined from there and listed with the search's poses.
    std::vector<glm::dmat4> jobMoves;
    // Mode 0: B's moves to where the one fit the whole job reads a side apart by puts it (the pair
    // shares little: a yard seen through the front door). Refined and listed only where neither
    // the search nor jobMoves list a pose.
    std::vector<glm::dmat4> readingMoves;
    std::vector<std::pair<size_t, size_t>> rankPairs;
    std::vector<double> rankScores;
    // The frame the search reads each side in (A's side and its scans, B's side and its scans),
    // the poses, jobMoves and readingMoves given in the shared frame all the same: a held scan off
    // level on side A is read levelled, as the levelled search reads every other scan.
    glm::dmat4 frameA{1.0}, frameB{1.0};
    // The run reads every pair with its tilt (GuidedState::readsTilt), not only one whose probe
    // reads it not level.
    bool readTilt = false;
    // The inputs the thread reads before the search, in order (a reduced scan's folder takes
    // longer than a frame): then a bundle scan left without points is let go, and a seam
    // refinement with too few points on a side ends without a pose.
    std::vector<std::function<void(GuidedSearchJob&)>> reads;

    ~GuidedSearchJob() { stop(); }
};

// The thread body: x, y, z of both clouds in, the passing poses (best RMSE first) out. Never
// throws: a failure ends with no pose and the reason in text; running clears before done sets.
using GuidedWorker = std::function<void(GuidedSearchJob*, int)>;

// Every element within 1e-9.
bool sameTransform(const glm::dmat4& a, const glm::dmat4& b);
// Same elements after sorting both.
bool sameIdSet(std::vector<uint64_t> a, std::vector<uint64_t> b);
// The floor((n - 1) q)-th smallest value; 0 for an empty list. Reorders values.
double quantileOf(std::vector<float>& values, double q);

// Scan time of a cloud id; +infinity when unknown.
using GuidedTimeOf = std::function<double(uint64_t)>;
// The time each cloud takes in the run's order, from the open clouds in the order they were
// opened (id, scan time; not finite: none). A scan without a time takes its place in that order:
// a surveyor opens a job in the order it was shot, so the scan opened next to another is the one
// nearest it in time. Scans with times keep them; one without follows the timed scan opened last
// before it (or comes before the first), by a step smaller than any gap between the times. With
// no time at all, the times are 0, 1, 2, ... in open order.
std::unordered_map<uint64_t, double> guidedOrderTimes(const std::vector<std::pair<uint64_t, double>>& openOrder);
// The side's ids with earliest = the smallest finite scan time.
GuidedSide makeGuidedSide(const std::vector<uint64_t>& ids, const GuidedTimeOf& timeOf);
// The two clouds closest in scan time, A's first and B's first without times.
std::pair<uint64_t, uint64_t> guidedClosestPair(const GuidedSide& A, const GuidedSide& B, const GuidedTimeOf& timeOf);
// Stable: timed sides first, ascending; untimed keep their order after them.
void sortSidesByEarliest(std::vector<GuidedSide>& sides);
// Stable by |earliest - reference| (1e299 when either is not finite).
void sortSidesNearInTime(std::vector<GuidedSide>& sides, double reference);

// "-" for none, else the first name and " +N" for the others.
std::string guidedBundleLabel(const std::vector<uint64_t>& ids, const std::function<std::string(uint64_t)>& nameOf);
// Every link as (smaller, larger), sorted, no duplicates.
std::vector<std::pair<uint64_t, uint64_t>> guidedLinkPairs(const std::vector<CloudLink>& links);
// "pairing by the clock", "growing the bundle", "the loose ones against the rest" or "the NoPair review".
const char* guidedPhaseText(uint32_t phase, bool growChain);

// The guided part of a cloud's project line; empty without an active run or outside it.
std::string guidedLineTail(const GuidedState& g, uint64_t id);

// The seven values of a cloud's guided part as the project keeps them.
struct GuidedLine {
    int phase = 0;
    int round = 0;
    int growChain = 0;
    int acceptSure = 0;
    std::string role;
    int index = 0;
    int pair = 0;
};
// False for a part that does not read or holds a phase outside 0..3 or a negative round or index.
bool parseGuidedLine(const std::string& text, GuidedLine* out);

// What a project keeps of the run's links and doubts: while the end's second look has a join
// held apart lifted (its pair on show again), that join's links and doubts as well, so a reopen
// finds every join the run made.
std::vector<CloudLink> guidedLinksToKeep(const GuidedState& g, const std::vector<CloudLink>& links);
std::vector<GuidedDoubtedJoin> guidedDoubtsToKeep(const GuidedState& g);
// Whether the end's second look has offered the pair (either way round) in this run.
bool guidedCheckedAgain(const GuidedState& g, uint64_t a, uint64_t b);
// The end's second look has a NoPair scan's pair on show, offered on the whole job's word.
bool guidedOffersNoPair(const GuidedState& g);
// A run reopened in the second look: the joins between the two sides on show are the ones it had
// lifted; they are lifted again (links and doubts kept aside to be put back), and their pairs
// count as offered.
void guidedLiftJoinOnShow(GuidedState& g, std::vector<CloudLink>& links);

// The gate pair and settings the sure test and the summary judge free space with.
struct GuidedFreeSpace {
    SearchParams params;
    FreeSpaceGates gates;
};
bool guidedFreeSpaceFails(const GuidedFreeSpace& fs, const GuidedPose& p);
// Two poses whose RMSEs lie within 25 % fit equally well by RMSE alone: a twin. The RMSE is
// taken over the matched points only, so a pose that matches fewer of them can come out
// tighter; on a simulated house the true pose's RMSE was up to 16 % above its turned twin's.
bool guidedRmseClose(const GuidedPose& a, const GuidedPose& b);
// What a pose explains: the share of points it matches, less the larger share of one scan's
// points it puts into space the other scan saw empty (a wall standing where the scanner saw
// through). A symmetric room's turned twin matches fewer points and puts more into free space.
double guidedPoseEvidence(const GuidedPose& p);
// Best first: a pose that clashes with what a scanner saw after every one that does not; then by
// RMSE, but among the poses close to the best RMSE the one that explains more
// (guidedPoseEvidence) leads.
void guidedRankPoses(std::vector<GuidedPose>& poses);
// The links that rest on no pose the search doubted: a doubted join may have laid a scan
// anywhere, and what is joined through it is no placement.
std::vector<CloudLink> guidedSureLinks(const std::vector<CloudLink>& links,
                                       const std::vector<GuidedDoubtedJoin>& doubted);
// The clouds of side joined to id by sure links, id first: what a refinement against id may
// read without following a doubted scan.
std::vector<uint64_t> guidedSurePart(const std::vector<CloudLink>& links,
                                     const std::vector<GuidedDoubtedJoin>& doubted,
                                     const std::vector<uint64_t>& side, uint64_t id);
// Which of the joins held apart (joins: a, b as joined, b onto a) a run's end offers again first:
// one with exactly one end in the anchor's part (what the links join without the joins held
// apart), that end staying (swap: b stays); else the first as joined. index -1: none.
struct GuidedCheckPick {
    int index = -1;
    bool swap = false;
};
GuidedCheckPick guidedNextJoinToCheck(const std::vector<CloudLink>& links,
                                      const std::vector<GuidedDoubtedJoin>& heldApart,
                                      const std::vector<std::pair<uint64_t, uint64_t>>& joins, uint64_t anchor);
// How far a move carries the farthest of the given points (metres): what a refinement of a
// pair shifts the pair by, read at its two scanners.
double guidedSeamSlide(const glm::dmat4& delta, const std::vector<glm::dvec3>& at);
// The same poses with the roles of the two sides changed: each moves A (standing where the
// search found it) onto B (standing where the search found it). A's free-space share is B's.
std::vector<GuidedPose> guidedPosesMovingA(const std::vector<GuidedPose>& poses);
// The scans joined to each side that a search reads to settle a twin: at most this many of
// each side, the nearest to the pair's scan of that side (a cost limit: each is tested against
// every pose of the twin).
inline constexpr size_t kGuidedSettleScans = 4;
// Which pose of a twin the scans already joined settle, -1 when none: meets[i] holds, for pose i
// of the twin, how many of the joined scans it agrees with and how many it contradicts. One pose
// that agrees with agreesAtLeast at least and contradicts none, while every other contradicts
// one at least. One scan never settles it: in a row of alike rooms one joined scan
// may sit in the alike place as well.
struct GuidedBundleMeet {
    int agrees = 0;
    int clashes = 0;
};
inline constexpr int kGuidedSettleAgrees = 2;
// agreesAtLeast: the scans the one pose must agree with (the layout a finished run holds as a
// whole settles on one).
int guidedTwinSettledBy(const std::vector<GuidedBundleMeet>& meets, int agreesAtLeast = kGuidedSettleAgrees);
// A twin the two scanners settle by themselves: the best pose (poses in rank order) puts nothing
// where either saw through, its own figures are not poor (guidedPoorEvidence), and every other pose of the twin (each, where the search tagged the
// pair a twin; else those as good by RMSE) does, as a door scan laid on the alike room's wall does.
bool guidedTwinSettledBySight(const std::vector<GuidedPose>& poses, bool searchTwin);
// The other pairs of two sides a run tries after the pair closest in time: at most this many
// (each is a whole pose search), of the scans of each side nearest in time to that pair.
inline constexpr size_t kGuidedOtherPairs = 3;
inline constexpr size_t kGuidedRankScans = 4;
// Phase 1 tries a loose side against this many candidates nearest in time (the scans walked
// next to it) one by one; the rest it tries only as the other pairs are tried, the
// kGuidedOtherPairs of them that share the most walls with it, best pair each. Every side left
// NoPair is searched again against the whole bundle at the end, so a yard scan that matches
// nothing costs a few searches, not one for every side of the job.
inline constexpr size_t kGuidedLooseNearTries = 3;
// Those candidates in the order they are tried: for each pair ranked (the index of its candidate
// beside it, pairs[k] with its score), the best pair of each candidate, most wall overlap first;
// candidates without walls in common left out, at most kGuidedOtherPairs kept.
std::vector<std::pair<size_t, std::pair<uint64_t, uint64_t>>> guidedLooseByOverlap(
    const std::vector<size_t>& candidateOf, const std::vector<std::pair<uint64_t, uint64_t>>& pairs,
    const std::vector<double>& scores);
// The pairs to try, most wall overlap first: pairs[k] (ids) with its score; those without walls
// in common (score 0 or less) and those listed in tried are left out, and at most
// kGuidedOtherPairs kept.
std::vector<std::pair<uint64_t, uint64_t>> guidedOtherPairsByOverlap(
    const std::vector<std::pair<uint64_t, uint64_t>>& pairs, const std::vector<double>& scores,
    const std::vector<std::pair<uint64_t, uint64_t>>& tried);
// The evidence a pose needs to be accepted without asking: this share of points matched at
// least, an RMSE this tight at most.
inline constexpr double kGuidedSureFit = 0.25;
inline constexpr double kGuidedSureRmse = 0.02;
// A pose that puts more than this share of one scan's points into space the other scan saw
// empty is doubtful even within the tight gates: a room laid on its alike neighbour measured
// 7.2 / 2.6 % (6 m off), passing the both-ways gate on its smaller share.
inline constexpr double kGuidedFreeSpacePoor = 0.05;
// The larger of a pose's two free-space shares; 0 when neither was measured.
double guidedFreeSpaceShare(const GuidedPose& p);
// Why the pose's own figures are too poor to stand without a look (in seen empty space past the
// line above, or looser than the sure RMSE); empty when they are not. A pose that matches few
// points only reads a lower confidence: a right doorway pair matched 24 %.
std::string guidedPoorEvidence(const GuidedPose& p);
// A twin's other relatives as a project line keeps them (rows of 3 x 4) and back.
std::vector<std::array<double, 12>> guidedRelativeRows(const std::vector<glm::dmat4>& relatives);
std::vector<glm::dmat4> guidedRelativesFromRows(const std::vector<std::array<double, 12>>& rows);

// The opening words of guidedPoorEvidence's RMSE doubt: a loose fit.
inline constexpr const char* kGuidedLooseFitDoubt = "its RMSE is";
// The doubted joins whose scans wait for the user's check: all but those doubted only for a
// loose fit (looseFit), whose scans the joint solve measures again.
std::vector<GuidedDoubtedJoin> guidedJoinsHeldApart(const std::vector<GuidedDoubtedJoin>& doubted);
// A pose the run may accept without asking.
bool guidedPoseIsSure(const std::vector<GuidedPose>& poses, int poseIndex, bool poseOnShow, const GuidedFreeSpace& fs);
// The search's answer for two clouds one bundle holds already: one identity pose, no search.
inline constexpr const char* kGuidedSameBundle = "already in the same bundle";
// The doubt of a pose that puts a scan where a scan joined before it stands.
inline constexpr const char* kGuidedBundleClashDoubt = "it contradicts a scan already joined";
// The doubt of a pose that puts surfaces where either scanner saw through.
inline constexpr const char* kGuidedClashDoubt = "it puts surfaces where a scanner saw through";
// The doubt of a pose of a NoPair scan the run's end offers on the whole job's word (it matched
// nothing in the run) where the job does not hold that pose: nothing else vouches for it.
inline constexpr const char* kGuidedNoPairNotHeld =
    "the whole job does not hold this pose, and the scan matched nothing else in the run";
// What the card says where every pose is refuted (guidedEveryPoseRefuted).
inline constexpr const char* kGuidedRefuseProposed =
    "Refuse is proposed: every pose puts surfaces where a scanner saw through, or lies where the whole job "
    "does not lay the pair.";
// The doubt of a runner-up as good by RMSE, which the pose's summary names a TWIN itself.
inline constexpr const char* kGuidedTwinDoubt = "a second pose fits as well";
// A doubt that says the two scans fit in two ways (the search's twin tag, or a twin by RMSE):
// the scans are alike.
inline bool guidedDoubtIsTwin(const std::string& doubt) {
    return doubt == kTwinAmbiguity || doubt == kGuidedTwinDoubt;
}
// A twin doubt the user has settled: they had every pose of the list on show (seen: bit i for
// pose i) before they chose one. Which of two alike fits is right is theirs to judge, and they
// judged it; other doubts are about the pose itself and stay.
inline bool guidedTwinCheckedByUser(const std::string& doubt, size_t poses, uint64_t seen) {
    if (!guidedDoubtIsTwin(doubt) || poses < 2 || poses > 64) return false;
    const uint64_t all = poses == 64 ? ~uint64_t(0) : (uint64_t(1) << poses) - 1;
    return (seen & all) == all;
}
// A part: what a join holds to the rest once each of its two sides has this many scans at
// least. A single scan a join adds is read again from its own pairs by the joint solve (a
// yard pair of 4 % doubted for its RMSE stood right); a block carries every scan of it.
inline constexpr size_t kGuidedPartScans = 2;
// A doubted join of little in common that would hold a part (any doubt, on a fit below
// kGuidedSureFit measured by a search; smallerSide: the scans of its smaller side): nothing else
// holds that part. The solve's own pairs across it are refused for how little they share, so a
// loose fit or a clash with a scan joined before is measured again by nothing at the run's end;
// so joined, doorway-yard and yard joins held their blocks 0.2-0.7 deg off.
inline bool guidedDoubtHoldsAPart(const std::string& doubt, double fit, size_t smallerSide) {
    return !doubt.empty() && fit > 0.0 && fit < kGuidedSureFit && smallerSide >= kGuidedPartScans;
}
// Whether Accept may join the pair as it lies, and if not what the card says instead: with no
// pose (no match, the search ran off), where every pose is refuted, on a pose the run doubts
// for its own sake (surfaces where a scanner saw through, or laid elsewhere by the whole job), on
// a doubted join of little in common that would hold a part (fit: the pose on show's; smallerSide:
// the scans of the pair's smaller side; guidedDoubtHoldsAPart), or
// on a twin until the user had every pose on show (everyPoseSeen: guidedTwinCheckedByUser) Accept
// is off; not for a loose fit of much in common, which the joint solve measures again, or such a
// clash with a scan joined before, which the run's end weighs. The text says how to check the pose
// and what clears the doubt. Empty when Accept is on.
std::string guidedAcceptOffText(bool hasPose, bool refuseProposed, const std::string& doubt,
                                bool everyPoseSeen = false, double fit = -1.0, size_t smallerSide = 0);
// The run's pairs are all judged while the whole job's evidence is still searched: its word on
// the joins comes before the joint solve (a user quick to accept outran it).
inline constexpr int kGuidedSolveAwaitsEvidence = 3;
// The run's close reads its scans for the end's weighing (reduced views' folders) on a thread
// first; the joint solve its Find pairs' samples, and at its end the solved scans' own levels.
inline constexpr int kGuidedCloseReads = 4;
inline constexpr int kGuidedSolveReads = 5;
inline constexpr int kGuidedSolveLevels = 6;
// The close's layout test of the run's joins runs on a thread.
inline constexpr int kGuidedCloseWeighs = 7;
// The first pair's search has ended while the whole job's evidence is still searched: the run
// shows it once the evidence is in, so that every pair is judged with it.
inline constexpr const char* kGuidedReadingTheJob =
    "Reading the whole job first (Global register's search on every scan): the first pair is shown with its word.";
inline constexpr const char* kGuidedAwaitingEvidence =
    "Guided registration: every pair is judged; the whole job's evidence is still being searched. Its word on the "
    "joins comes before the joint solve.";
// Guided's joint solve is what the batch passes run.
inline bool guidedJointSolveRuns(int solveStage) { return solveStage == 1 || solveStage == 2; }

// How a join held apart for a check is checked after the run, and what clears it.
inline constexpr const char* kGuidedHowToCheckAJoin =
    "To check one: Break its connection in Layers (its bundle's list), select the cloud it joined, right-click "
    "the other and Start guided registering with this pair; the pair is searched again and comes on show with "
    "what the search doubts, and Accept (or Accept as checked, once you checked it) places it.";
// How Accept as checked names the join in the log: the user's check clears the run's doubt.
inline constexpr const char* kGuidedCheckedByYou = "checked by you";
// What makes the search's answer doubtful: its own tag, else a first pose that clashes with what
// a scanner saw, else one with more of it in seen empty space than the tight gates allow (tight:
// those gates; null skips the test), else a runner-up that fits as well by RMSE (a twin); empty
// when none; after those, figures too poor to stand alone (guidedPoorEvidence). A refinement
// that keeps one pose must not lose it.
std::string guidedSearchDoubt(const std::vector<GuidedPose>& poses, const std::string& tag,
                              const GuidedFreeSpace* tight = nullptr);
// The view's label of the pair under review and whether it reads as a confidence (out: 0..1).
// A pose the search doubts never shows one: it reads "doubted: <why>". The confidence weighs
// the pose's free-space share too, so only a pose that put nothing where a scanner saw through
// reads 100 %.
struct GuidedPairLabel {
    std::string text;
    bool confident = false;
    double confidence = 0.0;
};
// unchecked: why the pose, though not doubted, is not sure (an alike place it was not checked
// against): the label then reads "not sure: <why>" and shows no confidence.
GuidedPairLabel guidedPairLabel(const std::vector<GuidedPose>& poses, int poseIndex, const std::string& doubt,
                                const std::string& unchecked = std::string());
// The closing line of a completed run: how many clouds ended NoPair, which joins rest on poses
// the search doubted and the clouds those joins leave out (notPlaced, names), so the bundle is
// never called placed without that caveat. With no one bundle (bundles != 1) it names the
// parts joined without doubt (apart, names a part) that nothing else joined. Joins doubted
// only for a loose fit are named apart: the joint solve measures their scans again.
std::string guidedDoneText(size_t bundles, size_t noPair, const std::vector<GuidedDoubtedJoin>& doubtedJoins,
                           const std::vector<std::string>& notPlaced,
                           const std::vector<std::vector<std::string>>& apart = {});
// The parts of two or more of ids that the links make without the doubted joins, each in the
// order of ids, the parts in the order of their first cloud.
std::vector<std::vector<uint64_t>> guidedSureParts(const std::vector<CloudLink>& links,
                                                   const std::vector<GuidedDoubtedJoin>& doubted,
                                                   const std::vector<uint64_t>& ids);
// The ids (in their order) outside the largest part the links make without the doubted joins: a
// cloud joined soundly to one that hangs on a doubted join is no more placed than that one. Nor
// is a cloud of that part that fits two places against a cloud outside it (an alike doubted
// join): in a row of alike rooms its sure joins may fit the alike place as well, and only the
// cloud outside could tell; the part is then taken again without it. While what stands is what
// is left of that part, a cloud dropped so does not drop in turn the clouds alike only to it:
// their sure joins to the part placed them.
// With an anchor (the run's fixed or locked cloud, 0 none), the part that holds it stands
// whatever its size: the anchor stays where it is, and what hangs on it by a doubted join only
// is what waits. A cloud the whole job holds (jobHeld: each of its sure joins laid as made by
// the job's trusted layout, which told the alike places apart) is not dropped for its alike join.
std::vector<uint64_t> guidedOutsideSurePart(const std::vector<CloudLink>& links,
                                            const std::vector<GuidedDoubtedJoin>& doubted,
                                            const std::vector<uint64_t>& ids, uint64_t anchor = 0,
                                            const std::unordered_set<uint64_t>& jobHeld = {});
// The scans of a completed run (run, in its order) that it takes as joined, for the joint solve
// to place: those inside the largest part its links make without the joins held apart
// (guidedJoinsHeldApart).
std::vector<uint64_t> guidedRunResultPart(const std::vector<CloudLink>& links,
                                          const std::vector<GuidedDoubtedJoin>& doubted,
                                          const std::vector<uint64_t>& run, uint64_t anchor = 0,
                                          const std::unordered_set<uint64_t>& jobHeld = {});
// A link of little in common: made by a search (not by hand) on a fit below kGuidedSureFit, as a
// doorway's join of a yard is; no pose of so little is sure alone.
inline bool guidedLinkOfLittleInCommon(const CloudLink& l) { return l.overlap > 0.0 && l.overlap < kGuidedSureFit; }
// The scans of run (in its order) that joins held apart, none doubted for a second place (alike),
// each of little in common (a fit below kGuidedSureFit, not by hand), join to part: the parts the sure links make (part's own apart) that such a join reaches from
// part or from another of them. Each stands where its join put it, near its place where the join
// is right, and the joint solve reads it from there: placed only where the solve's own pairs join
// it to the block (a yard behind a doorway join the run was not sure of).
std::vector<uint64_t> guidedPartsBehindHeldJoins(const std::vector<CloudLink>& links,
                                                 const std::vector<GuidedDoubtedJoin>& heldApart,
                                                 const std::vector<uint64_t>& run,
                                                 const std::vector<uint64_t>& part);
// Where every side of a run ended NoPair, the part that stands as its result: the largest the
// links join of ids (two scans at least), of equal ones the one holding fixedId, else the first
// in the order of ids. Empty when no two scans are joined.
std::vector<uint64_t> guidedLargestJoinedPart(const std::vector<CloudLink>& links,
                                              const std::vector<uint64_t>& ids, uint64_t fixedId);
// NoPair clouds a link now holds to a cloud of the run that is not NoPair are NoPair no more:
// the run joined them (one of a NoPair pair accepted in the review brings its partner along).
void guidedDropJoinedNoPair(std::unordered_set<uint64_t>& noPair, const std::vector<CloudLink>& links,
                            const std::unordered_set<uint64_t>& clouds);
// One line on the pose on show; empty without poses.
std::string guidedPoseSummary(const std::vector<GuidedPose>& poses, int poseIndex, const GuidedFreeSpace& fs);

}  // namespace tolm

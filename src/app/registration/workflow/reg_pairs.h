// The pairs table of a registration job: one row per pair of clouds with its pairwise outcome,
// the gates that decide whether a row becomes an edge of the pose graph, and the figures the
// panels and the solve read from the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "cloudstore/cloud_bundles.h"
#include "registration/engines/reg_job.h"

namespace tolm {

struct LoadedOctree;

enum RegPairState : int32_t { kPairQueued = 0, kPairRunning = 1, kPairPose = 2, kPairFailed = 3 };

constexpr double kNoLanding = 1e9;  // landing distance of a row without a landing test

// A reading made from inside a block that slid its source's station beyond Max move (along a
// direction its surfaces do not hold), with what it was read from: the clouds' transforms at its
// start and the options that vary between passes.
struct SlidReading {
    bool kept = false;
    glm::dmat4 aAtStart{1.0};
    glm::dmat4 bAtStart{1.0};
    double tiltReachDeg = 0.0;
    bool refineTilt = false;
    RegResult result;
};

// A row's last reading with all it was read from: both clouds (their loaded points) and where
// they stood, B's move before it, the options. Read again from the very same inputs in the same
// run, the reading reads the same: a refused row whose clouds the pass's solve left where they
// stood takes it instead.
struct LastReading {
    int32_t run = -1;  // the run it was read in (RegRunState::regRunSerial); -1: none
    bool landed = false;
    std::weak_ptr<const LoadedOctree> cloudA, cloudB;
    glm::dmat4 aAtStart{1.0};
    glm::dmat4 bAtStart{1.0};
    glm::dmat4 bReadFrom{1.0};
    RegParams params;
    RegResult result;  // as the job gave it, before it is made one move from where B stood
};

struct RegPair {
    uint64_t idA = 0;  // reference cloud
    uint64_t idB = 0;  // source cloud, registered onto A
    double overlap = 0.0;
    int32_t state = kPairQueued;
    RegResult result;
    glm::dmat4 aAtStart{1.0};
    glm::dmat4 bAtStart{1.0};
    glm::dmat4 measured{1.0};  // B's pose in A's frame as the registration found it
    int32_t hand = -1;         // -1 the gates decide, 1 use, 0 refuse
    // A pose held only until the pair is registered itself (a guided run's join in its joint
    // solve): a registered row of the same two clouds takes its place as the solve's edge.
    bool yieldsToRegistered = false;
    // Registered from inside one solved block (a tight capture from where the block stands it).
    bool withinBlock = false;
    // Read again from where pairs of little in common joined a part apart to the block
    // (requeueRowsAcrossJoin): along a direction it cannot tell it reads that join back.
    bool readAcrossJoin = false;
    // The global search's pose: its move and turn from the search's own start are bounded by
    // the search, not by Max move and Max turn, which bound a pair registered where it stands.
    bool searchFound = false;
    double residual = 0.0;
    double residualTurn = 0.0;
    double stationMove = 0.0;
    double turn = 0.0;
    double landing = kNoLanding;
    glm::dmat4 relativeAtFinding{1.0};
    double stationDistance = 0.0;
    double tiltCapDeg = 1.0;  // how far its next tilted reading may tilt (tilt_note.h)
    // How far a tilted reading may tilt that starts where its scans stood apart (no solve placed
    // them together): as far as its last levelled reading allowed.
    double tiltCapApartDeg = 1.0;
    double tiltReachDeg = 1.0;  // the reach its last reading had
    int32_t tiltRereadPass = -1;  // the pass it was read again in with a wider reach apart
    // B's move before its last reading (identity: read where B stood). A reading apart that its
    // reach stopped is read again from where it landed, its tilt so far carried: read again from
    // its start, the fit's yaw and shift levels run on surfaces still tilted the whole way and
    // keep a yaw the tilt bent.
    glm::dmat4 bReadFrom{1.0};
    bool readFromLanding = false;  // queued to be read next from bReadFrom
    // Its tilted reading stopped at its reach where the scans' own levels do not judge it
    // (readingHeldByReach); tiltAtReach: and one of them stood under a sky.
    bool tiltHeldByReach = false;
    bool tiltAtReach = false;
    // A tilted reading's tilt against the two scans' own levels (scan_level.h), degrees; negative:
    // not measured (a levelled reading, or a scan with no level of its own: outdoors, or its
    // floor, ceiling and walls disagree).
    double levelOffDeg = -1.0;
    uint8_t graphDropped = 0;
    uint8_t used = 0;
    SlidReading slid;  // its last reading, where that slid off its block (reg_passes.h)
    LastReading last;
};

// A row of two clouds found where they stand (a and b their transforms): it is registered from
// that relative pose.
inline RegPair rowFoundWhereTheyStand(uint64_t idA, const glm::dmat4& a, uint64_t idB, const glm::dmat4& b,
                                      double overlap, double stationDistance) {
    RegPair row;
    row.idA = idA;
    row.idB = idB;
    row.overlap = overlap;
    row.stationDistance = stationDistance;
    row.relativeAtFinding = glm::inverse(a) * b;
    return row;
}

// Whether the row is the pair's, either way round.
inline bool rowJoins(const RegPair& r, uint64_t a, uint64_t b) {
    return (r.idA == a && r.idB == b) || (r.idA == b && r.idB == a);
}

// The settings the gates read.
struct RegGateSettings {
    int engine = 0;  // 0 Levelled ICP, 1 CLOUD_MATCH
    bool fineOnly = false;
    double maxMove = 2.0;
    double maxTurn = 20.0;
    double stationSeparation = 0.5;
    double maxRmse = 0.05;
    double minFitness = 0.03;
    double minStructure = 0.05;
    int minStructurePoints = 500;
    double minMargin = 0.0;
    bool requireConfident = true;
    bool surveyOrderGates = false;
    bool freeSpaceGate = true;
};

// A row registered from inside one solved block starts where the block stands its clouds,
// within this capture and with no yaw search.
inline constexpr double kWithinBlockCaptureM = 0.5;
// Such a rerun that moves its cloud beyond that capture or turns it further than this has slid
// off the block's layout rather than read it again.
inline constexpr double kWithinBlockTurnDeg = 1.0;

// A tilted reading that tilts its scans against each other further than this beyond what their
// own floors and ceilings say is refused, degrees, whatever its other figures: a doorway pair can
// fit its walls closely while turned about the door's axis, and a block hung on it stands that
// far off level. Two fitted levels of right pairs differ by up to about 0.2 deg.
inline constexpr double kPairLevelOffDeg = 0.3;

// A job is indoors when at least this share of the clouds whose scene was judged are.
constexpr double kIndoorJobShare = 0.8;
inline bool indoorJobVerdict(int indoor, int judged) {
    return judged > 0 && double(indoor) / double(judged) >= kIndoorJobShare;
}

// What the gates know of the row's two clouds and of the job.
struct RegGateContext {
    bool freeSpaceExceeded = false;  // the row's free-space shares lie above its gate
    bool siteGates = false;
    bool indoorJob = false;
    bool allTimed = false;
    int detectedKindA = 0, detectedKindB = 0;  // detected scene kinds (1 indoor, 2 outdoor)
    int orderA = -1, orderB = -1;              // survey-order indices, -1 none
    double noiseA = 0.0, noiseB = 0.0;         // the scanners' own noise (m), 0 unknown
    const RegPair* found = nullptr;            // the pair as the global search accepted it, if it did
};

// Whether the row's reading moves its source's station further than Max move allows, beyond
// what the row's own turn about the reference station accounts for.
bool rowMovesBeyondMaxMove(const RegPair& row, double maxMove);

// Whether the row becomes an edge of the pose graph.
bool pairPassesGates(const RegPair& row, const RegGateSettings& s, const RegGateContext& c);

// The confidence of one connection in [0, 1]; false, out untouched, when there is nothing to rate.
bool connectionConfidence(double overlap, double rmse, bool hasStructure, double structure, double colour,
                          double* out);

// The clouds joined to id by an accepted row (accepted[i] for row i) or a bundle link, once
// each, in first-seen order.
std::vector<uint64_t> acceptedNeighboursOf(uint64_t id, const std::vector<RegPair>& rows,
                                           const std::vector<uint8_t>& accepted, const std::vector<CloudLink>& links);

// The clouds the edges reach from starts, the edge numbered skip left out (none when skip is past
// the end), passing only clouds of within where given (a start outside it reaches nothing).
std::unordered_set<uint64_t> reachedOver(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                         const std::vector<uint64_t>& starts, size_t skip = SIZE_MAX,
                                         const std::unordered_set<uint64_t>* within = nullptr);

// Shortest number of edges from a to b, -1 when b cannot be reached.
int graphHops(const std::unordered_map<uint64_t, std::vector<uint64_t>>& adjacency, uint64_t a, uint64_t b);

// Whether a pair found between clouds a and b goes to the next pass: always when the pairs
// the pass used leave a and b in parts apart (a part left out gets the pairs that may join
// it); with longLoops also when it closes a loop of three or more hops.
bool pairForNextPass(const std::unordered_map<uint64_t, std::vector<uint64_t>>& used, uint64_t a, uint64_t b,
                     bool longLoops);

// A used edge that is the only link between its two sides, with the scans behind it.
struct RegBridge {
    uint64_t idA = 0, idB = 0;
    int behind = 0;
};
std::vector<RegBridge> findBridges(const std::vector<std::pair<uint64_t, uint64_t>>& edges);

// Whether a and b stay joined with every bridge of edges out: two chains that share no pair hold
// them where they are, so one pair of the two that says otherwise is outvoted.
bool joinedByTwoChains(const std::vector<std::pair<uint64_t, uint64_t>>& edges, uint64_t a, uint64_t b);

// A pair in use that nothing but the search vouches for: not accepted by hand, and either its
// registration was not sure of its pose or one of its scans is one the search found alike to
// another (alike: cloud ids).
bool pairDoubted(const RegPair& r, const std::unordered_set<uint64_t>& alike);

// Whether a pair in use still stands as the global search found it (`found`, either way round)
// after the search refused its pose elsewhere by the free space: sure of its pose and within
// 0.3 m and 2 deg of it. Its scans being alike then casts no doubt on it: the search reached the
// other place and the scanners' free space ruled it out.
bool pairSettledAsFound(const RegPair& row, const RegPair& found);

// A rerun lands on the pose the search accepted when it is within this of it: two readings of one
// weak pair differ by a few hundredths of a degree, a pose elsewhere (an alike room, a turned
// doorway) lies metres or degrees away.
constexpr double kSamePoseAsFoundM = 0.05;
constexpr double kSamePoseAsFoundDeg = 0.1;

// Whether a row registered again after the global search is sure of its pose and lands on the
// pose the search accepted (`found`, either way round).
bool pairRerunHoldsFound(const RegPair& row, const RegPair& found);

// A pair whose correspondences hold its place along its weakest direction of translation less
// than this share of the direction they hold best (RegResult::condT: the smallest eigenvalue of
// its point-to-plane normal matrix over the largest) cannot tell where along that direction it
// stands: a yard pair of a few walls, a corridor's, slides along them and still fits closely. Such
// a pair carries scans only where another path of pairs joins its two ends.
inline constexpr double kPairWeakHold = 0.1;

// Whether the row cannot tell its place along one direction (kPairWeakHold); a pair taken by hand
// is the user's, and a hold of 0 or less was not read (no evaluation gave it).
bool pairCannotTellAlong(const RegPair& r);

// Whether a kept row is a second path beside a join pairs of little in common made, for a doubt
// on the join (alike places: forDoubt) or along the directions it holds. A row read again from
// such a join (readAcrossJoin) started where the join put its scans, a capture short of any
// alike place, so it cannot tell the join from an alike one; where it cannot tell its place
// along one direction (pairCannotTellAlong) it read the join back along it.
bool rowIsPathBesideJoin(const RegPair& r, bool forDoubt);

// The clouds that reach the anchors only over an edge marked doubted (doubted[i] for edge i)
// that no other path joins: for each such bridge, its side that holds no anchor. A bridge with
// anchors on both sides, or on neither, holds nothing to the anchors. Sorted, each once;
// holding gets the numbers of the bridges that hold any.
std::vector<uint64_t> cloudsBehindDoubtedBridges(const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                                 const std::vector<char>& doubted,
                                                 const std::unordered_set<uint64_t>& anchors,
                                                 std::vector<size_t>* holding = nullptr);

// What an empty pairs table says, with the way to the button that fills it.
const char* noPairsText();

// The row's status word: "queued", "running", "pose", "failed" or "no pose".
const char* pairStatusText(const RegPair& row);

// What Find pairs learnt when it found no pair: the clouds searched, the station distance limit
// in force, and whether the pairs would have been there without that limit or without keeping
// indoor and outdoor apart.
struct NoPairsFacts {
    size_t clouds = 0;
    double limit = 0.0;
    double minOverlap = 0.0;
    double voxel = 0.0;
    bool pairsWithoutStationLimit = false;
    bool pairsWithoutClasses = false;
};

// The reason that follows "0 pairs among N clouds" on the status line, from " -- " on.
std::string noPairsNote(const NoPairsFacts& f);

// Median of the values as the solve takes it: the element at n / 2 after ordering; 0 when empty.
double upperMedian(std::vector<double> values);

}  // namespace tolm

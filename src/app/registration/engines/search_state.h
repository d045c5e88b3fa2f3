// The working state the global search's stages share: per-cloud maps and prepared clouds, the
// pair list, and the stage functions of the preparation, the pair search and the placement.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/icp_types.h"
#include "registration/engines/range_panorama.h"
#include "registration/engines/voxel_hash.h"
#include "registration/engines/wall_maps.h"

namespace tolm {

// Where a start's first ICP run stood after one of its levels: the pose, and how long its log
// and how many its iterations were there.
struct LevelEnd {
    int32_t level = 0;
    glm::dmat4 pose{1.0};
    size_t log = 0;
    int32_t iterations = 0;
};

// One of a start's ICP runs (its first, or a slid start's second) level by level: a later start
// of the pair whose run stands where this one's did after a level runs on as this one did.
struct TrialRun {
    bool ranOn = false;          // it went on past its first level
    int32_t seen = 0;            // the earlier trials of the pair it looked among
    std::vector<LevelEnd> ends;  // after the first level and each one through the level before the last
    bool checked = false;        // the level before the last was looked at for a late slide
    glm::dmat4 checkPose{1.0};   // where that level left the pose
    bool cut = false;            // it had slid too far there
    bool levelled = false;       // it ran through its last level
    IcpResult atLast;            // the run there, before the evaluation
    IcpResult onward;            // the run at its end
    int32_t sharedFrom = -1;     // the start whose levels it took on, -1: none
    int32_t sharedAfter = -1;    // after which of its levels
    // Of a trial's second run: its first run slid off or ran off and it was due, and it was
    // spared (runsSlidStartAgain read false).
    bool due = false;
    bool spared = false;
};

struct StartTrial {
    int32_t startIndex = -1;
    IcpResult icp;
    glm::dmat4 pose{1.0};
    double nearestStation = 1e9;
    std::string reason;
    bool passed = false;
    std::array<double, 4> freeSpace{-1.0, -1.0, -1.0, -1.0};
    std::array<int32_t, 2> freeTested{0, 0};  // the points each way's share is of
    std::array<TrialRun, 2> runs;             // its first run, and a slid start's second
};

struct SearchPair {
    int32_t a = 0;
    int32_t b = 0;
    std::vector<WallStart> starts;  // best first
    double bestScore = -1.0;
    double bestPreScore = -1.0;
    bool listed = false;
    bool searched = false;
    int32_t priorStart = -1;  // the start of the registered layout's relative pose, -1: none
    bool heldAtCap = false;   // listed, stopped at the cap without a pose (stopPoselessListed)
    bool heldTwin = false;    // listed, left a twin by the search's first pass before looking deeper
    std::vector<StartTrial> heldTrials;  // its trials (up to the cap, or a held twin's), which its second search goes on from
    std::vector<WallStart> leftStarts;   // the map's peaks past the starts, best first, without a pose
};

// A sample of a cloud's wall points for the pre-score. The hash points at wallPoints: the
// record must not move once built.
struct WallSamples {
    std::vector<float> wallPoints;
    std::vector<float> samples;
    VoxelHash hash;
};

struct SearchCloud {
    std::vector<float> thin;
    std::vector<uint8_t> grey;
    IcpPrepared prepared;
    RangePanorama panorama;
    std::vector<float> freeSample;  // the points the free-space test moves into the partner's panorama
    WallSamples walls;
    double noise = 0.0;  // the RMSE of the cloud's own other points against its thinned sample, m
};

struct SearchState {
    const std::vector<BlockCloud>* clouds = nullptr;
    const SearchParams* params = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<float>* progress = nullptr;
    unsigned threads = 1;  // T
    unsigned workers = 1;  // W
    // Per pair of the running pass: the workers its starts share. A pass of fewer pairs than
    // workers (Guided registration's single pair) would leave the rest idle.
    unsigned startWorkers = 1;
    // While set, a listed pair none of whose starts up to the cap passed stops there; it runs on
    // past the cap afterwards only where the pairs that found a pose leave its clouds apart.
    bool stopPoselessListed = false;

    std::vector<WallMap> maps;
    FftPlan plan;
    std::vector<std::vector<Complexf>> spectra;
    std::vector<double> energies;
    std::vector<SearchCloud> data;  // sized once, never moved afterwards
    std::vector<glm::dvec3> stations;  // known, else the map centre at z = 0
    std::vector<char> stationKnown;
    std::vector<char> newCloud;  // on the newClouds list
    bool wantPanoramas = false;

    std::vector<SearchPair> pairs;
    std::vector<BlockResult> results;

    std::atomic<int32_t> icpRuns{0};
    // Where the pair search's time goes, machine microseconds summed over its workers: the ICP's
    // first levels, its levels after them with the evaluation, the re-runs of slid starts, and
    // whole trials (those three and the gates).
    std::atomic<int64_t> microsFirstLevels{0}, microsOnward{0}, microsRetries{0}, microsTrials{0};
    std::atomic<int32_t> icpShared{0};   // runs that took an earlier run's levels from where both stood
    std::atomic<int32_t> icpRepeats{0};  // trials ending where an earlier one of their pair had
    std::atomic<int32_t> startsSpared{0};  // starts a settled pose left untried
    std::atomic<int32_t> slidCut{0};       // runs given up once they slid far
    std::atomic<int32_t> secondSpared{0};  // slid starts not run again (runsSlidStartAgain)
    std::atomic<int32_t> usable{0};
    std::atomic<int32_t> farRejects{0};
    std::atomic<int32_t> nearRejects{0};
    std::atomic<int32_t> freeRejects{0};
    std::atomic<int32_t> pairsDone{0};
    int32_t passCount = 0;
    float low = 0.f, high = 1.f;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void setProgress(float v) const {
        if (progress) progress->store(v);
    }
};

// Runs fn(i) for i in [0, n) on up to `threads` workers taking the next index from a shared
// counter; the first exception of a body reaches the caller after every worker is joined.
void searchParallel(size_t n, unsigned threads, const std::function<void(size_t)>& fn);

// Each cloud's wall map and whitened spectrum (s.maps, s.plan, s.spectra, s.energies), on
// s.threads workers; the maps' size. withWalls (may be null): how many clouds have walls.
int32_t buildSearchMaps(SearchState& s, const std::vector<BlockCloud>& clouds, const SearchParams& p,
                        int32_t* withWalls);

// Thinning, ICP preparation and panorama of cloud i.
void prepareSearchCloud(SearchState& s, size_t i);
// An RMSE gate no lower than the scanners' own noise allows: the larger of the gate and
// noiseRmseFactor times the mean square noise of the clouds named.
double noiseRmseGate(const SearchState& s, double gate, const std::vector<int32_t>& clouds);
// Wall points and samples of cloud i for the pre-score.
void buildWallSamples(SearchState& s, size_t i);
// Share of b's wall samples that land near a wall point of a under the start pose.
double preScoreStart(const SearchState& s, size_t a, size_t b, const glm::dmat4& pose);
// Loop confirmation: every hypothesis of a pair gains support from each closed triangle of
// pairs it takes part in; each pair keeps its best supported hypothesis, and one without
// support stays usable only when its colour agrees (or was not measured).
void confirmByLoops(SearchState& s, BlockReport& rep);

// Whether the free space cannot tell a rival start from the best pose in the twin test: the
// rival passed, or the free space alone refused it while it stayed within the either-way gate
// each way; and it contradicts what the scanners saw, both ways, no more than the best does its
// worse way. (Walls seen through a doorway leave a few percent either way, so the both-ways
// gate may fall between two poses that contradict the scans about as much.) Not measured: no.
bool twinFreeSpaceUndecided(const StartTrial& rival, const std::array<double, 4>& best, const FreeSpaceGates& g);

// Whether the free space tells pose c from pose b in c's favour: c contradicts what the
// scanners saw, its worse way, no more than b does its better way, and less than b does its
// worse way by more than three standard errors of the two shares (a few stray points either
// way tell nothing). A twin turned about often looks right from one of the two scanners only;
// of two poses dirty alike, neither is told.
bool freeSpaceClearlyCleaner(const StartTrial& c, const StartTrial& b);

// Refuses usable results whose RMSE lies above siteRmseFactor times the tenth-percentile
// RMSE of the usable ones (more than four needed; a factor of 0 or less is off).
void siteRmseFilter(SearchState& s);

// Refuses usable results whose better way contradicts what the scanners saw clearly more than
// the median usable result does its worse way (three or more measured; see sharesClearlyApart):
// a pose between alike rooms fits the walls as well as the true one, yet leaves points where
// a scanner saw through empty space, while a job's true pairs leave about as few as each other.
// A twin both of whose poses it would refuse so is told as refused by it, no longer a twin.
void siteFreeSpaceFilter(SearchState& s);

// The pair search of the pair at s.pairs[pairIndex], writing result slot k.
void searchPair(SearchState& s, size_t pairIndex, BlockResult& result);
// The trial of start `start` of the pair: reused when it ran already, else run and recorded. A
// rival the twin test runs is run again where it slides off, whatever the pair holds.
size_t evaluateStart(SearchState& s, const SearchPair& pair, BlockResult& result, std::vector<StartTrial>& trials,
                     int32_t start, bool rival = false);
// One ICP run from a start and its gates; true when it passed. earlier (may be null): the pair's
// trials before it, whose levels it may take on (startIcp); runs (may be null) receives its runs;
// runAgain: a start that slides off is run again (startIcp).
bool scoreHypothesis(SearchState& s, const SearchPair& pair, const WallStart& start, IcpResult& icp,
                     glm::dmat4& pose, double& nearestStation, std::string& reason,
                     std::array<double, 4>& freeSpace, std::array<int32_t, 2>* freeTested = nullptr,
                     const std::vector<StartTrial>* earlier = nullptr,
                     std::array<TrialRun, 2>* runs = nullptr, bool runAgain = true);

// Whether start `start` of the pair, run after the pair's trials `trials`, is run again where its
// first run slides off. A single pair's search (Guided's, the pairwise road) runs every slid
// start again. The whole job's search (passOverWeakStarts) does not once the pair holds a passed
// pose (the lowest RMSE, then the cleaner poses over it, as the pair's end takes them) and the
// start is too weak for the twin test to run against that pose's place: the wide gate already
// carried its run off the place it stands for, and its second run could reach the pair's end only
// as a fit no stronger start vouches for. Not with a registered layout's pose, nor with loops,
// which choose among every pose a pair reached.
bool runsSlidStartAgain(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                        int32_t start);

// The reason a trial gets when its ICP left the start it stood for.
inline constexpr const char* kLeftHypothesis = "the ICP left the hypothesis";

// Whether the ICP took b's scanner (at sb) further from where the start had it than the search
// allows (by more than `beyond` past maxIcpShift).
bool slidFromStart(const SearchParams& p, const glm::dmat4& pose, const glm::dmat4& start,
                   const glm::dvec3& sb, double beyond = 0.0);

// The options of a slid start's second run: its first level the one whose gate spans only a
// start's own error (kStartSpanCells map cells), the yaw fan there only where the first run
// turned past the run-off guard. A start's yaw is its wall maps' within a degree and the angles
// 2.5 degrees either way are starts of their own; a run that only slid kept that yaw, and the fan
// took two thirds of the second run's first level, the costlier half of that run.
IcpOptions secondRunOptions(const SearchParams& p, const IcpPrepared& ra, bool firstRanOff);

// The pair ICP from a start (start_icp.cpp), its runs kept in runs. Where after a level a run
// stands where one of an earlier trial's did (earlier, may be null), the levels after it are
// that run's, unless a check that reads the start would have ended them otherwise.
void startIcp(SearchState& s, const SearchPair& pair, const glm::dmat4& start,
              const std::vector<StartTrial>* earlier, IcpResult& icp, std::array<TrialRun, 2>& runs,
              bool runAgain = true);

// Whether trial t, run beside others before they were kept on the list, ran its own levels where
// a trial kept after those it looked among stood in the same place: run one after another, it
// would have looked at that trial first.
bool sharesAnEndSince(const SearchState& s, const SearchPair& pair, const std::vector<StartTrial>& trials,
                      const StartTrial& t);

// The block placement after the pair search; changes results and appends those made by the block.
void placeBlock(SearchState& s, BlockReport& report);

// The rotation angle between two poses' rotations and the yaw of one, degrees.
double poseAngleDeg(const glm::dmat4& a, const glm::dmat4& b);
double poseYawDeg(const glm::dmat4& m);

}  // namespace tolm

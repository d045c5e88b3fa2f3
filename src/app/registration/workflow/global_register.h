// Global register: an unplaced job searched as a whole by the block search. The job's lists
// are filled on the GUI thread before its thread starts and read back after it is done, so
// nothing is shared while it runs but the cancel flag and the progress.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "registration/engines/block_search.h"
#include "registration/engines/reg_job.h"
#include "registration/workflow/layout_check.h"

namespace tolm {

// A scan's place in a named series: the file stem without its trailing digits, their count
// and value (or "time", 0 and the place in scan-time order).
struct SurveySequenceKey {
    std::string key;
    uint32_t digits = 0;
    int32_t number = 0;
    int32_t position = 0;  // the cloud's position in the job's lists
};

// By key text (byte-wise, a prefix first), then digit count, then number.
bool surveySequenceLess(const SurveySequenceKey& a, const SurveySequenceKey& b);

// Pairs of scans taken one after another (each scan with the next two of its series). Scan
// times decide when every scan has one (NaN: none); else the trailing digits of the stems.
std::vector<std::pair<int32_t, int32_t>> surveySequencePairs(const std::vector<std::string>& stems,
                                                             const std::vector<double>& scanTimes);

struct GlobalSearchGroup {
    int32_t kind = 0;                // 0 no kind, 1 indoor, 2 outdoor
    std::vector<int32_t> positions;  // the job's positions, ascending
};

// The groups searched: with apart on, indoor then outdoor scans, the kind-0 scans going with
// the majority kind, groups of fewer than two left out; else (or when none reached two) all.
std::vector<GlobalSearchGroup> globalSearchGroups(const std::vector<int32_t>& kinds, bool apart);

struct GlobalSearchArgs {
    int32_t threads = 1;
    int32_t fixedPosition = -1;  // the fixed cloud's position, -1 when not picked
    bool growingBlock = false;
    bool indoorOutdoorApart = false;
    bool surveyOrderGates = false;
    bool allTimed = false;
    bool indoorJob = false;
    bool freeSpaceGate = true;
    bool retrySlidStarts = true;  // SearchParams::retrySlidStarts
    bool shareLevels = false;     // SearchParams::shareLevels
};

struct GlobalSearchJob {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::thread thread;
    std::vector<uint64_t> ids;
    std::vector<std::vector<float>> points;  // x, y, z of the thinned points, each in its search frame
    std::vector<std::vector<uint8_t>> grey;
    // Per cloud (or fewer): where given, how the thread reads its points and grey before the
    // search (a reduced scan's folder takes longer than a frame); reading meanwhile, readShare of
    // them read.
    std::vector<std::function<void(std::vector<float>&, std::vector<uint8_t>&)>> reads;
    std::atomic<bool> reading{false};
    std::atomic<float> readShare{0.0f};
    std::vector<std::pair<int32_t, int32_t>> sequencePairs;
    std::vector<int32_t> surveyOrder;
    std::vector<std::array<double, 3>> stations;  // common frame; NaN when none
    // Per cloud: its search frame's origin in the common frame (the frames share its axes) and
    // its station in that frame. Without them the points are in the common frame.
    std::vector<glm::dvec3> frames;
    std::vector<std::array<double, 3>> frameStations;
    // Per cloud: its scanner in its search frame where Find pairs found it (a file kept in its
    // scanner's coordinates), else its station there. The search's free-space test and the
    // layout check's views stand on it.
    std::vector<std::array<double, 3>> frameScanners;
    std::vector<int32_t> kinds;
    // Per cloud: its scanner's own noise as the search measured it (m), 0 when not measured;
    // the passes after the search judge a pair's RMSE against it as the search did.
    std::vector<double> noise;
    // Per cloud: placed by the last solve with the fixed cloud (fixed or solved). The search
    // tries such clouds' relative poses as they stand, and keeps them between twins.
    std::vector<uint8_t> registered;
    // Per cloud: standing where a solve before this search placed it, in the block or in a
    // bundle of its own. Such a cloud the run cannot attach goes back there, not parked.
    std::vector<uint8_t> placedBefore;
    std::vector<glm::dmat4> transforms;
    std::vector<BlockResult> results;  // poses in the common frame
    BlockReport report;
    std::string text;  // empty on success, else why it failed
    GlobalSearchArgs args;  // as the last start had them
    LayoutViews views;      // what each scanner saw, for the check of the solved layout

    GlobalSearchJob() = default;
    GlobalSearchJob(const GlobalSearchJob&) = delete;
    GlobalSearchJob& operator=(const GlobalSearchJob&) = delete;
    ~GlobalSearchJob();

    // Empties every list and the outcome (not while running).
    void clear();
    // Starts the thread on the lists as they stand. False when it could not start: the flags
    // are back at idle and error says why.
    bool start(const GlobalSearchArgs& args, std::string* error);
    // Cancels a running search and waits for it.
    void stop();
    void join();
};

// The thread's body: the block search once per group, then (with the free space gate on) the
// views the finish checks its layout with; never throws, always ends with running false and
// done true.
void runGlobalSearch(GlobalSearchJob& job, const GlobalSearchArgs& args);

// The figures of the finish's note: the hypotheses verified (the pair search's and the growing
// block's), the seconds of the pair search and of their verification.
struct GlobalSearchFigures {
    int32_t verified = 0;
    double searchSeconds = 0.0, verifySeconds = 0.0;
};
GlobalSearchFigures globalSearchFigures(const BlockReport& r);

// Why a search accepted no pair: the pairs it tried and refused, counted by the gate each
// names (its tag), most first ("12 pairs found but refused by the gates: free space 7, twin
// ambiguity 5"); empty when none got as far as a trial (the maps found no walls in common).
std::string refusedPairsNote(const std::vector<BlockResult>& results);

// A pair the search accepted as a row of the pairs table holds it: its pose (b in a's common
// frame) and figures.
RegResult regResultOfBlock(const BlockResult& r);

// Cloud p's view (its points in its search frame, origin first) into the coordinates its
// transform at the search's start takes: a layout's move of the view is its transform times this.
glm::dmat4 searchViewFrame(const GlobalSearchJob& job, size_t p);

// A pair the search refused as twins, both its clouds among the job's.
bool isTwinResult(const BlockResult& r, size_t clouds);

// The clouds of pairs the search refused as twins: each fits an alike place as well as its own.
std::unordered_set<uint64_t> twinAmbiguousClouds(const GlobalSearchJob& job);

// The placed clouds (placed[p], not fixed[p]) of twin pairs (positions) whose other cloud is not
// placed: such a scan fits two places against a scan the solve does not hold, so its alike
// surroundings may have fooled the pairs that placed it too, and nothing placed says which of
// the two is its own. Ascending, each once.
std::vector<int32_t> unresolvedTwinClouds(const std::vector<std::pair<int32_t, int32_t>>& twins,
                                          const std::vector<uint8_t>& placed, const std::vector<uint8_t>& fixed);

// A pose the free space refused only at an indoor job's tight gate (a non-indoor pair's gates
// pass it): as good by what the scanners saw as a pose that gate just let through.
bool tightGateRefused(const GlobalSearchJob& job, const BlockResult& r);

// Pairs that fit an alike place against the layout (world: each position's transform now;
// part: its part of the layout, -1 not placed): a pair of one placed cloud and one not, refused
// only at the tight gate, whose pose puts the other's scanner within the search's station gap
// of a third cloud's of the placed one's part. In a row of alike rooms the placed cloud then stands in the alike place
// (a door scan laid one room along by a pair that as barely passed), or the refused pair does:
// nothing placed says which, so it counts as a twin pair for unresolvedTwinClouds.
std::vector<std::pair<int32_t, int32_t>> alikePlacePairs(const GlobalSearchJob& job, const std::vector<int32_t>& part,
                                                         const std::vector<glm::dmat4>& world);

}  // namespace tolm

// The registration workflow run's interface state: Find pairs and the pairs table, the batch of
// pairwise jobs, the solve and its undo groups, Global register's search, the layout check, the
// bridges, twins, links and levelling, and the final Refine V3. The App owns one; the steps are
// registration/workflow/gui/reg_run.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/cloud_bundles.h"
#include "exchange/gui/file_dialog_window.h"
#include "registration/engines/reg_job.h"
#include "registration/workflow/global_register.h"
#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_views_job.h"
#include "registration/workflow/locked_question.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_settings.h"
#include "registration/workflow/scan_level.h"

namespace tolm {

struct LoadedOctree;
struct CloudSlot;
struct OwnLevelsJob;
struct ScanSamplesJob;
struct TwinJoinsJob;
struct FarSidesJob;

// A join's reading against its twin: the row's pose it was read at, whether it told the two
// apart, and why not.
struct TwinJoinKept {
    glm::dmat4 measured{1.0};
    bool told = true;
    std::string why;
};
struct GuidedState;
struct ControlPointsState;
struct PairwiseState;
struct RefineState;
struct ResidualsState;

struct RegRunStates {
    std::unordered_map<uint64_t, int32_t> states;
    uint64_t fixed = 0;
};
// One pairwise job of the batch and the row it registers, held by the row's two ids and
// the loaded clouds it started from (a close or reload in between refuses the result).
struct RegBatchSlot {
    std::unique_ptr<RegJob> job;
    bool busy = false;
    uint64_t idA = 0, idB = 0;
    std::weak_ptr<LoadedOctree> cloudA, cloudB;
};
// A solved layout as the layout check sees it: per cloud (ids) what its scanner saw (views)
// and its move from where the view was made to where it stands (transform * fromViews);
// held: per cloud, where the user put it (no two such are tested); moreSkips adds meetings
// not to test. retryLater: a pair left out is the check's word, so a later run tries it again.
struct RegLayoutViews {
    std::vector<uint64_t> ids;
    const LayoutViews* views = nullptr;
    std::vector<glm::dmat4> fromViews;
    bool freeSpace = true;
    bool retryLater = false;
    bool estimatedStations = false;  // the views stand on estimated stations: the check's stricter rule
    // Each pair left out is weighed against its rivals (layoutRivalLinks), each left out instead
    // in a solve of its own: clouds the rival reading places elsewhere as cleanly go into
    // regLayoutRivalClouds.
    bool readRivals = false;
    std::vector<uint8_t> held;
    std::function<void(LayoutCheckIn&)> moreSkips;
    // The first round's meetings made beforehand (on the views' thread) and what they read: taken
    // while the check's first round reads the same. Null: none.
    const LayoutCheckIn* firstIn = nullptr;
    const std::vector<LayoutMeeting>* firstMeetings = nullptr;
};
// What Global register's note on sides apart claims, held to the run's last solve: the clouds
// it placed (ids), the pairs it named and the note as written, which the run's end rewrites for
// the clouds that solve no longer places.
struct BridgedApart {
    std::vector<uint64_t> clouds;
    std::vector<std::string> pairs;
    std::string note;
};
// A side apart Global register laid where one pair of little in common reads it, for the
// passes to read its rows to the block from there: its clouds, where the search's solve had
// each, and the pair. The run's end puts back what its last solve does not place.
struct LaidSide {
    std::vector<uint64_t> ids;
    std::vector<glm::dmat4> searchPoses;
    std::string pair;
    bool throughLaid = false;  // laid where its pair reads it against a side laid before it
};

// A scan's own level in its own axes: its floor and ceiling where its walls agree (agreed), and
// whether it stood under a sky (outdoors, or no ceiling found above its scanner).
struct OwnLevel {
    bool agreed = false, underSky = false;
    glm::dvec3 up{0.0, 0.0, 1.0};
};

// What the runs write and read back: their pairs, solves, states, links, notes and the scans'
// stations and levels as they read them, copied whole where a run keeps what it had
// (app_guided_solve.cpp); the threads, dialogs, settings and project lines are RegRunState's.
struct RegRunRecord {
    std::vector<RegPair> regPairs;
    std::vector<uint8_t> regPicked;
    uint64_t regFixedCloud = 0;
    // Each cloud's scanner as Find pairs put it: its station file's, or estimated above the
    // densest spot of its floor; regFindingTransforms hold the clouds' poses at that time.
    // regScanners: where the estimate was found wrong, the scanner at the file's origin of a
    // scan kept in its scanner's coordinates (the layout check reads it).
    std::unordered_map<uint64_t, glm::dvec3> regStations;
    std::unordered_map<uint64_t, glm::dvec3> regScanners;
    std::unordered_map<uint64_t, glm::dmat4> regFindingTransforms;
    std::unordered_map<uint64_t, int> regSurveyOrder;
    bool regAllTimed = false, regIndoorJob = false, regSiteGates = false;
    // Each cloud's scanner noise as the last global search measured it (m), by cloud id.
    std::unordered_map<uint64_t, double> regCloudNoise;
    // Each scan's own level in its own axes as this run read it, by cloud id.
    std::unordered_map<uint64_t, OwnLevel> regOwnLevels;
    bool regFindReading = false;
    // Whose reads they are (kLockedAsk*: Register and solve's, Global register's, Guided's): that
    // run starts again once they land, and takes them; kFindThenGlobalPasses: Global register's
    // passes after its search (regSearchLeftOut their pairs the layout left out).
    uint8_t regFindThen = kLockedAskRegisterSolve;
    static constexpr uint8_t kFindThenGlobalPasses = 4;
    static constexpr uint8_t kFindThenCloseLoops = 5;  // a run's Close loops after its first pass
    static constexpr uint8_t kFindThenGlobalLevelled = 6;  // Global register's start, its levels measured
    // Guided's start, its levels measured; its joint solve's Find pairs: Guided's pump goes on.
    static constexpr uint8_t kFindThenGuidedLevelled = 7;
    static constexpr uint8_t kFindThenGuidedSolve = 8;
    std::unordered_set<uint64_t> regSearchRegistered, regSearchPlacedBefore;  // as that start found them
    std::set<std::pair<uint64_t, uint64_t>> regSearchLeftOut;
    // What it measured, each scan's ups with the transform it stood at, until the run has turned
    // the scans off level level (regLevelFirst: Register and solve's first step waits for them).
    std::unordered_map<uint64_t, std::pair<ScanUps, glm::dmat4>> regMeasuredUps;
    bool regLevelFirst = false;
    std::unordered_map<uint64_t, int32_t> regSolveStates;
    // The clouds Register and solve's last solve found held only by pairs that cannot tell where
    // along one direction they stand (cloudsUnheldAlong), and those pairs: named at the run's end
    // unless the final refine, over every overlap, placed them.
    std::vector<uint64_t> regSlidAlong;
    std::vector<std::string> regSlidAlongPairs;
    // The clouds the last solve named only for pairs that cannot tell along one direction
    // (rgDoubtedBridges' unheld, not named for a doubted pair): the run's end may place them.
    std::vector<uint64_t> regUnheldAlong;
    std::unordered_map<uint64_t, glm::dmat4> regPreSolvePoses;
    // The rows the last solve rejected, with what they were before: a solve dropped to be run
    // again on other rows gives them back, since what refused them may be the row taken out.
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, int32_t>> regSolveRejected;
    // The undo group of the last solve (every pass of one run shares it), and the solve states and
    // fixed cloud each run's group left: an undo gives back those of the run below it, a redo its own.
    int32_t regSolveUndoGroup = 0;
    std::map<int32_t, RegRunStates> regRunStates;
    // The first undo group a run may have made (0: none runs): a global run's solves, their
    // passes and its parking become one step when it ends or is cancelled.
    int32_t regRunFirstGroup = 0;
    // The links each run wrote, by the undo group that holds its moves.
    std::map<int32_t, std::vector<LinkChange>> regRunLinks;
    std::string regSolveSummary;
    int regSolveAmbiguous = 0;  // pairs the last solve left out as rivals it could not choose between
    bool regBatchActive = false;
    int regDoneCount = 0;
    int regPass = 0;
    // The runs (and batches of their own) started so far: a row takes its last reading again only
    // within the run that read it (LastReading).
    int32_t regRunSerial = 0;
    // The run's pass that reads the rows across the joins its bundle bridge made has run, and the
    // bridge's note, said at the run's end.
    bool regJoinReread = false;
    std::string regJoinNote;
    int regJoinPass = 0;  // that pass's number: after the run's last
    // The pass from which this run solves the scans' tilt (Refine tilt, or measured by its
    // first pass's pairs); 0 while it keeps them level. Kept after the run for its last refine.
    int regTiltFromPass = 0;
    std::string regTiltNote;   // what the run's first pass measured, for its summary
    std::string regLevelNote;  // the scans turned level first, for the run's summary
    int regGlobalStage = 0;
    std::string globalSearchNote;
    // The scans the last search found alike another place (cloud ids): its own results while
    // they are in memory, and those a saved project carried over ("alike" in a cloud's line),
    // so that a later Register and solve doubts their pairs after a reopen as before it.
    std::unordered_set<uint64_t> regAlikeKept;
    // The clouds the last layout check left in doubt: a pair it left out and another it blamed
    // as much placed them, and the clash does not say which was wrong. Their pairs are doubted
    // as alike scans' are, so one such pair alone does not make them solved.
    std::unordered_set<uint64_t> regLayoutDoubted;
    // The clouds a Global register's layout check placed one way while its rival reading (another
    // pair blamed for the same clashes left out instead) placed them elsewhere as cleanly, and
    // those two pairs' names: nothing the scanners saw says which reading is right, so the run's
    // end does not call them placed.
    std::unordered_set<uint64_t> regLayoutRivalClouds;
    std::vector<std::string> regLayoutRivalPairs;
    // Global register: each cloud's part as the search's own solve laid it (the fixed cloud's
    // block, a bundle apart, or a cloud of its own), and the joins between such parts its passes
    // made, as last read against their half-turned twins (by row, a and b).
    std::unordered_map<uint64_t, int64_t> regSearchParts;
    std::map<std::pair<uint64_t, uint64_t>, TwinJoinKept> regTwinJoins;
    std::map<std::pair<uint64_t, uint64_t>, RegPair> globalPairMap;  // (smaller id, larger id)
    BridgedApart regBridged;
    std::vector<LaidSide> regLaid;
    // The final Refine V3 of Register and solve (on by default): its job is the bundle refine job,
    // and its note joins the solve summary when it lands.
    bool finalRefineV3Pending = false;
    // The final refine running once more, without the scans its refusals named (finalRefineRunsAgain),
    // and how many scans its first run refined.
    bool finalRefineAgain = false;
    size_t finalRefineFirstScans = 0;
    // The scans the solve doubted that the final refine holds as the block's ties to its anchors
    // (finalRefineTies), read at its first run: those a later run's refusal names are not among them.
    std::unordered_set<uint64_t> finalRefineTies;
    // A pass's solve whose poses are still being baked into the held points on a thread: the
    // run goes on (the next pass, its end) once they land, regBatchActive holding till then.
    bool regSolveBaking = false;
    // The run's end waits for the joins its solves may take, read on a thread (regTwinJob).
    bool regEndReading = false;
};

struct RegRunState : RegRunRecord {
    // Measuring the scans' own levels (regOwnLevels) on its thread as a run starts (own_levels_job.h); null when none runs.
    std::shared_ptr<OwnLevelsJob> regOwnLevelsJob;
    // Find pairs' samples of the scans read on a thread as Register and solve starts on reduced
    // views (regFindReading, regBatchActive holding till they land); taken by Find pairs.
    std::shared_ptr<ScanSamplesJob> regFindReads;
    // The samples of the same scans their own levels are read on (kOwnLevelSample), read beside
    // them for a run that levels its scans as it starts; kept (copied out) until the start ends.
    std::shared_ptr<ScanSamplesJob> regLevelReads;
    std::vector<RegBatchSlot> regPool;
    FileDialogWindow regReportDialog;
    bool regOptionsAsk = false;
    bool regOptionsHelpAsk = false;
    // Global register: the block search over the picked clouds, its finish, and the bundle
    // links and parking that end the Register and solve that follows it (its note a run's).
    GlobalSearchJob globalSearchJob;
    std::set<std::string> regAlikePending;  // paths read from project lines, until their clouds land
    // The passes' solve's joins being read on their thread, and whether its thread failed (the
    // solve after it reads them itself).
    std::shared_ptr<TwinJoinsJob> regTwinJob;
    bool regTwinFailed = false;
    // The solve states and the fixed cloud a project's lines carry (state word, or -1; fixed),
    // by path until their clouds land.
    std::map<std::string, std::pair<int32_t, bool>> regSolvePending;
    uint8_t regLockedWarn = kLockedAskNone;
    uint64_t regLockedGuidedA = 0, regLockedGuidedB = 0;  // the pair a guided start waiting on it was given
    // Global register's end waits for the far sides it reads again, read on a thread
    // (regSideJob); once that has ended it is regSideRead, until the end takes its verdicts.
    std::shared_ptr<FarSidesJob> regSideJob, regSideRead;
    // The layout check that ends a Register and solve of its own: its views made on a thread;
    // the run's end (finalRefineV3Pending) waits for them.
    LayoutViewsJob regLayoutJob;
    // Batch and pair registration, pose graph, multiway and refine settings.
    RegSettings reg;

    // Registration's other rooms the run reads and starts (the App's, set when it makes them).
    GuidedState* guided = nullptr;
    ControlPointsState* controlPoints = nullptr;
    PairwiseState* pairwise = nullptr;
    RefineState* refine = nullptr;
    ResidualsState* residuals = nullptr;
    // Guided's steps the workflow calls (the App sets them; Guided's state is a room of its own):
    // a run started on a pair, a cloud's name, a cloud's points, grey and station as its searches
    // read them, a cloud's scanner position (else its centre).
    std::function<void(uint64_t, uint64_t)> guidedStart;
    std::function<std::string(uint64_t)> guidedName;
    std::function<void(const CloudSlot&, std::vector<float>&, std::vector<uint8_t>&, glm::dvec3&)>
        guidedGatherCloud;
    std::function<glm::dvec3(uint64_t)> cloudStationOrCentre;
};

}  // namespace tolm

// The registration workflow run's interface steps, on its state (reg_run_state.h) and the App's
// shared services: Find pairs and the pairs table, the batch and its pump, the solve and its undo
// groups, the links, levelling, Global register's search and its twins and bridges, the layout
// check, the "Locked clouds" question, the final Refine V3, and the Registration panel's and the
// Batch registration card's drawing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/adjust/pose_graph.h"
#include "registration/workflow/gui/reg_run_link.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/scan_level.h"
#include "registration/workflow/tilt_note.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct CloudLineData;
struct ScanFactsRead;

// The residual colours (registration/workflow/gui/residuals.h); their state is residuals.
void syncRegPicked(RegRunState& wf, AppServices& sv);
bool pairAccepted(RegRunState& wf, AppServices& sv, const RegPair& row);
// Whether the free space gate refuses the row's pose (a pose the user did not decide by hand).
bool pairRefusedForFreeSpace(RegRunState& wf, AppServices& sv, const RegPair& row);
// Whether the row is refused only on how much its clouds share: with every share figure
// raised, the gates would take it. sure: the registration was sure of its pose (with little in
// common it often is not; such a row is not refused for that alone when sure is false).
bool pairRefusedOnShare(RegRunState& wf, AppServices& sv, const RegPair& row, bool sure = true);
std::vector<uint64_t> acceptedNeighbours(RegRunState& wf, AppServices& sv, uint64_t id);
void drawRegPairs(RegRunState& wf, AppServices& sv, float height);
// sayWhyEmpty off: no search again for the reason of an empty table (the global search only
// wants the stations and verdicts).
void findPairs(RegRunState& wf, AppServices& sv, bool keepAccepted, bool sayWhyEmpty = true);
// Each picked scan's station and scanner as Find pairs estimates them, without its pairs: a
// road that starts without Find pairs (Guided) levels its scans and reads them from there.
void estimateStations(RegRunState& wf, AppServices& sv);
// A cloud's scene described from its station file's station (detectedSceneKinds; forgotten
// when it is NaN) on its thinned points; returns its kind as cloudSceneKind reads it.
int regDetectScene(RegRunState& wf, AppServices& sv, CloudSlot& s, const std::vector<float>& thinned,
                   const glm::dvec3& fileStation);
// What Find pairs reads of one scan for the global search: its scene (the kind returned: its
// own, else judged where the search stands it), its station (the file's, else above its floor
// spot) and, without a station file, its scanner at the file's origin where its points clearly
// show it there (NaN when not known).
int regScanFacts(RegRunState& wf, AppServices& sv, CloudSlot& s, glm::dvec3& station, glm::dvec3& scanner);
// regScanFacts in two: what the window reads of the scan (false without a cloud), then, once
// read.seen is filled (on any thread), what it records of it and returns.
bool regScanFactsRead(RegRunState& wf, AppServices& sv, CloudSlot& s, ScanFactsRead& out);
int regScanFactsTaken(RegRunState& wf, AppServices& sv, CloudSlot& s, const ScanFactsRead& read, glm::dvec3& station,
                      glm::dvec3& scanner);
void clearRegPairs(RegRunState& wf, AppServices& sv);
// Registration's sample of a scan (scan_sample.h, about count points) read on a job's thread
// under the cloud's shared lock; a cloud whose display filters hide points is read now, with them
// put back, as the filters hold them only here.
std::function<void(std::vector<float>&)> scanSampleReader(const std::shared_ptr<LoadedOctree>& cloud, int64_t count);
void startBatchRun(RegRunState& wf, AppServices& sv);
void startRegisterAndSolve(RegRunState& wf, AppServices& sv);
// Register and solve once its pairs are found: its passes started (nothing when there is none).
void startRegisterAndSolvePasses(RegRunState& wf, AppServices& sv);
// Find pairs' samples read on a thread (regFindReads) where a picked view is reduced, so its
// folder is read; false, nothing started, where every view holds its scan (Find pairs reads them
// at once). withLevels: the samples the scans' own levels are read on too (regLevelReads), for a
// run that levels its scans as it starts (Global register, Guided).
bool startFindPairsReads(RegRunState& wf, AppServices& sv, bool withLevels = false);
// Whether the reads started above are still under way (the pump waits), and how far.
bool findPairsReadsPending(RegRunState& wf, float* share);
void cancelBatchRun(RegRunState& wf, AppServices& sv);
// A registration run is under way: its passes, the global search and what follows it, or the
// final Refine V3 that ends it. No other run starts meanwhile, and Cancel registration shows.
bool registrationRunning(RegRunState& wf, AppServices& sv);
// A run cancelled in its passes: what its finished solves placed stays as one undo step;
// returns how many clouds they moved.
int keepCancelledRunMoves(RegRunState& wf, AppServices& sv);
void batchPump(RegRunState& wf, AppServices& sv);
// The run whose scans are read first (RegRunState::regFindThen), as its progress row names it.
const char* regFindRunName(uint8_t run);
void landBatchResult(RegRunState& wf, AppServices& sv, RegBatchSlot& slot);
bool startBatchRow(RegRunState& wf, AppServices& sv, RegBatchSlot& slot);
// mayWait: where the solve's joins of Global register's parts are still to be read against their
// twins, it starts their reading on a thread and returns false, nothing solved (the caller solves
// again once twinJoinReadsPending has landed them). Else true.
bool solvePoseGraph(RegRunState& wf, AppServices& sv, bool mayWait = false);
void revertLastSolve(RegRunState& wf, AppServices& sv);
// Whether the last solve's undo step still tops the history: what joins it is one Ctrl+Z with it.
bool solveStepTopsHistory(RegRunState& wf, AppServices& sv);
// After an undo (or redo) of the cloud steps of group: the run's states follow its poses. True
// when group is a registration run's.
bool solveUndoneOrRedone(RegRunState& wf, AppServices& sv, int32_t group, bool undo);
void keepRunStates(RegRunState& wf, AppServices& sv);  // the states as they stand, the last solve's group's
// The used pairs of the last solve become bundle links; returns what each wrote.
std::vector<LinkChange> linkUsedPairs(RegRunState& wf, AppServices& sv);
// The run's links join the last solve's undo group, so they go and come back with its moves.
void keepRunLinks(RegRunState& wf, AppServices& sv, const std::vector<LinkChange>& changes);
void runLinksUndoneOrRedone(RegRunState& wf, AppServices& sv, int32_t group, bool undo);
// The end of a Register and solve of its own: its clouds linked into bundles.
void linkSolvedRun(RegRunState& wf, AppServices& sv);
void closeLoops(RegRunState& wf, AppServices& sv, bool longLoops);
void registerAndSolveFinish(RegRunState& wf, AppServices& sv);
// At the run's end, the clouds of wf.regSlidAlong still solved where the solve put them (all of
// them unless refined: the final refine was taken with them) named not placed until checked;
// the note saying so (empty when none).
std::string nameSlidAlong(RegRunState& wf, AppServices& sv, bool refined);
std::string notLevelNote(RegRunState& wf, AppServices& sv);
std::vector<TiltedPair> measuredTilts(RegRunState& wf, AppServices& sv);
bool regSolvesTilt(RegRunState& wf, AppServices& sv);
void startRunLevelled(RegRunState& wf, AppServices& sv);
bool takeMeasuredTilt(RegRunState& wf, AppServices& sv);
void levelTiltedScans(RegRunState& wf, AppServices& sv);
// The locked (and the fixed) scans off level, turned level for the search to read and put
// back after it (slot, transform before).
std::vector<std::pair<size_t, glm::dmat4>> levelHeldScansForSearch(RegRunState& wf, AppServices& sv);
// The same with the moves given (heldLevellingMoves's).
std::vector<std::pair<size_t, glm::dmat4>> levelHeldScansBy(RegRunState& wf, AppServices& sv,
                                                            const std::vector<std::pair<size_t, glm::dmat4>>& moves);
// The move that turns each such scan level about its scanner (slot, move), nothing moved.
std::vector<std::pair<size_t, glm::dmat4>> heldLevellingMoves(RegRunState& wf, AppServices& sv);
// heldLevellingMoves on the ups levels measured of the scans that stand as they stood then, with
// the same scanner (the others fitted now, as there).
std::vector<std::pair<size_t, glm::dmat4>> heldLevellingMovesMeasured(RegRunState& wf, AppServices& sv,
                                                                      const OwnLevelsJob& levels);
// Whether slot k is a scan heldLevellingMoves weighs: picked, unplaced, locked or the fixed one.
bool regHeldToLevel(RegRunState& wf, AppServices& sv, size_t k);
void putBackHeldScans(RegRunState& wf, AppServices& sv,
                      const std::vector<std::pair<size_t, glm::dmat4>>& held);
ScanUps regScanUps(RegRunState& wf, AppServices& sv, const CloudSlot& s);
// The scan's own level in its own axes, read once a run.
const OwnLevel& regOwnLevel(RegRunState& wf, AppServices& sv, const CloudSlot& s);
// The picked scans' own levels measured on a thread as a run starts (the frame takes their
// samples); ownLevelsPending lands them once measured and is true until then.
void startOwnLevels(RegRunState& wf, AppServices& sv);
// An OwnLevelsJob over the clouds ids as regScanUps reads them (none outdoors or without a
// scanner), each taking the sample read beside the window as the run started where it is of the
// cloud as it stands; reduced: whether any of their views holds a reduced overview.
std::shared_ptr<OwnLevelsJob> ownLevelsJobFor(RegRunState& wf, AppServices& sv, const std::vector<uint64_t>& ids,
                                              bool* reduced = nullptr);
bool ownLevelsPending(RegRunState& wf, AppServices& sv);
bool regScannerNow(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out,
                   bool withFound = false);
void writeRegReport(RegRunState& wf, AppServices& sv, const std::string& path);
void drawRegisterOptions(RegRunState& wf, AppServices& sv);
// While two clouds the last solve placed together contradict each other, the used pair to
// blame is refused and the solve runs again. Returns the note (empty when the layout holds
// or could not be checked); the refused rows' keys go into leftOut, the rivals each new
// solve leaves out are added to ambiguous.
std::string checkSolvedLayout(RegRunState& wf, AppServices& sv, const RegLayoutViews& v, std::set<std::pair<uint64_t, uint64_t>>& leftOut,
                          int& ambiguous);
// The check at the end of a Register and solve of its own, on views made from its clouds: the
// views made on a thread (start; false when nothing is to be checked), then the check on them
// (finish, the note), or both at once.
std::string checkRegisterAndSolveLayout(RegRunState& wf, AppServices& sv);
bool startRegisterAndSolveLayout(RegRunState& wf, AppServices& sv);
std::string finishRegisterAndSolveLayout(RegRunState& wf, AppServices& sv);
// The end of a solved run once its layout is checked: the note added, the run linked, finished.
void endSolvedRun(RegRunState& wf, AppServices& sv, const std::string& layoutNote);
// A bundle the last solve left apart, joined where two pairs of little in common agree and
// solved again; else the pair nearest to joining it named with what refused it. The note.
std::string bridgeBundlesApart(RegRunState& wf, AppServices& sv);
// The same, the clouds of the parts it joined into joinedClouds.
std::string bridgeBundlesApartJoining(RegRunState& wf, AppServices& sv, std::unordered_set<uint64_t>* joinedClouds);
// Register and solve's rows read from where the user laid the clouds (or the last pass put
// them), not from the global search's layout or Guided's joins.
bool rowsReadFromLaidClouds(const RegRunState& wf);
// Of the used pairs of a solve (edges, with their rows and which are doubted already): those
// joining parts Global register's search left apart that the block hangs on and that cannot be
// told from their half-turned twins (app_reg_twin_join.cpp); none outside its passes.
std::vector<char> twinJoinsNotTold(RegRunState& wf, AppServices& sv, const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                   const std::vector<size_t>& rows, const std::vector<char>& doubted,
                                   const std::unordered_set<uint64_t>& anchors);
// The same joins, those not read at their pose yet, read on a thread (the passes' solve waits for
// them: startTwinJoinReads true when it started one); twinJoinReadsPending while it runs (its
// progress row shown), then lands the readings for the solve that follows.
bool startTwinJoinReads(RegRunState& wf, AppServices& sv, const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                        const std::vector<size_t>& rows, const std::vector<char>& doubted,
                        const std::unordered_set<uint64_t>& anchors);
bool twinJoinReadsPending(RegRunState& wf, AppServices& sv);
// Before the end of Global register's passes: every join of two of its search's parts the end's
// solves may take (accepted, or refused only for its share) that is not read at its pose yet,
// read on a thread; true when it started one (the end waits on twinJoinReadsPending).
bool startRunEndTwinReads(RegRunState& wf, AppServices& sv);
// Why the join of a row (a, b) was not told from its twin; empty when not read.
std::string twinJoinWhyOf(RegRunState& wf, const std::pair<uint64_t, uint64_t>& pair);
// Puts the last solve back as if it had not run: its clouds return to their poses before it
// and its undo entries go, so the solve that replaces it is still one Ctrl+Z.
void dropLastSolve(RegRunState& wf, AppServices& sv);
// Where Find pairs put a cloud's scanner (read or estimated), carried along as the cloud has
// moved since; false when it put none.
bool regStationNow(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out);
// A point Find pairs put in the world of its time, carried as the cloud has moved since.
bool regCarriedSinceFinding(RegRunState& wf, AppServices& sv, const CloudSlot& s,
                            const std::unordered_map<uint64_t, glm::dvec3>& at, glm::dvec3& out);
std::unordered_set<uint64_t> regAlikeClouds(RegRunState& wf, AppServices& sv);
void startGlobalSearch(RegRunState& wf, AppServices& sv);
// The search's start once Find pairs has run and the scans' own levels are measured.
void startGlobalSearchLevelled(RegRunState& wf, AppServices& sv);
// The pose-graph solve's options as the registration settings give them; floor: the robust
// and rejection lines' least (4 x the pairs' upper median RMSE).
pg::Options poseGraphOptions(RegRunState& wf, AppServices& sv, double floor = 0.0);
// Global register's search lists of the clouds take(slot) holds: each cloud's thinned points
// in its search frame about stationOf (NaN: none), its scanner where scanners shows it, its
// place in surveyOrder; and the args its search runs with.
void globalSearchGather(RegRunState& wf, AppServices& sv, GlobalSearchJob& job,
                        const std::function<bool(size_t)>& take,
                        const std::function<std::array<double, 3>(const CloudSlot&)>& stationOf,
                        const std::unordered_set<uint64_t>& registered,
                        const std::unordered_map<uint64_t, int>& surveyOrder,
                        const std::unordered_map<uint64_t, glm::dvec3>& scanners);
GlobalSearchArgs globalSearchArgs(RegRunState& wf, AppServices& sv, const GlobalSearchJob& job);
void cancelGlobalSearch(RegRunState& wf, AppServices& sv);
void globalSearchProgressRow(RegRunState& wf, AppServices& sv);
void globalSearchFinish(RegRunState& wf, AppServices& sv);
// The search's reads left to its thread (GlobalSearchJob::reads) of the held scans read levelled
// (levelHeldScansForSearch), read now, while they stand where their frames were made.
void readHeldScansNow(AppServices& sv, GlobalSearchJob& job, const std::vector<std::pair<size_t, glm::dmat4>>& held);
// The finish's Find pairs where the search's solve left the clouds, and the passes from there
// (its samples of reduced scans read on a thread first: regFindThen kFindThenGlobalPasses).
void globalSearchPasses(RegRunState& wf, AppServices& sv);
// A pair the search accepted (or one it settled later) as a row of the pairs table.
bool globalSearchTakePair(RegRunState& wf, AppServices& sv, const BlockResult& r);
// Pairs the search found to fit two places, settled by the solved layout where every other
// place contradicts what another scanner saw; each taken as a row and solved again. Returns
// the note naming them; the rivals each new solve leaves out are added to ambiguous.
std::string globalSearchSettleTwins(RegRunState& wf, AppServices& sv, int& ambiguous);
// Sides apart from the fixed cloud's part that pairs refused on their share alone agree on.
// Sides one such pair alone reaches are laid where its fit puts them, for the passes to read.
std::string globalSearchBridgeApart(RegRunState& wf, AppServices& sv);
void globalSearchBridgeNoteAtEnd(RegRunState& wf, AppServices& sv);
// The laid sides' clouds the run's last solve does not place go back where the search's solve
// had them, a bundle apart (parked with the rest), and the note says so.
void globalSearchLaidBackAtEnd(RegRunState& wf, AppServices& sv);
// At the end of a global run: a pair the block hangs on alone whose rows across it read its far
// side elsewhere has that side read again from its other places (app_reg_side_reread.cpp); where
// nothing tells where it stands, the pair is refused and that side named. Returns the note. The
// readings are those its thread left (startFarSideRereads) where they still stand, else read here.
std::string globalSearchRereadFarSides(RegRunState& wf, AppServices& sv);
// The far sides the end above reads again, read on a thread (regSideJob); false, nothing started,
// where there is none or the thread cannot start (the end reads them itself).
bool startFarSideRereads(RegRunState& wf, AppServices& sv);
// Whether those readings are still under way (their progress row shown); once they have ended
// they are kept for the end (regSideRead).
bool farSideRereadsPending(RegRunState& wf, AppServices& sv);
// Global register's end once its passes are done, the far sides it reads again read on a thread
// first (the batch's pump ends the run once they have landed), then the run's finish.
void endGlobalRun(RegRunState& wf, AppServices& sv);
// At the end of a global run, before its stage ends: placed scans alike to a scan it could not
// place are taken out.
void globalSearchLeaveOutAlike(RegRunState& wf, AppServices& sv);
// The end of a global run: those scans taken out, the stage ended, the bundles linked.
void globalRunEnd(RegRunState& wf, AppServices& sv);
std::vector<LinkChange> makeBundleLinks(RegRunState& wf, AppServices& sv);
void parkGroup(RegRunState& wf, AppServices& sv, double& cursorX, double baseY, int& parked,
               const std::vector<int>& slots);
void answerLockedQuestion(RegRunState& wf, AppServices& sv, LockedAnswer answer);
std::vector<const CloudSlot*> pickedLockedClouds(RegRunState& wf,
                                                 AppServices& sv);  // the fixed cloud never among them
// Every picked cloud is locked or the fixed one: a solve could move none of them.
bool regNothingCanMove(RegRunState& wf, AppServices& sv);
uint64_t defaultFixedCloud(RegRunState& wf, AppServices& sv);
int unlockAllButFixed(RegRunState& wf,
                      AppServices& sv);  // of the picked clouds; returns how many were unlocked
void startOrAskLocked(RegRunState& wf, AppServices& sv,
                      uint8_t run);  // asks first when a picked cloud is locked
void startLockedAskRun(RegRunState& wf, AppServices& sv, uint8_t run);
void drawBatchCloudRow(RegRunState& wf, AppServices& sv, int slot, bool inBundle);
void drawLockedCloudsWarning(RegRunState& wf, AppServices& sv, uint8_t askedFrom);
void drawRegDashboardTable(RegRunState& wf, AppServices& sv);
void startFinalRefineV3(RegRunState& wf, AppServices& sv);
// The end of a road: the final Refine V3 over the block the solve placed where two or more of
// its scans have a scanner position (their own, or where Find pairs put it), a note where
// they have not.
void finishWithRefineV3(RegRunState& wf, AppServices& sv,
                        const std::vector<std::pair<uint64_t, uint64_t>>& used);
bool finalRefineScanner(RegRunState& wf, AppServices& sv, const CloudSlot& s, glm::dvec3& out);
int scansWithScanner(RegRunState& wf, AppServices& sv, const std::vector<uint64_t>& ids);
std::string finalRefineV3Progress(RegRunState& wf, AppServices& sv);
std::unordered_set<uint64_t> finalRefineBlock(RegRunState& wf, AppServices& sv);
void finalRefineV3Pump(RegRunState& wf, AppServices& sv);

// The Registration panel (open: its flag) and the Batch registration card of the Point cloud
// edit panel.
void drawRegistrationDashboard(RegRunState& wf, AppServices& sv, bool* open);
void drawBatchRegistrationCard(RegRunState& wf, AppServices& sv);
// A cloud of a folder opened for registration laid out beside the others (the folder question's
// rows, through the services).
void layoutForRegistration(AppServices& sv, int slot);
// Registration's part of a project's cloud lines (reg_run_lines.cpp): a line read (kept by the
// cloud's path), its cloud landed (the kept part taken), a line written, the kept parts forgotten.
void regLineRead(RegRunState& wf, const std::string& path, const CloudLineData& d);
void regLineLanded(RegRunState& wf, AppServices& sv, const std::string& path, uint64_t id);
void regLineWrite(RegRunState& wf, AppServices& sv, const CloudSlot& s, CloudLineData& d);
void regLinesForget(RegRunState& wf);
// What the refines, the alignments and the residual colours read of the run.
RegRunLink regRunLink(RegRunState& wf, AppServices& sv);
// What the cloud list and the panels ask of the run: an undo group is a run's; a batch run is
// on; Global register's stage is on.
inline bool regRunGroup(const RegRunState& wf, int32_t group) { return wf.regRunStates.count(group) > 0; }
inline bool batchRunActive(const RegRunState& wf) { return wf.regBatchActive; }
inline bool globalSearchStaged(const RegRunState& wf) { return wf.regGlobalStage != 0; }

}  // namespace tolm

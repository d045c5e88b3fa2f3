// Guided registration's interface steps, on its state (guided_run_state.h) and the App's shared
// services: the flow of a run pair by pair, the pose searches, the whole job's evidence, the view of
// the pair on show, the decisions and results, the hand-made connections and the restore, the joint
// solve at a run's end, and the Guided card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct GuidedRunScans;
struct GuidedBlameJob;
struct GuidedStartJob;
struct ViewWindowFrame;

// Flow (app_guided_flow.cpp).
void guidedStart(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// The start from its levelling on, once the scans' own levels are in (the queue holds its sides).
void guidedStartLevelled(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// What the card's start and the pair menus call: asks the locked-clouds question first.
void guidedStartOrAsk(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
void guidedFinish(GuidedRunState& gs, AppServices& sv, bool completed);
// A run whose end waits for the whole job's evidence ends without it (the card's button).
void guidedEndWithoutEvidence(GuidedRunState& gs, AppServices& sv);
// The run's close: its joins weighed, its closing line, the joint solve started.
void guidedClose(GuidedRunState& gs, AppServices& sv, bool completed);
// The layout tests at a run's end read the run's scans (s), gathered by the first that needs them.
// The joins without doubt as one layout's test (job's sure links, the scans they hold, its
// anchor; false: no sure join to test); the links the test blamed become doubted joins.
bool guidedLayoutTestOf(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run, GuidedBlameJob& job);
void guidedDoubtBlamedLinks(GuidedRunState& gs, AppServices& sv, const GuidedBlameJob& job);
// The twin joins the whole layout settles lose their doubt (before the layout is checked).
void guidedSettleTwinsByLayout(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run,
                               GuidedRunScans& s);
// Puts idB's join onto idA in doubt: "<B> onto <A> (why)".
void guidedDoubtJoin(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB, const std::string& why,
                     bool alike = false);
// The joins weighed as the run ends (true: the layout test runs on a thread, the pump ends the
// close with guidedCloseWeighed once it lands).
bool guidedWeighJoinsAtTheEnd(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run);
// The close once its joins are weighed: the layout test's doubts, the check again or the closing
// line, the joint solve started.
void guidedCloseWeighed(GuidedRunState& gs, AppServices& sv);
// The close from its message on: the joint solve of what the run joined (false: none started).
bool guidedCloseSolve(GuidedRunState& gs, AppServices& sv);
std::string guidedClosingLine(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run);
uint64_t guidedAnchor(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run);
void guidedSearchFrame(GuidedRunState& gs, AppServices& sv, GuidedSearchJob& job, int mode);
// The run's scans a close weighs its joins on, read on a thread where a view is reduced (true:
// started, the pump closes the run again once they land; false: read, or nothing to read).
bool guidedStartCloseReads(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run);
// The run's scans as they stand, their points and scanners, unless s holds them already.
void guidedGatherRunScans(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run,
                          GuidedRunScans& s);
void guidedPump(GuidedRunState& gs, AppServices& sv);
// The joint solve at a run's end (app_guided_solve.cpp): the scans joined, and those behind joins
// held apart that it reads from where their joins put them (guidedPartsBehindHeldJoins).
bool guidedJointSolveStart(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& joined,
                           const std::vector<uint64_t>& apart = {});
// The solve from its Find pairs on (its samples read beside the window where views are reduced).
void guidedJointSolveFromPairs(GuidedRunState& gs, AppServices& sv);
void guidedJointSolvePump(GuidedRunState& gs, AppServices& sv);
void guidedJointSolveEnd(GuidedRunState& gs, AppServices& sv);
// What the close's first joint solve left, whole, with the end's notes so far: kept where its end
// solves once more, and given back where that solve loses a scan the first placed, the run then
// standing as if it had not run (its clouds, their points, the records, links and undo history).
std::shared_ptr<GuidedFirstSolve> guidedKeepFirstSolve(GuidedRunState& gs, AppServices& sv,
                                                       std::vector<std::string>& contradicted,
                                                       std::vector<std::string>& leftOut, std::string& heldAlone);
void guidedGiveBackFirstSolve(GuidedRunState& gs, AppServices& sv, const GuidedFirstSolve& kept,
                              std::vector<std::string>& contradicted, std::vector<std::string>& leftOut,
                              std::string& heldAlone);
void guidedUntiltJoins(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& joined);
void guidedQueueJoinedPairs(GuidedRunState& gs, AppServices& sv, const std::unordered_set<uint64_t>& in);
void guidedMoveWaitingWithTheirJoins(GuidedRunState& gs, AppServices& sv);
// The joins held apart whose parts behind them the joint solve placed with the block, no longer
// doubted (solvePlacedBehind names them); returns the scans of solveApart it did not place.
std::unordered_set<uint64_t> guidedTakeJoinsTheSolvePlaced(GuidedRunState& gs, AppServices& sv);
// The solved scans whose own floors the joint solve leaves off the anchor's: each left out
// (leaveOut: true where it was called placed) and named with its figure.
std::vector<std::string> guidedLevelNotHeld(GuidedRunState& gs, AppServices& sv,
                                            const std::function<bool(uint64_t)>& leaveOut);
// The joins that alone hold solved scans to the fixed cloud where the solve's pairs across them
// lay those scans otherwise or the run was not sure of them (guidedJoinsHeldAlone): their scans
// left out (leaveOut) and the note naming them; empty when none. found: those joins, each with
// every scan behind it, before any is left out.
std::string guidedHeldAloneJoins(GuidedRunState& gs, AppServices& sv, const std::function<bool(uint64_t)>& leaveOut,
                                 std::vector<GuidedJoinHeldAlone>* found = nullptr);
std::vector<GuidedSide> listBundles(GuidedRunState& gs, AppServices& sv);
std::pair<uint64_t, uint64_t> guidedPairBetween(GuidedRunState& gs, AppServices& sv, const GuidedSide& A,
                                                const GuidedSide& B);
bool sameBundle(GuidedRunState& gs, AppServices& sv, uint64_t a, uint64_t b);
std::string bundleLabel(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& ids);
std::string guidedName(GuidedRunState& gs, AppServices& sv, uint64_t id);
void guidedAlign(GuidedRunState& gs, AppServices& sv, const GuidedSide& A, const GuidedSide& B, uint64_t idA,
                 uint64_t idB, int kind);
void guidedSnapshotLinks(GuidedRunState& gs, AppServices& sv);
GuidedSide makeGuidedSide(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& ids);
double cloudScanTime(GuidedRunState& gs, AppServices& sv, uint64_t id);
// Each open cloud's time in the run's order: its scan time, or its place in the open order.
GuidedTimeOf guidedTimeOf(GuidedRunState& gs, AppServices& sv);
void guidedStepNextPair(GuidedRunState& gs, AppServices& sv);
void guidedStepNextLooseSide(GuidedRunState& gs, AppServices& sv);
void guidedStepNextCandidate(GuidedRunState& gs, AppServices& sv);
void guidedStepEndOfRound(GuidedRunState& gs, AppServices& sv);
// Where every side ended NoPair: the largest joined part stands as the run's result; false
// when no two scans are joined.
bool guidedKeepLargestPart(GuidedRunState& gs, AppServices& sv);
void guidedStepReviewNext(GuidedRunState& gs, AppServices& sv);
void guidedStopSearches(GuidedRunState& gs, AppServices& sv, bool keepEvidence = false);
// Pose search (app_guided_search.cpp).
bool guidedStartSearch(GuidedRunState& gs, AppServices& sv, GuidedSearchJob& job, const GuidedSide& A,
                       const GuidedSide& B, uint64_t idA, uint64_t idB, int kind, int mode);
void guidedGatherCloud(GuidedRunState& gs, AppServices& sv, const CloudSlot& slot, std::vector<float>& points,
                       std::vector<uint8_t>& grey, glm::dvec3& station);
// The points guidedGatherCloud reads of a scan, read by the returned call on any thread.
std::function<void(std::vector<float>&)> guidedSampleReader(const CloudSlot& slot);
// Where a scan's station file puts its scanner now (NaN without one).
glm::dvec3 guidedStationOf(AppServices& sv, const CloudSlot& slot);
// The scans joined without doubt to id in side, nearest it first, for a search to settle a twin.
void guidedGatherBundleScans(GuidedRunState& gs, AppServices& sv, GuidedSearchJob& job,
                             const GuidedSide& side, uint64_t id, bool moving);
// The pair on show found no pose or was refused: the other pairs of its two sides are ranked
// by the walls they share (once a pair of sides; false when nothing is ranked), and tried in
// turn, best first (false when none is left).
bool guidedRankOtherPairs(GuidedRunState& gs, AppServices& sv, bool afterRefuse);
bool guidedTryOtherPair(GuidedRunState& gs, AppServices& sv);
void guidedOtherPairsRanked(GuidedRunState& gs, AppServices& sv);
// Phase 1, once a loose side's candidates nearest in time found nothing: the rest ranked by the
// walls they share with it (false when there are too few to rank, or nothing could be listed:
// they are tried as they stand), and then tried best first, kGuidedOtherPairs of them.
bool guidedRankLooseCandidates(GuidedRunState& gs, AppServices& sv);
void guidedLooseCandidatesRanked(GuidedRunState& gs, AppServices& sv);
// The candidate walked next to the side under test that was just tried by the clock's pair and
// found nothing, where either holds more than one scan: its pairs with the side ranked by the walls
// they share (kind 10), then tried by the best where that is another pair. False when it is not
// ranked (then the next candidate is tried).
bool guidedRankNearCandidate(GuidedRunState& gs, AppServices& sv);
void guidedNearCandidateRanked(GuidedRunState& gs, AppServices& sv);
void guidedGatherNearSeam(GuidedRunState& gs, AppServices& sv, const GuidedSide& side,
                          const glm::dvec3& centre, double radius, std::vector<float>& points);
// The same points as calls, one a cloud of the side, each adding its own (a reduced view's read
// from its folder, on any thread; a whole view's taken now).
std::vector<std::function<void(std::vector<float>&, std::vector<uint8_t>&)>> guidedSeamReaders(
    AppServices& sv, const GuidedSide& side, const glm::dvec3& centre, double radius);
glm::dvec3 cloudStationOrCentre(GuidedRunState& gs, AppServices& sv, uint64_t id);
// The free-space gates of the pair on show: the tight ones when asked, else as the setting says.
GuidedFreeSpace guidedFreeSpace(GuidedRunState& gs, AppServices& sv, bool tight = false);
bool guidedPoseIsSure(GuidedRunState& gs, AppServices& sv);
// Why the pose on show is in doubt (the search's tag or a twin by RMSE); empty when it is not.
std::string guidedDoubt(GuidedRunState& gs, AppServices& sv);
std::string guidedPoseSummary(GuidedRunState& gs, AppServices& sv);
// Why the pose on show, not doubted, is still not sure: the job has alike places and nothing
// beyond the pair's one scan checked it. Empty when that does not hold.
std::string guidedUncheckedAlike(GuidedRunState& gs, AppServices& sv);
// The job's evidence (app_guided_evidence.cpp): started with a run, taken when done, the
// pose list ordered by it, and its word on the pose on show.
// read: the scans' facts and the held scans' levels a start read beside the window (none: read here).
void guidedEvidenceStart(GuidedRunState& gs, AppServices& sv, const GuidedStartJob* read = nullptr);
// A start's reads for the evidence (the held scans' own levels fitted again, every scan's facts)
// started on a thread (gs.guidedStartJob); false where there is no held level to fit or the
// thread did not start (read on the window, as before).
bool guidedStartReadsBeside(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// The start goes on from there once they land: the evidence started, the first pair.
void guidedStartLanded(GuidedRunState& gs, AppServices& sv);
void guidedStartFirstPair(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// The scans of run each of whose sure joins the whole job's trusted layout lays as made (none
// without the evidence).
std::unordered_set<uint64_t> guidedJobHeldScans(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run);
void guidedEvidencePump(GuidedRunState& gs, AppServices& sv);
// The run holds its searches' answers until the whole job's evidence is in (ready or failed),
// unless the user chose to judge without it: the pairs are then read against it in one fixed
// order, whatever the time its search takes beside theirs.
bool guidedAwaitsEvidence(GuidedRunState& gs, AppServices& sv);
// The user's choice to judge the pairs before the evidence is in (the card's button).
void guidedJudgeWithoutEvidence(GuidedRunState& gs, AppServices& sv);
std::vector<glm::dmat4> guidedJobMoves(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// B's move to where the one fit the whole job reads a side apart by puts it, where (idA, idB) is
// that fit's pair (GuidedJobLayout::readings); empty otherwise.
std::vector<glm::dmat4> guidedReadingMoves(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// The whole job's trusted layout lays b beside a otherwise than the two stand now (false
// without the evidence, or where it does not lay the pair).
bool guidedJobLaysOtherwise(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB);
// A join the run made before the whole job's evidence was ready, which its trusted layout
// lays elsewhere, is doubted as it would have been had the evidence been there.
void guidedDoubtJoinsByJob(GuidedRunState& gs, AppServices& sv);
// The user accepted the join of a and b (either way) as checked.
bool guidedCheckedJoin(GuidedRunState& gs, AppServices& sv, uint64_t a, uint64_t b);
// A join doubted for contradicting a scan already joined, which the whole job lays as it
// was joined, while the one join the contradiction rests on is one the job does not lay:
// the doubt moves to that join.
void guidedDoubtTheUnlaidJoin(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run,
                              GuidedRunScans& s);
// A pose search that started before the whole job's evidence was ready: the job's poses are
// added on the job's thread, and the result (kind) lands as it would have. False when the
// job lays nothing for the pair.
bool guidedAddJobPosesLate(GuidedRunState& gs, AppServices& sv, GuidedSearchJob& job, int kind);
void guidedOrderByJob(GuidedRunState& gs, AppServices& sv);
// Joins accepted on one pose of a twin that the whole job's trusted layout lays alike are
// doubted no more.
void guidedSettleTwinsByJob(GuidedRunState& gs, AppServices& sv);
GuidedJobWord guidedJobWord(GuidedRunState& gs, AppServices& sv);
// Every pose of the pair on show clashes with what a scanner saw or lies where the whole
// job's trusted layout does not lay the pair: the run proposes Refuse, not Accept.
bool guidedProposesRefusal(GuidedRunState& gs, AppServices& sv);
// The card's word where Accept may not join the pair as it lies (tolm::guidedAcceptOffText); empty when it
// may.
std::string guidedAcceptOff(GuidedRunState& gs, AppServices& sv);
// Why the pose on show, not doubted, is not sure: unchecked against an alike place, or not
// what the whole job and the pair's best agree on. Empty when it may be sure.
std::string guidedNotSure(GuidedRunState& gs, AppServices& sv);
std::string guidedDoubtAndEvidence(GuidedRunState& gs, AppServices& sv);
// The label of the pair on show in the 3D view.
GuidedPairLabel guidedLabel(GuidedRunState& gs, AppServices& sv);
// View (app_guided_view.cpp).
void guidedSetPair(GuidedRunState& gs, AppServices& sv, const GuidedSide& A, const GuidedSide& B,
                   uint64_t idA, uint64_t idB, bool poseOnShow);
void guidedShowPair(GuidedRunState& gs, AppServices& sv, bool frame);
void guidedSetCloudLook(GuidedRunState& gs, AppServices& sv, uint64_t id, bool visible, bool setLook,
                        bool colourOverride, uint32_t scale, float opacity);
void guidedRestoreLooks(GuidedRunState& gs, AppServices& sv);
void guidedFrameView(GuidedRunState& gs, AppServices& sv);
std::string guidedHideHorizontal(GuidedRunState& gs, AppServices& sv);
void guidedRestoreFlatFilters(GuidedRunState& gs, AppServices& sv);
bool guidedApplyPose(GuidedRunState& gs, AppServices& sv, int n);
void guidedMoveB(GuidedRunState& gs, AppServices& sv, const glm::dmat4& D, const char* label);
bool guidedBundleHoldsLock(GuidedRunState& gs, AppServices& sv, uint64_t id);
void guidedResidualView(GuidedRunState& gs, AppServices& sv, bool on);
bool guidedSetBeside(GuidedRunState& gs, AppServices& sv);
bool guidedSideExtent(GuidedRunState& gs, AppServices& sv, const GuidedSide& side, double out[6]);
uint64_t guidedSidePointCount(GuidedRunState& gs, AppServices& sv, const GuidedSide& side);
// Decisions and results (app_guided_decide.cpp).
void guidedCommitPair(GuidedRunState& gs, AppServices& sv);
void guidedDropProvisionalRow(GuidedRunState& gs, AppServices& sv);
void guidedAcceptStep(GuidedRunState& gs, AppServices& sv, const char* how);
bool guidedDecisionWaits(GuidedRunState& gs,
                         AppServices& sv);  // true (and says so) while the run still aligns
void guidedRefuse(GuidedRunState& gs, AppServices& sv);
void guidedUndoAccept(GuidedRunState& gs, AppServices& sv);
void guidedTakeBackPose(GuidedRunState& gs, AppServices& sv);
void guidedOnResultStep(GuidedRunState& gs, AppServices& sv, int kind);
GuidedResult guidedTakeResult(GuidedRunState& gs, AppServices& sv, int kind);
// Each returns false when the run has moved on (accepted, or the next search or pair).
bool guidedAcceptIfSure(GuidedRunState& gs, AppServices& sv);
bool guidedResultPairing(GuidedRunState& gs, AppServices& sv, const GuidedResult& r);
bool guidedResultTest(GuidedRunState& gs, AppServices& sv, int kind, const GuidedResult& r);
bool guidedResultSeam(GuidedRunState& gs, AppServices& sv, const GuidedResult& r);
void guidedPairMessage(GuidedRunState& gs, AppServices& sv, bool applied, const char* tail);
void guidedSearchAhead(GuidedRunState& gs, AppServices& sv);
// The end's second look at the joins held apart (app_guided_check.cpp): with the whole job's
// evidence in, each join held apart that the job lays otherwise is put before the user again
// (phase 3), its pair searched anew with the job's pose first on show. Begin is false when
// there is none to offer (the run then closes as before).
bool guidedCheckAgainBegin(GuidedRunState& gs, AppServices& sv);
void guidedCheckAgainNext(GuidedRunState& gs, AppServices& sv);
// Refused, or the run ended with the pair on show: the join goes back as it was, held apart.
void guidedCheckAgainPutBack(GuidedRunState& gs, AppServices& sv);
// Accepted: the join made in its place is weighed by the job at once (its twin settled where the
// job lays it so).
void guidedCheckAgainAccepted(GuidedRunState& gs, AppServices& sv);
// Hand-made connections and the restore (app_guided_review.cpp).
void guidedReviewStep(GuidedRunState& gs, AppServices& sv);
void guidedAdoptHandPair(GuidedRunState& gs, AppServices& sv,
                         const std::vector<std::pair<uint64_t, uint64_t>>& newLinks,
                         const std::vector<uint64_t>& idsA, const std::vector<uint64_t>& idsB,
                         uint64_t fallbackA, uint64_t fallbackB, const char* tail);
void guidedRestore(GuidedRunState& gs, AppServices& sv);
// The card's two operations (registration/workflow/gui/guided_card.cpp).
void guidedNextPose(GuidedRunState& gs, AppServices& sv);
void guidedRefineHere(GuidedRunState& gs, AppServices& sv);

// Guided's part of a project's cloud lines (guided_run_lines.cpp): a line read (kept by the
// cloud's path), the kept parts forgotten, those of clouds already open dropped (a joined
// project's restore takes only its own), the tail a cloud's line is written with (empty before
// the steps are installed).
void guidedLineRead(GuidedRunState& gs, const std::string& path, const CloudLineData& d);
void guidedLinesForget(GuidedRunState& gs);
void guidedLinesOfOpenCloudsDropped(GuidedRunState& gs, AppServices& sv);
std::string guidedLineTailOf(GuidedRunState& gs, uint64_t id);
// The pair on show is being aligned: its own search runs, or it waits for the one made ahead,
// or its search's answer waits for the whole job's evidence; or the start's reads still run.
bool guidedAligning(GuidedRunState& gs, AppServices& sv);
// The Guided card of the Point cloud edit panel.
void drawGuidedRegistrationCard(GuidedRunState& gs, AppServices& sv);

}  // namespace tolm

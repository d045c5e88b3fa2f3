// The App's members that hand a registration step to registration's own gui code, with its
// state and the shared services: the frame loop, the panels, the view's tools and the tests call
// the App by the names it always had, while the work lives with registration.
#include "registration/adjust/gui/control_points.h"
#include "registration/adjust/gui/refine.h"
#include "registration/workflow/gui/alignment.h"
#include "registration/workflow/gui/pairwise_card.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/residuals.h"
#include "shell/gui/widgets.h"
#include "shell/gui/app.h"

namespace {

// The services for a const member: they hold references into the App, which the step only
// reads through them.
tolm::AppServices constServices(const App& a) {
    return const_cast<App&>(a).services();
}

}  // namespace

// Control points.
void App::drawControlPoints() {
    tolm::AppServices s = services();
    tolm::drawControlPoints(*controlPoints, s, panels.controlPoints);
}

int App::controlPointPicksCentre(const ControlPoint& cp, glm::dvec3& centre, double& spread) const {
    tolm::AppServices s = constServices(*this);
    return tolm::controlPointPicksCentre(s, cp, centre, spread);
}

bool App::pickControlPointInView(float x, float y, bool anyVisible, int& slot, glm::vec3& point) {
    tolm::AppServices s = services();
    return tolm::pickControlPointInView(s, x, y, anyVisible, slot, point);
}

void App::loadNamedPoints(const std::vector<uint64_t>& ids) {
    tolm::AppServices s = services();
    tolm::loadNamedPoints(*controlPoints, s, ids);
}

void App::adjustToControlPoints() {
    tolm::AppServices s = services();
    tolm::adjustToControlPoints(*controlPoints, s);
}

void App::georeference() {
    tolm::AppServices s = services();
    tolm::georeference(*controlPoints, s);
}

void App::initialFitOnControlPoints() {
    tolm::AppServices s = services();
    tolm::initialFitOnControlPoints(*controlPoints, s);
}

void App::startControlPointPick() {
    tolm::AppServices s = services();
    tolm::startControlPointPick(*controlPoints, s);
}

bool App::controlPointPickStep(tolm::ViewWindowFrame& f) {
    tolm::AppServices s = services();
    return tolm::controlPointPickStep(*controlPoints, s, f);
}

void App::drawControlPointMarkers(tolm::ViewWindowFrame& f) {
    tolm::AppServices s = services();
    tolm::drawControlPointMarkers(*controlPoints, s, f);
}

bool App::controlPointMarkerClick(tolm::ViewWindowFrame& f) {
    tolm::AppServices s = services();
    return tolm::controlPointMarkerClick(*controlPoints, s, f, panels.controlPoints);
}

// The pairwise Registration card.
void App::drawRegistrationCard() {
    tolm::AppServices s = services();
    tolm::drawRegistrationCard(*pairwise, s);
}

void App::startPairRegistration(bool runCoarse, bool runFine) {
    tolm::AppServices s = services();
    tolm::startPairRegistration(*pairwise, s, runCoarse, runFine);
}

void App::pairRegistrationPump() { tolm::pairRegistrationPump(*pairwise); }

void App::applyPairRegistration() {
    tolm::AppServices s = services();
    tolm::applyPairRegistration(*pairwise, s);
}

// The refines.
void App::startMultiwayRefinement() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::startMultiwayRefinement(*refine, rl, s);
}

void App::regPump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::regPump(*refine, rl, s);
}

void App::drawRefineBundle() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::drawRefineBundle(*refine, rl, s);
}

void App::startRefineBundle(uint64_t cloudId) {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::startRefineBundle(*refine, rl, s, cloudId);
}

std::string App::refineBundleBlocker() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    return tolm::refineBundleBlocker(*refine, rl, s);
}

void App::refineBundlePump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::refineBundlePump(*refine, rl, s);
}

void App::refineV1Landed(const tolm::RefineOutcome& out) {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::refineV1Landed(*refine, rl, s, out);
}

tolm::sr::ScanIn App::refineV3Scan(const CloudSlot& slot, bool fixed, const glm::dvec3* scanner) {
    tolm::AppServices s = services();
    return tolm::refineV3Scan(*refine, s, slot, fixed, scanner);
}

tolm::sr::Options App::refineV3Options(bool levelled, int32_t minSamples) const {
    return tolm::refineV3Options(*refine, levelled, minSamples);
}

void App::openRefineBundle(uint64_t cloudId) {
    refine->refineBundleCloud = cloudId;
    tolm::openOrFocusWindow(&refine->refineWindowOpen, "Refine bundle");
}

bool App::refineRunning() const { return refine->bundleRefineJob.running.load() || refine->refineJob.running.load(); }

// The context menus' alignments.
void App::queueAlignments(const std::vector<uint64_t>& moving, uint64_t reference, bool coarse) {
    tolm::queueAlignments(*pairwise, moving, reference, coarse);
}

bool App::alignmentBusy() const { return tolm::alignmentBusy(*pairwise); }

void App::alignmentPump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::alignmentPump(*pairwise, rl, s);
}

void App::drawAlignmentDialog() {
    tolm::AppServices s = services();
    tolm::drawAlignmentDialog(*pairwise, s);
}

std::vector<std::string> App::alignmentSummary() const {
    tolm::AppServices s = constServices(*this);
    return tolm::alignmentSummary(*pairwise, s);
}

tolm::AlignTally App::alignmentTally() const { return tolm::alignmentTally(*pairwise); }

void App::alignmentRunEnds() {
    tolm::AppServices s = services();
    tolm::alignmentRunEnds(*pairwise, s);
}

void App::revertAlignments() {
    tolm::AppServices s = services();
    tolm::revertAlignments(*pairwise, s);
}

// The residual colours.
void App::regStartColour(const std::unordered_set<uint64_t>* ids) {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::regStartColour(*residuals, rl, s, ids);
}

void App::residualColourPump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::residualColourPump(*residuals, rl, s);
}

void App::clearResidualColouring() {
    tolm::AppServices s = services();
    tolm::clearResidualColouring(*residuals, s);
}

// Registration's step of the frame: its jobs' pumps and the alignment dialog, in order.
void App::registrationPumps() {
    pairRegistrationPump();
    alignmentPump();
    drawAlignmentDialog();
    globalSearchProgressRow();
    globalSearchFinish();
    batchPump();
    residualColourPump();
    regPump();
    finalRefineV3Pump();
    guidedPump();
    guidedRestore();
}

// The registration workflow run.
void App::drawRegistrationDashboard() {
    tolm::AppServices sv = services();
    tolm::drawRegistrationDashboard(*regRun, sv, &panels.registration);
}

void App::drawBatchRegistrationCard() {
    tolm::AppServices sv = services();
    tolm::drawBatchRegistrationCard(*regRun, sv);
}

void App::syncRegPicked() {
    tolm::AppServices sv = services();
    tolm::syncRegPicked(*regRun, sv);
}

bool App::pairAccepted(const RegPair& row) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::pairAccepted(*regRun, sv, row);
}

void App::findPairs(bool keepAccepted, bool sayWhyEmpty) {
    tolm::AppServices sv = services();
    tolm::findPairs(*regRun, sv, keepAccepted, sayWhyEmpty);
}

void App::estimateStations() {
    tolm::AppServices sv = services();
    tolm::estimateStations(*regRun, sv);
}

int App::regScanFacts(CloudSlot& s, glm::dvec3& station, glm::dvec3& scanner) {
    tolm::AppServices sv = services();
    return tolm::regScanFacts(*regRun, sv, s, station, scanner);
}

void App::clearRegPairs() {
    tolm::AppServices sv = services();
    tolm::clearRegPairs(*regRun, sv);
}

void App::startBatchRun() {
    tolm::AppServices sv = services();
    tolm::startBatchRun(*regRun, sv);
}

void App::startRegisterAndSolve() {
    tolm::AppServices sv = services();
    tolm::startRegisterAndSolve(*regRun, sv);
}

void App::cancelBatchRun() {
    tolm::AppServices sv = services();
    tolm::cancelBatchRun(*regRun, sv);
}

bool App::registrationRunning() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::registrationRunning(*regRun, sv);
}

void App::batchPump() {
    tolm::AppServices sv = services();
    tolm::batchPump(*regRun, sv);
}

void App::solvePoseGraph() {
    tolm::AppServices sv = services();
    tolm::solvePoseGraph(*regRun, sv);
}

void App::revertLastSolve() {
    tolm::AppServices sv = services();
    tolm::revertLastSolve(*regRun, sv);
}

bool App::solveUndoneOrRedone(int32_t group, bool undo) {
    tolm::AppServices sv = services();
    return tolm::solveUndoneOrRedone(*regRun, sv, group, undo);
}

void App::keepRunStates() {
    tolm::AppServices sv = services();
    tolm::keepRunStates(*regRun, sv);
}

void App::runLinksUndoneOrRedone(int32_t group, bool undo) {
    tolm::AppServices sv = services();
    tolm::runLinksUndoneOrRedone(*regRun, sv, group, undo);
}

void App::closeLoops(bool longLoops) {
    tolm::AppServices sv = services();
    tolm::closeLoops(*regRun, sv, longLoops);
}

void App::registerAndSolveFinish() {
    tolm::AppServices sv = services();
    tolm::registerAndSolveFinish(*regRun, sv);
}

std::string App::notLevelNote() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::notLevelNote(*regRun, sv);
}

void App::levelTiltedScans() {
    tolm::AppServices sv = services();
    tolm::levelTiltedScans(*regRun, sv);
}

std::vector<std::pair<size_t, glm::dmat4>> App::levelHeldScansForSearch() {
    tolm::AppServices sv = services();
    return tolm::levelHeldScansForSearch(*regRun, sv);
}

std::vector<std::pair<size_t, glm::dmat4>> App::heldLevellingMoves() {
    tolm::AppServices sv = services();
    return tolm::heldLevellingMoves(*regRun, sv);
}

void App::putBackHeldScans(const std::vector<std::pair<size_t, glm::dmat4>>& held) {
    tolm::AppServices sv = services();
    tolm::putBackHeldScans(*regRun, sv, held);
}

tolm::ScanUps App::regScanUps(const CloudSlot& s) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::regScanUps(*regRun, sv, s);
}

bool App::regScannerNow(const CloudSlot& s, glm::dvec3& out, bool withFound) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::regScannerNow(*regRun, sv, s, out, withFound);
}

void App::writeRegReport(const std::string& path) {
    tolm::AppServices sv = services();
    tolm::writeRegReport(*regRun, sv, path);
}

void App::drawRegisterOptions() {
    tolm::AppServices sv = services();
    tolm::drawRegisterOptions(*regRun, sv);
}

std::string App::bridgeBundlesApart() {
    tolm::AppServices sv = services();
    return tolm::bridgeBundlesApart(*regRun, sv);
}

void App::dropLastSolve() {
    tolm::AppServices sv = services();
    tolm::dropLastSolve(*regRun, sv);
}

std::unordered_set<uint64_t> App::regAlikeClouds() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::regAlikeClouds(*regRun, sv);
}

void App::startGlobalSearch() {
    tolm::AppServices sv = services();
    tolm::startGlobalSearch(*regRun, sv);
}

tolm::pg::Options App::poseGraphOptions(double floor) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::poseGraphOptions(*regRun, sv, floor);
}

void App::globalSearchGather(tolm::GlobalSearchJob& job, const std::function<bool(size_t)>& take, const std::function<std::array<double, 3>(const CloudSlot&)>& stationOf, const std::unordered_set<uint64_t>& registered, const std::unordered_map<uint64_t, int>& surveyOrder, const std::unordered_map<uint64_t, glm::dvec3>& scanners) {
    tolm::AppServices sv = services();
    tolm::globalSearchGather(*regRun, sv, job, take, stationOf, registered, surveyOrder, scanners);
}

tolm::GlobalSearchArgs App::globalSearchArgs(const tolm::GlobalSearchJob& job) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::globalSearchArgs(*regRun, sv, job);
}

void App::cancelGlobalSearch() {
    tolm::AppServices sv = services();
    tolm::cancelGlobalSearch(*regRun, sv);
}

void App::globalSearchProgressRow() {
    tolm::AppServices sv = services();
    tolm::globalSearchProgressRow(*regRun, sv);
}

void App::globalSearchFinish() {
    tolm::AppServices sv = services();
    tolm::globalSearchFinish(*regRun, sv);
}

bool App::globalSearchTakePair(const tolm::BlockResult& r) {
    tolm::AppServices sv = services();
    return tolm::globalSearchTakePair(*regRun, sv, r);
}

void App::globalSearchBridgeNoteAtEnd() {
    tolm::AppServices sv = services();
    tolm::globalSearchBridgeNoteAtEnd(*regRun, sv);
}

void App::globalSearchLeaveOutAlike() {
    tolm::AppServices sv = services();
    tolm::globalSearchLeaveOutAlike(*regRun, sv);
}

std::vector<tolm::LinkChange> App::makeBundleLinks() {
    tolm::AppServices sv = services();
    return tolm::makeBundleLinks(*regRun, sv);
}

void App::answerLockedQuestion(LockedAnswer answer) {
    tolm::AppServices sv = services();
    tolm::answerLockedQuestion(*regRun, sv, answer);
}

std::vector<const tolm::CloudSlot*> App::pickedLockedClouds() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::pickedLockedClouds(*regRun, sv);
}

bool App::regNothingCanMove() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::regNothingCanMove(*regRun, sv);
}

uint64_t App::defaultFixedCloud() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::defaultFixedCloud(*regRun, sv);
}

int App::unlockAllButFixed() {
    tolm::AppServices sv = services();
    return tolm::unlockAllButFixed(*regRun, sv);
}

void App::startOrAskLocked(uint8_t run) {
    tolm::AppServices sv = services();
    tolm::startOrAskLocked(*regRun, sv, run);
}

void App::startLockedAskRun(uint8_t run) {
    tolm::AppServices sv = services();
    tolm::startLockedAskRun(*regRun, sv, run);
}

void App::drawLockedCloudsWarning(uint8_t askedFrom) {
    tolm::AppServices sv = services();
    tolm::drawLockedCloudsWarning(*regRun, sv, askedFrom);
}

void App::startFinalRefineV3() {
    tolm::AppServices sv = services();
    tolm::startFinalRefineV3(*regRun, sv);
}

void App::finishWithRefineV3(const std::vector<std::pair<uint64_t, uint64_t>>& used) {
    tolm::AppServices sv = services();
    tolm::finishWithRefineV3(*regRun, sv, used);
}

bool App::finalRefineScanner(const CloudSlot& s, glm::dvec3& out) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::finalRefineScanner(*regRun, sv, s, out);
}

int App::scansWithScanner(const std::vector<uint64_t>& ids) const {
    tolm::AppServices sv = constServices(*this);
    return tolm::scansWithScanner(*regRun, sv, ids);
}

std::unordered_set<uint64_t> App::finalRefineBlock() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::finalRefineBlock(*regRun, sv);
}

void App::finalRefineV3Pump() {
    tolm::AppServices sv = services();
    tolm::finalRefineV3Pump(*regRun, sv);
}

void App::layoutForRegistration(int slot) {
    tolm::AppServices sv = services();
    tolm::layoutForRegistration(sv, slot);
}

void App::regLineRead(const std::string& path, const tolm::CloudLineData& d) {
    tolm::regLineRead(*regRun, path, d);
}

void App::regLineLanded(const std::string& path, uint64_t id) {
    tolm::AppServices sv = services();
    tolm::regLineLanded(*regRun, sv, path, id);
}

void App::regLineWrite(const CloudSlot& s, tolm::CloudLineData& d) const {
    tolm::AppServices sv = constServices(*this);
    tolm::regLineWrite(*regRun, sv, s, d);
}

void App::regLinesForget() {
    tolm::regLinesForget(*regRun);
}

bool App::regRunGroup(int32_t group) const {
    return regRun->regRunStates.count(group) > 0;
}

bool App::batchRunActive() const {
    return regRun->regBatchActive;
}

bool App::globalSearchStaged() const {
    return regRun->regGlobalStage != 0;
}

bool App::solveStepTopsHistory() const {
    tolm::AppServices sv = constServices(*this);
    return tolm::solveStepTopsHistory(*regRun, sv);
}

// The App's members that hand a registration step to registration's own gui code, with its
// state and the shared services: the frame loop, the panels, the view's tools and the tests call
// the App by the names it always had, while the work lives with registration.
#include "panels/gui/panel_layout_state.h"
#include "registration/adjust/gui/control_points.h"
#include "registration/adjust/gui/refine.h"
#include "registration/workflow/gui/alignment.h"
#include "registration/workflow/gui/pairwise_card.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/gui/residuals.h"
#include "shell/gui/widgets.h"
#include "shell/gui/app.h"

// Control points.
void App::drawControlPoints() {
    tolm::AppServices s = services();
    tolm::drawControlPoints(*controlPoints, s, panels.controlPoints);
}

int App::controlPointPicksCentre(const ControlPoint& cp, glm::dvec3& centre, double& spread) const {
    tolm::AppServices s = services();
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
void App::startPairRegistration(bool runCoarse, bool runFine) {
    tolm::AppServices s = services();
    tolm::startPairRegistration(*pairwise, s, runCoarse, runFine);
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

// The context menus' alignments.
void App::queueAlignments(const std::vector<uint64_t>& moving, uint64_t reference, bool coarse) {
    tolm::queueAlignments(*pairwise, moving, reference, coarse);
}

bool App::alignmentBusy() const { return tolm::alignmentBusy(*pairwise); }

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
    tolm::AppServices s = services();
    tolm::pairRegistrationPump(*pairwise);
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::alignmentPump(*pairwise, rl, s);
    tolm::drawAlignmentDialog(*pairwise, s);
    tolm::globalSearchProgressRow(*regRun, s);
    globalSearchFinish();
    batchPump();
    residualColourPump();
    regPump();
    tolm::finalRefineV3Pump(*regRun, s);
    guidedPump();
    guidedRestore();
}

// The registration workflow run.
void App::drawRegistrationDashboard() {
    tolm::AppServices sv = services();
    tolm::drawRegistrationDashboard(*regRun, sv, &panels.registration);
}

bool App::pairAccepted(const RegPair& row) const {
    tolm::AppServices sv = services();
    return tolm::pairAccepted(*regRun, sv, row);
}

void App::findPairs(bool keepAccepted, bool sayWhyEmpty) {
    tolm::AppServices sv = services();
    tolm::findPairs(*regRun, sv, keepAccepted, sayWhyEmpty);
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

void App::batchPump() {
    tolm::AppServices sv = services();
    tolm::batchPump(*regRun, sv);
}

void App::solvePoseGraph() {
    tolm::AppServices sv = services();
    tolm::solvePoseGraph(*regRun, sv);
}

void App::closeLoops(bool longLoops) {
    tolm::AppServices sv = services();
    tolm::closeLoops(*regRun, sv, longLoops);
}

void App::registerAndSolveFinish() {
    tolm::AppServices sv = services();
    tolm::registerAndSolveFinish(*regRun, sv);
}

void App::writeRegReport(const std::string& path) {
    tolm::AppServices sv = services();
    tolm::writeRegReport(*regRun, sv, path);
}

void App::startGlobalSearch() {
    tolm::AppServices sv = services();
    tolm::startGlobalSearch(*regRun, sv);
}

void App::globalSearchFinish() {
    tolm::AppServices sv = services();
    tolm::globalSearchFinish(*regRun, sv);
}

std::vector<tolm::LinkChange> App::makeBundleLinks() {
    tolm::AppServices sv = services();
    return tolm::makeBundleLinks(*regRun, sv);
}

void App::startFinalRefineV3() {
    tolm::AppServices sv = services();
    tolm::startFinalRefineV3(*regRun, sv);
}

void App::layoutForRegistration(int slot) {
    tolm::AppServices sv = services();
    tolm::layoutForRegistration(sv, slot);
}

std::vector<uint64_t> App::acceptedNeighbours(uint64_t id) const {
    tolm::AppServices sv = services();
    return tolm::acceptedNeighbours(*regRun, sv, id);
}

void App::drawBatchCloudRow(int slot, bool inBundle) {
    tolm::AppServices sv = services();
    tolm::drawBatchCloudRow(*regRun, sv, slot, inBundle);
}

void App::drawRegPairs(float height) {
    tolm::AppServices sv = services();
    tolm::drawRegPairs(*regRun, sv, height);
}

void App::parkGroup(double& cursorX, double baseY, int& parked, const std::vector<int>& slots) {
    tolm::AppServices sv = services();
    tolm::parkGroup(*regRun, sv, cursorX, baseY, parked, slots);
}

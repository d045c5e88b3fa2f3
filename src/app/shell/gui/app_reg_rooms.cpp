// The App's members that hand a registration step to registration's own gui code, with its
// state and the shared services: the frame loop, the panels, the view's tools and the tests call
// the App by the names it always had, while the work lives with registration.
#include "registration/adjust/gui/control_points.h"
#include "registration/adjust/gui/refine.h"
#include "registration/workflow/gui/alignment.h"
#include "registration/workflow/gui/pairwise_card.h"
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
tolm::RegRunLink App::regRunLink() {
    return tolm::RegRunLink{
        .reg = reg,
        .regFixedCloud = regFixedCloud,
        .regBatchActive = regBatchActive,
        .regGlobalStage = regGlobalStage,
        .guidedActive = guided.active,
        .finalRefineV3Pending = finalRefineV3Pending,
        .regSolveUndoGroup = regSolveUndoGroup,
        .solveStepTopsHistory = [this] { return solveStepTopsHistory(); },
        .acceptedNeighbours = [this](uint64_t id) { return acceptedNeighbours(id); },
        .cloudStationOrCentre = [this](uint64_t id) { return cloudStationOrCentre(id); },
    };
}

void App::startMultiwayRefinement() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    tolm::startMultiwayRefinement(*refine, rl, s);
}

void App::regPump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    tolm::regPump(*refine, rl, s);
}

void App::drawRefineBundle() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    tolm::drawRefineBundle(*refine, rl, s);
}

void App::startRefineBundle(uint64_t cloudId) {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    tolm::startRefineBundle(*refine, rl, s, cloudId);
}

std::string App::refineBundleBlocker() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    return tolm::refineBundleBlocker(*refine, rl, s);
}

void App::refineBundlePump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
    tolm::refineBundlePump(*refine, rl, s);
}

void App::refineV1Landed(const tolm::RefineOutcome& out) {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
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
    tolm::RegRunLink rl = regRunLink();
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
    tolm::RegRunLink rl = regRunLink();
    tolm::regStartColour(*residuals, rl, s, ids);
}

void App::residualColourPump() {
    tolm::AppServices s = services();
    tolm::RegRunLink rl = regRunLink();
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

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
void tolm::AdjustNamedSteps::drawControlPoints() {
    // App inherits these steps, which is why registrationPumps can call regPump and batchPump
    // bare; appOf leads from that base part back to the whole App, where the state and the
    // services are kept.
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The tolm:: is needed: a bare drawControlPoints would find this member first, which takes no
    // arguments, and the call would not compile. The same holds for the other calls here that
    // share their member's name.
    tolm::drawControlPoints(*self.controlPoints, s, self.panels.controlPoints);
}

// Being const, it gets a const App and so the const overload of services(), which still returns a
// changeable AppServices. centre and spread are the caller's variables, passed on by reference.
int tolm::AdjustNamedSteps::controlPointPicksCentre(const ControlPoint& cp, glm::dvec3& centre,
                                                    double& spread) const {
    const App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    return tolm::controlPointPicksCentre(s, cp, centre, spread);
}

bool tolm::AdjustNamedSteps::pickControlPointInView(float x, float y, bool anyVisible, int& slot,
                                                    glm::vec3& point) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The controlPoints state is not passed, unlike in the steps around it: the pick has the
    // services and the arguments to work from. slot and point are the caller's own variables.
    return tolm::pickControlPointInView(s, x, y, anyVisible, slot, point);
}

void tolm::AdjustNamedSteps::loadNamedPoints(const std::vector<uint64_t>& ids) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::loadNamedPoints(*self.controlPoints, s, ids);
}

void tolm::AdjustNamedSteps::adjustToControlPoints() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::adjustToControlPoints(*self.controlPoints, s);
}

void tolm::AdjustNamedSteps::georeference() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::georeference(*self.controlPoints, s);
}

void tolm::AdjustNamedSteps::initialFitOnControlPoints() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::initialFitOnControlPoints(*self.controlPoints, s);
}

void tolm::AdjustNamedSteps::startControlPointPick() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::startControlPointPick(*self.controlPoints, s);
}

// The pairwise Registration card.
void tolm::RegistrationNamedSteps::startPairRegistration(bool runCoarse, bool runFine) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // registrationPumps hands this same pairwise state to pairRegistrationPump and alignmentPump,
    // so what is started here is carried on there. The two flags go through unchecked, both false
    // included, and a swapped call would still compile.
    tolm::startPairRegistration(*self.pairwise, s, runCoarse, runFine);
}

// The refines.
void tolm::AdjustNamedSteps::startMultiwayRefinement() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // The link is built afresh from regRun and the services on each call and dies when this member
    // returns, so a refine that runs on over later frames must not keep a reference to rl. What
    // has to last belongs in *self.refine, which regPump gets again.
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    tolm::startMultiwayRefinement(*self.refine, rl, s);
}

// registrationPumps calls this after batchPump and residualColourPump, on the refine state that
// the two start members and drawRefineBundle also use.
void tolm::AdjustNamedSteps::regPump() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    tolm::regPump(*self.refine, rl, s);
}

void tolm::AdjustNamedSteps::drawRefineBundle() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    tolm::drawRefineBundle(*self.refine, rl, s);
}

void tolm::AdjustNamedSteps::startRefineBundle(uint64_t cloudId) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    tolm::startRefineBundle(*self.refine, rl, s, cloudId);
}

// The residual colours.
void tolm::RegistrationNamedSteps::regStartColour(const std::unordered_set<uint64_t>* ids) {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    // ids goes through as a pointer, null included, so what a null set means is settled in
    // tolm::regStartColour. The set stays the caller's and has to outlive the call.
    tolm::regStartColour(*self.residuals, rl, s, ids);
}

void tolm::RegistrationNamedSteps::residualColourPump() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    tolm::RegRunLink rl = tolm::regRunLink(*self.regRun, s);
    tolm::residualColourPump(*self.residuals, rl, s);
}

void tolm::RegistrationNamedSteps::clearResidualColouring() {
    App& self = appOf(*this);
    tolm::AppServices& s = self.services();
    // Takes no RegRunLink, unlike the two members above, though it shares their residuals state.
    // Other roles reach it through the clearResidualColouring command of the services.
    tolm::clearResidualColouring(*self.residuals, s);
}

// Registration's step of the frame: its jobs' pumps and the alignment dialog, in order.
void App::registrationPumps() {
    // No step below is tested for a result and nothing returns early, so every one runs on each
    // call and has to cope with having no job.
    tolm::AppServices& s = services();
    tolm::pairRegistrationPump(*pairwise);
    tolm::RegRunLink rl = tolm::regRunLink(*regRun, s);
    tolm::alignmentPump(*pairwise, rl, s);
    tolm::drawAlignmentDialog(*pairwise, s);
    tolm::globalSearchProgressRow(*regRun, s);
    // The progress row's step comes before the finish, so it still sees a search that is taken in
    // during this frame. batchPump then gets the same regRun as the finish left it, without
    // waiting a frame.
    globalSearchFinish();
    batchPump();
    residualColourPump();
    regPump();
    tolm::finalRefineV3Pump(*regRun, s);
    guidedPump();
    guidedRestore();
}

// The registration workflow run.
void tolm::RegistrationNamedSteps::drawRegistrationDashboard() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::drawRegistrationDashboard(*self.regRun, sv, &self.panels.registration);
}

bool tolm::RegistrationNamedSteps::pairAccepted(const RegPair& row) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::pairAccepted(*self.regRun, sv, row);
}

void tolm::RegistrationNamedSteps::findPairs(bool keepAccepted, bool sayWhyEmpty) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    // keepAccepted comes first and sayWhyEmpty second; both are bool, so a swapped call would
    // compile unnoticed.
    tolm::findPairs(*self.regRun, sv, keepAccepted, sayWhyEmpty);
}

void tolm::RegistrationNamedSteps::startBatchRun() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    // batchPump and cancelBatchRun get this same regRun. The pump is called from
    // registrationPumps, so a run started here needs the frame loop to keep turning.
    tolm::startBatchRun(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::startRegisterAndSolve() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::startRegisterAndSolve(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::cancelBatchRun() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::cancelBatchRun(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::batchPump() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::batchPump(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::solvePoseGraph() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::solvePoseGraph(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::closeLoops(bool longLoops) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::closeLoops(*self.regRun, sv, longLoops);
}

void tolm::RegistrationNamedSteps::registerAndSolveFinish() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::registerAndSolveFinish(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::writeRegReport(const std::string& path) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::writeRegReport(*self.regRun, sv, path);
}

void tolm::RegistrationNamedSteps::startGlobalSearch() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::startGlobalSearch(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::globalSearchFinish() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::globalSearchFinish(*self.regRun, sv);
}

std::vector<tolm::LinkChange> tolm::RegistrationNamedSteps::makeBundleLinks() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::makeBundleLinks(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::startFinalRefineV3() {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::startFinalRefineV3(*self.regRun, sv);
}

void tolm::RegistrationNamedSteps::layoutForRegistration(int slot) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::layoutForRegistration(sv, slot);
}

std::vector<uint64_t> tolm::RegistrationNamedSteps::acceptedNeighbours(uint64_t id) const {
    const App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    return tolm::acceptedNeighbours(*self.regRun, sv, id);
}

void tolm::RegistrationNamedSteps::drawBatchCloudRow(int slot, bool inBundle) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::drawBatchCloudRow(*self.regRun, sv, slot, inBundle);
}

void tolm::RegistrationNamedSteps::drawRegPairs(float height) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::drawRegPairs(*self.regRun, sv, height);
}

// cursorX and parked are references, so a caller can hand the same two variables to several calls
// and let them carry on from group to group; baseY is a copy, and the caller's value stays as it
// was.
void tolm::RegistrationNamedSteps::parkGroup(double& cursorX, double baseY, int& parked,
                                             const std::vector<int>& slots) {
    App& self = appOf(*this);
    tolm::AppServices& sv = self.services();
    tolm::parkGroup(*self.regRun, sv, cursorX, baseY, parked, slots);
}

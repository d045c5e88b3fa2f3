// The App's members that hand a registration step to registration's own gui code, with its
// state and the shared services: the frame loop, the panels, the view's tools and the tests call
// the App by the names it always had, while the work lives with registration.
#include "registration/adjust/gui/control_points.h"
#include "registration/workflow/gui/pairwise_card.h"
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

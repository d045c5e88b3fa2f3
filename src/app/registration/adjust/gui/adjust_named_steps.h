// The control points' and the refines' steps the App is called by: a base of the App, so the
// panels, the view and the tests call App::f while this list lives with registration's adjust
// code. Each hands over to control_points.h or refine.h with the App's state and services
// (shell/gui/app_reg_rooms.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include <glm/fwd.hpp>

namespace tolm {
struct ControlPoint;

struct AdjustNamedSteps {
    using ControlPoint = tolm::ControlPoint;
    void drawControlPoints();
    void drawRefineBundle();
    // The refines (registration/adjust/gui/refine.h); their state is refine.
    void startMultiwayRefinement();
    void regPump();
    // Control points (registration/adjust/gui/control_points.h): the panel, the fits, the named
    // points' load, the armed pick and the markers in the view; their state is controlPoints.
    int controlPointPicksCentre(const ControlPoint& cp, glm::dvec3& centre, double& spread) const;
    bool pickControlPointInView(float x, float y, bool anyVisible, int& slot, glm::vec3& point);
    void loadNamedPoints(const std::vector<uint64_t>& ids);
    void adjustToControlPoints();
    void georeference();
    void initialFitOnControlPoints();
    void startControlPointPick();
    // The Refine bundle window's start on a cloud's bundle.
    void startRefineBundle(uint64_t cloudId);

protected:
    AdjustNamedSteps() = default;
    ~AdjustNamedSteps() = default;
};

}  // namespace tolm

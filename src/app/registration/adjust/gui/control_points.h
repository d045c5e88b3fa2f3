// The control points' interface steps, on their own state with the App's shared services: the
// panel, the fits (georeference, initial fit, adjust), the named points' load, and the armed
// pick and the markers in the 3D view.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "registration/adjust/control_point.h"
#include "registration/adjust/gui/control_points_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

struct ViewWindowFrame;

// open: the panel's flag.
void drawControlPoints(ControlPointsState& st, AppServices& sv, bool& open);
int controlPointPicksCentre(AppServices& sv, const ControlPoint& cp, glm::dvec3& centre, double& spread);
bool pickControlPointInView(AppServices& sv, float x, float y, bool anyVisible, int& slot, glm::vec3& point);
void loadNamedPoints(ControlPointsState& st, AppServices& sv, const std::vector<uint64_t>& ids);
void adjustToControlPoints(ControlPointsState& st, AppServices& sv);
void georeference(ControlPointsState& st, AppServices& sv);
void initialFitOnControlPoints(ControlPointsState& st, AppServices& sv);
void startControlPointPick(ControlPointsState& st, AppServices& sv);
// The armed pick in the 3D view; true when it took this frame's click or key.
bool controlPointPickStep(ControlPointsState& st, AppServices& sv, ViewWindowFrame& f);
// The crosses, picks and residual lines in the 3D view; a click on a cross selects it (panelOpen:
// the Control points panel shows).
void drawControlPointMarkers(ControlPointsState& st, AppServices& sv, ViewWindowFrame& f);
bool controlPointMarkerClick(ControlPointsState& st, AppServices& sv, ViewWindowFrame& f, bool panelOpen);

}  // namespace tolm

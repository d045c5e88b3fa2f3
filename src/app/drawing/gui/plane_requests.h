// The saved planes' requests of the panels and the VR thread, served once each in the frame on
// their state with the App's shared services: a saved plane made active or deleted, the VR
// viewer's plane from the selected lines and its guides cast from them.
#pragma once

#include "drawing/gui/plane_requests_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

void serveSavedPlaneRequests(PlaneRequestsState& st, AppServices& sv);

}  // namespace tolm
